--TEST--
The CLI starts nothing until a script first uses vesk (no thread, no shared mapping); proc_open starts nothing, pcntl_fork and stats() start it; vesk.enable_cli = 0 refuses with a clear error
--EXTENSIONS--
vesk
pcntl
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
require __DIR__ . '/vesk.inc';

/* Each case runs in a PHP of its own and reports its threads and whether the shared heap (an
 * anonymous shared mapping of vesk.maxmemory) is mapped, before and after the step. */
$probe = '$state = function () { $heap = 0;
    foreach (file("/proc/self/maps") as $l) if (preg_match("/^(\\\\w+)-(\\\\w+) rw-s .*\\\\/dev\\\\/zero/", $l, $m) && hexdec($m[2]) - hexdec($m[1]) >= 16 << 20) $heap++;
    return (count(scandir("/proc/self/task")) - 2) . " thread(s), heap " . ($heap ? "mapped" : "none"); };';
$open = 'new Vesk\Vesk(' . var_export(vesk_host(), true) . ', ' . vesk_port() . ')';
$cases = [
    'nothing used'       => '',
    'a client'           => "\$r = $open; \$r->set('vesk:lazy', 'x'); echo \$r->get('vesk:lazy'), ', ';",
    'an unconnected one' => 'new Vesk\Vesk();',
    'stats()'            => 'echo count(Vesk\Vesk::stats()["usage"]) > 0 ? "stats, " : "no stats, ";',
    'proc_open'          => '$p = proc_open(["true"], [], $pipes); proc_close($p);',
    'pcntl_fork'         => '$pid = pcntl_fork(); if ($pid === 0) exit(0); pcntl_waitpid($pid, $s);',
];
foreach ($cases as $name => $step) {
    [$rc, $out] = vesk_php([], '-r ' . escapeshellarg("$probe echo \$state(), ' -> '; $step echo \$state();"));
    echo str_pad($name, 20), $out, $rc ? " (exit $rc)" : '', "\n";
}

/* A parent that used vesk before forking shares its cache with the child. */
$shared = "\$r = $open; \$r->set('vesk:lazy:fork', 'parent'); \$r->get('vesk:lazy:fork');
\$pid = pcntl_fork();
if (\$pid === 0) { \$c = $open; \$c->get('vesk:lazy:fork'); exit(0); }
pcntl_waitpid(\$pid, \$s);
echo Vesk\\Vesk::stats()['stats']['hits'] >= 1 ? 'the child read from the parent\\'s cache' : 'the child had a cache of its own';";
echo vesk_php([], '-r ' . escapeshellarg($shared))[1], "\n";

echo "vesk.enable_cli = 0:\n";
foreach (["$open;", "new Vesk\\Cluster(null, ['127.0.0.1:1']);", 'echo json_encode(Vesk\Vesk::stats()), " ";'] as $code) {
    [$rc, $out] = vesk_php(['vesk.enable_cli' => '0'], '-r ' . escapeshellarg("$probe try { $code } catch (Vesk\\Exception \$e) { echo \$e->getMessage(), ', '; } echo \$state();"));
    echo "  $out\n";
}
?>
--EXPECT--
nothing used        1 thread(s), heap none -> 1 thread(s), heap none
a client            1 thread(s), heap none -> x, 2 thread(s), heap mapped
an unconnected one  1 thread(s), heap none -> 1 thread(s), heap none
stats()             1 thread(s), heap none -> stats, 2 thread(s), heap mapped
proc_open           1 thread(s), heap none -> 1 thread(s), heap none
pcntl_fork          1 thread(s), heap none -> 2 thread(s), heap mapped
the child read from the parent's cache
vesk.enable_cli = 0:
  vesk is disabled in the CLI (vesk.enable_cli = 0), 1 thread(s), heap none
  vesk is disabled in the CLI (vesk.enable_cli = 0), 1 thread(s), heap none
  [] 1 thread(s), heap none
