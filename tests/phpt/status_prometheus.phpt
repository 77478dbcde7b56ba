--TEST--
vesk.php?format=prometheus: well-formed text exposition (HELP and TYPE before each family, one value per series, escaped labels) carrying stats()'s figures
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/status.inc';
vesk_require_redis();
?>
--FILE--
<?php
require __DIR__ . '/status.inc';
$dir = status_dir(['seed.php' => status_seed_script()]);
[$srv, $base] = status_serve($dir, ['VESK_STATUS_PASSWORD_HASH' => password_hash('pw', PASSWORD_DEFAULT)]);
status_fetch("$base/seed.php");
usleep(500000); /* the worker's collection of retired entries done, so the cache's bytes hold still */
$auth = status_auth('vesk', 'pw');
echo "without a password: ", status_fetch("$base/vesk.php?format=prometheus")[0], "\n";
[$code, $text, $headers] = status_fetch("$base/vesk.php?format=prometheus", $auth);
$stats = json_decode(status_fetch("$base/vesk.php?json=1", $auth)[1], true);
echo "$code ", implode(' ', preg_grep('/^Content-Type:/i', $headers)), "\n";

/* A parser of the text format, strict about what Prometheus rejects. */
$families = $series = $errors = [];
$name = '[a-zA-Z_:][a-zA-Z0-9_:]*';
foreach (explode("\n", rtrim($text, "\n")) as $n => $line) {
    if (preg_match("/^# (HELP|TYPE) ($name) (.*)$/", $line, $m)) {
        if ($m[1] === 'TYPE') {
            if (!in_array($m[3], ['counter', 'gauge', 'untyped', 'histogram', 'summary'], true)) $errors[] = "bad type: $line";
            if (isset($families[$m[2]]['type'])) $errors[] = "second TYPE: $line";
            if (isset($families[$m[2]]['samples'])) $errors[] = "TYPE after samples: $line";
            $families[$m[2]]['type'] = $m[3];
        } else {
            $families[$m[2]]['help'] = $m[3];
        }
        continue;
    }
    if (!preg_match("/^($name)(?:\\{((?:[a-zA-Z_][a-zA-Z0-9_]*=\"(?:[^\"\\\\\\n]|\\\\[\\\\\"n])*\",?)*)\\})? (-?[0-9.e+]+|NaN|[+-]Inf)$/", $line, $m)) {
        $errors[] = "line " . ($n + 1) . ": $line";
        continue;
    }
    $family = preg_replace('/_(total|bucket|sum|count)$/', '', $m[1]);
    $family = isset($families[$m[1]]) ? $m[1] : $family;
    if (!isset($families[$family]['type'])) $errors[] = "sample before its TYPE: $line";
    if ($families[$family]['type'] === 'counter' && !str_ends_with($m[1], '_total')) $errors[] = "counter without _total: $line";
    $families[$family]['samples'] = true;
    preg_match_all('/([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\\]|\\\\.)*)"/', $m[2] ?? '', $lm, PREG_SET_ORDER);
    $labels = [];
    foreach ($lm as $l) $labels[$l[1]] = stripcslashes($l[2]);
    ksort($labels);
    $key = $m[1] . json_encode($labels);
    if (isset($series[$key])) $errors[] = "duplicate series: $line";
    $series[$key] = (float)$m[3];
}
echo "parse errors: ", vesk_line($errors), "\n";
echo "families: ", count($families) > 30 ? 'many' : count($families), ", every one with HELP: ",
     vesk_line(!array_filter($families, fn($f) => !isset($f['help']))), "\n";

/* The figures are stats()'s. */
$want = [
    'vesk_hits_total{}' => $stats['stats']['hits'],
    'vesk_misses_total{}' => $stats['stats']['misses'],
    'vesk_cache_full_total{}' => $stats['stats']['cache_full'],
    'vesk_evicted_total{}' => $stats['stats']['evicted'],
    'vesk_cache_bytes{}' => $stats['memory']['cache'],
    'vesk_cache_limit_bytes{}' => $stats['memory']['cache_limit'],
    'vesk_heap_limit_bytes{}' => $stats['memory']['limit'],
    'vesk_master_pid{}' => $stats['hashes']['master_pid'],
    'vesk_start_time_seconds{}' => $stats['hashes']['started'],
    'vesk_usage_reclaimed_requests_total{}' => $stats['usage']['reclaimed_requests'],
];
$bad = [];
foreach ($want as $k => $v) {
    $k = str_replace('{}', '[]', $k);
    if (($series[$k] ?? null) !== (float)$v) $bad[] = "$k: " . ($series[$k] ?? 'absent') . " vs $v";
}
echo "figures: ", $bad ? implode('; ', $bad) : 'as stats()', "\n";
$up = [];
foreach ($stats['instances'] as $i => $l) {
    $labels = ['database' => (string)$l['database'], 'link' => (string)$i, 'server' => $l['host'] . ':' . $l['port']];
    ksort($labels);
    $up[] = [$series['vesk_link_up' . json_encode($labels)] ?? 'absent', $series['vesk_link_cached_keys' . json_encode($labels)] === (float)$l['keys']];
}
echo "links: ", vesk_line($up), "\n";
echo "info: ", vesk_line(array_values(preg_grep('/^vesk_info\{"runid":"' . $stats['hashes']['runid'] . '","version":"[^"]+"\}$/', array_keys($series)))) !== '[]' ? 'runid and version' : 'missing', "\n";
status_stop($srv);
status_cleanup($dir);
?>
--EXPECT--
without a password: 401
200 Content-Type: text/plain; version=0.0.4; charset=utf-8
parse errors: []
families: many, every one with HELP: true
figures: as stats()
links: [[1.0,true],[1.0,true],[0.0,true]]
info: runid and version
