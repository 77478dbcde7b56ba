<?php
/* Invalidation delay: how long after another client's write is acknowledged a vesk reader in
 * another process stops seeing the old value, for writers that pause 0, 2, 20 and 150 ms between
 * writes; and, as the machine's floor, how long a blocking RESP3 reader on a tracking connection
 * takes to receive the invalidation push for the same writes. Monotonic clocks are shared by all
 * processes, so times are compared across them directly. Starts its own redis-server.
 *
 *   php -d extension=modules/vesk.so bench/staleness_bench.php [writes-per-pause]
 */
if (!extension_loaded('vesk') || !class_exists('Redis')) { fwrite(STDERR, "needs vesk and phpredis\n"); exit(1); }
require __DIR__ . '/../tests/phpt/cache.inc';
$writes = (int)($argv[1] ?? 60);
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];

/* The floor: a plain RESP3 connection with tracking, blocked in a read until the push comes. It
 * notes [write number the push is for, time]: the write after the value its GET returned. */
function probe(string $sock, string $out, int $n): void {
    $s = stream_socket_client("unix://$sock");
    stream_set_timeout($s, 5);
    $send = fn(string ...$a) => fwrite($s, '*' . count($a) . "\r\n" . implode('', array_map(fn($x) => '$' . strlen($x) . "\r\n$x\r\n", $a)));
    /* One reply of any shape; a bulk's bytes are returned. */
    $read = function () use ($s, &$read) {
        $l = fgets($s);
        if ($l === false) return false;
        $t = $l[0];
        $len = (int)substr($l, 1);
        if ($t === '$' || $t === '=' || $t === '!') return $len >= 0 ? substr(fread($s, $len + 2), 0, $len) : null;
        if ($t === '*' || $t === '~' || $t === '>') { for ($i = 0; $i < $len; $i++) $read(); return $t; }
        if ($t === '%') { for ($i = 0; $i < 2 * $len; $i++) $read(); return $t; }
        return rtrim(substr($l, 1));
    };
    $send('HELLO', '3'); $read();
    $send('CLIENT', 'TRACKING', 'ON'); $read();
    $seen = [];
    while (count($seen) < $n) {
        $send('GET', 'st');
        $v = $read();
        if ($v === false) break;
        $k = $v === 'start' ? 0 : (int)substr((string)$v, 1);
        if ($k >= $n) break;
        if ($read() === false) break; /* blocks until the push */
        $seen[] = [$k + 1, hrtime(true)];
    }
    file_put_contents($out, json_encode($seen));
}

/* The same floor through the project's own RESP3 reader, in C++ (build-core/tracking_probe_bench,
 * or VESK_TRACKING_PROBE): what a blocked thread of ours sees, without PHP's stream layer. */
function cprobe(string $sock, string $out, int $n): void {
    $bin = getenv('VESK_TRACKING_PROBE') ?: __DIR__ . '/../build-core/tracking_probe_bench';
    if (!is_executable($bin)) exit(0);
    pcntl_exec($bin, [$sock, 'st', (string)$n, $out]);
}

/* A vesk reader: looks at the key every 50 us and notes [write number, time] when a new value
 * first shows. */
function reader(string $sock, string $out, int $n): void {
    $r = new Vesk\Vesk($sock, 0, 2.0);
    $seen = [];
    $last = $r->get('st');
    $deadline = hrtime(true) + 60e9;
    while ($last !== "v$n" && hrtime(true) < $deadline) {
        $v = $r->get('st');
        if ($v !== $last) {
            $seen[] = [(int)substr((string)$v, 1), hrtime(true)];
            $last = $v;
        }
        usleep(50);
    }
    file_put_contents($out, json_encode($seen));
}

function pct(array $d, float $p): float { sort($d); return $d[min(count($d) - 1, (int)floor(count($d) * $p))]; }

$w = new Redis();
$w->connect($sock);
$who3 = ['reader', 'probe', 'cprobe'];
printf("%-10s %28s %28s %28s\n", 'pause', 'vesk reader p50 / p99 (ms)', 'PHP RESP3 probe p50 / p99', 'our-reader probe p50 / p99');
foreach ([0, 2, 20, 150] as $pause) {
    $n = $pause >= 150 ? max(10, intdiv($writes, 3)) : $writes;
    $w->set('st', 'start');
    $kids = [];
    foreach ($who3 as $who) {
        @unlink("$dir/$who.json");
        if (($pid = pcntl_fork()) === 0) {
            $who($sock, "$dir/$who.json", $n);
            exit(0);
        }
        $kids[] = $pid;
    }
    usleep(300000);
    $acks = [];
    for ($i = 1; $i <= $n; $i++) {
        if ($pause) usleep($pause * 1000); else usleep(1000); /* "no pause": as soon as the last was seen */
        $w->set('st', "v$i");
        $acks[] = hrtime(true);
    }
    foreach ($kids as $pid) pcntl_waitpid($pid, $st);
    $row = [];
    foreach ($who3 as $who) {
        $seen = json_decode((string)@file_get_contents("$dir/$who.json"), true) ?: [];
        $d = [];
        foreach ($seen as [$k, $t]) if (isset($acks[$k - 1])) $d[] = ($t - $acks[$k - 1]) / 1e6;
        $row[] = $d ? sprintf('%8.3f / %8.3f (%d)', pct($d, 0.5), pct($d, 0.99), count($d)) : 'n/a';
    }
    printf("%-10s %28s %28s %28s\n", $pause ? "$pause ms" : '~1 ms', $row[0], $row[1], $row[2]);
}
