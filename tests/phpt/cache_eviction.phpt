--TEST--
Eviction with vesk.maxmemory=16M and a working set far larger: the cache stays within its share, every read is answered correctly, lru keeps a hot set hitting
--EXTENSIONS--
vesk
--INI--
vesk.maxmemory=16M
vesk.maxmemory_pct=75
vesk.eviction_policy=lru
vesk.cron_hz=100
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
/* 24000 keys of about 1 KB: 24 MB of values against a 12 MB eviction threshold. */
$n = 24000;
vesk_rcli($sock, 'EVAL', "for i = 1, $n do redis.call('SET', 'c:' .. i, string.rep('x', 1000) .. i) end", '0');
$want = fn($i) => str_repeat('x', 1000) . $i;
$r = new Vesk\Vesk('unix:' . $sock);
$wrong = 0;
$hotHits = 0;
$hotReads = 0;
$peak = 0;
for ($i = 1; $i <= $n; $i++) {
    $wrong += $r->get("c:$i") !== $want($i);
    /* Ten hot keys read between every cold one: they stay recent, so lru keeps them. */
    if ($i % 10 === 0) {
        for ($k = 1; $k <= 10; $k++) {
            [$h0] = vesk_hm();
            $wrong += $r->get("c:$k") !== $want($k);
            [$h1] = vesk_hm();
            if ($i > 2000) { $hotReads++; $hotHits += $h1 - $h0; }
        }
    }
    if ($i % 500 === 0) {
        $m = Vesk\Vesk::stats()['memory'];
        $peak = max($peak, $m['cache']);
        $share = $m['cache_limit'];
    }
}
usleep(300000);
$s = Vesk\Vesk::stats();
$cached = $s['instances'][0]['keys'];
echo "wrong answers: $wrong\n";
echo "cache within its share: ", vesk_line($peak > 0 && $peak <= $share), "\n";
echo "oom: {$s['stats']['oom']}, errors: {$s['stats']['errors']}, evicted: ", vesk_line($s['stats']['evicted'] > 0), "\n";
echo "some keys evicted: ", vesk_line($cached < $n), ", some kept: ", vesk_line($cached > 100), "\n";
echo "hot set hit rate above 90%: ", vesk_line($hotReads > 0 && $hotHits / $hotReads > 0.9), "\n";
/* Cold keys read long ago are gone and come back from the server, correct. */
$again = 0;
for ($i = 1000; $i < 1100; $i++) $again += $r->get("c:$i") === $want($i);
echo "old cold keys read again: $again of 100 correct\n";
?>
--EXPECT--
wrong answers: 0
cache within its share: true
oom: 0, errors: 0, evicted: true
some keys evicted: true, some kept: true
hot set hit rate above 90%: true
old cold keys read again: 100 of 100 correct
