--TEST--
Cluster: RedisCluster's node forms of echo, time, randomKey, script and client, _masters(), and calls after close(), each row compared with RedisCluster
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/cluster.inc'; vesk_require_redis(); vesk_require_cluster(); ?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
$seeds = vesk_cluster_seeds();
$node = $seeds[0];
[$host, $port] = explode(':', $node);
$k = '{vesk:nodeforms}';

function shape($x): string { return json_encode($x) . ':' . get_debug_type($x); }

$rows = [
    'echo(node, msg), by address and by [host, port]' => fn($r) => [$r->echo($node, 'hi'), $r->echo([$host, (int)$port], 'ho')],
    'echo(key, msg)' => fn($r) => $r->echo($k, 'by key'),
    'time(node)' => fn($r) => array_map('gettype', $r->time($node)),
    'randomKey(key) on the node holding the key' => fn($r) => [$r->set($k, 'v'), gettype($r->randomKey($k))],
    'script(node, exists, sha)' => fn($r) => $r->script($node, 'exists', sha1('return 1')),
    'client(node, getname)' => fn($r) => $r->client($node, 'getname'),
    '_masters(), sorted' => function ($r) { $m = $r->_masters(); sort($m); return $m; },
    'a call after close()' => fn($r) => [$r->close(), $r->set($k, 'again'), $r->get($k), $r->del($k)],
];
$clients = ['phpredis' => new RedisCluster(null, $seeds, 2.0, 5.0), 'vesk' => vesk_cluster()];
foreach ($rows as $label => $call) {
    $out = [];
    foreach ($clients as $who => $r) {
        try { $out[$who] = shape($call($r)); } catch (Throwable $e) { $out[$who] = get_class($e) . ': ' . $e->getMessage(); }
    }
    echo $out['phpredis'] === $out['vesk'] ? "same: $label\n" : "DIFFERS: $label\n  phpredis {$out['phpredis']}\n  vesk     {$out['vesk']}\n";
}
/* Without a node they keep the one-server form (a transaction may hold them). */
$v = $clients['vesk'];
echo json_encode([$v->echo('plain'), count($v->time()), $v->multi()->set($k, 1)->echo('in multi')->exec(), $v->del($k)]), "\n";
?>
--EXPECT--
same: echo(node, msg), by address and by [host, port]
same: echo(key, msg)
same: time(node)
same: randomKey(key) on the node holding the key
same: script(node, exists, sha)
same: client(node, getname)
same: _masters(), sorted
same: a call after close()
["plain",2,[true,"in multi"],1]
