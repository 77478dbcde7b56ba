<?php
/* Round trips to Redis, side by side: vesk, phpredis and Predis doing set of a 100-byte value and
 * get, one process and then 16 forked processes, against the same server in one run. Every round
 * trip names a key no call has used before (a get of a fresh key misses vesk's cache and goes to
 * the server); a repeated get of one key, which vesk answers from its cache, is reported apart as
 * a hit. Reports ns per call, aggregate calls per second, ratios to phpredis, and the cache
 * worker's CPU time under the 16-process load. Usage: php -d extension=modules/vesk.so
 * bench/client_bench.php [host] [port] [seconds per measurement]. */

$host = $argv[1] ?? (getenv('VESK_REDIS_HOST') ?: '127.0.0.1');
$port = (int)($argv[2] ?? (getenv('VESK_REDIS_PORT') ?: 6379));
$seconds = (float)($argv[3] ?? 2.0);
$value = str_repeat('v', 100);
/* Keys of this run only: a get key is never set, so no earlier run can have made it exist. */
$run = bin2hex(random_bytes(4));

$clients = [];
$clients['vesk'] = function () use ($host, $port) { return new Vesk\Vesk($host, $port); };
if (class_exists('Redis')) {
    $clients['phpredis'] = function () use ($host, $port) { $r = new Redis(); $r->connect($host, $port); return $r; };
}
if (@include_once 'Predis/Autoloader.php') {
    Predis\Autoloader::register();
    $clients['predis'] = function () use ($host, $port) {
        return new Predis\Client(['host' => $host, 'port' => $port]);
    };
}

/* Calls of op in a loop for the given time: [calls, elapsed seconds]. */
function run(callable $op, float $seconds): array {
    $n = 0;
    $t0 = hrtime(true);
    $end = $t0 + (int)($seconds * 1e9);
    do {
        for ($i = 0; $i < 100; $i++) $op($i);
        $n += 100;
    } while (hrtime(true) < $end);
    return [$n, (hrtime(true) - $t0) / 1e9];
}

/* The cache worker thread's CPU seconds (utime + stime) in this, the master process. */
function workerCpu(): float {
    $tick = 100.0;
    $total = 0.0;
    foreach (glob('/proc/self/task/*') as $task) {
        if ((int)basename($task) === getmypid()) continue;
        $stat = explode(' ', substr(strrchr(file_get_contents("$task/stat"), ')'), 2));
        $total += ((int)$stat[11] + (int)$stat[12]) / $tick;
    }
    return $total;
}

/* A key no call of this run has named before. */
function fresh(string $kind): string {
    static $n = 0;
    global $run;
    return "bench:$run:$kind:" . $n++;
}

$single = [];
foreach ($clients as $name => $make) {
    $c = $make();
    [$n, $t] = run(fn($i) => $c->set(fresh('s'), $value), $seconds);
    $single[$name]['set'] = $t / $n * 1e9;
    [$n, $t] = run(fn($i) => $c->get(fresh('g')), $seconds);
    $single[$name]['get'] = $t / $n * 1e9;
    $hot = fresh('h');
    $c->set($hot, $value);
    $c->get($hot);
    [$n, $t] = run(fn($i) => $c->get($hot), $seconds);
    $single[$name]['hit'] = $t / $n * 1e9;
}

$multi = [];
$cpu = null;
foreach ($clients as $name => $make) {
    $pipes = [];
    $kids = [];
    $before = workerCpu();
    for ($p = 0; $p < 16; $p++) {
        $pair = stream_socket_pair(STREAM_PF_UNIX, STREAM_SOCK_STREAM, 0);
        $pid = pcntl_fork();
        if ($pid === 0) {
            fclose($pair[0]);
            $c = $make();
            [$n, $t] = run(function ($i) use ($c, $value) {
                if ($i & 1) $c->get(fresh('g')); else $c->set(fresh('s'), $value);
            }, $seconds);
            fwrite($pair[1], json_encode([$n, $t]));
            exit(0);
        }
        fclose($pair[1]);
        $pipes[] = $pair[0];
        $kids[] = $pid;
    }
    $rate = 0;
    foreach ($pipes as $i => $s) {
        [$n, $t] = json_decode(stream_get_contents($s));
        $rate += $n / $t;
        pcntl_waitpid($kids[$i], $status);
    }
    $multi[$name] = $rate;
    if ($name === 'vesk') $cpu = workerCpu() - $before;
}

/* For phpredis and Predis a repeated get is one more round trip; for vesk it is a cache hit. */
printf("%-10s %14s %18s %20s %18s\n", '', 'set ns/call', 'get miss ns/call', 'repeated get ns/call', '16 procs calls/s');
foreach ($clients as $name => $_) {
    printf("%-10s %14.0f %18.0f %20.0f %18.0f\n", $name, $single[$name]['set'], $single[$name]['get'],
        $single[$name]['hit'], $multi[$name]);
}
if (isset($single['phpredis'])) {
    printf("\nvesk / phpredis round trips: set %.2fx, get miss %.2fx latency; 16-process set/get-miss throughput %.2fx\n",
        $single['vesk']['set'] / $single['phpredis']['set'], $single['vesk']['get'] / $single['phpredis']['get'],
        $multi['vesk'] / $multi['phpredis']);
    printf("vesk cache hit / phpredis get round trip: %.3fx\n", $single['vesk']['hit'] / $single['phpredis']['hit']);
}
printf("cache worker CPU during the 16-process vesk run: %.2f s over %.1f s\n", $cpu, $seconds);
