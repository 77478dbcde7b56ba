--TEST--
The cache across forked processes: the master's read is a child's hit, one child's write invalidates for all, read-your-writes, monotonic reads under an external writer
--EXTENSIONS--
vesk
pcntl
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];

/* Runs $fn in $n children; each child's return value comes back (as JSON through a file). */
function in_children(int $n, callable $fn): array {
    global $dir;
    $pids = [];
    for ($i = 0; $i < $n; $i++) {
        $pid = pcntl_fork();
        if ($pid === 0) {
            file_put_contents("$dir/child$i.json", json_encode($fn($i)));
            /* A child's counters join the shared ones when it exits: none leaves before all have
             * measured, so no child counts a sibling's hits. */
            for ($t = 0; $t < 1000 && count(glob("$dir/child*.json")) < $n; $t++) usleep(2000);
            exit(0);
        }
        $pids[$i] = $pid;
    }
    $out = [];
    foreach ($pids as $i => $pid) {
        pcntl_waitpid($pid, $status);
        $out[$i] = json_decode((string)@file_get_contents("$dir/child$i.json"), true);
        @unlink("$dir/child$i.json");
    }
    return $out;
}

$r = new Vesk\Vesk('unix:' . $sock);
vesk_rcli($sock, 'SET', 'shared', 'from-master');
vesk_rcli($sock, 'HSET', 'sh', 'f', 'v');
echo "master: ", $r->get('shared'), ' ', $r->hget('sh', 'f'), "\n";

echo "-- children read what the master cached\n";
vesk_rcli($sock, 'CONFIG', 'RESETSTAT');
$res = in_children(4, function () use ($sock) {
    $c = new Vesk\Vesk('unix:' . $sock);
    [$h0, $m0] = vesk_hm();
    $v = [$c->get('shared'), $c->hget('sh', 'f')];
    [$h1, $m1] = vesk_hm();
    return [$v, $h1 - $h0, $m1 - $m0];
});
foreach ($res as $i => [$v, $h, $m]) echo "child $i: ", vesk_line($v), " hits $h misses $m\n";
echo "server calls: ", vesk_line(array_diff_key(vesk_calls($sock), ['config|resetstat' => 1])), "\n";

echo "-- one child's write invalidates for all\n";
$res = in_children(4, function ($i) use ($sock, $dir) {
    $c = new Vesk\Vesk('unix:' . $sock);
    $before = $c->get('shared');
    touch("$dir/ready$i");
    if ($i === 0) {
        for ($t = 0; $t < 400 && count(glob("$dir/ready*")) < 4; $t++) usleep(5000);
        $c->set('shared', 'from-child-0');
        touch("$dir/written");
    }
    for ($t = 0; $t < 400 && !file_exists("$dir/written"); $t++) usleep(5000);
    /* The writer's own read must see its write at once; the others within a short while. */
    $after = $c->get('shared');
    for ($t = 0; $t < 100 && $after !== 'from-child-0'; $t++) { usleep(2000); $after = $c->get('shared'); }
    return [$before, $after];
});
@unlink("$dir/written");
array_map('unlink', glob("$dir/ready*"));
foreach ($res as $i => $v) echo "child $i: ", vesk_line($v), "\n";
echo "master: ", $r->get('shared'), "\n";

echo "-- read your writes\n";
$res = in_children(4, function ($p) use ($sock) {
    $c = new Vesk\Vesk('unix:' . $sock);
    $bad = 0;
    for ($i = 0; $i < 600; $i++) {
        $v = "$p:$i";
        $c->set("s$p", $v);
        $bad += $c->get("s$p") !== $v;
        $c->hset("h$p", 'f', $v);
        $bad += $c->hget("h$p", 'f') !== $v;
        $bad += ($c->hgetall("h$p")['f'] ?? null) !== $v;
        $c->rpush("l$p", $v);
        $bad += $c->lindex("l$p", -1) !== $v || $c->llen("l$p") !== $i + 1;
        $c->sadd("t$p", $v);
        $bad += !$c->sismember("t$p", $v) || $c->scard("t$p") !== $i + 1 || count($c->smembers("t$p")) !== $i + 1;
    }
    [$h] = vesk_hm();
    return [$bad, $h > 0];
});
foreach ($res as $i => [$bad, $someHits]) echo "child $i: $bad stale reads, hits seen: ", vesk_line($someHits), "\n";

echo "-- monotonic reads under an external writer\n";
$keys = [];
for ($k = 0; $k < 100; $k++) { $keys[] = "m$k"; vesk_rcli($sock, 'SET', "m$k", '0'); }
$writer = pcntl_fork();
if ($writer === 0) {
    /* A plain-protocol writer outside the module, through one redis-cli pipe. */
    $p = popen('redis-cli -s ' . escapeshellarg($sock) . ' >/dev/null', 'w');
    for ($round = 1; $round <= 30; $round++) {
        foreach ($keys as $k) fwrite($p, "INCR $k\n");
        fflush($p);
        usleep(10000);
    }
    pclose($p);
    touch("$dir/done");
    exit(0);
}
$res = in_children(8, function () use ($sock, $keys, $dir) {
    $c = new Vesk\Vesk('unix:' . $sock);
    $last = array_fill_keys($keys, 0);
    $back = 0;
    $reads = 0;
    $until = microtime(true) + 20;
    for ($t = 0; microtime(true) < $until && !file_exists("$dir/done"); $t++) {
        $k = $keys[$t % 100];
        $v = (int)$c->get($k);
        $reads++;
        if ($v < $last[$k]) $back++;
        $last[$k] = $v;
    }
    usleep(50000);
    $final = array_map('intval', $c->mget($keys));
    return [$back, $reads > 0, min($final), max($final)];
});
pcntl_waitpid($writer, $status);
@unlink("$dir/done");
foreach ($res as $i => [$back, $read, $min, $max]) echo "reader $i: $back values went backwards, final $min..$max\n";
?>
--EXPECT--
master: from-master v
-- children read what the master cached
child 0: ["from-master","v"] hits 2 misses 0
child 1: ["from-master","v"] hits 2 misses 0
child 2: ["from-master","v"] hits 2 misses 0
child 3: ["from-master","v"] hits 2 misses 0
server calls: []
-- one child's write invalidates for all
child 0: ["from-master","from-child-0"]
child 1: ["from-master","from-child-0"]
child 2: ["from-master","from-child-0"]
child 3: ["from-master","from-child-0"]
master: from-child-0
-- read your writes
child 0: 0 stale reads, hits seen: true
child 1: 0 stale reads, hits seen: true
child 2: 0 stale reads, hits seen: true
child 3: 0 stale reads, hits seen: true
-- monotonic reads under an external writer
reader 0: 0 values went backwards, final 30..30
reader 1: 0 values went backwards, final 30..30
reader 2: 0 values went backwards, final 30..30
reader 3: 0 values went backwards, final 30..30
reader 4: 0 values went backwards, final 30..30
reader 5: 0 values went backwards, final 30..30
reader 6: 0 values went backwards, final 30..30
reader 7: 0 values went backwards, final 30..30
