<?php
/* Cache-path benchmark: what a hit in the shared cache costs next to APCu (a local shared-memory
 * cache with no server behind it) and phpredis (a round trip per read), how many operations 16
 * forked workers get through on a read-mostly load, and how many shared-heap bytes a cached key
 * takes. Starts its own redis-server on a Unix socket; every loop is bounded by count or time.
 *
 *   php -d extension=modules/vesk.so -d apc.enable_cli=1 bench/cache_bench.php [seconds-per-case]
 */
if (!extension_loaded('vesk')) { fwrite(STDERR, "load the module: -d extension=modules/vesk.so\n"); exit(1); }
$haveApcu = extension_loaded('apcu') && apcu_enabled();
$haveRedis = extension_loaded('redis');
$haveFork = function_exists('pcntl_fork');
$seconds = (float)($argv[1] ?? 1.0);

/* ---- a private server ------------------------------------------------------------------------ */
$dir = sys_get_temp_dir() . '/vesk-bench-' . getmypid();
@mkdir($dir);
$sock = "$dir/redis.sock";
file_put_contents("$dir/redis.conf", "port 0\nunixsocket $sock\nunixsocketperm 777\nsave \"\"\nappendonly no\n"
    . "dir $dir\ndaemonize yes\npidfile $dir/redis.pid\nlogfile $dir/redis.log\n");
exec('redis-server ' . escapeshellarg("$dir/redis.conf"), $o, $rc);
if ($rc !== 0) { fwrite(STDERR, "redis-server failed\n"); exit(1); }
for ($i = 0; $i < 200 && !file_exists($sock); $i++) usleep(25000);
usleep(50000);
$master = getmypid();
register_shutdown_function(function () use ($sock, $dir, $master) {
    if (getmypid() !== $master) return;
    shell_exec('redis-cli -s ' . escapeshellarg($sock) . ' SHUTDOWN NOSAVE 2>/dev/null');
    usleep(100000);
    array_map('unlink', glob("$dir/*"));
    @rmdir($dir);
});

/* Runs $fn in batches until $seconds pass (at most $max calls); returns calls per second. */
function rate(callable $fn, float $seconds, int $max = 50000000): float {
    $n = 0;
    $t0 = hrtime(true);
    $deadline = $t0 + (int)($seconds * 1e9);
    do {
        for ($i = 0; $i < 1000; $i++) $fn();
        $n += 1000;
    } while (hrtime(true) < $deadline && $n < $max);
    return $n / ((hrtime(true) - $t0) / 1e9);
}
function row(string $name, ?float $opsPerSec): void {
    if ($opsPerSec === null) { printf("  %-34s %14s\n", $name, 'n/a'); return; }
    printf("  %-34s %12.0f/s %9.2f us\n", $name, $opsPerSec, 1e6 / $opsPerSec);
}

$v = new Vesk\Vesk('unix:' . $sock);
$value = str_repeat('v', 100);
$hash = [];
for ($i = 0; $i < 10; $i++) $hash["field$i"] = str_repeat(chr(97 + $i), 20);
$v->set('b:str', $value);
$v->hmset('b:hash', $hash);
$pr = null;
if ($haveRedis) { $pr = new Redis(); $pr->connect($sock); }
if ($haveApcu) { apcu_store('b:str', $value); apcu_store('b:hash', $hash); }

/* Warm: the first read misses and fills the cache. */
$v->get('b:str');
$v->hgetall('b:hash');
[$h0] = [Vesk\Vesk::stats()['stats']['hits']];

echo "single process, one key read over and over\n";
row('vesk get (cache hit), 100 B', rate(fn() => $v->get('b:str'), $seconds));
row('apcu_fetch, 100 B', $haveApcu ? rate(fn() => apcu_fetch('b:str'), $seconds) : null);
row('phpredis get, 100 B', $pr ? rate(fn() => $pr->get('b:str'), $seconds) : null);
row('vesk hgetall (cache hit), 10 fields', rate(fn() => $v->hgetall('b:hash'), $seconds));
row('apcu_fetch, same array', $haveApcu ? rate(fn() => apcu_fetch('b:hash'), $seconds) : null);
row('phpredis hgetall, 10 fields', $pr ? rate(fn() => $pr->hgetAll('b:hash'), $seconds) : null);
$s = Vesk\Vesk::stats()['stats'];
printf("  (vesk hits during the above: %d, misses so far: %d)\n", $s['hits'] - $h0, $s['misses']);

/* ---- 16 workers, 95% reads / 5% writes over 10,000 keys -------------------------------------- */
$keys = 10000;
$pipe = popen('redis-cli -s ' . escapeshellarg($sock) . ' >/dev/null', 'w');
for ($i = 0; $i < $keys; $i++) fwrite($pipe, "SET k:$i $value\n");
pclose($pipe);

function workers(int $n, float $seconds, callable $make, string $dir): ?float {
    if (!function_exists('pcntl_fork')) return null;
    $pids = [];
    for ($p = 0; $p < $n; $p++) {
        $pid = pcntl_fork();
        if ($pid === 0) {
            $op = $make();
            mt_srand(getmypid());
            $ops = 0;
            $deadline = hrtime(true) + (int)($seconds * 1e9);
            while (hrtime(true) < $deadline) {
                for ($i = 0; $i < 200; $i++) $op(mt_rand(0, 9999), mt_rand(0, 99) < 5);
                $ops += 200;
            }
            file_put_contents("$dir/w$p", (string)$ops);
            exit(0);
        }
        $pids[] = $pid;
    }
    $total = 0;
    foreach ($pids as $p => $pid) {
        pcntl_waitpid($pid, $status);
        $total += (int)@file_get_contents("$dir/w$p");
        @unlink("$dir/w$p");
    }
    return $total / $seconds;
}

echo "16 forked workers, 95% get / 5% set over $keys keys of 100 B (aggregate)\n";
$wsec = max(1.0, 2 * $seconds);
$before = Vesk\Vesk::stats()['stats'];
row('vesk', workers(16, $wsec, function () use ($sock, $value) {
    $c = new Vesk\Vesk('unix:' . $sock);
    return function ($k, $write) use ($c, $value) { $write ? $c->set("k:$k", $value) : $c->get("k:$k"); };
}, $dir));
$after = Vesk\Vesk::stats()['stats'];
$lookups = $after['requests'] - $before['requests'];
if ($lookups > 0) printf("  (vesk hit rate in the workers: %.1f%%)\n", 100 * ($after['hits'] - $before['hits']) / $lookups);
row('phpredis', $haveRedis ? workers(16, $wsec, function () use ($sock) {
    $c = new Redis();
    $c->connect($sock);
    $value = str_repeat('v', 100);
    return function ($k, $write) use ($c, $value) { $write ? $c->set("k:$k", $value) : $c->get("k:$k"); };
}, $dir) : null);

/* ---- shared-heap bytes per cached key ------------------------------------------------------- */
echo "shared-heap bytes per cached 100-byte string\n";
$v->flushdb();
usleep(300000);
$pipe = popen('redis-cli -s ' . escapeshellarg($sock) . ' >/dev/null', 'w');
for ($i = 0; $i < $keys; $i++) fwrite($pipe, "SET m:$i $value\n");
pclose($pipe);
$sample = function () {
    usleep(300000); /* memory figures are the cron's samples */
    $s = Vesk\Vesk::stats();
    return [$s['memory']['allocated'], $s['instances'][0]['keys'] ?? 0];
};
[$m0, $k0] = $sample();
for ($i = 0; $i < $keys; $i++) $v->get("m:$i");
[$m1, $k1] = $sample();
if ($k1 > $k0 && $m1 > $m0) printf("  %d keys cached, %.0f bytes each (allocated %d -> %d)\n", $k1 - $k0, ($m1 - $m0) / ($k1 - $k0), $m0, $m1);
else printf("  no figure: keys %d -> %d, allocated %d -> %d\n", $k0, $k1, $m0, $m1);
