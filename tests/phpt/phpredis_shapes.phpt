--TEST--
Reply shapes and arguments as phpredis gives them: each row runs on the same server state through phpredis and through Vesk\Vesk and prints whether the answers are the same
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/commands.inc';
$p = new Redis();
$p->connect(vesk_host(), vesk_port());
$v = vesk_client();
$k = 'vesk:shape:';
$keys = array_map(fn($s) => $k . $s, ['a', 'b', 'h', 's', 'z', 'l', 'x', 'g']);

/* Exact rendering: types and keys matter (1.5 and "1.5", [a, b] and [a => b] differ). */
function shape($x): string { return json_encode($x, JSON_PRESERVE_ZERO_FRACTION) . ':' . get_debug_type($x); }

/* [label, set-up commands, call]: the set-up runs before each client's call, through vesk, so its
 * own cache never holds what the set-up replaced. */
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
    ['hMget of a missing field, from the server and from the cache', [['HSET', "{$k}h", 'f', '1']],
        fn($r) => [$r->hMget("{$k}h", ['f', 'nope']), $r->hGetAll("{$k}h") ? $r->hMget("{$k}h", ['nope', 'f']) : null]],
    ['expire, expireAt, pexpire, pexpireAt, sMove, msetnx answer booleans', [['SET', "{$k}a", '1'], ['SADD', "{$k}s", 'm']],
        fn($r) => [$r->expire("{$k}a", 100), $r->expire("{$k}b", 100), $r->expireAt("{$k}a", time() + 100), $r->pexpire("{$k}b", 100000),
                   $r->pexpireAt("{$k}a", (time() + 100) * 1000), $r->sMove("{$k}s", "{$k}l", 'm'), $r->sMove("{$k}s", "{$k}l", 'm'),
                   $r->msetnx(["{$k}b" => 1]), $r->msetnx(["{$k}b" => 1])]],
    ['type() inside multi() and pipeline()', [['SET', "{$k}a", '1'], ['SADD', "{$k}s", 'm'], ['HSET', "{$k}h", 'f', '1'], ['RPUSH', "{$k}l", 'x']],
        fn($r) => [$r->multi()->type("{$k}a")->type("{$k}s")->type("{$k}h")->type("{$k}l")->type("{$k}b")->exec(),
                   $r->pipeline()->type("{$k}a")->type("{$k}h")->type("{$k}b")->exec()]],
    ['hDel with a serializer leaves field names as they are', [],
        function ($r) use ($k) {
            $r->setOption(Redis::OPT_SERIALIZER, Redis::SERIALIZER_PHP);
            $r->hSet("{$k}h", 'f', 'v');
            $r->hSet("{$k}h", 'g', [1]);
            $out = [$r->hDel("{$k}h", 'f'), $r->hDel("{$k}h", 'g', 'nope'), $r->hLen("{$k}h")];
            $r->setOption(Redis::OPT_SERIALIZER, Redis::SERIALIZER_NONE);
            return $out;
        }],
    ['bitcount with a start and no end', [['SET', "{$k}a", 'foobar']],
        fn($r) => [$r->bitcount("{$k}a", 1), $r->bitcount("{$k}a", -2), $r->bitcount("{$k}a", 1, 1), $r->bitcount("{$k}a")]],
    ['blocking pops: scores as text, members decoded, [] when the wait times out', [],
        function ($r) use ($k) {
            $r->setOption(Redis::OPT_SERIALIZER, Redis::SERIALIZER_PHP);
            $r->zAdd("{$k}z", 1.5, [1], 2, 'b');
            $r->rPush("{$k}l", ['x']);
            $out = [$r->bzPopMin("{$k}z", 1), $r->bzPopMax(["{$k}z"], 1), $r->blPop("{$k}l", 1), $r->bzPopMin("{$k}z", 1),
                    $r->brPop(["{$k}l"], 1), $r->multi()->blPop("{$k}l", 1)->exec()];
            $r->setOption(Redis::OPT_SERIALIZER, Redis::SERIALIZER_NONE);
            return $out;
        }],
    ['sort with by and get given as null sends neither', [['RPUSH', "{$k}l", '3', '1', '2']],
        fn($r) => [$r->sort("{$k}l", ['by' => null]), $r->sort("{$k}l", ['get' => null, 'sort' => 'desc'])]],
    ['a status inside an eval result is true', [],
        fn($r) => [$r->eval("return redis.call('set', KEYS[1], 'x')", ["{$k}a"], 1),
                   $r->eval("return {redis.call('set', KEYS[1], 'y'), redis.status_reply('PONG'), 1, 'text'}", ["{$k}a"], 1)]],
    ['set with a timeout below 1 warns and stores nothing', [],
        function ($r) use ($k) {
            $warnings = [];
            set_error_handler(function ($n, $s) use (&$warnings) { $warnings[] = preg_replace('/^.*::set\(\): /', '', $s); return true; });
            $out = [$r->set("{$k}a", 'v', 0), $r->set("{$k}a", 'v', -5), $r->set("{$k}a", 'v', ['ex' => 0]), $r->exists("{$k}a"),
                    $r->set("{$k}b", 'v', null), $r->set("{$k}b", 'v', 100) && $r->ttl("{$k}b") > 0];
            restore_error_handler();
            return [$out, $warnings];
        }],
    /* Laravel's Queue::bulk(): a transaction inside a pipeline; its results are one element. */
    ['multi() inside pipeline()', [['SET', "{$k}a", '1']],
        function ($r) use ($k) {
            $chained = [$r->pipeline(), $r->get("{$k}a"), $r->multi(), $r->rPush("{$k}l", 'a'), $r->rPush("{$k}l", 'b'), $r->exec(), $r->lRange("{$k}l", 0, -1)];
            return [array_map(fn($x) => $x === $r, $chained), $r->exec(), $r->pipeline()->multi()->incr("{$k}b")->exec()->get("{$k}b")->exec(), $r->lLen("{$k}l")];
        }],
    ['_pack, _unpack, _compress, _uncompress with a serializer and a compressor', [],
        function ($r) {
            $r->setOption(Redis::OPT_SERIALIZER, Redis::SERIALIZER_PHP);
            $r->setOption(Redis::OPT_COMPRESSION, Redis::COMPRESSION_LZF);
            $x = str_repeat('abc', 100);
            $out = [bin2hex($r->_pack([1, $x])), $r->_unpack($r->_pack(['k' => $x])), bin2hex($r->_compress($x)), $r->_uncompress($r->_compress($x)) === $x];
            $r->setOption(Redis::OPT_COMPRESSION, Redis::COMPRESSION_NONE);
            $r->setOption(Redis::OPT_SERIALIZER, Redis::SERIALIZER_NONE);
            return $out;
        }],
    ['georadius_ro, georadiusbymember_ro', [['GEOADD', "{$k}g", '13.361389', '38.115556', 'Palermo', '15.087269', '37.502669', 'Catania']],
        fn($r) => [$r->georadius_ro("{$k}g", 15, 37, 200, 'km'), $r->georadiusbymember_ro("{$k}g", 'Palermo', 200, 'km', ['WITHDIST', 'ASC'])]],
    ['wait, pubsub', [], fn($r) => [$r->wait(0, 10), $r->pubsub('numsub', ["{$k}chan", "{$k}chan2"]), $r->pubsub('numpat'), $r->pubsub('channels', "{$k}chan*")]],
];

/* Calls phpredis 5.3.7 does not have: vesk's answer against the server's own for the same command. */
$serverRows = [
    ['zRange with BYSCORE and LIMIT as keyed options', [['ZADD', "{$k}z", '1', 'a', '2', 'b', '3', 'c']],
        fn($r) => [$r->zRange("{$k}z", 1, 3, ['BYSCORE' => true, 'LIMIT' => [1, 1]]), $r->zRange("{$k}z", '(1', 3, ['byscore', 'rev' => false])],
        fn($p) => [$p->rawCommand('ZRANGE', "{$k}z", '1', '3', 'BYSCORE', 'LIMIT', '1', '1'), $p->rawCommand('ZRANGE', "{$k}z", '(1', '3', 'BYSCORE')]],
    ['zInterCard with a limit, command, acl', [['ZADD', "{$k}z", '1', 'a', '2', 'b'], ['ZADD', "{$k}s", '1', 'a', '2', 'b']],
        fn($r) => [$r->zInterCard(["{$k}z", "{$k}s"]), $r->zInterCard(["{$k}z", "{$k}s"], 1), $r->command('getkeys', 'set', 'a', 'b'),
                   $r->command('count'), $r->acl('whoami')],
        fn($p) => [$p->rawCommand('ZINTERCARD', '2', "{$k}z", "{$k}s"), $p->rawCommand('ZINTERCARD', '2', "{$k}z", "{$k}s", 'LIMIT', '1'),
                   $p->rawCommand('COMMAND', 'GETKEYS', 'set', 'a', 'b'), $p->rawCommand('COMMAND', 'COUNT'), $p->rawCommand('ACL', 'WHOAMI')]],
];

foreach ($rows as [$label, $setup, $call]) {
    $out = [];
    foreach (['phpredis' => $p, 'vesk' => $v] as $who => $r) {
        $v->del(...$keys);
        foreach ($setup as $cmd) $v->rawCommand(...$cmd);
        try { $out[$who] = shape($call($r)); } catch (Throwable $e) { $out[$who] = get_class($e) . ': ' . $e->getMessage(); }
    }
    echo $out['phpredis'] === $out['vesk'] ? "same: $label\n" : "DIFFERS: $label\n  phpredis {$out['phpredis']}\n  vesk     {$out['vesk']}\n";
}
foreach ($serverRows as [$label, $setup, $call, $server]) {
    $v->del(...$keys);
    foreach ($setup as $cmd) $v->rawCommand(...$cmd);
    $want = shape($server($p));
    $v->del(...$keys);
    foreach ($setup as $cmd) $v->rawCommand(...$cmd);
    try { $got = shape($call($v)); } catch (Throwable $e) { $got = get_class($e) . ': ' . $e->getMessage(); }
    echo $want === $got ? "as the server: $label\n" : "DIFFERS: $label\n  server {$want}\n  vesk   {$got}\n";
}

/* Arguments phpredis 5.3.7 has no form for: what is sent, and the server's answer to it. */
$v->del(...$keys);
$v->hSet("{$k}h", 'f', '1');
$v->mSet(["{$k}a" => 'ohmytext', "{$k}b" => 'mynewtext']);
foreach (['1-1', '1-2', '1-3'] as $id) $v->xAdd("{$k}x", $id, ['f' => 'v']);
$v->xGroup('CREATE', "{$k}x", 'g', '0');
vesk_run_table($v, $k, [
    ['hRandField', ["{$k}h", ['withvalues' => true]]],
    ['hRandField', ["{$k}h", ['count' => 2, 'withvalues' => true]]],
    ['xTrim', ["{$k}x", 2, false, false, 3]],
    ['xTrim', ["{$k}x", 2]],
    ['xGroup', ['CREATECONSUMER', "{$k}x", 'g', 'c', true, 3]],
    ['xGroup', ['DELCONSUMER', "{$k}x", 'g', 'c', true]],
    ['xGroup', ['SETID', "{$k}x", 'g', '0', true, 1]],
    ['xGroup', ['DESTROY', "{$k}x", 'g', 'extra']],
    ['lcs', ["{$k}a", "{$k}b", ['idx']]],
    ['georadius_ro', ["{$k}g", 15, 37, 1, 'km']],
]);
$v->del(...$keys);

/* client('setname'): the caller's name, never the shared link's; its dedicated connection carries
 * it, whether opened before or after the name was given. */
$names = fn() => array_column($p->client('list'), 'name');
$one = vesk_client();
$two = vesk_client();
echo "names: ", json_encode([$one->client('getname'), $one->client('setname', 'vesk-app-1'), $one->client('getname'), $two->client('getname'),
    $one->client('setname', 'bad name'), $one->getLastError()]), "\n";
echo "shared link unnamed: ", json_encode(!in_array('vesk-app-1', $names())), "\n";
$one->blPop("{$k}l", 0.01);
$two->blPop("{$k}l", 0.01);
$two->client('setname', 'vesk-app-2');
$now = $names();
echo "dedicated connections named: ", json_encode([in_array('vesk-app-1', $now), in_array('vesk-app-2', $now)]), "\n";

$differ = [];
foreach ((new ReflectionClass('Redis'))->getConstants() as $name => $value)
    if (!defined("Vesk\\Vesk::$name") || constant("Vesk\\Vesk::$name") !== $value) $differ[] = $name;
echo "phpredis constants missing or different: ", json_encode($differ), "\n";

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
same: hMget of a missing field, from the server and from the cache
same: expire, expireAt, pexpire, pexpireAt, sMove, msetnx answer booleans
same: type() inside multi() and pipeline()
same: hDel with a serializer leaves field names as they are
same: bitcount with a start and no end
same: blocking pops: scores as text, members decoded, [] when the wait times out
same: sort with by and get given as null sends neither
same: a status inside an eval result is true
same: set with a timeout below 1 warns and stores nothing
same: multi() inside pipeline()
same: _pack, _unpack, _compress, _uncompress with a serializer and a compressor
same: georadius_ro, georadiusbymember_ro
same: wait, pubsub
as the server: zRange with BYSCORE and LIMIT as keyed options
as the server: zInterCard with a limit, command, acl
hRandField('vesk:shape:h', ['withvalues'=>true])
    sent: HRANDFIELD {p}h 1 WITHVALUES
    => ['f'=>'1']
hRandField('vesk:shape:h', ['count'=>2, 'withvalues'=>true])
    sent: HRANDFIELD {p}h 2 WITHVALUES
    => ['f'=>'1']
xTrim('vesk:shape:x', 2, false, false, 3)
    sent: XTRIM {p}x MAXLEN ~ 2 LIMIT 3
    => 0
xTrim('vesk:shape:x', 2)
    sent: XTRIM {p}x MAXLEN 2
    => 1
xGroup('CREATECONSUMER', 'vesk:shape:x', 'g', 'c', true, 3)
    sent: XGROUP CREATECONSUMER {p}x g c
    => 1
xGroup('DELCONSUMER', 'vesk:shape:x', 'g', 'c', true)
    sent: XGROUP DELCONSUMER {p}x g c
    => 0
xGroup('SETID', 'vesk:shape:x', 'g', '0', true, 1)
    sent: XGROUP SETID {p}x g 0 ENTRIESREAD 1
    => true
xGroup('DESTROY', 'vesk:shape:x', 'g', 'extra')
    sent: XGROUP DESTROY {p}x g
    => 1
lcs('vesk:shape:a', 'vesk:shape:b', ['idx'])
    sent: LCS {p}a {p}b IDX
    => ['matches', [[[4, 7], [5, 8]], [[2, 3], [0, 1]]], 'len', 6]
georadius_ro('vesk:shape:g', 15, 37, 1, 'km')
    sent: GEORADIUS_RO {p}g 15 37 1 km
    => []
names: [false,true,"vesk-app-1",false,false,"ERR Client names cannot contain spaces, newlines or special characters."]
shared link unnamed: true
dedicated connections named: [true,true]
phpredis constants missing or different: []
