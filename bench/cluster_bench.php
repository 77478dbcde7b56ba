<?php
/* Cluster benchmark: what a cached read costs through Vesk\Cluster next to the same read through
 * Vesk\Vesk on one server, and how many operations 16 forked workers get through on a 95% read /
 * 5% write load over a cluster (Vesk\Cluster, phpredis's RedisCluster) and over one node. Cases run
 * in rounds, each round in a rotated order; the figures are medians over the rounds, as ratios.
 * Uses the servers of scripts/test-servers.sh (the cluster and the plain TCP server):
 *
 *   eval "$(scripts/test-servers.sh env)"
 *   php -d extension=modules/vesk.so bench/cluster_bench.php [seconds-per-case] [rounds]
 */
if (!extension_loaded('vesk') || !class_exists('Vesk\Cluster')) { fwrite(STDERR, "load a module with Vesk\\Cluster: -d extension=modules/vesk.so\n"); exit(1); }
$seeds = explode(',', str_replace('\\,', ',', (string)getenv('VESK_CLUSTER_SEEDS')));
$port = (int)getenv('VESK_REDIS_PORT');
if (!getenv('VESK_CLUSTER_SEEDS') || !$port) { fwrite(STDERR, "start the test servers and evaluate scripts/test-servers.sh env\n"); exit(1); }
$haveRedis = extension_loaded('redis');
$seconds = (float)($argv[1] ?? 0.5);
$rounds = max(1, (int)($argv[2] ?? 5));
$dir = sys_get_temp_dir() . '/vesk-cluster-bench-' . getmypid();
@mkdir($dir);
$master = getmypid();
register_shutdown_function(function () use ($dir, $master) {
    if (getmypid() !== $master) return;
    array_map('unlink', glob("$dir/*"));
    @rmdir($dir);
});

/* Calls per second of $fn, in batches, until $seconds pass. */
function rate(callable $fn, float $seconds): float {
    $n = 0;
    $t0 = hrtime(true);
    $deadline = $t0 + (int)($seconds * 1e9);
    do {
        for ($i = 0; $i < 1000; $i++) $fn();
        $n += 1000;
    } while (hrtime(true) < $deadline);
    return $n / ((hrtime(true) - $t0) / 1e9);
}
function median(array $a): float {
    sort($a);
    $n = count($a);
    return $n % 2 ? $a[intdiv($n, 2)] : ($a[$n / 2 - 1] + $a[$n / 2]) / 2;
}
/* Runs every case $rounds times, round r starting at case r (mod n); returns name => median. */
function rounds(array $cases, int $rounds): array {
    $names = array_keys($cases);
    $got = array_fill_keys($names, []);
    for ($r = 0; $r < $rounds; $r++) {
        for ($i = 0; $i < count($names); $i++) {
            $name = $names[($r + $i) % count($names)];
            $got[$name][] = $cases[$name]();
        }
    }
    return array_map('median', $got);
}
function table(array $medians, string $base, string $unit): void {
    foreach ($medians as $name => $ops) {
        printf("  %-36s %12.0f %s  %6.2fx the time of %s\n", $name, $ops, $unit, $medians[$base] / $ops, $base);
    }
}

$cluster = fn() => new Vesk\Cluster(null, $seeds, 2.0, 2.0);
$single = function () use ($port) { $v = new Vesk\Vesk(); $v->connect('127.0.0.1', $port, 2.0); return $v; };
$c = $cluster();
$v = $single();
$value = str_repeat('v', 100);
$hash = [];
for ($i = 0; $i < 10; $i++) $hash["field$i"] = str_repeat(chr(97 + $i), 20);
foreach ([$c, $v] as $r) { $r->set('cb:str', $value); $r->hMSet('cb:hash', $hash); $r->get('cb:str'); $r->hGetAll('cb:hash'); }

echo "cached reads, one process, one key over and over (median of $rounds rounds, {$seconds}s each)\n";
table(rounds([
    'Vesk\Vesk get, one server' => fn() => rate(fn() => $v->get('cb:str'), $seconds),
    'Vesk\Cluster get' => fn() => rate(fn() => $c->get('cb:str'), $seconds),
    'Vesk\Vesk hgetall, one server' => fn() => rate(fn() => $v->hGetAll('cb:hash'), $seconds),
    'Vesk\Cluster hgetall' => fn() => rate(fn() => $c->hGetAll('cb:hash'), $seconds),
], $rounds), 'Vesk\Vesk get, one server', 'calls/s');

/* ---- 16 workers, 95% reads / 5% writes over 10,000 keys ------------------------------------- */
$keys = 10000;
for ($i = 0; $i < $keys; $i += 500) {
    $batch = [];
    for ($j = $i; $j < $i + 500; $j++) $batch["ck:$j"] = $value;
    $c->mset($batch);
    $v->mset($batch);
}

/* Aggregate operations per second of $n forked workers, each with its own client from $make. */
function workers(int $n, float $seconds, callable $make, string $dir): float {
    $pids = [];
    for ($p = 0; $p < $n; $p++) {
        $pid = pcntl_fork();
        if ($pid === 0) {
            $cl = $make();
            mt_srand(getmypid());
            $ops = 0;
            $value = str_repeat('w', 100);
            $deadline = hrtime(true) + (int)($seconds * 1e9);
            while (hrtime(true) < $deadline) {
                for ($i = 0; $i < 200; $i++) {
                    $k = 'ck:' . mt_rand(0, 9999);
                    mt_rand(0, 99) < 5 ? $cl->set($k, $value) : $cl->get($k);
                }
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

if (!function_exists('pcntl_fork')) { echo "(no pcntl: the worker load is left out)\n"; exit(0); }
$wsec = max(1.0, 2 * $seconds);
$wrounds = max(1, min($rounds, 3));
/* The workers share this process's cache, so its counters show their hit rate. */
$hitRates = [];
function counted(string $name, callable $case): callable {
    return function () use ($name, $case) {
        global $hitRates;
        $b = Vesk\Vesk::stats()['stats'];
        $ops = $case();
        $a = Vesk\Vesk::stats()['stats'];
        $n = $a['hits'] + $a['misses'] - $b['hits'] - $b['misses'];
        if ($n > 0) $hitRates[$name][] = 100 * ($a['hits'] - $b['hits']) / $n;
        return $ops;
    };
}
$cases = [
    'Vesk\Cluster' => counted('Vesk\Cluster', fn() => workers(16, $wsec, $cluster, $dir)),
    'Vesk\Vesk, one node' => counted('Vesk\Vesk, one node', fn() => workers(16, $wsec, $single, $dir)),
];
if ($haveRedis) {
    $cases['phpredis RedisCluster'] = fn() => workers(16, $wsec, fn() => new RedisCluster(null, $seeds, 2.0, 2.0), $dir);
    $cases['phpredis Redis, one node'] = fn() => workers(16, $wsec, function () use ($port) { $r = new Redis(); $r->connect('127.0.0.1', $port, 2.0); return $r; }, $dir);
}
echo "16 forked workers, 95% get / 5% set over $keys keys of 100 B (aggregate, median of $wrounds rounds, {$wsec}s each)\n";
table(rounds($cases, $wrounds), 'Vesk\Cluster', 'ops/s  ');
foreach ($hitRates as $name => $r) printf("  (%s: hit rate %.1f%%)\n", $name, median($r));
$m = Vesk\Cluster::stats()['cluster'][0] ?? [];
printf("  (cluster map: %d nodes, redirections moved %d ask %d)\n", count($m['nodes'] ?? []), $m['redirections']['moved'] ?? 0, $m['redirections']['ask'] ?? 0);
for ($i = 0; $i < $keys; $i += 500) {
    $batch = [];
    for ($j = $i; $j < $i + 500; $j++) $batch[] = "ck:$j";
    $c->del($batch);
    $v->del($batch);
}
