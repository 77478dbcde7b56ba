--TEST--
Cluster: every command group through Vesk\Cluster answers as Vesk\Vesk does on one server (each read twice, the second from the cache), keys spread over all masters; per-node scan, dbsize, ping, info and rawCommand by "host:port" and by key
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/cluster.inc'; vesk_require_redis(); vesk_require_cluster(); ?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
vesk_cluster_restore();
require __DIR__ . '/cache.inc';
$c = vesk_cluster();
$v = vesk_client();
$prefix = 'cc' . getmypid() . ':';
foreach ([$c, $v] as $r) $r->setOption(Vesk\Vesk::OPT_PREFIX, $prefix);

/* Each row: a name and the calls, run on both clients; reads are repeated so the cache answers once. */
$rows = [
    'strings' => fn($r) => [$r->set('s', 'abc'), $r->get('s'), $r->get('s'), $r->append('s', 'def'), $r->get('s'), $r->strlen('s'),
                            $r->getrange('s', 1, 3), $r->setrange('s', 0, 'X'), $r->get('s'), $r->setnx('s', 'no'), $r->getset('s', 'new'), $r->getdel('s'), $r->get('s')],
    'counters' => fn($r) => [$r->incr('n'), $r->incrby('n', 10), $r->decr('n'), $r->get('n'), $r->get('n'), $r->incrbyfloat('f', 1.5), $r->get('f')],
    'expiry' => fn($r) => [$r->setex('e', 100, 'x'), $r->ttl('e') > 90, $r->persist('e'), $r->ttl('e'), $r->psetex('e2', 100000, 'y'), $r->pttl('e2') > 90000, $r->expire('e2', 50), $r->ttl('e2') <= 50],
    'bits' => fn($r) => [$r->setbit('b', 7, 1), $r->getbit('b', 7), $r->getbit('b', 7), $r->bitcount('b'), $r->get('b')],
    'hashes' => fn($r) => [$r->hset('h', 'a', '1', 'b', '2'), $r->hget('h', 'a'), $r->hget('h', 'a'), $r->hgetall('h'), $r->hgetall('h'), $r->hmget('h', ['a', 'x', 'b']),
                           $r->hincrby('h', 'a', 5), $r->hincrbyfloat('h', 'c', 0.5), $r->hexists('h', 'b'), $r->hsetnx('h', 'b', 'no'), $r->hlen('h'), $r->hkeys('h'), $r->hvals('h'),
                           $r->hstrlen('h', 'a'), $r->hdel('h', 'a'), $r->hmset('h', ['d' => 'x']), $r->hgetall('h')],
    'lists' => fn($r) => [$r->rpush('l', 'a', 'b', 'c'), $r->lpush('l', 'z'), $r->lrange('l', 0, -1), $r->lrange('l', 0, -1), $r->llen('l'), $r->lindex('l', 1),
                          $r->lset('l', 0, 'y'), $r->linsert('l', 'BEFORE', 'b', 'q'), $r->lrem('l', 'q', 0), $r->lpop('l'), $r->rpop('l', 2), $r->lrange('l', 0, -1),
                          $r->rpushx('nolist', 'x'), $r->ltrim('l', 0, 0), $r->lpos('l', 'a')],
    'sets' => fn($r) => [$r->sadd('st', 'a', 'b', 'c'), $r->sismember('st', 'a'), $r->sismember('st', 'a'), $r->smismember('st', 'a', 'x'), $r->scard('st'),
                         $r->srem('st', 'c'), vesk_sorted($r->smembers('st')), vesk_sorted($r->smembers('st')), $r->spop('st', 0)],
    'sorted sets' => fn($r) => [$r->zadd('z', 1, 'a', 2, 'b', 3, 'c'), $r->zrange('z', 0, -1, true), $r->zrange('z', 0, -1, true), $r->zscore('z', 'b'), $r->zincrby('z', 2.5, 'a'),
                                $r->zrank('z', 'a'), $r->zrevrange('z', 0, 1), $r->zrangebyscore('z', 2, 10, ['withscores' => true]), $r->zcount('z', '-inf', '+inf'), $r->zcard('z'),
                                $r->zmscore('z', 'a', 'x'), $r->zrem('z', 'b'), $r->zpopmin('z'), $r->zrange('z', 0, -1)],
    'keys' => fn($r) => [$r->set('k', 'v'), $r->exists('k'), $r->type('k'), $r->type('h'), $r->type('l'), $r->type('nothing'), $r->expire('k', 100), $r->persist('k'),
                         $r->set('{k}a', 'w'), $r->rename('{k}a', '{k}b'), $r->get('{k}a'), $r->get('{k}b'), $r->del('k', '{k}b'), $r->exists('k')],
    'hyperloglog and geo' => fn($r) => [$r->pfadd('hll', ['a', 'b', 'c']), $r->pfcount('hll'), $r->geoadd('g', 13.36, 38.11, 'pa', 15.08, 37.50, 'ct'),
                                        round($r->geodist('g', 'pa', 'ct', 'km'), 1)],
    'streams' => fn($r) => [$r->xadd('x', '1-1', ['f' => 'v']), $r->xadd('x', '2-1', ['f' => 'w']), $r->xlen('x'), $r->xrange('x', '-', '+'), $r->xdel('x', ['1-1']), $r->xrange('x', '-', '+')],
    'scripts' => fn($r) => [$r->eval("return redis.call('set', KEYS[1], ARGV[1])", ['sc', 'val'], 1), $r->get('sc'), $r->get('sc'), $r->eval('return 42', [], 0)],
];
function vesk_sorted($a) { if (is_array($a)) sort($a); return $a; }

$nodes_used = [];
foreach ($rows as $name => $fn) {
    $ours = $fn($c);
    $theirs = $fn($v);
    echo str_pad($name, 20), $ours === $theirs ? 'same' : "differs:\n  cluster " . vesk_line($ours) . "\n  server  " . vesk_line($theirs), "\n";
}
$err = $c->getLastError();
echo "last error: ", var_export($err, true), "\n";
foreach (['s', 'n', 'h', 'l', 'st', 'z', 'x', 'hll'] as $k) $nodes_used[vesk_slot_owner(vesk_keyslot($prefix . $k))] = 1;
echo "masters holding the keys: ", count($nodes_used), "\n";

echo "-- per-node forms\n";
$ports = vesk_cluster_ports();
$masters = array_slice($ports, 0, 3);
$keys = [];
for ($i = 0; $i < 30; $i++) { $keys[] = "scan$i"; $c->set("scan$i", $i); }
$found = [];
$misplaced = 0;
foreach ($masters as $port) {
    $it = null;
    $node = "127.0.0.1:$port";
    $guard = 0;
    while (($batch = $c->scan($it, $node, $prefix . 'scan*', 10)) !== false && $guard++ < 100) {
        foreach ($batch as $k) {
            $found[] = $k;
            if (vesk_slot_owner(vesk_keyslot($k)) !== $port) $misplaced++;
        }
        if (!$it) break;
    }
}
sort($found);
$want = array_map(fn($k) => $prefix . $k, $keys);
sort($want);
echo "scan of each master finds every key once: ", $found === $want ? 'yes' : vesk_line($found), ", on a node that does not serve it: $misplaced\n";
$sizes = array_map(fn($p) => $c->dbsize("127.0.0.1:$p"), $masters);
$direct = array_map(fn($p) => vesk_node($p)->dbSize(), $masters);
echo "dbsize per node as the nodes count: ", $sizes === $direct ? 'yes' : vesk_line([$sizes, $direct]), "\n";
$ids = vesk_cluster_nodes();
echo "rawCommand by address reaches that node: ", $c->rawCommand("127.0.0.1:{$ports[1]}", 'CLUSTER', 'MYID') === $ids[$ports[1]]['id'] ? 'yes' : 'no', "\n";
$owner = vesk_slot_owner(vesk_keyslot($prefix . 'scan7'));
echo "rawCommand by key reaches its master: ", $c->rawCommand('scan7', 'CLUSTER', 'MYID') === $ids[$owner]['id'] ? 'yes' : 'no', "\n";
echo "ping by address and by key: ", vesk_line([$c->ping("127.0.0.1:{$ports[2]}"), $c->ping('scan7', 'hi')]), "\n";
$info = $c->info("127.0.0.1:{$ports[2]}", 'server');
echo "info of that node: ", ($info['tcp_port'] ?? null) == $ports[2] ? 'yes' : vesk_line($info), "\n";
echo "keys() asks every master: ", count($c->keys('scan*')), "\n";
foreach ($masters as $port) foreach (vesk_node($port)->keys($prefix . '*') as $k) vesk_node($port)->del($k);
foreach ($v->keys('*') as $k) $v->rawCommand('DEL', $k);
?>
--EXPECT--
strings             same
counters            same
expiry              same
bits                same
hashes              same
lists               same
sets                same
sorted sets         same
keys                same
hyperloglog and geo same
streams             same
scripts             same
last error: NULL
masters holding the keys: 3
-- per-node forms
scan of each master finds every key once: yes, on a node that does not serve it: 0
dbsize per node as the nodes count: yes
rawCommand by address reaches that node: yes
rawCommand by key reaches its master: yes
ping by address and by key: [true,"hi"]
info of that node: yes
keys() asks every master: 30
