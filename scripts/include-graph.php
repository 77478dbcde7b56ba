<?php
/* Prints the include graph of src/: which folder includes which, or with --modules which module
 * (a .h and its .cc, by folder and base name) includes which, with the circles among modules.
 * The folder order is config.m4's vesk_layers, lowest first; --check prints only the faults and
 * exits 1 on any circle or any include from a folder to one above it.
 *
 *   php scripts/include-graph.php [--modules] [--check]
 */
$root = dirname(__DIR__);
$modules = in_array('--modules', $argv, true);
$check = in_array('--check', $argv, true);

$m4 = (string)@file_get_contents("$root/config.m4");
if (!preg_match('/^\s*vesk_layers="([^"]+)"/m', $m4, $m)) {
    fwrite(STDERR, "include-graph: no vesk_layers=\"...\" in config.m4\n");
    exit(2);
}
$layers = preg_split('/\s+/', trim($m[1]));
$rank = array_flip($layers);

/* Bare include names resolve to the one file of that name in any layer folder; anything else
 * (system, engine and library headers) is outside the graph. */
$files = [];
$where = [];
foreach ($layers as $dir) {
    foreach (glob("$root/$dir/*.{h,cc}", GLOB_BRACE) as $path) {
        $name = basename($path);
        if (isset($where[$name])) {
            fwrite(STDERR, "include-graph: $name is in both {$where[$name]} and $dir\n");
            exit(2);
        }
        $where[$name] = $dir;
        $files[] = [$dir, $name, $path];
    }
}
$moduleOf = fn(string $dir, string $name) => $dir . '/' . preg_replace('/\.(h|cc)$/', '', $name);

$folderEdges = [];
$moduleEdges = [];
$upward = [];
foreach ($files as [$dir, $name, $path]) {
    $from = $moduleOf($dir, $name);
    $moduleEdges[$from] ??= [];
    preg_match_all('/^\s*#\s*include\s+"([^"]+)"/m', (string)file_get_contents($path), $inc);
    foreach ($inc[1] as $target) {
        if (!isset($where[$target])) continue;
        $tdir = $where[$target];
        $to = $moduleOf($tdir, $target);
        if ($to !== $from) $moduleEdges[$from][$to] = true;
        if ($tdir !== $dir) $folderEdges[$dir][$tdir] = true;
        if ($rank[$tdir] > $rank[$dir]) $upward[] = "$dir/$name includes $tdir/$target";
    }
}

/* Strongly connected components (Tarjan); a component of more than one module is a circle. */
function circles(array $edges): array {
    $index = $low = $onStack = [];
    $stack = [];
    $next = 0;
    $out = [];
    $visit = function (string $v) use (&$visit, &$index, &$low, &$onStack, &$stack, &$next, &$out, $edges) {
        $index[$v] = $low[$v] = $next++;
        $stack[] = $v;
        $onStack[$v] = true;
        foreach (array_keys($edges[$v] ?? []) as $w) {
            if (!isset($index[$w])) {
                $visit($w);
                $low[$v] = min($low[$v], $low[$w]);
            } elseif (!empty($onStack[$w])) {
                $low[$v] = min($low[$v], $index[$w]);
            }
        }
        if ($low[$v] === $index[$v]) {
            $c = [];
            do {
                $w = array_pop($stack);
                $onStack[$w] = false;
                $c[] = $w;
            } while ($w !== $v);
            if (count($c) > 1) {
                sort($c);
                $out[] = $c;
            }
        }
    };
    foreach (array_keys($edges) as $v) if (!isset($index[$v])) $visit($v);
    return $out;
}
$moduleCircles = circles($moduleEdges);
$folderCircles = circles($folderEdges);

if (!$check) {
    $edges = $modules ? $moduleEdges : $folderEdges;
    $names = $modules ? array_keys($moduleEdges) : $layers;
    echo $modules ? "module includes (by layer, lowest first):\n" : "folder includes (lowest first):\n";
    foreach ($names as $n) {
        $to = array_keys($edges[$n] ?? []);
        sort($to);
        echo "  $n -> " . ($to ? implode(' ', $to) : '(nothing)') . "\n";
    }
}
foreach ($moduleCircles as $c) echo 'module circle of ' . count($c) . ': ' . implode(' ', $c) . "\n";
foreach ($folderCircles as $c) echo 'folder circle of ' . count($c) . ': ' . implode(' ', $c) . "\n";
foreach ($upward as $u) echo "upward: $u\n";
$faults = count($moduleCircles) + count($folderCircles) + count($upward);
echo $faults ? "$faults fault(s)\n" : "no circles, no upward includes\n";
exit($check && $faults ? 1 : 0);
