<?php
/* Round trips to Redis, side by side: vesk, phpredis and Predis doing set and get of a 100-byte
 * value, one process and then 16 forked processes, against the same server in one run. Reports
 * ns per call, aggregate calls per second, ratios to phpredis, and the cache worker's CPU time
 * under the 16-process load. Usage: php -d extension=modules/vesk.so bench/client_bench.php
 * [host] [port] [seconds per measurement]. */

$host = $argv[1] ?? (getenv('VESK_REDIS_HOST') ?: '127.0.0.1');
$port = (int)($argv[2] ?? (getenv('VESK_REDIS_PORT') ?: 6379));
$seconds = (float)($argv[3] ?? 2.0);
$value = str_repeat('v', 100);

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

$single = [];
foreach ($clients as $name => $make) {
    $c = $make();
    $c->set('bench:k', $value);
    [$n, $t] = run(fn($i) => $c->set("bench:$i", $value), $seconds);
    $single[$name]['set'] = $t / $n * 1e9;
    [$n, $t] = run(fn($i) => $c->get("bench:$i"), $seconds);
    $single[$name]['get'] = $t / $n * 1e9;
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
            [$n, $t] = run(function ($i) use ($c, $value, $p) {
                if ($i & 1) $c->get("bench:$p:$i"); else $c->set("bench:$p:$i", $value);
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

printf("%-10s %14s %14s %18s\n", '', 'set ns/call', 'get ns/call', '16 procs calls/s');
foreach ($clients as $name => $_) {
    printf("%-10s %14.0f %14.0f %18.0f\n", $name, $single[$name]['set'], $single[$name]['get'], $multi[$name]);
}
if (isset($single['phpredis'])) {
    printf("\nvesk / phpredis: set %.2fx, get %.2fx latency; 16-process throughput %.2fx\n",
        $single['vesk']['set'] / $single['phpredis']['set'], $single['vesk']['get'] / $single['phpredis']['get'],
        $multi['vesk'] / $multi['phpredis']);
}
printf("cache worker CPU during the 16-process vesk run: %.2f s over %.1f s\n", $cpu, $seconds);
