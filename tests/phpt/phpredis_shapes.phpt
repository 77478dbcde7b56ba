--TEST--
Reply shapes and arguments as phpredis gives them: each row runs on the same server state through phpredis and through Vesk\Vesk and prints whether the answers are the same
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
$p = new Redis();
$p->connect(vesk_host(), vesk_port());
$v = vesk_client();
$k = 'vesk:shape:';
$keys = array_map(fn($s) => $k . $s, ['a', 'b', 'h', 's', 'z', 'l', 'x', 'g']);

/* Exact rendering: types and keys matter (1.5 and "1.5", [a, b] and [a => b] differ). */
function shape($x): string { return json_encode($x, JSON_PRESERVE_ZERO_FRACTION) . ':' . get_debug_type($x); }

/* [label, set-up commands, call]: the set-up runs through phpredis before each client's call. */
$rows = [
    ['raw ZPOPMIN (the delayed-queue destructuring)', [['ZADD', "{$k}z", '1.5', 'a', '2', 'b']], fn($r) => $r->rawCommand('ZPOPMIN', "{$k}z")],
    ['raw ZPOPMIN with a count', [['ZADD', "{$k}z", '1.5', 'a', '2', 'b']], fn($r) => $r->rawCommand('ZPOPMIN', "{$k}z", '2')],
    ['raw ZRANGE WITHSCORES, ZSCORE', [['ZADD', "{$k}z", '0.1', 'a', '2', 'b', '+inf', 'c']],
        fn($r) => [$r->rawCommand('ZRANGE', "{$k}z", '0', '-1', 'WITHSCORES'), $r->rawCommand('ZSCORE', "{$k}z", 'a')]],
    ['raw HGETALL from the server and from the cache', [['HSET', "{$k}h", '0', 'x', '1', 'y']],
        fn($r) => [$r->rawCommand('HGETALL', "{$k}h"), $r->hGetAll("{$k}h") ? $r->rawCommand('HGETALL', "{$k}h") : null]],
    ['raw integer answers the cache could give as booleans', [['HSET', "{$k}h", 'f', '1'], ['SADD', "{$k}s", 'a']],
        fn($r) => [$r->hGetAll("{$k}h"), $r->sMembers("{$k}s"), $r->rawCommand('HEXISTS', "{$k}h", 'f'),
                   $r->rawCommand('HEXISTS', "{$k}h", 'x'), $r->rawCommand('SISMEMBER', "{$k}s", 'b'), $r->rawCommand('SISMEMBER', "{$k}h", 'b')]],
    ['raw maps, booleans, status, nil', [['SET', "{$k}a", 'v']],
        fn($r) => [$r->rawCommand('CONFIG', 'GET', 'maxmemory-policy'), array_slice($r->rawCommand('HELLO'), 0, 4),
                   $r->rawCommand('EVAL', "return {1, 'a', {ok='FINE'}, false, true}", '0'), $r->rawCommand('PING'),
                   $r->rawCommand('TYPE', "{$k}a"), $r->rawCommand('GET', "{$k}b"), $r->rawCommand('SET', "{$k}b", '1')]],
    ['raw nil lists: a timed-out pop, an empty stream read, a missing GEOPOS member', [['GEOADD', "{$k}g", '13.36', '38.11', 'm'], ['XADD', "{$k}x", '1-1', 'f', 'v']],
        fn($r) => [$r->rawCommand('BLPOP', "{$k}l", '0.01'), $r->rawCommand('XREAD', 'STREAMS', "{$k}x", '1-1'),
                   $r->rawCommand('XREAD', 'STREAMS', "{$k}x", '0'), $r->rawCommand('GEOPOS', "{$k}g", 'm', 'nope')]],
    ['raw in a pipeline and a transaction', [['ZADD', "{$k}z", '1.5', 'a']],
        fn($r) => [$r->pipeline()->rawCommand('ZSCORE', "{$k}z", 'a')->rawCommand('HGETALL', "{$k}h")->rawCommand('PING')->exec(),
                   $r->multi()->rawCommand('ZSCORE', "{$k}z", 'a')->rawCommand('ZRANGE', "{$k}z", '0', '-1', 'WITHSCORES')->exec()]],
    /* The block time must reach the server: the read then waits it out instead of returning at once. */
    ['xRead and xReadGroup with nothing new, without and with BLOCK', [['XADD', "{$k}x", '1-1', 'f', 'v'], ['XGROUP', 'CREATE', "{$k}x", 'g', '$']],
        function ($r) use ($k) {
            $t = microtime(true);
            return [$r->xRead(["{$k}x" => '$']), $r->xReadGroup('g', 'c', ["{$k}x" => '>']), $r->xRead(["{$k}x" => '$'], 1, 200),
                    $r->xReadGroup('g', 'c', ["{$k}x" => '>'], 1, 200), microtime(true) - $t >= 0.35, $r->xRead(["{$k}x" => '0'], 1, 200)];
        }],
];

foreach ($rows as [$label, $setup, $call]) {
    $out = [];
    foreach (['phpredis' => $p, 'vesk' => $v] as $who => $r) {
        $p->del(...$keys);
        foreach ($setup as $cmd) $p->rawCommand(...$cmd);
        try { $out[$who] = shape($call($r)); } catch (Throwable $e) { $out[$who] = get_class($e) . ': ' . $e->getMessage(); }
    }
    echo $out['phpredis'] === $out['vesk'] ? "same: $label\n" : "DIFFERS: $label\n  phpredis {$out['phpredis']}\n  vesk     {$out['vesk']}\n";
}
$p->del(...$keys);
?>
--EXPECT--
same: raw ZPOPMIN (the delayed-queue destructuring)
same: raw ZPOPMIN with a count
same: raw ZRANGE WITHSCORES, ZSCORE
same: raw HGETALL from the server and from the cache
same: raw integer answers the cache could give as booleans
same: raw maps, booleans, status, nil
same: raw nil lists: a timed-out pop, an empty stream read, a missing GEOPOS member
same: raw in a pipeline and a transaction
same: xRead and xReadGroup with nothing new, without and with BLOCK
