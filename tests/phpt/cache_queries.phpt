--TEST--
Cached reads: every query's rules (hits, misses, partial knowledge), INFO commandstats showing what reached the server, and the same answer from either path
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$r = new Vesk\Vesk('unix:' . $sock);
/* Set members come back in the server's hash order, which differs between server runs; the
 * comparisons use the order as returned, the printed lines a sorted copy. */
function shown(string $name, $v) {
    if (str_contains($name, 'smembers') && is_array($v)) usort($v, fn($a, $b) => strcmp(serialize($a), serialize($b)));
    return vesk_line($v);
}

/* Each read twice: the first answer comes from the server and fills the cache, the second must
 * be the same value and must not reach the server. */
echo "-- both ways\n";
$seed = [
    ['SET', 's', 'hello'], ['SET', 'e', ''], ['HSET', 'h', 'b', '2', 'a', '1', '10', 'ten', '-3', 'neg'],
    ['SADD', 'st', 'm1', 'm2', 'm3'], ['RPUSH', 'l', 'x', 'y', 'z'], ['SET', 'n', '12345'],
];
foreach ($seed as $c) vesk_rcli($sock, ...$c);
$reads = [
    'get'        => fn() => $r->get('s'),
    'get empty'  => fn() => $r->get('e'),
    'get absent' => fn() => $r->get('nope'),
    'getbit'     => fn() => [$r->getbit('s', 1), $r->getbit('s', 7), $r->getbit('s', 1000)],
    'getrange'   => fn() => [$r->getrange('s', 1, 3), $r->getrange('s', -3, -1), $r->getrange('s', 4, 1), $r->getrange('s', -100, 100)],
    'strlen'     => fn() => $r->strlen('n'),
    'mget'       => fn() => $r->mget(['s', 'nope', 'e', 'h']),
    'exists'     => fn() => $r->exists('s', 'nope', 's'),
    'hgetall'    => fn() => $r->hgetall('h'),
    'hkeys'      => fn() => $r->hkeys('h'),
    'hvals'      => fn() => $r->hvals('h'),
    'hgetall absent' => fn() => $r->hgetall('nope2'),
    'hlen'       => fn() => $r->hlen('h'),
    'hget'       => fn() => [$r->hget('h', 'a'), $r->hget('h', 'zz'), $r->hget('h', '10')],
    'hmget'      => fn() => $r->hmget('h', ['a', '10', 'zz', 'a']),
    'hexists'    => fn() => [$r->hexists('h', 'b'), $r->hexists('h', 'zz')],
    'hstrlen'    => fn() => [$r->hstrlen('h', '10'), $r->hstrlen('h', 'zz')],
    'smembers'   => fn() => $r->smembers('st'),
    'sismember'  => fn() => [$r->sismember('st', 'm2'), $r->sismember('st', 'm9')],
    'smismember' => fn() => $r->smismember('st', 'm1', 'm0', 'm3'),
    'scard'      => fn() => $r->scard('st'),
    'lrange'     => fn() => [$r->lrange('l', 0, -1), $r->lrange('l', -2, 10), $r->lrange('l', 2, 1)],
    'lindex'     => fn() => [$r->lindex('l', 0), $r->lindex('l', -1), $r->lindex('l', 3), $r->lindex('l', -4)],
    'llen'       => fn() => $r->llen('l'),
    'zcard'      => fn() => $r->zcard('nozset'),
    'get wrong type' => fn() => $r->get('h'),
];
foreach ($reads as $name => $read) {
    $first = $read();
    [$h0] = vesk_hm();
    $calls = vesk_server_calls($sock, function () use ($read, &$second) { $second = $read(); });
    [$h1] = vesk_hm();
    printf("%-15s %s %s; again: %s, %d hits\n", $name, $first === $second ? 'same' : 'DIFFERENT ' . vesk_line($second),
           shown($name, $first), $calls, $h1 - $h0);
}

/* Partial knowledge: what one command teaches, which later reads it answers. Each row starts on a
 * fresh key; the primers run first, then each probe shows its value and what reached the server. */
echo "-- partial knowledge\n";
$rows = [
    ['EXISTS a b, both exist',     [['SET', 'pa', '1'], ['SET', 'pb', '2']], fn() => $r->exists('pa', 'pb'),
        ['exists again' => fn() => $r->exists('pa', 'pb'), 'hexists' => fn() => $r->hexists('pa', 'f')]],
    ['EXISTS a b, one exists',     [['SET', 'pa', '1']], fn() => $r->exists('pa', 'pb'),
        ['exists again' => fn() => $r->exists('pa', 'pb')]],
    ['EXISTS after GET',           [['SET', 'pa', '1']], fn() => $r->get('pa'),
        ['exists' => fn() => $r->exists('pa')]],
    ['HGET of an absent field',    [['HSET', 'ph', 'x', '1']], fn() => $r->hget('ph', 'f'),
        ['hexists' => fn() => $r->hexists('ph', 'f'), 'hstrlen' => fn() => $r->hstrlen('ph', 'f'),
         'hmget' => fn() => $r->hmget('ph', ['f']), 'hget other' => fn() => $r->hget('ph', 'x')]],
    ['HEXISTS true',               [['HSET', 'ph', 'f', 'v']], fn() => $r->hexists('ph', 'f'),
        ['hexists again' => fn() => $r->hexists('ph', 'f'), 'hmget' => fn() => $r->hmget('ph', ['f']),
         'hget' => fn() => $r->hget('ph', 'f'), 'hmget after hget' => fn() => $r->hmget('ph', ['f'])]],
    ['HLEN 0 of a missing hash',   [], fn() => $r->hlen('ph'),
        ['hgetall' => fn() => $r->hgetall('ph'), 'hget' => fn() => $r->hget('ph', 'f')]],
    ['HLEN of a hash',             [['HSET', 'ph', 'f', 'v', 'g', 'w']], fn() => $r->hlen('ph'),
        ['hlen again' => fn() => $r->hlen('ph'), 'hgetall' => fn() => $r->hgetall('ph'), 'hlen after' => fn() => $r->hlen('ph')]],
    ['STRLEN, then GET',           [['SET', 'ps', 'abcdef']], fn() => $r->strlen('ps'),
        ['get' => fn() => $r->get('ps'), 'get again' => fn() => $r->get('ps'), 'strlen' => fn() => $r->strlen('ps')]],
    ['SISMEMBER, then others',     [['SADD', 'pt', 'a', 'b']], fn() => $r->sismember('pt', 'a'),
        ['sismember again' => fn() => $r->sismember('pt', 'a'), 'sismember other' => fn() => $r->sismember('pt', 'b'),
         'smismember known' => fn() => $r->smismember('pt', 'a'), 'smembers' => fn() => $r->smembers('pt')]],
    ['LRANGE 0 -1',                [['RPUSH', 'pl', 'a', 'b', 'c']], fn() => $r->lrange('pl', 0, -1),
        ['lindex -1' => fn() => $r->lindex('pl', -1), 'lindex -4' => fn() => $r->lindex('pl', -4),
         'lindex 3' => fn() => $r->lindex('pl', 3), 'lrange -100 100' => fn() => $r->lrange('pl', -100, 100),
         'lrange 2 1' => fn() => $r->lrange('pl', 2, 1), 'llen' => fn() => $r->llen('pl')]],
    ['LRANGE 0 1 of a longer list', [['RPUSH', 'pl', 'a', 'b', 'c', 'd']], fn() => $r->lrange('pl', 0, 1),
        ['lindex 1' => fn() => $r->lindex('pl', 1), 'lindex 2' => fn() => $r->lindex('pl', 2),
         'lindex -1' => fn() => $r->lindex('pl', -1), 'lrange 0 0' => fn() => $r->lrange('pl', 0, 0),
         'llen' => fn() => $r->llen('pl')]],
    ['LRANGE 0 9 of a short list', [['RPUSH', 'pl', 'a', 'b']], fn() => $r->lrange('pl', 0, 9),
        ['lindex 5' => fn() => $r->lindex('pl', 5), 'llen' => fn() => $r->llen('pl')]],
    ['LRANGE 1 2 caches nothing',  [['RPUSH', 'pl', 'a', 'b', 'c']], fn() => $r->lrange('pl', 1, 2),
        ['lrange again' => fn() => $r->lrange('pl', 1, 2)]],
    ['MGET with one unknown key',  [['SET', 'pa', '1']], fn() => $r->get('pa'),
        ['mget' => fn() => $r->mget(['pa', 'pb']), 'mget again' => fn() => $r->mget(['pa', 'pb'])]],
];
foreach ($rows as [$name, $setup, $primer, $probes]) {
    vesk_rcli($sock, 'FLUSHDB');
    usleep(20000); /* the flush's invalidation reaches the cache */
    foreach ($setup as $c) vesk_rcli($sock, ...$c);
    $v = $primer();
    echo "$name: ", vesk_line($v), "\n";
    foreach ($probes as $pname => $probe) {
        $calls = vesk_server_calls($sock, function () use ($probe, &$v) { $v = $probe(); });
        printf("  %-18s %-28s %s\n", $pname, shown($pname, $v), $calls);
    }
}

/* Encoded values: the cache holds the bytes the server holds; reads decode them as the server
 * path does, rawCommand sees them undecoded and without the prefix. */
echo "-- serializer, prefix, rawCommand\n";
vesk_rcli($sock, 'FLUSHDB');
usleep(20000);
$r->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);
$r->setOption(Vesk\Vesk::OPT_PREFIX, 'p:');
$r->set('v', ['a' => 1]);
$r->sadd('set', [1], 'two');
$r->hset('hh', 'f', 3.5);
$r->rpush('list', true, null);
foreach ([
    'get'        => fn() => $r->get('v'),
    'smembers'   => fn() => $r->smembers('set'),
    'sismember'  => fn() => [$r->sismember('set', [1]), $r->sismember('set', 'two'), $r->sismember('set', 'x')],
    'smismember' => fn() => $r->smismember('set', 'two', [1], [2]),
    'hget'       => fn() => $r->hget('hh', 'f'),
    'lrange'     => fn() => $r->lrange('list', 0, -1),
    'getrange'   => fn() => $r->getrange('v', 0, 1),
    'raw get'    => fn() => $r->rawCommand('GET', 'p:v'),
    'raw hget'   => fn() => $r->rawCommand('HGET', 'p:hh', 'f'),
    'raw strlen' => fn() => $r->rawCommand('STRLEN', 'p:v'),
] as $name => $read) {
    $first = $read();
    $calls = vesk_server_calls($sock, function () use ($read, &$second) { $second = $read(); });
    printf("%-11s %s %s; again: %s\n", $name, $first === $second ? 'same' : 'DIFFERENT ' . vesk_line($second), shown($name, $first), $calls);
}
?>
--EXPECT--
-- both ways
get             same "hello"; again: -, 1 hits
get empty       same ""; again: -, 1 hits
get absent      same false; again: -, 1 hits
getbit          same [1,0,0]; again: -, 3 hits
getrange        same ["ell","llo","","hello"]; again: -, 4 hits
strlen          same 5; again: -, 1 hits
mget            same ["hello",false,"",false]; again: mget, 0 hits
exists          same 2; again: -, 1 hits
hgetall         same {"b":"2","a":"1","10":"ten","-3":"neg"}; again: -, 1 hits
hkeys           same ["b","a","10","-3"]; again: -, 1 hits
hvals           same ["2","1","ten","neg"]; again: -, 1 hits
hgetall absent  same []; again: -, 1 hits
hlen            same 4; again: -, 1 hits
hget            same ["1",false,"ten"]; again: -, 3 hits
hmget           same {"a":"1","10":"ten","zz":false}; again: -, 1 hits
hexists         same [true,false]; again: -, 2 hits
hstrlen         same [3,0]; again: -, 2 hits
smembers        same ["m1","m2","m3"]; again: -, 1 hits
sismember       same [true,false]; again: -, 2 hits
smismember      same [1,0,1]; again: -, 1 hits
scard           same 3; again: -, 1 hits
lrange          same [["x","y","z"],["y","z"],[]]; again: -, 3 hits
lindex          same ["x","z",false,false]; again: -, 4 hits
llen            same 3; again: -, 1 hits
zcard           same 0; again: -, 1 hits
get wrong type  same false; again: -, 1 hits
-- partial knowledge
EXISTS a b, both exist: 2
  exists again       2                            -
  hexists            false                        hexists
EXISTS a b, one exists: 1
  exists again       1                            exists
EXISTS after GET: "1"
  exists             1                            -
HGET of an absent field: false
  hexists            false                        -
  hstrlen            0                            -
  hmget              {"f":false}                  -
  hget other         "1"                          hget
HEXISTS true: true
  hexists again      true                         -
  hmget              {"f":"v"}                    hmget
  hget               "v"                          -
  hmget after hget   {"f":"v"}                    -
HLEN 0 of a missing hash: 0
  hgetall            []                           -
  hget               false                        -
HLEN of a hash: 2
  hlen again         2                            -
  hgetall            {"f":"v","g":"w"}            hgetall
  hlen after         2                            -
STRLEN, then GET: 6
  get                "abcdef"                     get
  get again          "abcdef"                     -
  strlen             6                            -
SISMEMBER, then others: true
  sismember again    true                         -
  sismember other    true                         sismember
  smismember known   [1]                          -
  smembers           ["a","b"]                    smembers
LRANGE 0 -1: ["a","b","c"]
  lindex -1          "c"                          -
  lindex -4          false                        -
  lindex 3           false                        -
  lrange -100 100    ["a","b","c"]                -
  lrange 2 1         []                           -
  llen               3                            -
LRANGE 0 1 of a longer list: ["a","b"]
  lindex 1           "b"                          -
  lindex 2           "c"                          lindex
  lindex -1          "d"                          lindex
  lrange 0 0         ["a"]                        -
  llen               4                            llen
LRANGE 0 9 of a short list: ["a","b"]
  lindex 5           false                        -
  llen               2                            -
LRANGE 1 2 caches nothing: ["b","c"]
  lrange again       ["b","c"]                    lrange
MGET with one unknown key: "1"
  mget               ["1",false]                  mget
  mget again         ["1",false]                  mget
-- serializer, prefix, rawCommand
get         same {"a":1}; again: -
smembers    same [[1],"two"]; again: -
sismember   same [true,true,false]; again: -
smismember  same [1,1,0]; again: -
hget        same 3.5; again: -
lrange      same [true,null]; again: -
getrange    same "a:"; again: -
raw get     same "a:1:{s:1:\"a\";i:1;}"; again: -
raw hget    same "d:3.5;"; again: -
raw strlen  same 18; again: -
