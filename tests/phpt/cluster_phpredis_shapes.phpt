--TEST--
Cluster: the reply shapes fixed for phpredis hold on Vesk\Cluster too, each row compared with RedisCluster on the same state
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/cluster.inc'; vesk_require_redis(); vesk_require_cluster(); ?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
$v = vesk_cluster();
$p = new RedisCluster(null, vesk_cluster_seeds(), 2.0, 5.0);
$k = '{vesk:cshape}:';
$keys = array_map(fn($s) => $k . $s, ['a', 'h', 'z', 'x', 'n', 'l']);

function shape($x): string { return json_encode($x, JSON_PRESERVE_ZERO_FRACTION) . ':' . get_debug_type($x); }

$rows = [
    ['rawCommand ZPOPMIN and HGETALL', [['ZADD', "{$k}z", '1.5', 'a'], ['HSET', "{$k}h", 'f', '1']],
        fn($r) => [$r->rawCommand("{$k}z", 'ZPOPMIN', "{$k}z"), $r->rawCommand("{$k}h", 'HGETALL', "{$k}h")]],
    ['hMget, expire, sMove', [['HSET', "{$k}h", 'f', '1'], ['SET', "{$k}a", '1']],
        fn($r) => [$r->hMget("{$k}h", ['f', 'nope']), $r->expire("{$k}a", 100), $r->expire("{$k}n", 100), $r->sMove("{$k}l", "{$k}n", 'm')]],
    ['xRead with nothing new, type() in multi(), bitcount with a start', [['XADD', "{$k}x", '1-1', 'f', 'v'], ['SET', "{$k}a", 'foobar'], ['HSET', "{$k}h", 'f', '1']],
        fn($r) => [$r->xRead(["{$k}x" => '$']), $r->multi()->type("{$k}a")->type("{$k}h")->exec(), $r->bitcount("{$k}a", 1)]],
];
foreach ($rows as [$label, $setup, $call]) {
    $out = [];
    foreach (['phpredis' => $p, 'vesk' => $v] as $who => $r) {
        $v->del(...$keys);
        foreach ($setup as $cmd) $v->rawCommand($cmd[1], ...$cmd);
        try { $out[$who] = shape($call($r)); } catch (Throwable $e) { $out[$who] = get_class($e) . ': ' . $e->getMessage(); }
    }
    echo $out['phpredis'] === $out['vesk'] ? "same: $label\n" : "DIFFERS: $label\n  phpredis {$out['phpredis']}\n  vesk     {$out['vesk']}\n";
}
/* RedisCluster 5.3.7 has no multi() in a pipeline: the transaction's results are one element. */
$v->del(...$keys);
echo "multi() in pipeline(): ", json_encode($v->pipeline()->multi()->incr("{$k}n")->incr("{$k}n")->exec()->get("{$k}n")->exec()), "\n";
/* zInterCard goes to the node of its first key, wherever that is. */
$cards = [];
foreach (['{vesk:c1}', '{vesk:c2}', '{vesk:c3}'] as $tag) {
    $v->del("{$tag}z", "{$tag}y");
    $v->zAdd("{$tag}z", 1, 'a', 2, 'b');
    $v->zAdd("{$tag}y", 1, 'a', 2, 'b');
    $cards[] = [$v->zInterCard(["{$tag}z", "{$tag}y"]), $v->zInterCard(["{$tag}z", "{$tag}y"], 1)];
    $v->del("{$tag}z", "{$tag}y");
}
echo "zInterCard: ", json_encode($cards), "\n";
$v->del(...$keys);
?>
--EXPECT--
same: rawCommand ZPOPMIN and HGETALL
same: hMget, expire, sMove
same: xRead with nothing new, type() in multi(), bitcount with a start
multi() in pipeline(): [[1,2],"2"]
zInterCard: [[2,1],[2,1],[2,1]]
