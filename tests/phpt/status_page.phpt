--TEST--
vesk.php in headless Chromium: the rendered figures are the server's stats(), the charts refresh, and access needs a password beyond loopback
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/redis.inc';
require __DIR__ . '/vesk.inc';
vesk_require_redis();
vesk_skip_unless_tools('chromium');
?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
require __DIR__ . '/vesk.inc';
$root = dirname(__DIR__, 2);
$dir = sys_get_temp_dir() . '/vesk-status-' . getmypid();
@mkdir($dir);
copy("$root/vesk.php", "$dir/vesk.php");
/* Traffic for the page to show: hits and misses on a working link, and a link that is down. */
file_put_contents("$dir/seed.php", '<?php
$r = new Vesk\Vesk(' . var_export(vesk_host(), true) . ', ' . vesk_port() . ');
for ($i = 0; $i < 5; $i++) { $r->set("status:$i", str_repeat("x", 100)); $r->get("status:$i"); $r->get("status:$i"); }
$r->get("status:missing");
try { (new Vesk\Vesk())->connect("127.0.0.1", 1, 0.2); } catch (Vesk\Exception $e) {}
echo "seeded";
');

function free_port(): int {
    $s = stream_socket_server('tcp://127.0.0.1:0');
    $port = (int)substr(strrchr(stream_socket_get_name($s, false), ':'), 1);
    fclose($s);
    return $port;
}
/* php -S with this module; its master owns the cache the page reports. */
function serve(string $dir, array $env = []): array {
    $port = free_port();
    $cmd = [PHP_BINARY, '-S', "127.0.0.1:$port", '-t', $dir];
    foreach (vesk_module_ini() as $k => $v) array_push($cmd, '-d', "$k=$v");
    $p = proc_open($cmd, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$dir/server.log", 'a'], 2 => ['file', "$dir/server.log", 'a']],
                   $pipes, null, $env + getenv());
    for ($i = 0; $i < 100 && !@fsockopen('127.0.0.1', $port); $i++) usleep(20000);
    return [$p, "http://127.0.0.1:$port"];
}
function fetch(string $url, array $headers = []): array {
    $ctx = stream_context_create(['http' => ['ignore_errors' => true, 'header' => $headers, 'timeout' => 10]]);
    $body = @file_get_contents($url, false, $ctx);
    preg_match('#HTTP/\S+ (\d+)#', $http_response_header[0] ?? '', $m);
    return [(int)($m[1] ?? 0), (string)$body];
}
function chromium(string ...$args): void {
    $bin = vesk_find('chromium') ?? 'chromium';
    /* The browser gets none of the sanitizer runtime the suite may preload for PHP. */
    $cmd = 'env -u LD_PRELOAD -u ASAN_OPTIONS -u UBSAN_OPTIONS ' . escapeshellarg($bin) . ' --headless=new --no-sandbox --disable-gpu --disable-dev-shm-usage --hide-scrollbars'
        . ' --user-data-dir=' . escapeshellarg($GLOBALS['dir'] . '/profile');
    foreach ($args as $a) $cmd .= ' ' . escapeshellarg($a);
    exec($cmd . ' 2>/dev/null', $out, $rc);
    $GLOBALS['chromium_out'] = implode("\n", $out);
    if ($rc !== 0) echo "chromium exited $rc\n";
}

[$srv, $base] = serve($dir);
echo fetch("$base/seed.php")[1], "\n";

/* The page after a few refreshes (virtual time runs the page's timers without waiting). */
chromium('--virtual-time-budget=9000', '--dump-dom', "$base/vesk.php?refresh=500");
$html = $chromium_out;
[, $json] = fetch("$base/vesk.php?json=1");
$stats = json_decode($json, true);
$doc = new DOMDocument();
@$doc->loadHTML($html);
$xp = new DOMXPath($doc);
$checked = 0;
$wrong = [];
foreach ($xp->query('//*[@data-figure]') as $el) {
    $path = $el->getAttribute('data-figure');
    $v = $stats;
    foreach (explode('.', $path) as $p) $v = is_array($v) && array_key_exists($p, $v) ? $v[$p] : null;
    $want = $v === null ? 'n/a' : (string)$v;
    if (trim($el->textContent) !== $want) $wrong[] = "$path: page " . trim($el->textContent) . ", stats() $want";
    $checked++;
}
echo $wrong ? implode("\n", $wrong) . "\n" : "every figure agrees with stats()\n";
echo "figures checked: ", $checked >= 40 ? 'all' : $checked, "\n";
$rate = 100 * $stats['stats']['hits'] / ($stats['stats']['hits'] + $stats['stats']['misses']);
echo "hit rate shown: ", $xp->query('//*[@id="hit-rate"]')->item(0)?->textContent === sprintf('%.1f', $rate) ? 'right' : 'wrong', "\n";
foreach ($stats['instances'] as $i => $l) {
    $cell = $xp->query("//tr[@data-link='$i']/td[3]")->item(0);
    echo "link $i row: ", $cell ? $cell->getAttribute('class') : 'missing', "\n";
}
$points = $xp->query('//*[@id="chart-rate"]/*[local-name()="polyline"]')->item(0)?->getAttribute('points') ?? '';
echo "hit-rate chart samples: ", count(array_filter(explode(' ', $points))) >= 3 ? 'several' : "'$points'", "\n";
echo "external assets: ", preg_match('#<(script|link|img)[^>]+(src|href)=#i', $html) ? 'yes' : 'none', "\n";

/* The screenshot: a test artefact. */
$art = getenv('VESK_ARTEFACT_DIR') ?: "$root/test-artefacts";
@mkdir($art, 0777, true);
@unlink("$art/vesk-status.png");
chromium('--window-size=1280,1100', '--virtual-time-budget=5000', "--screenshot=$art/vesk-status.png", "$base/vesk.php?refresh=500");
$png = @file_get_contents("$art/vesk-status.png");
echo "screenshot: ", $png !== false && str_starts_with($png, "\x89PNG") && strlen($png) > 20000 ? 'kept' : 'missing', "\n";

/* Without a password the page serves loopback only; a proxied request is not loopback. */
echo "proxied, no password: ", fetch("$base/vesk.php", ['X-Forwarded-For: 203.0.113.9'])[0], "\n";
proc_terminate($srv);
proc_close($srv);

[$srv, $base] = serve($dir, ['VESK_STATUS_PASSWORD_HASH' => password_hash('s3cret', PASSWORD_DEFAULT)]);
$auth = fn(string $u, string $p) => ['Authorization: Basic ' . base64_encode("$u:$p")];
echo "with a password: none ", fetch("$base/vesk.php")[0], ", wrong ", fetch("$base/vesk.php", $auth('vesk', 'nope'))[0],
    ", right ", fetch("$base/vesk.php", $auth('vesk', 's3cret'))[0], ", json ", fetch("$base/vesk.php?json=1", $auth('vesk', 's3cret'))[0], "\n";
[, $body] = fetch("$base/vesk.php?json=1", $auth('vesk', 's3cret'));
echo "salt shown: ", str_contains($body, '"salt"') ? 'yes' : 'no', "\n";
proc_terminate($srv);
proc_close($srv);
exec('rm -rf ' . escapeshellarg($dir));
?>
--EXPECT--
seeded
every figure agrees with stats()
figures checked: all
hit rate shown: right
link 0 row: state-connected
link 1 row: state-reconnecting
hit-rate chart samples: several
external assets: none
screenshot: kept
proxied, no password: 403
with a password: none 401, wrong 401, right 200, json 200
salt shown: no
