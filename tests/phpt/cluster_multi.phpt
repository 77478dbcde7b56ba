--TEST--
Cluster: a transaction over several nodes runs MULTI ... EXEC on each node it touches and answers in the caller's order; discard() sends nothing; an error in one node's part makes exec() false while the other parts run; one-node transactions, keyless commands, watch() and pipelines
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
$prefix = 'tx' . getmypid() . ':';
$c->setOption(Vesk\Vesk::OPT_PREFIX, $prefix);
$ports = array_slice(vesk_cluster_ports(), 0, 3);
/* One tag per master, and a second tag on the first master (another slot, same node). */
[$t0, $t1, $t2] = array_map(fn($p) => vesk_tag_on($p), $ports);
$t0b = vesk_tag_on($ports[0], 1);

/* MULTI calls each master has served so far. */
function multis(): array {
    global $ports;
    return array_map(fn($p) => (int)preg_replace('/^calls=(\d+).*$/', '$1', vesk_node($p)->info('commandstats')['cmdstat_multi'] ?? 'calls=0'), $ports);
}
function delta(array $before): string {
    return implode(',', array_map(fn($a, $b) => $b - $a, $before, multis()));
}
$raw = fn(string $k) => vesk_node(vesk_slot_owner(vesk_keyslot($prefix . $k)))->get($prefix . $k);

echo "-- three nodes\n";
$c->set("{{$t1}}n", 10);
$before = multis();
$tx = $c->multi();
$tx->set("{{$t0}}a", 'x');
$tx->incrBy("{{$t1}}n", 5);
$tx->echo('hi');                    // keyless: the node of the first command
$tx->get("{{$t0}}a");
$tx->rPush("{{$t2}}l", 'p', 'q');
$tx->get("{{$t1}}n");
$tx->lRange("{{$t2}}l", 0, -1);
$tx->exists("{{$t0}}a", "{{$t0}}missing");
echo "exec: ", vesk_line($tx->exec()), "\n";
echo "MULTI per master: ", delta($before), "\n";
echo "on the nodes: ", vesk_line([$raw("{{$t0}}a"), $raw("{{$t1}}n"), vesk_node($ports[2])->lRange($prefix . "{{$t2}}l", 0, -1)]), "\n";
echo "cached after it: ", vesk_line([$c->get("{{$t0}}a"), $c->get("{{$t1}}n")]), "\n";

echo "-- one node\n";
$before = multis();
$tx = $c->multi();
$tx->set("{{$t1}}a", 'y');
$tx->echo('one');
$tx->get("{{$t1}}a");
echo "exec: ", vesk_line($tx->exec()), "\n";
echo "MULTI per master: ", delta($before), "\n";

echo "-- discard\n";
$before = multis();
$tx = $c->multi();
foreach ([$t0, $t1, $t2] as $t) $tx->set("{{$t}}d", 'never');
echo "discard: ", vesk_line($tx->discard()), "\n";
echo "MULTI per master: ", delta($before), "\n";
echo "written: ", vesk_line(array_map(fn($t) => $raw("{{$t}}d"), [$t0, $t1, $t2])), "\n";
echo "a call after it: ", vesk_line($c->set("{{$t2}}after", 'ok')), "\n";

echo "-- an error in one node's part\n";
/* At run time (incr of a string): that element is false, the rest stands. */
$tx = $c->multi();
$tx->set("{{$t0}}s", 'text');
$tx->incr("{{$t0}}s");
$tx->set("{{$t1}}s", 'ran');
$tx->incr("{{$t2}}i");
echo "run-time error: ", vesk_line($tx->exec()), "\n";
/* Refused at queueing (keys of two slots): that node's EXEC aborts, exec() is false, and the
 * other nodes' parts have run. */
$tx = $c->multi();
$tx->set("{{$t1}}q", 'ran');
$tx->set("{{$t0}}q", 'aborted');
$tx->sInter("{{$t0}}q", "{{$t0b}}q");
$tx->set("{{$t2}}q", 'ran');
[$ok, $r] = vesk_try($c, fn() => $tx->exec());
echo "refused command: ", $ok ? 'answered ' . vesk_line($r) : (preg_match('/EXECABORT|CROSSSLOT/', $r) ? 'false, the node\'s error' : "error: $r"), "\n";
echo "written: ", vesk_line([$raw("{{$t1}}q"), $raw("{{$t0}}q"), $raw("{{$t2}}q")]), "\n";
echo "a transaction after it: ", vesk_line($c->multi()->get("{{$t1}}q")->get("{{$t2}}q")->exec()), "\n";

echo "-- errors\n";
$cases = [
    'keyless first' => fn($c) => $c->multi()->echo('x')->set("{{$t0}}k", 1)->exec(),
    'pipeline over nodes' => fn($c) => $c->pipeline()->set("{{$t0}}k", 1)->set("{{$t1}}k", 1)->exec(),
    'watch over nodes' => fn($c) => $c->watch("{{$t0}}w", "{{$t1}}w"),
    'watch, array over nodes' => fn($c) => $c->watch(["{{$t2}}w", "{{$t0}}w"]),
    'watch, two slots' => fn($c) => $c->watch("{{$t0}}w", "{{$t0b}}w"),
];
foreach ($cases as $name => $fn) {
    [$ok, $r] = vesk_try($c, $fn);
    echo str_pad($name, 24), $ok ? 'answered ' . vesk_line($r) : 'error: ' . (str_starts_with($r, 'CROSSSLOT') ? 'CROSSSLOT' : $r), "\n";
}
try { $c->discard(); } catch (Throwable $e) {}
echo "written: ", vesk_line($raw("{{$t0}}k")), "\n";

echo "-- watch on one node\n";
$r = $c->watch("{{$t0}}w", "{{$t0}}w2");
echo "watch: ", is_object($r) ? get_class($r) : vesk_line($r), "\n";
echo "exec: ", vesk_line($c->multi()->set("{{$t0}}w", 1)->get("{{$t0}}w")->exec()), "\n";
$c->watch("{{$t1}}w");
vesk_node($ports[1])->set($prefix . "{{$t1}}w", 'changed');
echo "exec after a change: ", vesk_line($c->multi()->set("{{$t1}}w", 2)->exec()), "\n";
echo "kept: ", vesk_line($raw("{{$t1}}w")), "\n";
$c->watch("{{$t2}}w");
[$ok, $r] = vesk_try($c, fn($c) => $c->multi()->set("{{$t2}}w", 1)->set("{{$t0}}w", 1)->exec());
echo "watched, then another node: ", $ok ? 'answered ' . vesk_line($r) : 'fails with a message', "\n";
try { $c->discard(); } catch (Throwable $e) {}
$c->unwatch();
echo "a call after it: ", vesk_line($c->get("{{$t2}}after")), "\n";
foreach ($ports as $p) foreach (vesk_node($p)->keys($prefix . '*') as $k) vesk_node($p)->del($k);
?>
--EXPECT--
-- three nodes
exec: [true,15,"hi","x",2,"15",["p","q"],1]
MULTI per master: 1,1,1
on the nodes: ["x","15",["p","q"]]
cached after it: ["x","15"]
-- one node
exec: [true,"one","y"]
MULTI per master: 0,1,0
-- discard
discard: true
MULTI per master: 0,0,0
written: [false,false,false]
a call after it: true
-- an error in one node's part
run-time error: [true,false,true,1]
refused command: false, the node's error
written: ["ran",false,"ran"]
a transaction after it: ["ran","ran"]
-- errors
keyless first           error: A transaction of a cluster starts with a command that has a key: a keyless command runs on the node of the first one
pipeline over nodes     error: A pipeline, or a transaction after watch(), of a cluster runs on one node: its keys must hash to one slot (use a {hash tag})
watch over nodes        error: watch() in a cluster takes keys of one node (use a {hash tag})
watch, array over nodes error: watch() in a cluster takes keys of one node (use a {hash tag})
watch, two slots        error: CROSSSLOT
written: false
-- watch on one node
watch: true
exec: [true,"1"]
exec after a change: false
kept: "changed"
watched, then another node: fails with a message
a call after it: "ok"
