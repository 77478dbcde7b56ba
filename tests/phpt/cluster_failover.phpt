--TEST--
Cluster: a manual failover (CLUSTER FAILOVER on a replica), then the new master killed (SIGKILL) while 8 forked processes write and read keys of its slot: failures carry a message while no node serves the slot, calls succeed again once a replica has taken over, no wrong or stale answer before or after
--EXTENSIONS--
vesk
redis
pcntl
posix
--SKIPIF--
<?php require __DIR__ . '/cluster.inc'; vesk_require_cluster(); ?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
vesk_cluster_restore();
$dir = vesk_scratch_dir();
$ports = vesk_cluster_ports();
$master = $ports[0];
$tag = vesk_tag_on($master);
$slot = vesk_keyslot($tag);
$replica = vesk_replica_of($master);
$c = vesk_cluster();
$c->set("{{$tag}}warm", 'x');

echo "-- manual failover\n";
$pids = vesk_cluster_load($dir, $tag, 8);
usleep(700000);
vesk_node($replica)->rawCommand('CLUSTER', 'FAILOVER');
for ($i = 0; $i < 100 && vesk_slot_owner($slot) !== $replica; $i++) usleep(50000);
echo "the replica serves the slot: ", vesk_slot_owner($slot) === $replica ? 'yes' : 'no', "\n";
vesk_cluster_wait_ok(10);
usleep(700000);
touch("$dir/healed");
usleep(700000);
$sum = vesk_cluster_load_end($dir, $pids);
echo "operations: ", $sum['ops'] > 1000 ? 'many' : $sum['ops'], "\n";
echo "wrong or stale answers: {$sum['wrong']}, failures without a message: {$sum['unclear']}, failed calls once settled: {$sum['late_errors']}, children crashed: {$sum['crashed']}\n";
echo vesk_cluster_samples($sum, true);

echo "-- the new master killed\n";
$pidfile = vesk_test_dir() . '/cluster-' . ($replica - $ports[0]) . '.pid';
$victim = (int)file_get_contents($pidfile);
$pids = vesk_cluster_load($dir, $tag, 8);
usleep(700000);
posix_kill($victim, SIGKILL);
/* The nodes go on saying ok until the node timeout has passed: wait for the promotion first. */
for ($i = 0; $i < 300 && vesk_slot_owner($slot) !== $master; $i++) usleep(50000);
$healthy = vesk_cluster_wait_ok(10, [$replica]);
echo "a replica took over: ", $healthy && vesk_slot_owner($slot) === $master ? 'yes' : 'no', "\n";
usleep(1000000);
touch("$dir/healed");
usleep(1000000);
$sum = vesk_cluster_load_end($dir, $pids);
echo "calls failed while no node served the slot: ", $sum['errors'] > 0 ? 'yes' : 'no', "\n";
echo "wrong or stale answers: {$sum['wrong']}, failures without a message: {$sum['unclear']}, failed calls once settled: {$sum['late_errors']}, children crashed: {$sum['crashed']}\n";
echo vesk_cluster_samples($sum, true);

/* Nothing stale after: every key read twice (the second from the cache) matches the server. */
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
-- manual failover
the replica serves the slot: yes
operations: many
wrong or stale answers: 0, failures without a message: 0, failed calls once settled: 0, children crashed: 0
-- the new master killed
a replica took over: yes
calls failed while no node served the slot: yes
wrong or stale answers: 0, failures without a message: 0, failed calls once settled: 0, children crashed: 0
keys differing from the server afterwards: 0
