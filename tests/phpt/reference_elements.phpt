--TEST--
Argument arrays whose elements are PHP references (left by a by-reference foreach) send and return exactly what the same arrays without references do, for every builder that walks an array
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/commands.inc';
$r = vesk_client();
$r->setOption(Vesk\Vesk::OPT_PREFIX, 'refs:');
$r->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);

/* The same array with every element, at any depth, turned into a reference. */
function referenced(array $a): array {
    foreach ($a as &$e) {
        if (is_array($e)) $e = referenced($e);
    }
    unset($e);
    foreach ($a as &$e) {}
    return $a;
}

$script = 'return {KEYS[1], ARGV[1]}';
$rows = [
    ['mset', [['a' => 1, 'b' => [2]]]], ['msetnx', [['c' => 'x', 'd' => 'y']]], ['mget', [['a', 'b', 'nope']]],
    ['exists', [['a', 'b', 'nope']]], ['hmset', ['h', ['f' => 'v', 7 => 'w']]], ['hmget', ['h', ['f', 7, 'zz']]],
    ['hmget', ['h', ['f']]], ['del', [['c', 'd']]], ['unlink', [['c']]], ['eval', [$script, ['k', 'v'], 1]],
    ['set', ['s', 'v', ['nx', 'ex' => 100]]], ['zadd', ['z', ['CH'], 1, 'a', 2, 'b']],
    ['zrange', ['z', 0, 10, ['withscores' => true, 'limit' => [0, 1], 'BYSCORE']]],
    ['zrangebyscore', ['z', '-inf', '+inf', ['limit' => [0, 5], 'withscores' => true]]],
    ['zinter', [['z', 'z'], [1, 2], ['aggregate' => 'max', 'withscores' => true]]],
    ['zunionstore', ['zu', ['z', 'z'], [1, 'inf'], ['aggregate' => 'sum']]], ['zdiff', [['z', 'nope'], ['withscores' => 1]]],
    ['zdiffstore', ['zd', ['z', 'nope']]],
];
foreach ($rows as [$method, $args]) {
    $r->del('a', 'b', 'c', 'd', 'h', 's', 'z', 'zu', 'zd', 'k');
    $r->mset(['a' => 1, 'b' => [2]]); $r->hmset('h', ['f' => 'v', 7 => 'w']); $r->zadd('z', 1, 'a', 2, 'b');
    $plain = vesk_sent($r, fn($r) => $r->$method(...$args));
    $r->del('a', 'b', 'c', 'd', 'h', 's', 'z', 'zu', 'zd', 'k');
    $r->mset(['a' => 1, 'b' => [2]]); $r->hmset('h', ['f' => 'v', 7 => 'w']); $r->zadd('z', 1, 'a', 2, 'b');
    $refd = vesk_sent($r, fn($r) => $r->$method(...referenced($args)));
    printf("%-13s %s => %s%s\n", $method, vesk_show_sent($plain[1], 'refs:'), vesk_show($plain[0]),
           $plain === $refd ? '' : "\n    with references: " . vesk_show_sent($refd[1], 'refs:') . ' => ' . vesk_show($refd[0]));
}
?>
--EXPECT--
mset          MSET {p}a i:1; {p}b a:1:{i:0;i:2;} => true
msetnx        MSETNX {p}c s:1:"x"; {p}d s:1:"y"; => true
mget          MGET {p}a {p}b {p}nope => [1, [2], false]
exists        EXISTS {p}a {p}b {p}nope => 2
hmset         HMSET {p}h f s:1:"v"; 7 s:1:"w"; => true
hmget         HMGET {p}h f 7 zz => ['f'=>'v', 7=>'w', 'zz'=>false]
hmget         HMGET {p}h f => ['f'=>'v']
del           DEL {p}c {p}d => 0
unlink        UNLINK {p}c => 0
eval          EVAL return {KEYS[1], ARGV[1]} 1 {p}k v | PING => ['refs:k', 'v']
set           SET {p}s s:1:"v"; ex 100 nx => true
zadd          ZADD {p}z CH 1 s:1:"a"; 2 s:1:"b"; => 0
zrange        ZRANGE {p}z 0 10 BYSCORE LIMIT 0 1 WITHSCORES => ['a'=>1.0]
zrangebyscore ZRANGEBYSCORE {p}z -inf +inf WITHSCORES LIMIT 0 5 => ['a'=>1.0, 'b'=>2.0]
zinter        ZINTER 2 {p}z {p}z WEIGHTS 1 2 AGGREGATE MAX WITHSCORES => ['a'=>2.0, 'b'=>4.0]
zunionstore   ZUNIONSTORE {p}zu 2 {p}z {p}z WEIGHTS 1 inf AGGREGATE SUM => 2
zdiff         ZDIFF 2 {p}z {p}nope WITHSCORES => ['a'=>1.0, 'b'=>2.0]
zdiffstore    ZDIFFSTORE {p}zd 2 {p}z {p}nope => 2
