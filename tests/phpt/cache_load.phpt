--TEST--
The cache under load from forked processes: monotonic reads of strings, hash fields and lists against a full-speed external writer, whole hashes and lists replaced atomically while readers traverse them, shared memory back near its baseline afterwards
--EXTENSIONS--
vesk
redis
pcntl
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--INI--
vesk.cron_hz=50
--FILE--
<?php
/* Readers are forked from this process, so they share its cache; the writer is phpredis in a forked
 * child, outside the module's write path. Every loop is bounded by a count and a deadline. */
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];

/* Forks $n readers running $fn($i, $deadline); returns their pids, for reap(). */
function readers(int $n, callable $fn, float $seconds): array {
    global $dir;
    $deadline = microtime(true) + $seconds;
    $pids = [];
    for ($i = 0; $i < $n; $i++) {
        $pid = pcntl_fork();
        if ($pid === 0) {
            file_put_contents("$dir/r$i.json", json_encode($fn($i, $deadline)));
            exit(0);
        }
        $pids[$i] = $pid;
    }
    return $pids;
}
function vesk_sorted_keys(array $a): array { $k = array_map('strval', array_keys($a)); sort($k, SORT_STRING); return $k; }
/* Waits for the readers; returns [their results, the ones that did not exit cleanly]. */
function reap(array $pids): array {
    global $dir;
    $out = [];
    $crashed = [];
    foreach ($pids as $i => $pid) {
        pcntl_waitpid($pid, $st);
        if (!pcntl_wifexited($st) || pcntl_wexitstatus($st) !== 0)
            $crashed[] = "reader $i " . (pcntl_wifsignaled($st) ? 'signal ' . pcntl_wtermsig($st) : 'exit ' . pcntl_wexitstatus($st));
        $out[$i] = json_decode((string)@file_get_contents("$dir/r$i.json"), true);
        @unlink("$dir/r$i.json");
    }
    return [$out, $crashed];
}
/* The writer: $round($p, $n) once per round until $seconds pass; writes the last round to a file. */
function writer(string $sock, float $seconds, callable $round): int {
    global $dir;
    @unlink("$dir/writer.done");
    $pid = pcntl_fork();
    if ($pid === 0) {
        $p = new Redis();
        $p->connect($sock);
        $end = microtime(true) + $seconds;
        for ($n = 1; $n < 1000000 && microtime(true) < $end; $n++) $round($p, $n);
        /* Renamed into place: readers take the file's existence as the count being there. */
        file_put_contents("$dir/writer.tmp", (string)($n - 1));
        rename("$dir/writer.tmp", "$dir/writer.done");
        exit(0);
    }
    return $pid;
}

echo "-- monotonic reads: 100 counters, 10 hash fields, 10 lists, 8 readers, ~2 s\n";
$p = new Redis();
$p->connect($sock);
$p->flushAll();
$ctr = array_map(fn($k) => "c$k", range(0, 99));
foreach ($ctr as $k) $p->set($k, 0);
/* Each round raises every counter, ten hash fields and ten list lengths by one, in one pipeline. */
$w = writer($sock, 2.0, function (Redis $p, int $n) use ($ctr) {
    $pipe = $p->pipeline();
    foreach ($ctr as $k) $pipe->incr($k);
    for ($j = 0; $j < 10; $j++) { $pipe->hIncrBy("h$j", 'f', 1); $pipe->rPush("l$j", (string)$n); }
    $pipe->exec();
});
/* Hits are counted from the shared figures in this process: a reader's own view of them also
 * includes whatever readers that ended before it added. */
[$hits0] = vesk_hm();
$pids = readers(8, function (int $i, float $deadline) use ($ctr, $dir) {
    $c = new Vesk\Vesk('unix:' . $dir . '/redis.sock');
    mt_srand($i);
    $last = [];
    $back = [];
    $reads = 0;
    while ($reads < 400000 && microtime(true) < $deadline && !file_exists("$dir/writer.done")) {
        $j = mt_rand(0, 9);
        switch (mt_rand(0, 3)) {
        case 0: $k = $ctr[mt_rand(0, 99)]; $v = (int)$c->get($k); break;
        case 1: $k = "h$j"; $v = (int)$c->hget($k, 'f'); break;
        case 2: $k = "l$j:len"; $v = $c->llen("l$j"); break;
        case 3: $k = "l$j:tail"; $v = (int)$c->lindex("l$j", -1); break;
        }
        $reads++;
        if ($v < ($last[$k] ?? 0) && count($back) < 5) $back[] = "$k {$last[$k]} -> $v";
        $last[$k] = max($v, $last[$k] ?? 0);
    }
    /* After the writer stops, the last values arrive within a bounded wait. */
    for ($t = 0; $t < 500 && !file_exists("$dir/writer.done"); $t++) usleep(10000);
    $final = (int)@file_get_contents("$dir/writer.done");
    $seen = [];
    for ($t = 0; $t < 300; $t++) {
        $seen = array_unique(array_merge(array_map('intval', $c->mget($ctr)), [(int)$c->hget('h3', 'f'), $c->llen('l7')]));
        if ($seen === [$final]) break;
        usleep(10000);
    }
    return [$back, $reads, $seen === [$final]];
}, 3.0);
pcntl_waitpid($w, $st);
[$res, $crashed] = reap($pids);
$rounds = (int)@file_get_contents("$dir/writer.done");
echo "writer rounds > 50: ", vesk_line($rounds > 50), ", crashed: ", vesk_line($crashed), "\n";
foreach ($res as $i => [$back, $reads, $converged]) {
    echo "reader $i: backwards ", vesk_line($back), ", final values ", vesk_line($converged), "\n";
}
[$hits1] = vesk_hm();
echo "cache hits under load: ", vesk_line($hits1 > $hits0), "\n";

echo "-- whole hashes and lists replaced while 8 readers traverse them, ~3 s\n";
/* Every version of a key is written in one MULTI, so a well-formed answer has all 20 fields (or
 * elements) of one version: a torn or freed record shows up as mixed versions, a wrong count or
 * garbage. Versions per key must also never go back. */
$shape = fn(int $v) => sprintf('%08d:', $v) . str_repeat('x', 200);
$keysH = array_map(fn($k) => "eh$k", range(0, 19));
$keysL = array_map(fn($k) => "el$k", range(0, 19));
$put = function (Redis $pipe, int $v) use ($shape, $keysH, $keysL) {
    $fields = [];
    for ($f = 0; $f < 20; $f++) $fields["f$f"] = $shape($v);
    foreach ($keysH as $k) $pipe->multi()->del($k)->hMSet($k, $fields)->exec();
    foreach ($keysL as $k) $pipe->multi()->del($k)->rPush($k, ...array_fill(0, 20, $shape($v)))->exec();
};
$p->flushAll();
$put($p, 0);
$m = new Vesk\Vesk('unix:' . $sock);
/* Baseline: every key cached once at version 0, after a few cron ticks. */
$cacheAll = function () use ($m, $keysH, $keysL) {
    foreach ($keysH as $k) $m->hgetall($k);
    foreach ($keysL as $k) $m->lrange($k, 0, -1);
};
$cacheAll();
usleep(300000);
$s0 = Vesk\Vesk::stats();
[$hits0] = vesk_hm();
$w = writer($sock, 3.0, function (Redis $p, int $n) use ($put) { $pipe = $p->pipeline(); $put($pipe, $n); $pipe->exec(); usleep(200); });
$pids = readers(8, function (int $i, float $deadline) use ($keysH, $keysL, $shape, $dir) {
    $c = new Vesk\Vesk('unix:' . $dir . '/redis.sock');
    mt_srand(100 + $i);
    $fields = vesk_sorted_keys(array_flip(array_map(fn($f) => "f$f", range(0, 19))));
    $last = [];
    $bad = [];
    $reads = 0;
    while ($reads < 200000 && microtime(true) < $deadline && !file_exists("$dir/writer.done")) {
        $hash = mt_rand(0, 1) === 0;
        $k = $hash ? $keysH[mt_rand(0, 19)] : $keysL[mt_rand(0, 19)];
        $got = $hash ? $c->hgetall($k) : $c->lrange($k, 0, -1);
        $reads++;
        $vals = is_array($got) ? array_unique(array_values($got)) : [];
        $v = count($vals) === 1 ? (int)$vals[0] : -1;
        $ok = is_array($got) && count($got) === 20 && $v >= 0 && $vals[0] === $shape($v)
            && ($hash ? vesk_sorted_keys($got) === $fields : array_is_list($got));
        if (!$ok && count($bad) < 5) $bad[] = "$k malformed: " . substr(vesk_line($got), 0, 120);
        elseif ($ok && $v < ($last[$k] ?? 0) && count($bad) < 5) $bad[] = "$k version {$last[$k]} -> $v";
        if ($ok) $last[$k] = max($v, $last[$k] ?? 0);
    }
    return [$bad, $reads, max($last ?: [0])];
}, 3.5);
pcntl_waitpid($w, $st);
[$res, $crashed] = reap($pids);
$rounds = (int)@file_get_contents("$dir/writer.done");
echo "writer rounds > 20: ", vesk_line($rounds > 20), ", crashed: ", vesk_line($crashed), "\n";
$advanced = true;
foreach ($res as $i => [$bad, $n, $top]) {
    if ($bad) echo "reader $i: ", vesk_line($bad), "\n";
    $advanced = $advanced && $top > 0;
}
[$hits1] = vesk_hm();
echo "all answers well-formed and monotonic: ", vesk_line(count($res) === 8 && !array_filter(array_column($res, 0))), "\n";
/* Seeing later versions means reads missed after invalidations; the hits mean the cache served too. */
echo "every reader saw new versions, and the cache hit: ", vesk_line($advanced && $hits1 > $hits0), "\n";

/* Same keys, same shapes, cached once more at the writer's last version; everything the load
 * retired (replaced records, invalidation copies, reply copies) must be back after the cron runs. */
$put($p, $rounds + 1);
for ($t = 0; $t < 100 && $m->hgetall($keysH[19])['f0'] !== $shape($rounds + 1); $t++) usleep(5000);
$cacheAll();
$cacheAll();
$s1 = null;
for ($t = 0; $t < 30; $t++) {
    usleep(100000);
    $s1 = Vesk\Vesk::stats();
    if ($s1['memory']['allocated'] <= $s0['memory']['allocated'] + 256 * 1024) break;
}
$grew = $s1['memory']['allocated'] - $s0['memory']['allocated'];
/* Tolerance 256 KB: the futures table and rings may keep grown capacity; 40 cached keys of about
 * 4.5 KB each are ~180 KB, so a leak of even one copy per key and round would be far beyond it. */
echo "allocated back within 256 KB of the baseline: ", vesk_line($grew <= 256 * 1024), $grew > 256 * 1024 ? " (grew $grew)" : '', "\n";
echo "no oom or errors: ", vesk_line($s1['stats']['oom'] === $s0['stats']['oom'] && $s1['stats']['errors'] === $s0['stats']['errors']), "\n";
echo "keys cached: ", $s1['instances'][0]['keys'] >= 40 ? 'all' : $s1['instances'][0]['keys'], "\n";
?>
--EXPECT--
-- monotonic reads: 100 counters, 10 hash fields, 10 lists, 8 readers, ~2 s
writer rounds > 50: true, crashed: []
reader 0: backwards [], final values true
reader 1: backwards [], final values true
reader 2: backwards [], final values true
reader 3: backwards [], final values true
reader 4: backwards [], final values true
reader 5: backwards [], final values true
reader 6: backwards [], final values true
reader 7: backwards [], final values true
cache hits under load: true
-- whole hashes and lists replaced while 8 readers traverse them, ~3 s
writer rounds > 20: true, crashed: []
all answers well-formed and monotonic: true
every reader saw new versions, and the cache hit: true
allocated back within 256 KB of the baseline: true
no oom or errors: true
keys cached: all
