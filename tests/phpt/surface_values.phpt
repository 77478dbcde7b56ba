--TEST--
String, list, set, hash and sorted-set commands added to the surface: what each call sends and returns with a prefix and with a serializer, the scans' iterators, and reads after the new writes
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/commands.inc';
$p = 'vesk:surf-values:';
$r = vesk_client();
$r->setOption(Vesk\Vesk::OPT_PREFIX, $p);
$keys = ['s', 's2', 'b', 'b2', 'l', 'l2', 'st1', 'st2', 'st3', 'h', 'h2', 'z', 'z2', 'z3', 'nope'];
$r->del($keys);

echo "-- strings\n";
vesk_run_table($r, $p, [
    ['set', ['s', 'old']], ['get', ['s']], ['getset', ['s', 'new']], ['get', ['s']],
    ['set', ['s', 'newer', ['GET']]], ['set', ['nope', 'x', ['NX', 'GET']]], ['get', ['nope']],
    ['set', ['s', 'v', ['EXAT' => 4102444800]]], ['expiretime', ['s']], ['set', ['s', 'v', ['PXAT' => 4102444800000, 'XX']]],
    ['getex', ['s', ['PERSIST']]], ['ttl', ['s']], ['getex', ['s', ['EX' => 100]]], ['getex', ['s']],
    ['getdel', ['s']], ['get', ['s']],
    ['set', ['b', 'foobar']], ['bitcount', ['b']], ['bitcount', ['b', 1, 1]], ['bitcount', ['b', 5, 30, true]],
    ['bitop', ['AND', 'b2', 'b', 'b']], ['bitop', ['NOT', 'b2', 'b']], ['bitpos', ['b', 1]], ['bitpos', ['b', 0, 1, -1]],
    ['bitpos', ['b', 1, 2, -1, true]],
]);

echo "-- lists\n";
vesk_run_table($r, $p, [
    ['rpush', ['l', 'a', 'b', 'c', 'd', 'b']], ['lrange', ['l', 0, -1]], ['lpop', ['l', 2]], ['rpop', ['l', 1]],
    ['lpop', ['l']], ['lrange', ['l', 0, -1]], ['lmove', ['l', 'l2', 'LEFT', 'RIGHT']], ['lrange', ['l2', 0, -1]],
    ['rpoplpush', ['l', 'l2']], ['lrange', ['l', 0, -1]], ['lrange', ['l2', 0, -1]], ['rpush', ['l', 'x', 'y', 'x']],
    ['lpos', ['l', 'x']], ['lpos', ['l', 'x', ['RANK' => -1]]], ['lpos', ['l', 'x', ['COUNT' => 0]]], ['lpos', ['l', 'q']],
    ['lpop', ['nope', 2]],
]);

echo "-- sets\n";
vesk_run_table($r, $p, [
    /* Integer members: the server keeps them in order, so the replies compare as lists. */
    ['sadd', ['st1', 1, 2, 3]], ['sadd', ['st2', 2, 3, 4]], ['sinter', ['st1', 'st2']],
    ['sinter', [['st1', 'st2']]], ['sdiff', ['st1', 'st2']], ['sinterstore', ['st3', 'st1', 'st2']], ['smembers', ['st3']],
    ['sunionstore', ['st3', ['st1', 'st2']]], ['scard', ['st3']], ['sdiffstore', ['st3', 'st2', 'st1']], ['smembers', ['st3']],
    ['sintercard', [['st1', 'st2']]], ['sintercard', [['st1', 'st2'], 1]], ['sinter', [[]]],
]);

echo "-- hashes\n";
vesk_run_table($r, $p, [
    ['hset', ['h', ['a' => 1, 'b' => 'two', 3 => 'three']]], ['hgetall', ['h']], ['hset', ['h', []]],
    ['hrandfield', ['nope']], ['hrandfield', ['h', ['count' => 0]]], ['hset', ['h2', 'only', 'v']],
    ['hrandfield', ['h2']], ['hrandfield', ['h2', ['count' => 2, 'withvalues' => true]]],
]);

echo "-- sorted sets\n";
vesk_run_table($r, $p, [
    ['zadd', ['z', 1, 'a', 2, 'b', 3, 'c']], ['zrange', ['z', '(1', '+inf', ['BYSCORE', 'withscores' => true]]],
    ['zrange', ['z', '[c', '-', ['BYLEX', 'REV', 'limit' => [0, 2]]]], ['zrange', ['z', 0, 0]],
    ['zrangestore', ['z2', 'z', 2, 3, ['BYSCORE']]], ['zrange', ['z2', 0, -1, true]],
    ['zrangestore', ['z2', 'z', 0, 0, ['REV']]], ['zrange', ['z2', 0, -1]],
    ['zrandmember', ['nope']], ['zadd', ['z3', 5, 'only']], ['zrandmember', ['z3']],
    ['zrandmember', ['z3', ['count' => 1, 'withscores' => true]]],
]);

echo "-- scans\n";
/* Every element once over all batches; the iterator ends at 0 and the next call is false. */
$r->hset('h', 'c', 'x');
foreach ([['sscan', 'st1'], ['hscan', 'h'], ['zscan', 'z']] as [$m, $k]) {
    $it = null;
    $all = [];
    while (($batch = $r->$m($k, $it, null, 1)) !== false) $all = $m === 'sscan' ? array_merge($all, $batch) : $all + $batch;
    $m === 'sscan' ? sort($all) : ksort($all);
    echo "$m: ", vesk_show($all), ', iterator ', var_export($it, true), ', again ', var_export($r->$m($k, $it), true), "\n";
}
$it = null;
echo 'hscan match: ', vesk_show($r->hscan('h', $it, 'b*')), "\n";

echo "-- serializer php\n";
$s = vesk_client();
$s->setOption(Vesk\Vesk::OPT_PREFIX, $p);
$s->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);
$s->del($keys);
vesk_run_table($s, $p, [
    ['set', ['s', [1]]], ['getset', ['s', ['x' => 2]]], ['getdel', ['s']], ['set', ['s', 7]], ['set', ['s', 8, ['GET']]],
    ['getex', ['s', ['PX' => 100000]]],
    ['rpush', ['l', [1], 'two']], ['lpop', ['l', 5]], ['rpush', ['l', true, [3]]], ['lmove', ['l', 'l2', 'RIGHT', 'LEFT']],
    ['lpos', ['l', true]], ['rpoplpush', ['l', 'l2']],
    ['sadd', ['st1', [1], 'x']], ['sadd', ['st2', [1]]], ['sinter', ['st1', 'st2']], ['sdiff', ['st1', 'st2']],
    ['hset', ['h', ['f' => [1, 2]]]], ['hrandfield', ['h', ['count' => 1, 'withvalues' => true]]], ['hrandfield', ['h']],
    ['zadd', ['z', 1, 'm']], ['zrandmember', ['z']], ['zrandmember', ['z', ['count' => 1, 'withscores' => true]]],
]);
foreach ([['sscan', 'st1'], ['hscan', 'h'], ['zscan', 'z']] as [$m, $k]) {
    $it = null;
    $batch = $s->$m($k, $it);
    if ($m === 'sscan') usort($batch, fn($a, $b) => strcmp(serialize($a), serialize($b)));
    echo "$m: ", vesk_show($batch), "\n";
}
$r->del($keys);
?>
--EXPECT--
-- strings
set('s', 'old')
    sent: SET {p}s old
    => true
get('s')
    sent: GET {p}s
    => 'old'
getset('s', 'new')
    sent: GETSET {p}s new
    => 'old'
get('s')
    sent: GET {p}s
    => 'new'
set('s', 'newer', ['GET'])
    sent: SET {p}s newer GET
    => 'new'
set('nope', 'x', ['NX', 'GET'])
    sent: SET {p}nope x NX GET
    => false
get('nope')
    sent: GET {p}nope
    => 'x'
set('s', 'v', ['EXAT'=>4102444800])
    sent: SET {p}s v EXAT 4102444800
    => true
expiretime('s')
    sent: EXPIRETIME {p}s
    => 4102444800
set('s', 'v', ['PXAT'=>4102444800000, 0=>'XX'])
    sent: SET {p}s v PXAT 4102444800000 XX
    => true
getex('s', ['PERSIST'])
    sent: GETEX {p}s PERSIST
    => 'v'
ttl('s')
    sent: TTL {p}s
    => -1
getex('s', ['EX'=>100])
    sent: GETEX {p}s EX 100
    => 'v'
getex('s')
    sent: GETEX {p}s
    => 'v'
getdel('s')
    sent: GETDEL {p}s
    => 'v'
get('s')
    sent: GET {p}s
    => false
set('b', 'foobar')
    sent: SET {p}b foobar
    => true
bitcount('b')
    sent: BITCOUNT {p}b
    => 26
bitcount('b', 1, 1)
    sent: BITCOUNT {p}b 1 1
    => 6
bitcount('b', 5, 30, true)
    sent: BITCOUNT {p}b 5 30 BIT
    => 17
bitop('AND', 'b2', 'b', 'b')
    sent: BITOP AND {p}b2 {p}b {p}b
    => 6
bitop('NOT', 'b2', 'b')
    sent: BITOP NOT {p}b2 {p}b
    => 6
bitpos('b', 1)
    sent: BITPOS {p}b 1
    => 1
bitpos('b', 0, 1, -1)
    sent: BITPOS {p}b 0 1 -1
    => 8
bitpos('b', 1, 2, -1, true)
    sent: BITPOS {p}b 1 2 -1 BIT
    => 2
-- lists
rpush('l', 'a', 'b', 'c', 'd', 'b')
    sent: RPUSH {p}l a b c d b
    => 5
lrange('l', 0, -1)
    sent: LRANGE {p}l 0 -1
    => ['a', 'b', 'c', 'd', 'b']
lpop('l', 2)
    sent: LPOP {p}l 2
    => ['a', 'b']
rpop('l', 1)
    sent: RPOP {p}l 1
    => ['b']
lpop('l')
    sent: LPOP {p}l
    => 'c'
lrange('l', 0, -1)
    sent: LRANGE {p}l 0 -1
    => ['d']
lmove('l', 'l2', 'LEFT', 'RIGHT')
    sent: LMOVE {p}l {p}l2 LEFT RIGHT
    => 'd'
lrange('l2', 0, -1)
    sent: LRANGE {p}l2 0 -1
    => ['d']
rpoplpush('l', 'l2')
    sent: RPOPLPUSH {p}l {p}l2
    => false
lrange('l', 0, -1)
    sent: LRANGE {p}l 0 -1
    => []
lrange('l2', 0, -1)
    sent: LRANGE {p}l2 0 -1
    => ['d']
rpush('l', 'x', 'y', 'x')
    sent: RPUSH {p}l x y x
    => 3
lpos('l', 'x')
    sent: LPOS {p}l x
    => 0
lpos('l', 'x', ['RANK'=>-1])
    sent: LPOS {p}l x RANK -1
    => 2
lpos('l', 'x', ['COUNT'=>0])
    sent: LPOS {p}l x COUNT 0
    => [0, 2]
lpos('l', 'q')
    sent: LPOS {p}l q
    => false
lpop('nope', 2)
    sent: LPOP {p}nope 2
    => false
-- sets
sadd('st1', 1, 2, 3)
    sent: SADD {p}st1 1 2 3
    => 3
sadd('st2', 2, 3, 4)
    sent: SADD {p}st2 2 3 4
    => 3
sinter('st1', 'st2')
    sent: SINTER {p}st1 {p}st2
    => ['2', '3']
sinter(['st1', 'st2'])
    sent: SINTER {p}st1 {p}st2
    => ['2', '3']
sdiff('st1', 'st2')
    sent: SDIFF {p}st1 {p}st2
    => ['1']
sinterstore('st3', 'st1', 'st2')
    sent: SINTERSTORE {p}st3 {p}st1 {p}st2
    => 2
smembers('st3')
    sent: SMEMBERS {p}st3
    => ['2', '3']
sunionstore('st3', ['st1', 'st2'])
    sent: SUNIONSTORE {p}st3 {p}st1 {p}st2
    => 4
scard('st3')
    sent: SCARD {p}st3
    => 4
sdiffstore('st3', 'st2', 'st1')
    sent: SDIFFSTORE {p}st3 {p}st2 {p}st1
    => 1
smembers('st3')
    sent: SMEMBERS {p}st3
    => ['4']
sintercard(['st1', 'st2'])
    sent: SINTERCARD 2 {p}st1 {p}st2
    => 2
sintercard(['st1', 'st2'], 1)
    sent: SINTERCARD 2 {p}st1 {p}st2 LIMIT 1
    => 1
sinter([])
    sent: (nothing)
    => false
-- hashes
hset('h', ['a'=>1, 'b'=>'two', 3=>'three'])
    sent: HSET {p}h a 1 b two 3 three
    => 3
hgetall('h')
    sent: HGETALL {p}h
    => ['a'=>'1', 'b'=>'two', 3=>'three']
hset('h', [])
    sent: (nothing)
    => false
    warning: Wrong number of hSet arguments
hrandfield('nope')
    sent: HRANDFIELD {p}nope
    => false
hrandfield('h', ['count'=>0])
    sent: HRANDFIELD {p}h 0
    => []
hset('h2', 'only', 'v')
    sent: HSET {p}h2 only v
    => 1
hrandfield('h2')
    sent: HRANDFIELD {p}h2
    => 'only'
hrandfield('h2', ['count'=>2, 'withvalues'=>true])
    sent: HRANDFIELD {p}h2 2 WITHVALUES
    => ['only'=>'v']
-- sorted sets
zadd('z', 1, 'a', 2, 'b', 3, 'c')
    sent: ZADD {p}z 1 a 2 b 3 c
    => 3
zrange('z', '(1', '+inf', [0=>'BYSCORE', 'withscores'=>true])
    sent: ZRANGE {p}z (1 +inf BYSCORE WITHSCORES
    => ['b'=>2.0, 'c'=>3.0]
zrange('z', '[c', '-', [0=>'BYLEX', 1=>'REV', 'limit'=>[0, 2]])
    sent: ZRANGE {p}z [c - BYLEX REV LIMIT 0 2
    => ['c', 'b']
zrange('z', 0, 0)
    sent: ZRANGE {p}z 0 0
    => ['a']
zrangestore('z2', 'z', 2, 3, ['BYSCORE'])
    sent: ZRANGESTORE {p}z2 {p}z 2 3 BYSCORE
    => 2
zrange('z2', 0, -1, true)
    sent: ZRANGE {p}z2 0 -1 WITHSCORES
    => ['b'=>2.0, 'c'=>3.0]
zrangestore('z2', 'z', 0, 0, ['REV'])
    sent: ZRANGESTORE {p}z2 {p}z 0 0 REV
    => 1
zrange('z2', 0, -1)
    sent: ZRANGE {p}z2 0 -1
    => ['c']
zrandmember('nope')
    sent: ZRANDMEMBER {p}nope
    => false
zadd('z3', 5, 'only')
    sent: ZADD {p}z3 5 only
    => 1
zrandmember('z3')
    sent: ZRANDMEMBER {p}z3
    => 'only'
zrandmember('z3', ['count'=>1, 'withscores'=>true])
    sent: ZRANDMEMBER {p}z3 1 WITHSCORES
    => ['only'=>5.0]
-- scans
sscan: ['1', '2', '3'], iterator 0, again false
hscan: [3=>'three', 'a'=>'1', 'b'=>'two', 'c'=>'x'], iterator 0, again false
zscan: ['a'=>1.0, 'b'=>2.0, 'c'=>3.0], iterator 0, again false
hscan match: ['b'=>'two']
-- serializer php
set('s', [1])
    sent: SET {p}s a:1:{i:0;i:1;}
    => true
getset('s', ['x'=>2])
    sent: GETSET {p}s a:1:{s:1:"x";i:2;}
    => [1]
getdel('s')
    sent: GETDEL {p}s
    => ['x'=>2]
set('s', 7)
    sent: SET {p}s i:7;
    => true
set('s', 8, ['GET'])
    sent: SET {p}s i:8; GET
    => 7
getex('s', ['PX'=>100000])
    sent: GETEX {p}s PX 100000
    => 8
rpush('l', [1], 'two')
    sent: RPUSH {p}l a:1:{i:0;i:1;} s:3:"two";
    => 2
lpop('l', 5)
    sent: LPOP {p}l 5
    => [[1], 'two']
rpush('l', true, [3])
    sent: RPUSH {p}l b:1; a:1:{i:0;i:3;}
    => 2
lmove('l', 'l2', 'RIGHT', 'LEFT')
    sent: LMOVE {p}l {p}l2 RIGHT LEFT
    => [3]
lpos('l', true)
    sent: LPOS {p}l b:1;
    => 0
rpoplpush('l', 'l2')
    sent: RPOPLPUSH {p}l {p}l2
    => true
sadd('st1', [1], 'x')
    sent: SADD {p}st1 a:1:{i:0;i:1;} s:1:"x";
    => 2
sadd('st2', [1])
    sent: SADD {p}st2 a:1:{i:0;i:1;}
    => 1
sinter('st1', 'st2')
    sent: SINTER {p}st1 {p}st2
    => [[1]]
sdiff('st1', 'st2')
    sent: SDIFF {p}st1 {p}st2
    => ['x']
hset('h', ['f'=>[1, 2]])
    sent: HSET {p}h f a:2:{i:0;i:1;i:1;i:2;}
    => 1
hrandfield('h', ['count'=>1, 'withvalues'=>true])
    sent: HRANDFIELD {p}h 1 WITHVALUES
    => ['f'=>[1, 2]]
hrandfield('h')
    sent: HRANDFIELD {p}h
    => 'f'
zadd('z', 1, 'm')
    sent: ZADD {p}z 1 s:1:"m";
    => 1
zrandmember('z')
    sent: ZRANDMEMBER {p}z
    => 'm'
zrandmember('z', ['count'=>1, 'withscores'=>true])
    sent: ZRANDMEMBER {p}z 1 WITHSCORES
    => ['m'=>1.0]
sscan: [[1], 'x']
hscan: ['f'=>[1, 2]]
zscan: ['m'=>1.0]
