--TEST--
A cached record answers only what its reply proved: every (first cached read, second cached read) pair on a missing key and on a key of each type gives the server's answer and last error (no WRONGTYPE for a key that may not exist, no "missing" for an empty string)
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$v = new Vesk\Vesk('unix:' . $srv['sock']);
$p = new Redis();
$p->connect($srv['sock']);

$reads = [
    'exists' => fn($c, $k) => $c->exists($k),
    'type' => fn($c, $k) => $c->type($k),
    'get' => fn($c, $k) => $c->get($k),
    'mget' => fn($c, $k) => $c->mget([$k]),
    'strlen' => fn($c, $k) => $c->strlen($k),
    'getRange' => fn($c, $k) => $c->getRange($k, 0, 2),
    'getBit' => fn($c, $k) => $c->getBit($k, 1),
    'hGet' => fn($c, $k) => $c->hGet($k, 'f'),
    'hMGet' => fn($c, $k) => $c->hMGet($k, ['f', 'g']),
    'hExists' => fn($c, $k) => $c->hExists($k, 'f'),
    'hLen' => fn($c, $k) => $c->hLen($k),
    'hGetAll' => fn($c, $k) => $c->hGetAll($k),
    'hKeys' => fn($c, $k) => $c->hKeys($k),
    'hVals' => fn($c, $k) => $c->hVals($k),
    'hStrLen' => fn($c, $k) => $c->hStrLen($k, 'f'),
    'lLen' => fn($c, $k) => $c->lLen($k),
    'lRange 0 -1' => fn($c, $k) => $c->lRange($k, 0, -1),
    'lRange 0 1' => fn($c, $k) => $c->lRange($k, 0, 1),
    'lIndex' => fn($c, $k) => $c->lIndex($k, 0),
    'sCard' => fn($c, $k) => $c->sCard($k),
    'sIsMember' => fn($c, $k) => $c->sIsMember($k, 'a'),
    'sMembers' => fn($c, $k) => $c->sMembers($k),
    'sMIsMember' => fn($c, $k) => $c->sMIsMember($k, ['a', 'z']),
    'zCard' => fn($c, $k) => $c->zCard($k),
];
$kinds = [
    'missing' => fn($k) => null,
    'empty string' => fn($k) => $p->set($k, ''),
    'string' => fn($k) => $p->set($k, 'hello'),
    'hash' => fn($k) => $p->hMSet($k, ['f' => 'v', 'x' => '1']),
    'list' => fn($k) => $p->rPush($k, 'a', 'b', 'c'),
    'set' => fn($k) => $p->sAdd($k, 'a', 'b'),
    'zset' => fn($k) => $p->zAdd($k, 1, 'a'),
];
/* [answer, last error]; phpredis ends its error text with a NUL. */
$ask = function ($c, $f, $k) {
    $c->clearLastError();
    $a = $f($c, $k);
    $e = $c->getLastError();
    return [$a, $e === null ? null : rtrim($e, "\0")];
};
/* The server's answer: the value as vesk converts it, read in a pipeline (never from the cache),
 * and the last error phpredis reports for the same command. */
$direct = function ($f, $k) use ($v, $p, $ask) {
    $v->pipeline();
    $f($v, $k);
    return [$v->exec()[0], $ask($p, $f, $k)[1]];
};

foreach ($kinds as $kind => $make) {
    $differ = [];
    $hits = 0;
    foreach ($reads as $first => $f1) {
        foreach ($reads as $second => $f2) {
            $k = "t:$kind:$first:$second";
            $make($k);
            $got1 = $ask($v, $f1, $k);
            [$h0] = vesk_hm();
            $got2 = $ask($v, $f2, $k);
            $hits += vesk_hm()[0] - $h0;
            if ($got1 !== $direct($f1, $k) || $got2 !== $direct($f2, $k)) $differ[] = "$first then $second: " . vesk_line($got2);
        }
    }
    echo str_pad($kind, 13), $differ ? count($differ) . " differ, e.g. " . implode('; ', array_slice($differ, 0, 3)) : 'all answers the server\'s',
         $hits > 0 ? ', some from the cache' : ', none from the cache', "\n";
}
?>
--EXPECT--
missing      all answers the server's, some from the cache
empty string all answers the server's, some from the cache
string       all answers the server's, some from the cache
hash         all answers the server's, some from the cache
list         all answers the server's, some from the cache
set          all answers the server's, some from the cache
zset         all answers the server's, some from the cache
