--TEST--
Coalesced reads keep read-your-writes: 8 processes each write their own keys and read them back (in turn alone and in one pipeline with the write) while all of them read everyone's keys and a few hot ones an outside client rewrites; every read-back is the process's own write, hot values never go back
--EXTENSIONS--
vesk
redis
pcntl
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];
$r = new Vesk\Vesk('unix:' . $sock);
for ($h = 0; $h < 3; $h++) $r->set("hot$h", sprintf('%08d', 0));
$before = Vesk\Vesk::stats()['stats']['coalesced'];

$n = 8;
$pids = [];
for ($i = 0; $i < $n; $i++) {
    if ($pid = pcntl_fork()) { $pids[] = $pid; continue; }
    $c = new Vesk\Vesk('unix:' . $sock);
    $loops = $bad = $back = 0;
    $seen = [];
    $end = microtime(true) + 1.5;
    for ($j = 0; microtime(true) < $end; $j++) {
        /* The write and its read-back, with everyone's reads of the same keys around it. */
        $own = "own$i";
        if ($j & 1) {
            /* In a pipeline the read is taken right behind the write, with no reply waited for. */
            $v = $c->pipeline()->set($own, "$i:$j")->get($own)->exec()[1] ?? null;
        } else {
            $c->set($own, "$i:$j");
            $v = $c->get($own);
        }
        if ($v !== "$i:$j" && $bad++ < 3) fprintf(STDERR, "process $i read %s back after writing $i:$j\n", var_export($v, true));
        for ($o = 1; $o < $n; $o++) $c->get('own' . (($i + $o) % $n));
        $h = $j % 3;
        $hv = $c->get("hot$h");
        if (isset($seen[$h]) && $hv < $seen[$h]) $back++;
        $seen[$h] = $hv;
        $loops++;
    }
    file_put_contents("$dir/c$i", json_encode([$loops, $bad, $back]));
    exit(0);
}
/* The outside writer: plain phpredis on the same server. */
$w = new Redis();
$w->connect($sock);
$end = microtime(true) + 1.4;
for ($k = 1; microtime(true) < $end; $k++) {
    $w->set('hot' . ($k % 3), sprintf('%08d', $k));
    usleep(2000);
}
foreach ($pids as $pid) pcntl_waitpid($pid, $st);
$loops = $bad = $back = 0;
for ($i = 0; $i < $n; $i++) {
    [$l, $b, $k] = json_decode(file_get_contents("$dir/c$i"), true);
    $loops += $l; $bad += $b; $back += $k;
}
echo "loops: ", $loops > 800 ? 'many' : $loops, "\n";
echo "read-backs that were not the process's own write: $bad\n";
echo "hot values that went back: $back\n";
echo "reads that joined one in flight: ", Vesk\Vesk::stats()['stats']['coalesced'] > $before ? 'some' : 'none', "\n";
?>
--EXPECT--
loops: many
read-backs that were not the process's own write: 0
hot values that went back: 0
reads that joined one in flight: some
