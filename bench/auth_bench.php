<?php
/* What a request's connection set-up costs against a server with requirepass: connect(), auth()
 * and one read, as a PHP request does it, with vesk (the link exists after the first request, the
 * read is a cache hit) next to phpredis (a connection and an AUTH per request, or pconnect) and
 * APCu (one fetch, no server). Starts its own redis-server on a Unix socket; rounds rotate the
 * order and the figure is the median of five.
 *
 *   php -d extension=modules/vesk.so -d apc.enable_cli=1 bench/auth_bench.php [seconds-per-case]
 */
if (!extension_loaded('vesk')) { fwrite(STDERR, "load the module: -d extension=modules/vesk.so\n"); exit(1); }
$seconds = (float)($argv[1] ?? 0.5);
$pw = 'bench-secret';

$dir = sys_get_temp_dir() . '/vesk-auth-bench-' . getmypid();
@mkdir($dir);
$sock = "$dir/redis.sock";
file_put_contents("$dir/redis.conf", "port 0\nunixsocket $sock\nunixsocketperm 777\nsave \"\"\nappendonly no\n"
    . "dir $dir\ndaemonize yes\npidfile $dir/redis.pid\nlogfile $dir/redis.log\nrequirepass $pw\n");
exec('redis-server ' . escapeshellarg("$dir/redis.conf"), $o, $rc);
if ($rc !== 0) { fwrite(STDERR, "redis-server failed\n"); exit(1); }
for ($i = 0; $i < 200 && !file_exists($sock); $i++) usleep(25000);
usleep(50000);
register_shutdown_function(function () use ($sock, $dir, $pw) {
    shell_exec('redis-cli -s ' . escapeshellarg($sock) . ' --no-auth-warning -a ' . escapeshellarg($pw) . ' SHUTDOWN NOSAVE 2>/dev/null');
    usleep(100000);
    array_map('unlink', glob("$dir/*"));
    @rmdir($dir);
});

function rate(callable $fn, float $seconds): float {
    $n = 0;
    $t0 = hrtime(true);
    $deadline = $t0 + (int)($seconds * 1e9);
    do {
        for ($i = 0; $i < 100; $i++) $fn();
        $n += 100;
    } while (hrtime(true) < $deadline);
    return $n / ((hrtime(true) - $t0) / 1e9);
}

$value = str_repeat('v', 100);
(function () use ($sock, $pw, $value) {
    $r = new Vesk\Vesk();
    $r->connect($sock);
    $r->auth($pw);
    $r->set('bench:k', $value);
    $r->get('bench:k');
})();
$cases = [
    'vesk connect+auth+get' => function () use ($sock, $pw) {
        $r = new Vesk\Vesk();
        $r->connect($sock);
        $r->auth($pw);
        return $r->get('bench:k');
    },
    'vesk constructor auth+get' => function () use ($sock, $pw) {
        $r = new Vesk\Vesk($sock, -1, 0.0, 0.0, ['auth' => $pw]);
        return $r->get('bench:k');
    },
];
if (extension_loaded('redis')) {
    $cases['phpredis connect+auth+get'] = function () use ($sock, $pw) {
        $r = new Redis();
        $r->connect($sock);
        $r->auth($pw);
        return $r->get('bench:k');
    };
    $cases['phpredis pconnect+auth+get'] = function () use ($sock, $pw) {
        $r = new Redis();
        $r->pconnect($sock);
        $r->auth($pw);
        return $r->get('bench:k');
    };
}
if (extension_loaded('apcu') && apcu_enabled()) {
    apcu_store('bench:k', $value);
    $cases['apcu fetch'] = fn () => apcu_fetch('bench:k');
}
foreach ($cases as $name => $fn) if ($fn() !== $value) { fwrite(STDERR, "$name: wrong answer\n"); exit(1); }

$rates = [];
$names = array_keys($cases);
for ($round = 0; $round < 5; $round++) {
    foreach ($names as $name) $rates[$name][] = rate($cases[$name], $seconds);
    $names[] = array_shift($names);
}
$median = [];
foreach ($rates as $name => $list) {
    sort($list);
    $median[$name] = $list[2];
}
printf("%-30s %12s %10s %12s %10s\n", 'per request', 'calls/s', 'us', 'x phpredis', 'x apcu');
foreach ($median as $name => $r) {
    $vsRedis = isset($median['phpredis connect+auth+get']) ? sprintf('%.2f', $r / $median['phpredis connect+auth+get']) : 'n/a';
    $vsApcu = isset($median['apcu fetch']) ? sprintf('%.3f', $r / $median['apcu fetch']) : 'n/a';
    printf("%-30s %12.0f %10.2f %12s %10s\n", $name, $r, 1e6 / $r, $vsRedis, $vsApcu);
}
