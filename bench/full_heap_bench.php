<?php
/* Full-heap benchmark: how fast the cache can be filled while stores evict to stay within the
 * cache's share (500-byte values, misses that each store a key), how well lru keeps a hot set
 * while the fill passes twice the heap, and how many answers are lost on the way (any exception
 * or wrong value; must be 0). Starts its own redis-server on a Unix socket.
 *
 *   php -d extension=modules/vesk.so -d vesk.maxmemory=16M bench/full_heap_bench.php [keys]
 */
if (!extension_loaded('vesk')) { fwrite(STDERR, "load the module: -d extension=modules/vesk.so\n"); exit(1); }
$haveFork = function_exists('pcntl_fork');
$heap = Vesk\Vesk::stats()['memory']['total'];
$valueSize = 500;
$keys = (int)($argv[1] ?? 0) ?: intdiv(2 * $heap, $valueSize); /* twice the heap in values */

$dir = sys_get_temp_dir() . '/vesk-fullheap-' . getmypid();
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
function cli(string $sock, string ...$args): string {
    $cmd = 'redis-cli -s ' . escapeshellarg($sock);
    foreach ($args as $a) $cmd .= ' ' . escapeshellarg($a);
    return trim((string)shell_exec($cmd . ' 2>&1'));
}
$want = fn(string $prefix, int $i) => str_pad("$prefix$i:", 500, 'v');
function fill(string $sock, string $prefix, int $n): void {
    cli($sock, 'EVAL', "for i = 0, ARGV[1] - 1 do local v = ARGV[2] .. i .. ':' redis.call('SET', ARGV[2] .. i, v .. string.rep('v', 500 - #v)) end",
        '0', (string)$n, $prefix);
}

/* Reads keys $from, $from + $step, ... below $n (each a miss that fills the cache); every
 * $hotEvery reads also reads one of $hot hot keys. Samples the cache's bytes. */
function run(string $sock, string $prefix, int $from, int $step, int $n, int $hot, int $hotEvery, callable $want): array {
    $r = new Vesk\Vesk('unix:' . $sock);
    $lost = 0;
    $hotReads = $hotHits = 0;
    $peak = 0;
    $t0 = hrtime(true);
    for ($i = $from, $k = 0; $i < $n; $i += $step, $k++) {
        try {
            $lost += $r->get("$prefix$i") !== $want($prefix, $i);
            if ($hot && $k % $hotEvery === 0) {
                $h = $k / $hotEvery % $hot;
                $before = Vesk\Vesk::stats()['stats']['hits'];
                $lost += $r->get("hot$h") !== $want('hot', $h);
                $hotReads++;
                $hotHits += Vesk\Vesk::stats()['stats']['hits'] - $before;
            }
        } catch (Throwable $e) {
            $lost++;
        }
        if ($k % 2000 === 0) $peak = max($peak, Vesk\Vesk::stats()['memory']['cache']);
    }
    $secs = (hrtime(true) - $t0) / 1e9;
    return ['reads' => $k, 'secs' => $secs, 'lost' => $lost, 'hotReads' => $hotReads, 'hotHits' => $hotHits, 'peak' => $peak];
}

function inChildren(int $procs, string $dir, callable $fn): array {
    $pids = [];
    for ($w = 0; $w < $procs; $w++) {
        $pid = pcntl_fork();
        if ($pid === 0) { file_put_contents("$dir/w$w", json_encode($fn($w))); exit(0); }
        $pids[$w] = $pid;
    }
    $all = [];
    foreach ($pids as $w => $pid) {
        pcntl_waitpid($pid, $st);
        $all[] = json_decode((string)@file_get_contents("$dir/w$w"), true) ?? ['reads' => 0, 'secs' => 1, 'lost' => 1, 'hotReads' => 0, 'hotHits' => 0, 'peak' => 0];
    }
    return $all;
}

$limit = Vesk\Vesk::stats()['memory']['cache_limit'];
printf("heap %d MiB, cache share %.1f MiB, %d keys of %d bytes (%.1f MiB of values)\n",
       $heap >> 20, $limit / 1048576, $keys, $valueSize, $keys * $valueSize / 1048576);
$totalLost = 0;
foreach (['lru', 'random', 'noeviction'] as $policy) {
    ini_set('vesk.eviction_policy', $policy);
    foreach ($haveFork ? [1, 4] : [1] as $procs) {
        $prefix = "$policy$procs:";
        cli($sock, 'FLUSHALL');
        (new Vesk\Vesk('unix:' . $sock))->flushdb();
        fill($sock, $prefix, $keys);
        $s0 = Vesk\Vesk::stats()['stats'];
        $t0 = hrtime(true);
        $parts = $procs === 1 ? [run($sock, $prefix, 0, 1, $keys, 0, 1, $want)]
                              : inChildren($procs, $dir, fn($w) => run($sock, $prefix, $w, $procs, $keys, 0, 1, $want));
        $wall = (hrtime(true) - $t0) / 1e9;
        $s1 = Vesk\Vesk::stats();
        $lost = array_sum(array_column($parts, 'lost'));
        $peak = max(array_column($parts, 'peak'));
        $totalLost += $lost;
        printf("  fill %-10s x%d: %8.0f keys/s, peak cache %.1f MiB (%s the share), evicted %d, not cached %d, lost %d\n",
               $policy, $procs, $keys / $wall, $peak / 1048576, $peak <= $limit ? 'within' : 'OVER',
               $s1['stats']['evicted'] - $s0['evicted'], $s1['stats']['cache_full'] - $s0['cache_full'], $lost);
    }
}

/* Hot set: 500 keys (250 KB) read once every 4 cold reads while the fill passes twice the heap. */
ini_set('vesk.eviction_policy', 'lru');
cli($sock, 'FLUSHALL');
(new Vesk\Vesk('unix:' . $sock))->flushdb();
fill($sock, 'cold:', $keys);
fill($sock, 'hot', 500);
$res = run($sock, 'cold:', 0, 1, $keys, 500, 4, $want);
$warm = max(1, $res['hotReads']);
$totalLost += $res['lost'];
printf("  lru hot set under a fill of twice the heap: hit rate %.1f%% of %d hot reads (first pass of 500 misses included), lost %d\n",
       100.0 * $res['hotHits'] / $warm, $res['hotReads'], $res['lost']);
$s = Vesk\Vesk::stats()['stats'];
printf("answers lost in all: %d; oom %d, errors %d\n", $totalLost, $s['oom'], $s['errors']);
