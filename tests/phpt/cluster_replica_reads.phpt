--TEST--
Cluster: OPT_SLAVE_FAILOVER picks where reads go (FAILOVER_NONE masters only, FAILOVER_DISTRIBUTE_SLAVES replicas only, FAILOVER_DISTRIBUTE both), writes reach masters; stats() lists nodes, roles and slots
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/cluster.inc'; vesk_require_cluster(); ?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
require __DIR__ . '/cache.inc';
vesk_cluster_restore();
$ports = vesk_cluster_ports();
$nodes = vesk_cluster_nodes();
$c = vesk_cluster();
echo "default: ", vesk_line($c->getOption(Vesk\Cluster::OPT_SLAVE_FAILOVER) === Vesk\Cluster::FAILOVER_NONE), "\n";

/* GETs and SETs per role since the last reset, over all six nodes (a replica counts the SETs it applies from its master too). */
function by_role(array $nodes): array {
    $n = ['master' => ['get' => 0, 'set' => 0], 'replica' => ['get' => 0, 'set' => 0]];
    foreach ($nodes as $p => $node) {
        $stats = vesk_node($p)->info('commandstats');
        foreach (['get', 'set'] as $cmd) {
            if (preg_match('/calls=(\d+)/', $stats["cmdstat_$cmd"] ?? '', $m)) $n[$node['role']][$cmd] += (int)$m[1];
        }
    }
    return $n;
}
$modes = ['FAILOVER_NONE' => Vesk\Cluster::FAILOVER_NONE, 'FAILOVER_DISTRIBUTE_SLAVES' => Vesk\Cluster::FAILOVER_DISTRIBUTE_SLAVES,
          'FAILOVER_DISTRIBUTE' => Vesk\Cluster::FAILOVER_DISTRIBUTE];
$round = 0;
foreach ($modes as $name => $mode) {
    $round++;
    var_dump($c->setOption(Vesk\Cluster::OPT_SLAVE_FAILOVER, $mode));
    for ($i = 0; $i < 60; $i++) vesk_node(vesk_slot_owner(vesk_keyslot("rr$round:$i")))->set("rr$round:$i", "v$i");
    usleep(100000); /* replicated */
    foreach (array_keys($nodes) as $p) vesk_node($p)->rawCommand('CONFIG', 'RESETSTAT');
    $wrong = 0;
    /* Fresh keys, so each read misses the cache and goes to a node. */
    for ($i = 0; $i < 60; $i++) if ($c->get("rr$round:$i") !== "v$i") $wrong++;
    for ($i = 0; $i < 10; $i++) $c->set("rw$round:$i", 'x');
    $n = by_role($nodes);
    $where = $n['master']['get'] && $n['replica']['get'] ? 'both' : ($n['replica']['get'] ? 'replicas' : ($n['master']['get'] ? 'masters' : 'nowhere'));
    echo str_pad($name, 27), "reads on $where, wrong answers $wrong, writes on masters {$n['master']['set']}\n";
}

$map = Vesk\Cluster::stats()['cluster'][0] ?? [];
$roles = [];
foreach ($map['nodes'] ?? [] as $node) $roles[$node['node']] = [$node['role'], $node['slots']];
ksort($roles);
echo "slots in the map: ", $map['slots'] ?? '?', "\n";
echo vesk_line($roles), "\n";
foreach (array_slice($ports, 0, 3) as $p) foreach (vesk_node($p)->keys('r[rw]*') as $k) vesk_node($p)->del($k);
?>
--EXPECTF--
default: true
bool(true)
FAILOVER_NONE              reads on masters, wrong answers 0, writes on masters 10
bool(true)
FAILOVER_DISTRIBUTE_SLAVES reads on replicas, wrong answers 0, writes on masters 10
bool(true)
FAILOVER_DISTRIBUTE        reads on both, wrong answers 0, writes on masters 10
slots in the map: 16384
{"127.0.0.1:%d":["master",5461],"127.0.0.1:%d":["master",5462],"127.0.0.1:%d":["master",5461],"127.0.0.1:%d":["replica",0],"127.0.0.1:%d":["replica",0],"127.0.0.1:%d":["replica",0]}
