--TEST--
Cluster: a redirection loop (a slot MIGRATING to a node that does not import it: ASK there, MOVED back) ends with a clear error, counted in stats(); the slot made stable again answers at once
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/cluster.inc'; vesk_require_cluster(); ?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
vesk_cluster_restore();
$ports = vesk_cluster_ports();
$nodes = vesk_cluster_nodes();
$tag = vesk_tag_on($ports[0]);
$slot = vesk_keyslot($tag);
$c = vesk_cluster();
echo "before: ", var_export($c->get("{{$tag}}absent"), true), "\n";
$before = Vesk\Cluster::stats()['cluster'][0]['redirections'];

vesk_node($ports[0])->rawCommand('CLUSTER', 'SETSLOT', $slot, 'MIGRATING', $nodes[$ports[1]]['id']);
$t = microtime(true);
[$ok, $r] = vesk_try($c, fn($c) => $c->get("{{$tag}}absent-too"));
$took = microtime(true) - $t;
echo "a call caught in the loop: ", $ok ? 'answered ' . var_export($r, true) : (stripos($r, 'redirection') !== false ? 'fails: redirections' : "fails: $r"), "\n";
echo "ends within a second: ", $took < 1.0 ? 'yes' : sprintf('no (%.1fs)', $took), "\n";
$after = Vesk\Cluster::stats()['cluster'][0]['redirections'];
echo "redirections counted: ", $after['ask'] > $before['ask'] && $after['moved'] > $before['moved'] ? 'ask and moved' : json_encode([$before, $after]), "\n";

vesk_node($ports[0])->rawCommand('CLUSTER', 'SETSLOT', $slot, 'STABLE');
echo "stable again: ", vesk_line([$c->set("{{$tag}}k", 'v'), $c->get("{{$tag}}k")]), "\n";
$c->del("{{$tag}}k");
function vesk_line($v) { return json_encode($v); }
?>
--EXPECT--
before: false
a call caught in the loop: fails: redirections
ends within a second: yes
redirections counted: ask and moved
stable again: [true,"v"]
