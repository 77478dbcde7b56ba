--TEST--
Sorted-set builders and their replies: what each call sends (read on MONITOR), what it returns, its warnings, and the calls that send nothing
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/commands.inc';
$p = 'vesk:cz' . getmypid() . ':';
$r = vesk_client();
$r->setOption(Vesk\Vesk::OPT_PREFIX, $p);
$r->del('z', 'z2', 'l', 'k', 'd');
$r->zadd('z', 1, 'a', 2.5, 'b', 3, 'c', 4, '10');
$r->zadd('z2', 10, 'a', 20, 'c');
$r->zadd('l', 0, 'a', 0, 'b', 0, 'c', 0, 'd');

vesk_run_table($r, $p, [
    /* ZADD: pairs, options in a fixed order whatever the caller's, scores as written. */
    ['zadd', ['k', 1, 'a', 2, 'b']],
    ['zadd', ['k', ['NX', 'CH'], 1, 'a']],
    ['zadd', ['k', ['incr', 'ch', 'lt', 'gt', 'nx', 'xx', 'bogus', 7], 5, 'a']],
    ['zadd', ['k', '1e3', 'm', '-INF', 'lo', '+inf', 'hi', 1.5, 'f']],
    ['zadd', ['k', 'inf', 'x']],
    ['zadd', ['k', 1, 'a', 'x1', 'b']],
    ['zadd', ['k', true, 'a']],
    ['zadd', ['k', 'not an array', 1, 'a']],
    ['zadd', ['k', 1]],
    ['zincrby', ['k', 2, 'a']],
    ['zincrby', ['k', '-0.5', 'a']],
    /* ZRANGE and ZREVRANGE: words, limit and scores; warnings leave the option out. */
    ['zrange', ['z', 0, -1]],
    ['zrange', ['z', 0, -1, true]],
    ['zrange', ['z', 10, 0, ['BYSCORE', 'REV', 'LIMIT' => [0, 10], 'WITHSCORES' => true]]],
    ['zrange', ['z', 0, -1, ['foo', 'withscores' => 0]]],
    ['zrange', ['z', 0, -1, ['limit' => [1]]]],
    ['zrange', ['z', 0, -1, null]],
    ['zrevrange', ['z', 0, 1, ['limit' => [0, 1], 'REV', 'withscores' => true]]],
    /* ZRANGEBYSCORE: bounds as passed, WITHSCORES before LIMIT, no option words. */
    ['zrangebyscore', ['z', '-inf', '+inf', ['limit' => [1, 2], 'withscores' => true]]],
    ['zrangebyscore', ['z', 1, 3, ['limit' => [5], 'REV']]],
    ['zrevrangebyscore', ['z', '+inf', '(2.5', true]],
    /* ZRANGEBYLEX: 3 or 5 arguments only. */
    ['zrangebylex', ['l', '-', '+']],
    ['zrangebylex', ['l', '[b', '(d', 0, 1]],
    ['zrangebylex', ['l', '-', '+', 1]],
    ['zrevrangebylex', ['l', '+', '-', 1, 2]],
    /* ZDIFF: the withscores key counts whatever its value; a list entry does not. */
    ['zdiff', [['z', 'z2']]],
    ['zdiff', [['z', 'z2'], ['withscores' => false]]],
    ['zdiff', [['z', 'z2'], ['withscores']]],
    ['zdiff', [[]]],
    ['zdiffstore', ['d', ['z', 'z2']]],
    /* ZINTER, ZUNION and the store variants. */
    ['zinter', [['z', 'z2'], [1]]],
    ['zinter', [['z', 'z2'], []]],
    ['zinter', [['z', 'z2'], [1, true]]],
    ['zinter', [['z', 'z2'], ['inf', '2.50']]],
    ['zinter', [['z', 'z2'], [2, 1.5], ['aggregate' => 'max', 'withscores' => true]]],
    ['zunion', [['z', 'z2'], null, ['AGGREGATE' => 'bogus', 'WITHSCORES']]],
    ['zunion', [['z'], null, 'WITHSCORES']],
    ['zunion', [[]]],
    ['zunionstore', ['d', ['z', 'z2'], null, 'max']],
    ['zinterstore', ['d', ['z', 'z2'], null, ['withscores' => true, 'aggregate' => 'min']]],
    ['zinterstore', ['d', ['z', 'z2'], ['-inf', 1], 'WITHSCORES']],
    /* Pops: one member, several, none. */
    ['zpopmin', ['d']],
    ['zpopmax', ['d', 5]],
    ['zpopmin', ['d']],
]);

/* Type errors name the argument. */
foreach ([fn() => $r->zdiff('z'), fn() => $r->zunionstore('d', 'z'), fn() => $r->zinter(['z'], 'w'),
          fn() => $r->zrevrange('z', 'a', 1), fn() => $r->zincrby('z', 'x', 'a')] as $f) {
    try { $f(); echo "no error\n"; } catch (TypeError $e) { echo $e->getMessage(), "\n"; }
}
$r->del('z', 'z2', 'l', 'k', 'd');
?>
--EXPECT--
zadd('k', 1, 'a', 2, 'b')
    sent: ZADD {p}k 1 a 2 b
    => 2
zadd('k', ['NX', 'CH'], 1, 'a')
    sent: ZADD {p}k NX CH 1 a
    => 0
zadd('k', ['incr', 'ch', 'lt', 'gt', 'nx', 'xx', 'bogus', 7], 5, 'a')
    sent: ZADD {p}k XX GT CH INCR 5 a
    => 6.0
zadd('k', '1e3', 'm', '-INF', 'lo', '+inf', 'hi', 1.5, 'f')
    sent: ZADD {p}k 1e3 m -INF lo +inf hi 1.5 f
    => 4
zadd('k', 'inf', 'x')
    sent: (nothing)
    => false
    warning: Scores must be numeric, '-inf', or '+inf'
zadd('k', 1, 'a', 'x1', 'b')
    sent: (nothing)
    => false
    warning: Scores must be numeric, '-inf', or '+inf'
zadd('k', true, 'a')
    sent: (nothing)
    => false
    warning: Scores must be numeric, '-inf', or '+inf'
zadd('k', 'not an array', 1, 'a')
    sent: (nothing)
    => false
zadd('k', 1)
    sent: (nothing)
    => 'ArgumentCountError: Vesk\Vesk::zadd() expects at least 3 arguments, 2 given'
zincrby('k', 2, 'a')
    sent: ZINCRBY {p}k 2 a
    => 8.0
zincrby('k', '-0.5', 'a')
    sent: ZINCRBY {p}k -0.5 a
    => 7.5
zrange('z', 0, -1)
    sent: ZRANGE {p}z 0 -1
    => ['a', 'b', 'c', '10']
zrange('z', 0, -1, true)
    sent: ZRANGE {p}z 0 -1 WITHSCORES
    => ['a'=>1.0, 'b'=>2.5, 'c'=>3.0, 10=>4.0]
zrange('z', 10, 0, [0=>'BYSCORE', 1=>'REV', 'LIMIT'=>[0, 10], 'WITHSCORES'=>true])
    sent: ZRANGE {p}z 10 0 BYSCORE REV LIMIT 0 10 WITHSCORES
    => [10=>4.0, 'c'=>3.0, 'b'=>2.5, 'a'=>1.0]
zrange('z', 0, -1, [0=>'foo', 'withscores'=>0])
    sent: ZRANGE {p}z 0 -1
    => ['a', 'b', 'c', '10']
    warning: Unknown ZRANGE option 'foo'
zrange('z', 0, -1, ['limit'=>[1]])
    sent: ZRANGE {p}z 0 -1
    => ['a', 'b', 'c', '10']
    warning: LIMIT array must be an array with two elements
zrange('z', 0, -1, NULL)
    sent: ZRANGE {p}z 0 -1
    => ['a', 'b', 'c', '10']
zrevrange('z', 0, 1, ['limit'=>[0, 1], 0=>'REV', 'withscores'=>true])
    sent: ZREVRANGE {p}z 0 1 WITHSCORES
    => [10=>4.0, 'c'=>3.0]
zrangebyscore('z', '-inf', '+inf', ['limit'=>[1, 2], 'withscores'=>true])
    sent: ZRANGEBYSCORE {p}z -inf +inf WITHSCORES LIMIT 1 2
    => ['b'=>2.5, 'c'=>3.0]
zrangebyscore('z', 1, 3, ['limit'=>[5], 0=>'REV'])
    sent: ZRANGEBYSCORE {p}z 1 3
    => ['a', 'b', 'c']
    warning: LIMIT array must be an array with two elements
zrevrangebyscore('z', '+inf', '(2.5', true)
    sent: ZREVRANGEBYSCORE {p}z +inf (2.5 WITHSCORES
    => [10=>4.0, 'c'=>3.0]
zrangebylex('l', '-', '+')
    sent: ZRANGEBYLEX {p}l - +
    => ['a', 'b', 'c', 'd']
zrangebylex('l', '[b', '(d', 0, 1)
    sent: ZRANGEBYLEX {p}l [b (d LIMIT 0 1
    => ['b']
zrangebylex('l', '-', '+', 1)
    sent: (nothing)
    => false
    warning: Must pass either 3 or 5 arguments
zrevrangebylex('l', '+', '-', 1, 2)
    sent: ZREVRANGEBYLEX {p}l + - LIMIT 1 2
    => ['c', 'b']
zdiff(['z', 'z2'])
    sent: ZDIFF 2 {p}z {p}z2
    => ['b', '10']
zdiff(['z', 'z2'], ['withscores'=>false])
    sent: ZDIFF 2 {p}z {p}z2 WITHSCORES
    => ['b'=>2.5, 10=>4.0]
zdiff(['z', 'z2'], ['withscores'])
    sent: ZDIFF 2 {p}z {p}z2
    => ['b', '10']
zdiff([])
    sent: (nothing)
    => false
zdiffstore('d', ['z', 'z2'])
    sent: ZDIFFSTORE {p}d 2 {p}z {p}z2
    => 2
zinter(['z', 'z2'], [1])
    sent: (nothing)
    => false
    warning: WEIGHTS and keys array must be the same size
zinter(['z', 'z2'], [])
    sent: (nothing)
    => false
    warning: WEIGHTS and keys array must be the same size
zinter(['z', 'z2'], [1, true])
    sent: (nothing)
    => false
    warning: Weights must be numeric or '-inf', 'inf', '+inf'
zinter(['z', 'z2'], ['inf', '2.50'])
    sent: ZINTER 2 {p}z {p}z2 WEIGHTS inf 2.5
    => ['a', 'c']
zinter(['z', 'z2'], [2, 1.5], ['aggregate'=>'max', 'withscores'=>true])
    sent: ZINTER 2 {p}z {p}z2 WEIGHTS 2 1.5 AGGREGATE MAX WITHSCORES
    => ['a'=>15.0, 'c'=>30.0]
zunion(['z', 'z2'], NULL, ['AGGREGATE'=>'bogus', 0=>'WITHSCORES'])
    sent: ZUNION 2 {p}z {p}z2 WITHSCORES
    => ['b'=>2.5, 10=>4.0, 'a'=>11.0, 'c'=>23.0]
zunion(['z'], NULL, 'WITHSCORES')
    sent: ZUNION 1 {p}z WITHSCORES
    => ['a'=>1.0, 'b'=>2.5, 'c'=>3.0, 10=>4.0]
zunion([])
    sent: (nothing)
    => false
zunionstore('d', ['z', 'z2'], NULL, 'max')
    sent: ZUNIONSTORE {p}d 2 {p}z {p}z2 AGGREGATE MAX
    => 4
zinterstore('d', ['z', 'z2'], NULL, ['withscores'=>true, 'aggregate'=>'min'])
    sent: ZINTERSTORE {p}d 2 {p}z {p}z2 AGGREGATE MIN
    => 2
zinterstore('d', ['z', 'z2'], ['-inf', 1], 'WITHSCORES')
    sent: ZINTERSTORE {p}d 2 {p}z {p}z2 WEIGHTS -inf 1
    => 2
zpopmin('d')
    sent: ZPOPMIN {p}d
    => ['a'=>-INF]
zpopmax('d', 5)
    sent: ZPOPMAX {p}d 5
    => ['c'=>-INF]
zpopmin('d')
    sent: ZPOPMIN {p}d
    => []
Vesk\Vesk::zdiff(): Argument #1 ($keys) must be of type array, string given
Vesk\Vesk::zunionstore(): Argument #2 ($keys) must be of type array, string given
Vesk\Vesk::zinter(): Argument #2 ($weights) must be of type ?array, string given
Vesk\Vesk::zrevrange(): Argument #2 ($start) must be of type int, string given
Vesk\Vesk::zincrby(): Argument #2 ($score) must be of type float, string given
