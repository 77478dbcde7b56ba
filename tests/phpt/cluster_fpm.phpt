--TEST--
Cluster: a php-fpm pool of 4 shares one slot map and cached keys of all three masters; after the first request no read reaches any node, and a write made on a node directly is seen by every child
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php
require __DIR__ . '/cluster.inc';
vesk_require_cluster();
vesk_skip_unless_tools('cgi-fcgi');
if (vesk_find('php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION) === null && vesk_find('php-fpm') === null && !getenv('CI')) die('skip needs php-fpm');
?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
vesk_cluster_restore();
require __DIR__ . '/cache.inc';
$masters = array_slice(vesk_cluster_ports(), 0, 3);
/* One key on each master, a string and a hash. */
$keys = [];
foreach ($masters as $p) $keys[$p] = '{' . vesk_tag_on($p) . '}fpm' . getmypid() . ':';
foreach ($keys as $p => $k) {
    vesk_node($p)->set("{$k}s", "v$p");
    vesk_node($p)->hMSet("{$k}h", ['a' => $p, 'b' => 'x']);
}
$fpm = vesk_fpm_start([], 4);

$code = '<?php
$c = new Vesk\Cluster(null, ' . var_export(vesk_cluster_seeds(), true) . ', 2.0, 2.0);
usleep(20000); /* keeps the children busy, so concurrent requests spread over all of them */
$v = [];
foreach (' . var_export(array_values($keys), true) . ' as $k) { $v[] = $c->get("{$k}s"); $v[] = $c->hGetAll("{$k}h"); }
$s = Vesk\Cluster::stats();
echo json_encode(["pid" => getmypid(), "v" => $v, "hits" => $s["stats"]["hits"], "maps" => count($s["cluster"]),
                  "nodes" => count($s["cluster"][0]["nodes"] ?? [])]);
';
function round_of(array $fpm, string $code, int $n): array {
    $out = [];
    foreach (vesk_fpm_requests($fpm, $code, $n) as $body) $out[] = json_decode((string)$body, true);
    return $out;
}
function reads(array $masters): int {
    $n = 0;
    foreach ($masters as $p) {
        foreach (vesk_node($p)->info('commandstats') as $cmd => $line) {
            if (in_array($cmd, ['cmdstat_get', 'cmdstat_hgetall'], true) && preg_match('/calls=(\d+)/', $line, $m)) $n += (int)$m[1];
        }
    }
    return $n;
}

$first = round_of($fpm, $code, 1)[0];
echo "first request: ", vesk_line($first['v']) === vesk_line(array_merge(...array_map(fn($p) => ["v$p", ['a' => "$p", 'b' => 'x']], $masters))) ? 'right values' : vesk_line($first), "\n";
foreach ($masters as $p) vesk_node($p)->rawCommand('CONFIG', 'RESETSTAT');
$res = round_of($fpm, $code, 16);
$pids = array_unique(array_column($res, 'pid'));
$values = array_unique(array_map(fn($x) => vesk_line($x['v'] ?? null), $res));
echo "16 requests on ", count($pids) > 1 ? 'several' : 'one', " children, ", count($values) === 1 && $values[0] === vesk_line($first['v']) ? 'the same values' : vesk_line($values), "\n";
echo "reads that reached a node: ", reads($masters), "\n";
echo "slot maps in the pool: ", vesk_line(array_unique(array_column($res, 'maps'))), ", nodes: ", vesk_line(array_unique(array_column($res, 'nodes'))), "\n";

$p = $masters[1];
vesk_node($p)->set("{$keys[$p]}s", 'changed');
vesk_node($p)->hSet("{$keys[$p]}h", 'a', 'changed');
usleep(50000);
$res = round_of($fpm, $code, 16);
$seen = array_unique(array_map(fn($x) => vesk_line([$x['v'][2] ?? null, $x['v'][3] ?? null]), $res));
echo "after the direct write: ", implode(' ', $seen), "\n";
$others = array_unique(array_map(fn($x) => vesk_line([$x['v'][0] ?? null, $x['v'][4] ?? null]), $res));
echo "the other masters' keys unchanged: ", $others === [vesk_line(["v{$masters[0]}", "v{$masters[2]}"])] ? 'yes' : implode(' ', $others), "\n";

$log = vesk_fpm_stop($fpm);
echo preg_match('/fatal|segfault|SIGSEGV|exited on signal/i', $log) ? "pool log shows trouble:\n$log" : "pool stopped cleanly", "\n";
foreach ($keys as $p => $k) vesk_node($p)->del("{$k}s", "{$k}h");
?>
--EXPECT--
first request: right values
16 requests on several children, the same values
reads that reached a node: 0
slot maps in the pool: [1], nodes: [6]
after the direct write: ["changed",{"a":"changed","b":"x"}]
the other masters' keys unchanged: yes
pool stopped cleanly
