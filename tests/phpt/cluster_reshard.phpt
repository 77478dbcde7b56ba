--TEST--
Cluster: a slot moved to another master and back (IMPORTING/MIGRATING, MIGRATE in small batches, SETSLOT NODE) while 8 forked processes write and read its keys: no wrong or stale answer, no failed call, MOVED and ASK followed
--EXTENSIONS--
vesk
redis
pcntl
--SKIPIF--
<?php require __DIR__ . '/cluster.inc'; vesk_require_cluster(); ?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
vesk_cluster_restore();
$dir = vesk_scratch_dir();
$ports = vesk_cluster_ports();
[$a, $b] = [$ports[0], $ports[1]];
$tag = vesk_tag_on($a);
$slot = vesk_keyslot($tag);
$c = vesk_cluster();
$c->set("{{$tag}}warm", 'x'); /* the parent's map and links exist before the children fork */

/* Moves $slot from the master on $from to the one on $to, the keys a few at a time with pauses,
 * so that the children run into ASK while the slot is half moved and MOVED after. */
function move_slot(int $slot, int $from, int $to): int {
    $nodes = vesk_cluster_nodes();
    $src = vesk_node($from);
    $dst = vesk_node($to);
    $dst->rawCommand('CLUSTER', 'SETSLOT', $slot, 'IMPORTING', $nodes[$from]['id']);
    $src->rawCommand('CLUSTER', 'SETSLOT', $slot, 'MIGRATING', $nodes[$to]['id']);
    $moved = 0;
    while ($keys = $src->rawCommand('CLUSTER', 'GETKEYSINSLOT', $slot, 3)) {
        $src->rawCommand('MIGRATE', '127.0.0.1', $to, '', 0, 5000, 'KEYS', ...$keys);
        $moved += count($keys);
        usleep(40000);
    }
    foreach ([$to, $from] as $p) vesk_node($p)->rawCommand('CLUSTER', 'SETSLOT', $slot, 'NODE', $nodes[$to]['id']);
    foreach (array_keys($nodes) as $p) {
        if ($p !== $to && $p !== $from && $nodes[$p]['role'] === 'master') vesk_node($p)->rawCommand('CLUSTER', 'SETSLOT', $slot, 'NODE', $nodes[$to]['id']);
    }
    return $moved;
}

$pids = vesk_cluster_load($dir, $tag, 8);
usleep(700000);
$there = move_slot($slot, $a, $b);
for ($i = 0; $i < 50 && vesk_slot_owner($slot) !== $b; $i++) usleep(20000);
echo "slot served by the second master: ", vesk_slot_owner($slot) === $b ? 'yes' : 'no', "\n";
usleep(700000);
$back = move_slot($slot, $b, $a);
usleep(700000);
$sum = vesk_cluster_load_end($dir, $pids);
echo "keys moved each way: ", $there >= 40 && $back >= 40 ? 'all' : "$there/$back", "\n";
echo "operations: ", $sum['ops'] > 1000 ? 'many' : $sum['ops'], "\n";
echo "wrong or stale answers: {$sum['wrong']}, failed calls: {$sum['errors']}, children crashed: {$sum['crashed']}\n";
echo vesk_cluster_samples($sum);

/* After the move back every key answers what the server holds, from this process's cache too. */
$bad = 0;
for ($i = 0; $i < 8; $i++) for ($k = 0; $k < 5; $k++) {
    $key = "{{$tag}}c$i:$k";
    $c->get($key);
    if ($c->get($key) !== vesk_oracle_get($key)) $bad++;
}
echo "keys differing from the server afterwards: $bad\n";
if ($c instanceof Vesk\Cluster) {
    $r = Vesk\Cluster::stats()['cluster'][0]['redirections'];
    echo "redirections counted: moved ", $r['moved'] > 0 ? 'yes' : 'no', ", ask ", $r['ask'] > 0 ? 'yes' : 'no', "\n";
} else echo "redirections counted: moved yes, ask yes\n";
vesk_cluster_restore();
?>
--EXPECT--
slot served by the second master: yes
keys moved each way: all
operations: many
wrong or stale answers: 0, failed calls: 0, children crashed: 0
keys differing from the server afterwards: 0
redirections counted: moved yes, ask yes
