<?php
/* What loading vesk costs a CLI run that never uses it: `php -n -r 1` bare, with vesk (default
 * settings and vesk.enable_cli = 0), with phpredis (and the serializers Debian's build links) and
 * with APCu, and a run that does use vesk once. Cases rotate every round; medians of the
 * per-round medians, as ratios to the bare run.
 *
 *   php bench/cli_startup_bench.php [runs-per-round] [rounds] [--ini]     (VESK_EXTENSION: the module)
 *
 * --ini runs with the distribution's php.ini and conf.d (as phpenmod enables it) instead of -n.
 */
$runs = (int)($argv[1] ?? 40);
$rounds = (int)($argv[2] ?? 7);
$vesk = getenv('VESK_EXTENSION') ?: dirname(__DIR__) . '/modules/vesk.so';
$php = PHP_BINARY;
$withIni = in_array('--ini', $argv, true);
$cases = [
    'bare'                => [],
    'vesk'                => ['extension' => $vesk],
    'vesk, enable_cli=0'  => ['extension' => $vesk, 'vesk.enable_cli' => '0'],
    'phpredis'            => $withIni ? [] : ['extension' => ['igbinary', 'msgpack', 'redis']],
    'apcu'                => $withIni ? [] : ['extension' => 'apcu'],
];
$code = ['-r', '1'];
$used = ['-r', 'try { new Vesk\Vesk("127.0.0.1", 1); } catch (Vesk\Exception $e) {}'];

function argv_of(string $php, array $ini, array $code): array {
    global $withIni;
    $argv = $withIni ? [$php] : [$php, '-n'];
    foreach ($ini as $k => $v) foreach ((array)$v as $one) array_push($argv, '-d', "$k=$one");
    return array_merge($argv, $code);
}
function once(array $argv): float {
    $t = hrtime(true);
    $p = proc_open($argv, [0 => ['file', '/dev/null', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
    proc_close($p);
    return (hrtime(true) - $t) / 1e6;
}
function median(array $v): float { sort($v); $n = count($v); return $n % 2 ? $v[intdiv($n, 2)] : ($v[$n / 2 - 1] + $v[$n / 2]) / 2; }

$all = $cases + ['vesk, used once' => ['extension' => $vesk]];
$per = array_fill_keys(array_keys($all), []);
$names = array_keys($all);
for ($r = 0; $r < $rounds; $r++) {
    $order = array_merge(array_slice($names, $r % count($names)), array_slice($names, 0, $r % count($names)));
    foreach ($order as $name) {
        $argv = argv_of($php, $all[$name], $name === 'vesk, used once' ? $used : $code);
        once($argv); /* warm the page cache for this command line */
        $t = [];
        for ($i = 0; $i < $runs; $i++) $t[] = once($argv);
        $per[$name][] = median($t);
    }
}
$bare = median($per['bare']);
printf("%-20s %8s %8s\n", $withIni ? 'php -r 1' : 'php -n -r 1', 'ms', 'ratio');
foreach ($per as $name => $m) printf("%-20s %8.2f %8.3f\n", $name, median($m), median($m) / $bare);
