--TEST--
Cached records expire with their keys: with 20,000 volatile keys around, keys of every cached kind with TTLs of 50 to 500 ms read every millisecond by four forked processes are never answered after the server's expiry and are cache hits while they live; every TTL-changing command drops the entry, the refill takes the new TTL, entries that expired leave the cache unread, and a user refused PTTL reads from the server
--EXTENSIONS--
vesk
redis
pcntl
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];
$p = new Redis();
$p->connect($sock);
/* The server's active expiry samples volatile keys: with this many, it finds a short-lived key
 * late, and so does its invalidation. */
for ($i = 0; $i < 20000; $i += 1000) {
    $p->multi(Redis::PIPELINE);
    for ($j = $i; $j < $i + 1000; $j++) $p->set("bg:$j", 'x', ['EX' => 3600]);
    $p->exec();
}

/* Each cached read on a key of its kind, and how the key is made. A read answered from another
 * read's record has that read (its filler) made just before it. */
$make = [
    'string' => fn($k, $ms) => $p->set($k, 'alive', ['PX' => $ms]),
    'hash' => fn($k, $ms) => $p->multi()->hMSet($k, ['f' => 'v', 'g' => 'w'])->pExpire($k, $ms)->exec(),
    'list' => fn($k, $ms) => $p->multi()->rPush($k, 'a', 'b')->pExpire($k, $ms)->exec(),
    'set' => fn($k, $ms) => $p->multi()->sAdd($k, 'a', 'b')->pExpire($k, $ms)->exec(),
    'zset' => fn($k, $ms) => $p->multi()->zAdd($k, 1, 'a')->pExpire($k, $ms)->exec(),
];
$reads = [
    ['string', 'get', fn($c, $k) => $c->get($k)],
    ['string', 'mget', fn($c, $k) => $c->mget([$k])],
    ['string', 'strlen', fn($c, $k) => $c->strlen($k)],
    ['string', 'getRange', fn($c, $k) => $c->getRange($k, 0, 2), fn($c, $k) => $c->get($k)],
    ['string', 'getBit', fn($c, $k) => $c->getBit($k, 1), fn($c, $k) => $c->get($k)],
    ['string', 'exists', fn($c, $k) => $c->exists($k)],
    ['hash', 'hGet', fn($c, $k) => $c->hGet($k, 'f')],
    ['hash', 'hMGet', fn($c, $k) => $c->hMGet($k, ['f', 'g'])],
    ['hash', 'hExists', fn($c, $k) => $c->hExists($k, 'f')],
    ['hash', 'hLen', fn($c, $k) => $c->hLen($k)],
    ['hash', 'hGetAll', fn($c, $k) => $c->hGetAll($k)],
    ['hash', 'hKeys', fn($c, $k) => $c->hKeys($k), fn($c, $k) => $c->hGetAll($k)],
    ['hash', 'hVals', fn($c, $k) => $c->hVals($k), fn($c, $k) => $c->hGetAll($k)],
    ['hash', 'hStrLen', fn($c, $k) => $c->hStrLen($k, 'f'), fn($c, $k) => $c->hGet($k, 'f')],
    ['list', 'lLen', fn($c, $k) => $c->lLen($k)],
    ['list', 'lRange', fn($c, $k) => $c->lRange($k, 0, -1)],
    ['list', 'lIndex', fn($c, $k) => $c->lIndex($k, 0), fn($c, $k) => $c->lRange($k, 0, -1)],
    ['set', 'sCard', fn($c, $k) => $c->sCard($k)],
    ['set', 'sIsMember', fn($c, $k) => $c->sIsMember($k, 'a')],
    ['set', 'sMembers', fn($c, $k) => $c->sMembers($k)],
    ['set', 'sMIsMember', fn($c, $k) => $c->sMIsMember($k, ['a', 'z'])],
    ['zset', 'zCard', fn($c, $k) => $c->zCard($k)],
];
$v = new Vesk\Vesk('unix:' . $sock);
/* What each read answers once its key is gone. */
$gone = [];
foreach ($reads as $i => [, , $f]) $gone[$i] = $f($v, "never:$i");

/* Each key's expiry is no later than the end of its SET plus its TTL and a millisecond (the
 * server compares whole milliseconds). */
$deadline = [];
foreach ($reads as $i => [$kind]) {
    $ms = 50 + (int)(450 * $i / (count($reads) - 1));
    $make[$kind]("ttl:$i", $ms);
    $deadline[$i] = hrtime(true) + ($ms + 1) * 1000000;
}
$end = max($deadline) + 150000000;
$pids = [];
for ($w = 0; $w < 4; $w++) {
    if (($pids[$w] = pcntl_fork()) !== 0) continue;
    $c = new Vesk\Vesk('unix:' . $sock);
    $late = $lifeHits = $lifeReads = 0;
    $seen = [];
    while (($now = hrtime(true)) < $end) {
        foreach ($reads as $i => $read) {
            [, , $f] = $read;
            if (isset($read[3])) $read[3]($c, "ttl:$i");
            $h0 = Vesk\Vesk::stats()['stats']['hits'];
            $t = hrtime(true);
            $alive = $f($c, "ttl:$i") !== $gone[$i];
            if ($alive && $t > $deadline[$i]) $late++;
            /* Its life less the coarse clock's tick and the first read of this process. */
            if ($t < $deadline[$i] - 10000000 && isset($seen[$i])) {
                $lifeReads++;
                $lifeHits += Vesk\Vesk::stats()['stats']['hits'] - $h0;
            }
            $seen[$i] = true;
        }
        $rest = 1000000 - (hrtime(true) - $now);
        if ($rest > 0) usleep(intdiv($rest, 1000));
    }
    file_put_contents("$dir/w$w", json_encode([$late, $lifeHits, $lifeReads]));
    exit(0);
}
foreach ($pids as $w => $pid) {
    pcntl_waitpid($pid, $status);
    [$late, $hits, $lifeReads] = json_decode(file_get_contents("$dir/w$w"), true);
    echo "reader $w: ", $late, " answers after expiry; ", $lifeReads > 200 && $hits >= 0.9 * $lifeReads ? 'hits' : "only $hits hits of $lifeReads reads",
         " while the keys lived\n";
}

echo "-- TTL-changing commands drop the cached entry\n";
$p->set('src', 'restored');
$dump = $p->dump('src');
$changes = [
    'EXPIRE' => ['EXPIRE', 'k', '100'], 'PEXPIRE' => ['PEXPIRE', 'k', '100000'],
    'EXPIREAT' => ['EXPIREAT', 'k', (string)(time() + 100)], 'PEXPIREAT' => ['PEXPIREAT', 'k', (string)((time() + 100) * 1000)],
    'PERSIST' => ['PERSIST', 'k'], 'GETEX EX' => ['GETEX', 'k', 'EX', '100'], 'GETEX PERSIST' => ['GETEX', 'k', 'PERSIST'],
    'SET EX' => ['SET', 'k', 'alive', 'EX', '100'], 'SET PX' => ['SET', 'k', 'alive', 'PX', '100000'],
    'SET KEEPTTL' => ['SET', 'k', 'alive', 'KEEPTTL'], 'SETEX' => ['SETEX', 'k', '100', 'alive'],
    'PSETEX' => ['PSETEX', 'k', '100000', 'alive'], 'RESTORE' => ['RESTORE', 'k', '0', $dump, 'REPLACE'],
];
/* Whether the next read after the change is a miss (within a second, for a push). */
$dropped = function () use ($v) {
    for ($t = 0; $t < 1000; $t++) {
        [, $m0] = vesk_hm();
        $v->get('k');
        if (vesk_hm()[1] > $m0) return 'dropped';
        usleep(1000);
    }
    return 'still cached';
};
foreach ($changes as $name => $cmd) {
    $out = [];
    foreach (['another client' => fn() => $p->rawCommand(...$cmd), 'vesk itself' => fn() => $v->rawCommand(...$cmd)] as $who => $run) {
        $p->set('k', 'alive', ['EX' => 1000]);
        /* Until the SET's own invalidation has come, the entry of the case before may answer. */
        for ($t = 0; $t < 1000; $t++) {
            [, $m0] = vesk_hm();
            $v->get('k');
            if (vesk_hm()[1] > $m0) break;
            usleep(1000);
        }
        [$h0] = vesk_hm();
        $v->get('k');
        $cached = vesk_hm()[0] > $h0;
        $run();
        $out[] = $cached ? "$who: " . $dropped() : "$who: not cached before";
    }
    echo str_pad($name, 14), implode(', ', $out), "\n";
}

echo "-- a refill after PEXPIRE expires with the new TTL\n";
$p->set('k', 'alive');
$v->get('k');
$p->pExpire('k', 150);
usleep(20000);
echo "during: ", vesk_line([$v->get('k'), $v->get('k')]);
usleep(180000);
echo ", after: ", vesk_line($v->get('k')), "\n";

echo "-- a fill asks one PTTL per key it stores, a hit nothing\n";
foreach (['get' => fn() => $v->get('f1'), 'mget' => fn() => $v->mget(['f1', 'f2', 'f3']), 'hget' => fn() => $v->hGet('f4', 'x'),
          'hit' => fn() => $v->get('f1')] as $name => $fn) {
    vesk_rcli($sock, 'CONFIG', 'RESETSTAT');
    $fn();
    $calls = array_diff_key(vesk_calls($sock, true), ['config|resetstat' => 1]);
    ksort($calls);
    echo "$name: ", vesk_line($calls), "\n";
}

echo "-- expired entries leave the cache without being read again\n";
$cached = fn() => array_sum(array_column(Vesk\Vesk::stats()['instances'], 'keys'));
$p->multi(Redis::PIPELINE);
for ($i = 0; $i < 2000; $i++) $p->set("brief:$i", 'v', ['PX' => 1000]);
$p->exec();
$set = hrtime(true);
$before = $cached();
/* Read while they live (a key read after its expiry is cached as missing, with no deadline). */
for ($i = 0; $i < 2000 && hrtime(true) < $set + 900000000; $i++) $v->get("brief:$i");
$filled = $cached() - $before;
while (hrtime(true) < $set + 1800000000) usleep(10000);
$left = $cached() - $before;
echo "cached ", $filled >= 1000 ? 'most' : $filled, ", left after their TTL: ", $left < 200 ? 'few' : $left, "\n";

echo "-- a user the server refuses PTTL gets every answer from the server\n";
vesk_rcli($sock, 'ACL', 'SETUSER', 'nopttl', 'on', '>pw', '~*', '+@all', '-pttl');
$n = new Vesk\Vesk('unix:' . $sock, 0, 2.0, 0.0, ['auth' => ['nopttl', 'pw']]);
$p->set('acl', 'v', ['PX' => 300]);
[$h0, $m0] = vesk_hm();
echo vesk_line([$n->get('acl'), $n->get('acl'), $n->getLastError()]);
[$h1, $m1] = vesk_hm();
echo ", hits ", $h1 - $h0, ", misses ", $m1 - $m0, "\n";
?>
--EXPECT--
reader 0: 0 answers after expiry; hits while the keys lived
reader 1: 0 answers after expiry; hits while the keys lived
reader 2: 0 answers after expiry; hits while the keys lived
reader 3: 0 answers after expiry; hits while the keys lived
-- TTL-changing commands drop the cached entry
EXPIRE        another client: dropped, vesk itself: dropped
PEXPIRE       another client: dropped, vesk itself: dropped
EXPIREAT      another client: dropped, vesk itself: dropped
PEXPIREAT     another client: dropped, vesk itself: dropped
PERSIST       another client: dropped, vesk itself: dropped
GETEX EX      another client: dropped, vesk itself: dropped
GETEX PERSIST another client: dropped, vesk itself: dropped
SET EX        another client: dropped, vesk itself: dropped
SET PX        another client: dropped, vesk itself: dropped
SET KEEPTTL   another client: dropped, vesk itself: dropped
SETEX         another client: dropped, vesk itself: dropped
PSETEX        another client: dropped, vesk itself: dropped
RESTORE       another client: dropped, vesk itself: dropped
-- a refill after PEXPIRE expires with the new TTL
during: ["alive","alive"], after: false
-- a fill asks one PTTL per key it stores, a hit nothing
get: {"get":1,"pttl":1}
mget: {"mget":1,"pttl":3}
hget: {"hget":1,"pttl":1}
hit: []
-- expired entries leave the cache without being read again
cached most, left after their TTL: few
-- a user the server refuses PTTL gets every answer from the server
["v","v",null], hits 0, misses 2
