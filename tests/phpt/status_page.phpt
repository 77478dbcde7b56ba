--TEST--
vesk.php in headless Chromium: every figure is the server's stats(), charts with axes, links with user and since-when, top keys, settings, key search, the flush button refused without its token and served with it, dead links listed apart
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/status.inc';
vesk_require_redis();
vesk_skip_unless_tools('chromium');
?>
--FILE--
<?php
require __DIR__ . '/status.inc';
$root = dirname(__DIR__, 2);
$dir = status_dir([
    'seed.php' => status_seed_script(),
    'ini.php' => '<?php echo json_encode(ini_get_all("vesk", false));',
    /* The page's own configuration: the age after which a down link is listed apart. */
    'vesk.conf.php' => '<?php if (getenv("DEAD_AGE") !== false) $VESK_STATUS_DEAD_LINK_AGE = (int)getenv("DEAD_AGE");',
]);
$auth = status_auth('vesk', 's3cret');
$env = ['VESK_STATUS_PASSWORD_HASH' => password_hash('s3cret', PASSWORD_DEFAULT)];
[$srv, $base] = status_serve($dir, $env);
echo status_fetch("$base/seed.php")[1], "\n";

/* The page after a few refreshes (virtual time runs its timers without waiting). */
$page = "http://vesk:s3cret@" . substr($base, 7) . "/vesk.php";
$html = status_chromium($dir, '--virtual-time-budget=9000', '--dump-dom', "$page?refresh=500");
$stats = json_decode(status_fetch("$base/vesk.php?json=1", $auth)[1], true);
$doc = new DOMDocument();
@$doc->loadHTML($html);
$xp = new DOMXPath($doc);
$q = fn(string $path) => $xp->query($path);
$cell = fn(string $path) => trim((string)$q($path)->item(0)?->textContent);

$wrong = [];
$paths = [];
foreach ($q('//*[@data-figure]') as $el) {
    $path = $el->getAttribute('data-figure');
    /* The worker's tallies move on their own (it wakes every tick): shown, not compared. */
    if (str_starts_with($path, 'usage.worker_')) continue;
    $v = status_at($stats, $path);
    $want = $v === null ? '—' : (is_bool($v) ? ($v ? 'yes' : 'no') : (string)$v);
    if (trim($el->textContent) !== $want) $wrong[] = "$path: page " . trim($el->textContent) . ", stats() $want";
    $paths[$path] = true;
}
/* Byte counts in words follow the refresh too. */
$words = function ($n) { $u = 0; while ($n >= 1024 && $u < 3) { $n /= 1024; $u++; } return ($u ? sprintf('%.1f', $n) : (string)$n) . ' ' . ['B', 'KiB', 'MiB', 'GiB'][$u]; };
foreach ($q('//*[@data-bytes-of]') as $el) {
    $want = $words(status_at($stats, $el->getAttribute('data-bytes-of')));
    if (trim($el->textContent) !== $want) $wrong[] = $el->getAttribute('data-bytes-of') . ": page " . trim($el->textContent) . ", stats() $want";
}
echo $wrong ? implode("\n", $wrong) . "\n" : "every figure agrees with stats()\n";
$must = ['memory.cache', 'memory.cache_limit', 'stats.cache_full', 'stats.evicted', 'stats.hits', 'hashes.master_pid',
         'usage.reclaimed_requests', 'usage.reader_slots_reclaimed', 'memory.limit'];
echo "figures shown: ", vesk_line(array_values(array_diff($must, array_keys($paths)))), "\n";
$rate = 100 * $stats['stats']['hits'] / ($stats['stats']['hits'] + $stats['stats']['misses']);
echo "hit rate shown: ", $cell('//*[@id="hit-rate"]') === sprintf('%.1f', $rate) ? 'right' : 'wrong', "\n";
echo "master pid in the header: ", $cell('//header//*[@data-figure="hashes.master_pid"]') === (string)$stats['hashes']['master_pid'] ? 'right' : 'wrong', "\n";
echo "uptime shown: ", preg_match('/^\d+[smhd]/', $cell('//*[@id="uptime"]')) ? 'yes' : $cell('//*[@id="uptime"]'), "\n";

/* Charts: a y axis with values, an x axis in seconds back, the series, the latest value. */
foreach (['chart-rate', 'chart-lookups', 'chart-memory', 'chart-evict'] as $id) {
    $labels = array_map(fn($n) => $n->textContent, iterator_to_array($q("//*[@id='$id']/*[local-name()='text']")));
    $points = $q("//*[@id='$id']/*[local-name()='polyline']")->item(0)?->getAttribute('points') ?? '';
    echo "$id: ", count(array_filter(explode(' ', $points))) >= 3 ? 'several samples' : "'$points'",
         ', axis ', vesk_line(in_array('now', $labels, true) && count(preg_grep('/^-\d+s$/', $labels)) >= 1
                              && count(preg_grep('/^[\d.]+[kMG]?(%|\/s)?$/', $labels)) >= 4), "\n";
}
echo "hit-rate axis top: ", vesk_line(in_array('100%', array_map(fn($n) => $n->textContent, iterator_to_array($q("//*[@id='chart-rate']/*[local-name()='text']"))), true)), "\n";

/* Links: user names, not digests; since-when; a link that never connected has no version. */
echo "links: ", $cell('//section[h2[starts-with(., "Links")]]/h2/small'), "\n";
foreach ($stats['instances'] as $i => $l) {
    $tds = $q("//table[@id='links']//tr[@data-link='$i']/td");
    if (!$tds->length) { echo "link $i: missing\n"; continue; }
    echo "link $i: ", vesk_line([trim($tds->item(2)->textContent), $tds->item(3)->getAttribute('class'),
                                 (bool)preg_match('/^\d+s$/', trim($tds->item(4)->textContent)), trim($tds->item(7)->textContent) === ($l['version'] ?? '—')]), "\n";
}
echo "digest on the page: ", preg_match('/[0-9a-f]{64}/', $cell('//table[@id="links"]')) ? 'yes' : 'no', "\n";
echo "external assets: ", preg_match('#<(script|link|img)[^>]+(src|href)=#i', $html) ? 'yes' : 'none', "\n";

/* Top keys: the tables are cacheKeys()'s, the largest first; hits sampled over the refreshes. */
$size = array_map(fn($n) => trim($n->textContent), iterator_to_array($q('//table[@id="top-size"]//tr/td[1]')));
$bytes = array_map(fn($n) => (int)$n->getAttribute('data-bytes'), iterator_to_array($q('//table[@id="top-size"]//td[@data-bytes]')));
$sorted = $bytes;
rsort($sorted);
echo "top by size: first ", $size[0] ?? 'none', ", ", count($bytes), " rows, largest first: ", vesk_line($bytes === $sorted), "\n";
$hits = array_map(fn($n) => trim($n->textContent), iterator_to_array($q('//table[@id="top-hits"]//tr/td[1]')));
$hitIn = array_map(fn($n) => trim($n->textContent), iterator_to_array($q('//table[@id="top-hits"]//*[@class="hit-in"]')));
$want = array_column($stats['top']['hits'], 'key');
echo "top by hits: ", count($hits), ' rows, ', array_diff($hits, $want) ? 'others' : 'keys the cache holds', ', sampled ',
     vesk_line(count(preg_grep('/^\d+ of ([3-9]|\d\d+)$/', $hitIn)) === count($hits)), "\n";

/* Settings in force: every vesk setting as ini_get() gives it in the serving process. */
$ini = json_decode(status_fetch("$base/ini.php")[1], true);
$shown = [];
foreach ($q('//table[@id="settings"]//tr') as $tr) $shown[trim($tr->childNodes->item(0)->textContent)] = trim($tr->childNodes->item(1)->textContent);
$diff = [];
foreach ($ini as $k => $v) if (($shown[$k] ?? null) !== ($v === '' || $v === false ? '—' : (string)$v) && !($v === '' && ($shown[$k] ?? null) === '')) $diff[] = $k;
echo "settings: ", count($shown) === count($ini) && !$diff ? 'all, as ini_get() says' : vesk_line([$diff, count($shown), count($ini)]), "\n";

/* Key search: names only; a value when asked for, never a session's. */
[, $body] = status_fetch("$base/vesk.php?search=" . urlencode('status:1*'), $auth);
@$doc->loadHTML($body);
$xp = new DOMXPath($doc);
$names = array_map(fn($n) => trim($n->textContent), iterator_to_array($xp->query('//table[@id="search-results"]//tr/td[1]')));
sort($names);
echo "search status:1*: ", implode(' ', $names), ', values ', str_contains($body, 'xxxxxxxxxx') ? 'shown' : 'not shown', "\n";
[, $body] = status_fetch("$base/vesk.php?" . http_build_query(['search' => 'status:1', 'value' => 'status:1', 'vlink' => 0]), $auth);
echo "value on request: ", str_contains($body, str_repeat('x', 200)) ? 'shown' : 'missing', "\n";
[, $body] = status_fetch("$base/vesk.php?" . http_build_query(['search' => 'VESK*', 'value' => 'VESK_SESSION:abc', 'vlink' => 0]), $auth);
echo "session value: ", str_contains($body, 'the session secret') ? 'shown' : 'refused', "\n";

/* Flush: a POST with the page's password and the form's token; anything less changes nothing. */
$form = [];
@$doc->loadHTML($html);
$xp = new DOMXPath($doc);
foreach ($xp->query('//table[@id="links"]//form//input') as $in) $form[$in->getAttribute('name')] ??= $in->getAttribute('value');
$keys = fn() => json_decode(status_fetch("$base/vesk.php?json=1", $auth)[1], true)['instances'][0]['keys'];
$before = $keys();
foreach ([
    'no token' => [$auth, ['link' => 0]],
    'a wrong token' => [$auth, ['link' => 0, 'token' => str_repeat('0', 64)]],
    'the token, no password' => [[], $form],
    'the token, wrong password' => [status_auth('vesk', 'nope'), $form],
] as $what => [$h, $post]) {
    echo "flush with $what: ", status_fetch("$base/vesk.php?action=flush", $h, $post)[0], ", keys ", $keys() === $before ? 'kept' : 'gone', "\n";
}
echo "flush by GET: ", status_fetch("$base/vesk.php?action=flush&" . http_build_query($form), $auth)[0], "\n";
[$code, , $hdr] = status_fetch("$base/vesk.php?action=flush", $auth, $form);
$after = json_decode(status_fetch("$base/vesk.php?json=1", $auth)[1], true);
echo "flush with the token: $code ", preg_grep('/^Location: \?flushed=0$/i', $hdr) ? 'back to the page' : vesk_line($hdr),
     ", keys $before -> ", $after['instances'][0]['keys'], ", flushes ", $after['stats']['flushes'] - $stats['stats']['flushes'], "\n";

/* The screenshot: a test artefact. */
$art = getenv('VESK_ARTEFACT_DIR') ?: "$root/test-artefacts";
@mkdir($art, 0777, true);
@unlink("$art/vesk-status.png");
status_fetch("$base/seed.php");
status_chromium($dir, '--window-size=1400,2000', '--virtual-time-budget=5000', "--screenshot=$art/vesk-status.png", "$page?refresh=500");
$png = @file_get_contents("$art/vesk-status.png");
echo "screenshot: ", $png !== false && str_starts_with($png, "\x89PNG") && strlen($png) > 20000 ? 'kept' : 'missing', "\n";
status_stop($srv);

/* A link down for longer than the page's age leaves the count and is listed apart. */
[$srv, $base] = status_serve($dir, $env + ['DEAD_AGE' => '0']);
status_fetch("$base/seed.php");
usleep(1100000);
[, $body] = status_fetch("$base/vesk.php", $auth);
@$doc->loadHTML($body);
$xp = new DOMXPath($doc);
echo "with a dead link: ", trim($xp->query('//section[h2[starts-with(., "Links")]]/h2/small')->item(0)->textContent), "; apart: ",
     $xp->query('//details[@id="dead-links"]//tr[@data-link]')->length, ", ", trim($xp->query('//details[@id="dead-links"]/summary')->item(0)?->textContent ?? 'none'), "\n";
status_stop($srv);
status_cleanup($dir);
?>
--EXPECT--
seeded
every figure agrees with stats()
figures shown: []
hit rate shown: right
master pid in the header: right
uptime shown: yes
chart-rate: several samples, axis true
chart-lookups: several samples, axis true
chart-memory: several samples, axis true
chart-evict: several samples, axis true
hit-rate axis top: true
links: 2 of 3 connected
link 0: ["vesk password","state-connected",true,true]
link 1: ["default","state-connected",true,true]
link 2: ["default","state-reconnecting",true,true]
digest on the page: no
external assets: none
top by size: first status:11, 10 rows, largest first: true
top by hits: 10 rows, keys the cache holds, sampled true
settings: all, as ini_get() says
search status:1*: status:1 status:10 status:11, values not shown
value on request: shown
session value: refused
flush with no token: 403, keys kept
flush with a wrong token: 403, keys kept
flush with the token, no password: 401, keys kept
flush with the token, wrong password: 401, keys kept
flush by GET: 405
flush with the token: 303 back to the page, keys 14 -> 0, flushes 1
screenshot: kept
with a dead link: 2 of 2 connected, 1 down for over 0 min listed apart; apart: 1, 1 link down for over 0 min
