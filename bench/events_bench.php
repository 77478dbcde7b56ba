<?php
/* Invalidation delay: from the moment an external client's write is acknowledged to the moment
 * the callback runs in a listening process that spins on dispatchEvents(), alone and with other
 * listening processes beside it (each of which costs the worker one copy per invalidation).
 * Starts its own redis-server on a Unix socket; every loop is bounded by count.
 *
 *   php -d extension=modules/vesk.so bench/events_bench.php [samples]
 */
if (!extension_loaded('vesk')) { fwrite(STDERR, "load the module: -d extension=modules/vesk.so\n"); exit(1); }
$samples = (int)($argv[1] ?? 2000);

$dir = sys_get_temp_dir() . '/vesk-bench-events-' . getmypid();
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

/* The external writer: phpredis when loaded, else one command over a plain socket. */
if (extension_loaded('redis')) {
    $pr = new Redis();
    $pr->connect($sock);
    $write = fn(string $k) => $pr->set($k, 'x');
} else {
    $s = stream_socket_client("unix://$sock");
    $write = function (string $k) use ($s) {
        fwrite($s, "*3\r\n\$3\r\nSET\r\n\$" . strlen($k) . "\r\n$k\r\n\$1\r\nx\r\n");
        return fgets($s);
    };
}

function measure(Vesk\Vesk $v, callable $write, int $samples): array {
    $heardAt = 0;
    $v->onInvalidated(function () use (&$heardAt) { $heardAt = hrtime(true); }, 'lat:*');
    $delays = [];
    for ($i = 0; $i < $samples; $i++) {
        $v->get('lat:key'); /* the link tracks the key again */
        $heardAt = 0;
        $write('lat:key');
        $acked = hrtime(true);
        for ($spin = 0; !$heardAt && $spin < 2000000; $spin++) $v->dispatchEvents();
        if ($heardAt) $delays[] = ($heardAt - $acked) / 1e3;
    }
    $v->onInvalidated(null, 'lat:*');
    sort($delays);
    return $delays;
}

function report(string $what, array $d, int $samples): void {
    if (!$d) { printf("  %-44s no events heard\n", $what); return; }
    $p = fn($q) => $d[min(count($d) - 1, (int)(count($d) * $q))];
    printf("  %-44s p50 %7.1f us   p99 %7.1f us   max %8.1f us   (%d of %d heard)\n", $what, $p(0.5), $p(0.99), end($d), count($d), $samples);
}

echo "ack of an external SET to the callback in a listening process:\n";
$v = new Vesk\Vesk('unix:' . $sock);
measure($v, $write, 100); /* warm */
report('one listening process', measure($v, $write, $samples), $samples);

foreach ([16, 64] as $others) {
    $pids = [];
    for ($c = 0; $c < $others; $c++) {
        $pid = pcntl_fork();
        if ($pid === 0) {
            $w = new Vesk\Vesk('unix:' . $sock);
            $w->onInvalidated(fn() => 0, 'lat:*');
            touch("$dir/up$c");
            for ($t = 0; $t < 600000 && !file_exists("$dir/stop"); $t++) { $w->dispatchEvents(); usleep(200); }
            exit(0);
        }
        $pids[] = $pid;
    }
    for ($t = 0; $t < 1000 && count(glob("$dir/up*")) < $others; $t++) usleep(10000);
    report("with $others more listening processes", measure($v, $write, $samples), $samples);
    touch("$dir/stop");
    foreach ($pids as $pid) pcntl_waitpid($pid, $st);
    array_map('unlink', glob("$dir/up*"));
    unlink("$dir/stop");
}
