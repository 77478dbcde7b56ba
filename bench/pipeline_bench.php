<?php
/* Pipelines and blocking pops, vesk beside phpredis in one run against the same server: the time
 * of a 100-command pipeline (50 SET, 50 GET of 100-byte values: every SET of a key the link read
 * makes the server push an invalidation), of 100 GETs, and of a 20-command MULTI/EXEC;
 * then the latency of one process's SET while another process sits in a 5 s BLPOP of the same
 * client kind, against the latency with no one blocking. Usage: php -d extension=modules/vesk.so
 * bench/pipeline_bench.php [host] [port] [seconds per measurement]. */

$host = $argv[1] ?? (getenv('VESK_REDIS_HOST') ?: '127.0.0.1');
$port = (int)($argv[2] ?? (getenv('VESK_REDIS_PORT') ?: 6379));
$seconds = (float)($argv[3] ?? 2.0);
$value = str_repeat('v', 100);

$clients = ['vesk' => fn() => new Vesk\Vesk($host, $port, 0.0, 0.0)];
if (class_exists('Redis')) {
    $clients['phpredis'] = function () use ($host, $port) { $r = new Redis(); $r->connect($host, $port); return $r; };
}

/* Batches of op in a loop for the given time: microseconds per batch. */
function perBatch(callable $op, float $seconds): float {
    $n = 0;
    $t0 = hrtime(true);
    $end = $t0 + (int)($seconds * 1e9);
    do {
        $op();
        $n++;
    } while (hrtime(true) < $end);
    return (hrtime(true) - $t0) / 1e3 / $n;
}

$rows = [];
foreach ($clients as $name => $make) {
    $c = $make();
    $rows[$name]['pipeline100'] = perBatch(function () use ($c, $value) {
        $p = $c->pipeline();
        for ($i = 0; $i < 50; $i++) $p->set("bench:p$i", $value);
        for ($i = 0; $i < 50; $i++) $p->get("bench:p$i");
        $p->exec();
    }, $seconds);
    $rows[$name]['reads100'] = perBatch(function () use ($c) {
        $p = $c->pipeline();
        for ($i = 0; $i < 100; $i++) $p->get("bench:p" . ($i % 50));
        $p->exec();
    }, $seconds);
    $rows[$name]['multi20'] = perBatch(function () use ($c, $value) {
        $m = $c->multi();
        for ($i = 0; $i < 10; $i++) $m->set("bench:m$i", $value);
        for ($i = 0; $i < 10; $i++) $m->get("bench:m$i");
        $m->exec();
    }, $seconds);
}

/* SET latency in microseconds (median and 99th percentile over the measurement) with and
 * without another process of the same client kind blocked in BLPOP. */
function setLatency(callable $make, float $seconds, string $value): array {
    $c = $make();
    $lat = [];
    $end = hrtime(true) + (int)($seconds * 1e9);
    while (hrtime(true) < $end) {
        $t = hrtime(true);
        $c->set('bench:lat', $value);
        $lat[] = (hrtime(true) - $t) / 1e3;
    }
    sort($lat);
    return [$lat[(int)(count($lat) * 0.5)], $lat[(int)(count($lat) * 0.99)]];
}
foreach ($clients as $name => $make) {
    $rows[$name]['set_alone'] = setLatency($make, $seconds, $value);
    $pid = pcntl_fork();
    if ($pid === 0) {
        $b = $make();
        $b->blPop('bench:never', 5);
        exit(0);
    }
    usleep(200000);
    $rows[$name]['set_beside_blpop'] = setLatency($make, min($seconds, 4.0), $value);
    posix_kill($pid, SIGKILL);
    pcntl_waitpid($pid, $st);
}

printf("%-10s %14s %11s %11s %22s %22s\n", 'client', 'pipeline100 us', 'reads100 us', 'multi20 us', 'set alone p50/p99 us', 'set beside blpop');
foreach ($rows as $name => $r) {
    printf("%-10s %14.1f %11.1f %11.1f %11.1f/%-10.1f %11.1f/%-10.1f\n", $name, $r['pipeline100'], $r['reads100'], $r['multi20'],
           $r['set_alone'][0], $r['set_alone'][1], $r['set_beside_blpop'][0], $r['set_beside_blpop'][1]);
}
if (isset($rows['phpredis'])) {
    printf("ratio vesk/phpredis: pipeline100 %.2f, reads100 %.2f, multi20 %.2f\n",
           $rows['vesk']['pipeline100'] / $rows['phpredis']['pipeline100'], $rows['vesk']['reads100'] / $rows['phpredis']['reads100'],
           $rows['vesk']['multi20'] / $rows['phpredis']['multi20']);
}
