--TEST--
Cluster: hash tags keep keys on one node; mget/mset/del/unlink/exists/touch split across nodes with a serializer and a prefix, answers in the caller's order; other commands over several slots fail with CROSSSLOT, a transaction runs per node
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/cluster.inc'; vesk_require_cluster(); ?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
vesk_cluster_restore();
require __DIR__ . '/cache.inc';
$c = vesk_cluster();
$prefix = 'mk' . getmypid() . ':';
$c->setOption(Vesk\Vesk::OPT_PREFIX, $prefix);
$c->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);
$ports = array_slice(vesk_cluster_ports(), 0, 3);

/* Where a key lives, asked of each master directly: only its owner holds it. */
function holders(string $key): array {
    global $ports;
    $on = [];
    foreach ($ports as $p) {
        try { if (vesk_node($p)->exists($key)) $on[] = $p; } catch (RedisException $e) { /* MOVED: not this node's */ }
    }
    return $on;
}

echo "-- hash tags\n";
$tagged = ['{user42}.name' => 'Ada', '{user42}.langs' => ['en', 'fr'], '{user42}.age' => 36];
echo "mset: ", vesk_line($c->mset($tagged)), "\n";
$where = array_unique(array_merge(...array_map(fn($k) => holders($prefix . $k), array_keys($tagged))));
echo "nodes holding the tagged keys: ", count($where), ", the one serving the tag: ", $where === [vesk_slot_owner(vesk_keyslot('{user42}'))] ? 'yes' : 'no', "\n";
$c->sAdd('{user42}.s1', 'a', 'b');
$c->sAdd('{user42}.s2', 'b', 'c');
echo "sInter over one tag: ", vesk_line($c->sInter('{user42}.s1', '{user42}.s2')), "\n";
$tx = $c->multi();
$tx->set('{user42}.n', [1]);
$tx->get('{user42}.n');
$tx->exists('{user42}.name', '{user42}.age');
echo "a transaction within one tag: ", vesk_line($tx->exec()), "\n";

echo "-- split commands\n";
/* Keys of all three masters, in an order that interleaves them. */
$values = [];
for ($i = 0; $i < 12; $i++) $values["k$i"] = $i % 3 ? ['i' => $i, 'list' => range(0, $i % 4)] : ($i % 2 ? 1.5 * $i : "str$i");
$byNode = [];
foreach (array_keys($values) as $k) $byNode[vesk_slot_owner(vesk_keyslot($prefix . $k))][] = $k;
echo "masters the keys span: ", count($byNode), "\n";
echo "mset: ", vesk_line($c->mset($values)), "\n";
$order = ['k7', 'missing1', 'k0', 'k11', 'k3', 'missing2', 'k5', 'k1', 'k7'];
$want = array_map(fn($k) => $values[$k] ?? false, $order);
foreach (['first', 'cached'] as $round) {
    echo "mget ($round) in the caller's order: ", $c->mget($order) === $want ? 'yes' : vesk_line($c->mget($order)), "\n";
}
echo "stored serialized, under the prefix: ", vesk_node(holders($prefix . 'k4')[0] ?? $ports[0])->get($prefix . 'k4') === serialize($values['k4']) ? 'yes' : 'no', "\n";
echo "exists (a key twice, one missing): ", vesk_line($c->exists('k0', 'k1', 'k0', 'missing', 'k2')), "\n";
echo "touch: ", vesk_line($c->touch('k3', 'k4', 'missing', 'k5')), "\n";
echo "del: ", vesk_line($c->del('k0', 'k1', 'missing', 'k2')), "\n";
echo "unlink (array): ", vesk_line($c->unlink(['k3', 'k4', 'k5', 'k6'])), "\n";
echo "mget after: ", vesk_line($c->mget(['k0', 'k4', 'k7'])), "\n";
echo "left on the nodes: ", array_sum(array_map(fn($p) => count(vesk_node($p)->keys($prefix . 'k*')), $ports)), "\n";

echo "-- several slots in one command\n";
[$a, $b] = ['k7', 'k8'];
/* On another master: a transaction over the two runs on both. */
while (vesk_slot_owner(vesk_keyslot($prefix . $b)) === vesk_slot_owner(vesk_keyslot($prefix . $a))) $b .= 'x';
$c->sAdd('sa', 'x');
$c->sAdd('sb', 'x');
$cases = [
    'sInter' => fn($c) => $c->sInter('sa', 'sb'),
    'sUnionStore' => fn($c) => $c->sUnionStore('sa', 'sb'),
    'rename' => fn($c) => $c->rename($a, $b),
    'rpoplpush' => fn($c) => $c->rpoplpush('sa', 'sb'),
    'msetnx' => fn($c) => $c->msetnx([$a => 1, $b => 2]),
    'eval' => fn($c) => $c->eval('return 1', [$a, $b], 2),
];
foreach ($cases as $name => $fn) {
    [$ok, $r] = vesk_try($c, $fn);
    echo str_pad($name, 12), $ok ? 'answered ' . vesk_line($r) : (str_starts_with($r, 'CROSSSLOT') ? 'CROSSSLOT' : "error: $r"), "\n";
}
[$ok, $r] = vesk_try($c, function ($c) use ($a, $b) { $tx = $c->multi(); $tx->set($a, 1); $tx->set($b, 2); return $tx->exec(); });
echo "transaction over two nodes: ", $ok ? 'answered ' . vesk_line($r) : "error: $r", "\n";
echo "the keys it wrote: ", vesk_line($c->mget([$a, $b])), "\n";
echo "a call after it: ", vesk_line($c->set('after', 'ok')), "\n";
foreach ($ports as $p) foreach (vesk_node($p)->keys($prefix . '*') as $k) vesk_node($p)->del($k);
?>
--EXPECT--
-- hash tags
mset: true
nodes holding the tagged keys: 1, the one serving the tag: yes
sInter over one tag: ["b"]
a transaction within one tag: [true,[1],2]
-- split commands
masters the keys span: 3
mset: true
mget (first) in the caller's order: yes
mget (cached) in the caller's order: yes
stored serialized, under the prefix: yes
exists (a key twice, one missing): 4
touch: 3
del: 3
unlink (array): 4
mget after: [false,false,{"i":7,"list":[0,1,2,3]}]
left on the nodes: 5
-- several slots in one command
sInter      CROSSSLOT
sUnionStore CROSSSLOT
rename      CROSSSLOT
rpoplpush   CROSSSLOT
msetnx      CROSSSLOT
eval        CROSSSLOT
transaction over two nodes: answered [true,true]
the keys it wrote: [1,2]
a call after it: true
