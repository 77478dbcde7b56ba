--TEST--
Cluster: a manual failover to a replica the slot map does not list (learned while CLUSTER SLOTS still left the replicas out), under 8 forked writers and readers: no wrong or stale answer
--EXTENSIONS--
vesk
redis
pcntl
--SKIPIF--
<?php require __DIR__ . '/cluster.inc'; vesk_require_cluster(); ?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
putenv('VESK_CLUSTER_UNLISTED_REPLICAS=1');
vesk_cluster_restore(true);
putenv('VESK_CLUSTER_UNLISTED_REPLICAS');
$dir = vesk_scratch_dir();
$ports = vesk_cluster_ports();
$master = $ports[0];
$tag = vesk_tag_on($master);
$slot = vesk_keyslot($tag);
$replica = vesk_replica_of($master);
$c = vesk_cluster();
$c->set("{{$tag}}warm", 'x');
$listed = array_column(Vesk\Cluster::stats()['cluster'][0]['nodes'] ?? [], 'node');
echo "the map lists the replica: ", in_array("127.0.0.1:$replica", $listed, true) ? 'yes (the test did not set up its case)' : 'no', "\n";

$pids = vesk_cluster_load($dir, $tag, 8);
usleep(500000);
vesk_node($replica)->rawCommand('CLUSTER', 'FAILOVER');
for ($i = 0; $i < 100 && vesk_slot_owner($slot) !== $replica; $i++) usleep(50000);
echo "the replica serves the slot: ", vesk_slot_owner($slot) === $replica ? 'yes' : 'no', "\n";
vesk_cluster_wait_ok(10);
usleep(500000);
touch("$dir/healed");
usleep(700000);
$sum = vesk_cluster_load_end($dir, $pids);
echo "operations: ", $sum['ops'] > 1000 ? 'many' : $sum['ops'], "\n";
echo "wrong or stale answers: {$sum['wrong']}, failures without a message: {$sum['unclear']}, failed calls once settled: {$sum['late_errors']}, children crashed: {$sum['crashed']}\n";
echo vesk_cluster_samples($sum, true);
$bad = 0;
for ($i = 0; $i < 8; $i++) for ($k = 0; $k < 5; $k++) {
    $key = "{{$tag}}c$i:$k";
    $c->get($key);
    if ($c->get($key) !== vesk_oracle_get($key)) $bad++;
}
echo "keys differing from the server afterwards: $bad\n";
vesk_cluster_restore(true);
?>
--EXPECT--
the map lists the replica: no
the replica serves the slot: yes
operations: many
wrong or stale answers: 0, failures without a message: 0, failed calls once settled: 0, children crashed: 0
keys differing from the server afterwards: 0
