--TEST--
Cluster: a key cached as missing reads the value an outside client created on the slot's new owner within 100 ms of the move (redis-cli reshard, SETSLOT by hand, and a key created through ASK while the slot is migrating)
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/cluster.inc'; vesk_require_cluster(); if (!shell_exec('command -v redis-cli')) die('skip redis-cli not found'); ?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
vesk_cluster_restore();
$ports = vesk_cluster_ports();
[$a, $b] = [$ports[0], $ports[1]];
$nodes = vesk_cluster_nodes();
[$ida, $idb] = [$nodes[$a]['id'], $nodes[$b]['id']];

function crc16(string $s): int {
    $crc = 0;
    for ($i = 0, $n = strlen($s); $i < $n; $i++) {
        $crc ^= ord($s[$i]) << 8;
        for ($j = 0; $j < 8; $j++) $crc = ($crc & 0x8000) ? (($crc << 1) ^ 0x1021) & 0xFFFF : ($crc << 1) & 0xFFFF;
    }
    return $crc;
}
/* A key of slot $slot that does not exist. */
function key_in(int $slot, string $case): string {
    for ($i = 0;; $i++) if ((crc16("$case$i") & 16383) === $slot) return "$case$i";
}
function by_hand(int $slot, int $from, int $to, bool $finish = true): void {
    global $nodes;
    vesk_node($to)->rawCommand('CLUSTER', 'SETSLOT', $slot, 'IMPORTING', $nodes[$from]['id']);
    vesk_node($from)->rawCommand('CLUSTER', 'SETSLOT', $slot, 'MIGRATING', $nodes[$to]['id']);
    if ($finish) finish($slot, $to);
}
function finish(int $slot, int $to): void {
    global $nodes;
    foreach ($nodes as $p => $n) if ($n['role'] === 'master') vesk_node($p)->rawCommand('CLUSTER', 'SETSLOT', $slot, 'NODE', $nodes[$to]['id']);
}

$c = vesk_cluster();
/* Reads a key twice (the second a cache hit on "missing"), runs $move, has a plain client create
 * the key on $b (through ASKING while the slot is still migrating), and reads it once 100 ms later. */
function check(string $name, string $key, callable $move, bool $asking = false): void {
    global $c, $a, $b;
    vesk_node($a)->del($key);
    $hits = Vesk\Cluster::stats()['stats']['hits'];
    $first = [$c->get($key), $c->get($key)];
    $cached = Vesk\Cluster::stats()['stats']['hits'] > $hits;
    $move();
    $n = vesk_node($b);
    if ($asking) $n->rawCommand('ASKING');
    $n->rawCommand('SET', $key, "v:$name");
    usleep(100000);
    $after = $c->get($key);
    printf("%-28s before: %s, cached: %s, 100 ms after the write: %s\n", $name, json_encode($first),
           $cached ? 'yes' : 'no', json_encode($after));
}

/* redis-cli moves the source's first slot. */
$first = $nodes[$a]['slots'][0][0];
check('redis-cli reshard', key_in($first, 'rs'), function () use ($a, $ida, $idb) {
    exec("redis-cli --cluster reshard 127.0.0.1:$a --cluster-from $ida --cluster-to $idb --cluster-slots 1 --cluster-yes 2>&1", $out, $rc);
    if ($rc !== 0) echo implode("\n", $out), "\n";
});
check('SETSLOT by hand', key_in($first + 100, 'bh'), fn() => by_hand($first + 100, $a, $b));
$mid = $first + 200;
check('created while MIGRATING', key_in($mid, 'mg'), fn() => by_hand($mid, $a, $b, false), true);
$key = key_in($mid, 'mg');
finish($mid, $b);
usleep(100000);
echo "after the move completes: ", json_encode($c->get($key)), "\n";
vesk_cluster_restore(true);
?>
--EXPECT--
redis-cli reshard            before: [false,false], cached: yes, 100 ms after the write: "v:redis-cli reshard"
SETSLOT by hand              before: [false,false], cached: yes, 100 ms after the write: "v:SETSLOT by hand"
created while MIGRATING      before: [false,false], cached: yes, 100 ms after the write: "v:created while MIGRATING"
after the move completes: "v:created while MIGRATING"
