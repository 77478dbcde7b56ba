--TEST--
HMGET and the converted replies of hash and counter commands; which arguments each command encodes with a serializer and compressor set
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/commands.inc';
$p = 'vesk:ch' . getmypid() . ':';
$r = vesk_client();
$r->setOption(Vesk\Vesk::OPT_PREFIX, $p);
$r->del('h', 'h2', 'f', 'k', 'k2', 's', 'z');
$r->hset('h', 'a', 'x', '1', 'one', '2', 'two', '-1', 'neg', '01', 'zero-one');

echo "-- plain client\n";
vesk_run_table($r, $p, [
    /* Integers and non-empty strings are sent and paired; everything else is left out. */
    ['hmget', ['h', ['a', 1, '', 2.5, true, null, ['x'], 'zz']]],
    ['hmget', ['h', ['2', '1', '2']]],
    ['hmget', ['h', ['-1', '01', 2]]],
    ['hmget', ['h', ['', null]]],
    ['hmget', ['h', []]],
    ['hmget', ['nokey', ['a', 'b']]],
    ['hmget', ['h', 'a']],
    /* A numeric field name is an integer key whichever path built the array. */
    ['hgetall', ['h']],
    /* The hash is now cached: the same reads are answered without the server, in the same shape. */
    ['hmget', ['h', ['a', 1, '', 'zz']]],
    ['hmget', ['h', ['-1', '01', 2, '2']]],
    ['hexists', ['h', 'a']],
    ['hexists', ['h', 'nope']],
    ['hsetnx', ['h', 'a', 'y']],
    ['hsetnx', ['h', 'new', 'y']],
    ['hincrbyfloat', ['h', 'f', 1]],
    ['hincrbyfloat', ['h', 'f', 2.5]],
    ['incrbyfloat', ['f', 10]],
    ['incrbyfloat', ['f', -0.25]],
    ['setnx', ['k', 'v']],
    ['setnx', ['k', 'v']],
    ['renamenx', ['k', 'k2']],
    ['sismember', ['s', 'm']],
]);

echo "-- serializer php\n";
$r->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);
vesk_run_table($r, $p, [
    /* HSET: fields plain, values encoded. HDEL: fields plain too, so it finds them. */
    ['hset', ['h2', 'f', 'v', 7, 8]],
    ['hdel', ['h2', 'f', 7]],
    ['hmget', ['h2', ['f', 7]]],
    ['hmset', ['h2', ['g' => [1, 2], 9 => 1.5]]],
    ['hget', ['h2', 'g']],
    ['hexists', ['h2', 9]],
    ['hsetnx', ['h2', 'n', true]],
    /* ZADD: members encoded, scores plain; ZINCRBY and ZSCORE encode the member the same way. */
    ['zadd', ['z', 1, 42, 2, 'abc']],
    ['zincrby', ['z', 1.5, 42]],
    ['zscore', ['z', 'abc']],
    ['zrange', ['z', 0, -1, true]],
    ['zpopmax', ['z']],
]);
/* What is stored, seen by a client with no serializer. */
$plain = vesk_client();
$plain->setOption(Vesk\Vesk::OPT_PREFIX, $p);
echo vesk_show($plain->hgetall('h2')), "\n", vesk_show($plain->zrange('z', 0, -1, true)), "\n";

/* With a compressor too, a long member is stored compressed and still pairs with its score. */
$r->setOption(Vesk\Vesk::OPT_COMPRESSION, Vesk\Vesk::COMPRESSION_LZF);
$long = str_repeat('member-', 40);
var_dump($r->zadd('z', 3, $long), $r->zrange('z', 0, -1, true) === ['abc' => 2.0, $long => 3.0]);
$stored = array_keys($plain->zrange('z', 0, -1, true));
var_dump(strlen($stored[1]) < strlen(serialize($long)), $plain->zscore('z', $stored[1]));
var_dump($r->hset('h2', 'long', $long), $r->hmget('h2', ['long'])['long'] === $long,
         strlen($plain->hget('h2', 'long')) < strlen(serialize($long)));
$r->del('h', 'h2', 'f', 'k', 'k2', 's', 'z');
?>
--EXPECT--
-- plain client
hmget('h', ['a', 1, '', 2.5, true, NULL, ['x'], 'zz'])
    sent: HMGET {p}h a 1 zz
    => ['a'=>'x', 1=>'one', 'zz'=>false]
hmget('h', ['2', '1', '2'])
    sent: HMGET {p}h 2 1 2
    => [2=>'two', 1=>'one']
hmget('h', ['-1', '01', 2])
    sent: HMGET {p}h -1 01 2
    => [-1=>'neg', '01'=>'zero-one', 2=>'two']
hmget('h', ['', NULL])
    sent: (nothing)
    => false
hmget('h', [])
    sent: (nothing)
    => false
hmget('nokey', ['a', 'b'])
    sent: HMGET {p}nokey a b
    => ['a'=>false, 'b'=>false]
hmget('h', 'a')
    sent: (nothing)
    => 'TypeError: Vesk\Vesk::hmget(): Argument #2 ($members) must be of type array, string given'
hgetall('h')
    sent: HGETALL {p}h
    => ['a'=>'x', 1=>'one', 2=>'two', -1=>'neg', '01'=>'zero-one']
hmget('h', ['a', 1, '', 'zz'])
    sent: (nothing)
    => ['a'=>'x', 1=>'one', 'zz'=>false]
hmget('h', ['-1', '01', 2, '2'])
    sent: (nothing)
    => [-1=>'neg', '01'=>'zero-one', 2=>'two']
hexists('h', 'a')
    sent: (nothing)
    => true
hexists('h', 'nope')
    sent: (nothing)
    => false
hsetnx('h', 'a', 'y')
    sent: HSETNX {p}h a y
    => false
hsetnx('h', 'new', 'y')
    sent: HSETNX {p}h new y
    => true
hincrbyfloat('h', 'f', 1)
    sent: HINCRBYFLOAT {p}h f 1
    => 1.0
hincrbyfloat('h', 'f', 2.5)
    sent: HINCRBYFLOAT {p}h f 2.5
    => 3.5
incrbyfloat('f', 10)
    sent: INCRBYFLOAT {p}f 10
    => 10.0
incrbyfloat('f', -0.25)
    sent: INCRBYFLOAT {p}f -0.25
    => 9.75
setnx('k', 'v')
    sent: SETNX {p}k v
    => true
setnx('k', 'v')
    sent: SETNX {p}k v
    => false
renamenx('k', 'k2')
    sent: RENAMENX {p}k {p}k2
    => true
sismember('s', 'm')
    sent: SISMEMBER {p}s m
    => false
-- serializer php
hset('h2', 'f', 'v', 7, 8)
    sent: HSET {p}h2 f s:1:"v"; 7 i:8;
    => 2
hdel('h2', 'f', 7)
    sent: HDEL {p}h2 f 7
    => 2
hmget('h2', ['f', 7])
    sent: HMGET {p}h2 f 7
    => ['f'=>false, 7=>false]
hmset('h2', ['g'=>[1, 2], 9=>1.5])
    sent: HMSET {p}h2 g a:2:{i:0;i:1;i:1;i:2;} 9 d:1.5;
    => true
hget('h2', 'g')
    sent: HGET {p}h2 g
    => [1, 2]
hexists('h2', 9)
    sent: HEXISTS {p}h2 9
    => true
hsetnx('h2', 'n', true)
    sent: HSETNX {p}h2 n b:1;
    => true
zadd('z', 1, 42, 2, 'abc')
    sent: ZADD {p}z 1 i:42; 2 s:3:"abc";
    => 2
zincrby('z', 1.5, 42)
    sent: ZINCRBY {p}z 1.5 i:42;
    => 2.5
zscore('z', 'abc')
    sent: ZSCORE {p}z s:3:"abc";
    => 2.0
zrange('z', 0, -1, true)
    sent: ZRANGE {p}z 0 -1 WITHSCORES
    => ['abc'=>2.0, 42=>2.5]
zpopmax('z')
    sent: ZPOPMAX {p}z
    => [42=>2.5]
['g'=>'a:2:{i:0;i:1;i:1;i:2;}', 9=>'d:1.5;', 'n'=>'b:1;']
['s:3:"abc";'=>2.0]
int(1)
bool(true)
bool(true)
float(3)
int(1)
bool(true)
bool(true)
