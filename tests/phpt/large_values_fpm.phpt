--TEST--
A php-fpm pool of 8 with the default heap: 64 pages at once, each writing 100 KB values (together about ten times the heap) and reading each back twice; every page answers and no call fails
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/cache.inc';
vesk_require_redis_server();
vesk_skip_unless_tools('cgi-fcgi');
if (vesk_find('php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION) === null && vesk_find('php-fpm') === null && !getenv('CI')) die('skip needs php-fpm');
?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
require_once __DIR__ . '/vesk.inc';
$srv = vesk_private_redis();
$fpm = vesk_fpm_start([], 8);
$code = '<?php
$r = new Vesk\Vesk(' . var_export('unix:' . $srv['sock'], true) . ');
$page = bin2hex(random_bytes(4));
$lost = 0;
$first = "";
for ($i = 0; $i < 50; $i++) {
    $v = str_repeat(chr(97 + $i % 26), 100 << 10) . "$page:$i";
    try {
        if ($r->set("$page:$i", $v) !== true) { $lost++; $first = $first ?: "set: " . $r->getLastError(); }
        for ($k = 0; $k < 2; $k++) if ($r->get("$page:$i") !== $v) { $lost++; $first = $first ?: "get: " . $r->getLastError(); }
    } catch (Throwable $e) { $lost++; $first = $first ?: $e->getMessage(); }
}
echo json_encode([$lost, $first]);
';
$answered = $lost = 0;
$first = '';
foreach (vesk_fpm_requests($fpm, $code, 64) as $body) {
    $x = json_decode((string)$body, true);
    if (!is_array($x)) {
        $first = $first ?: 'a page failed: ' . substr((string)$body, 0, 200);
        continue;
    }
    $answered++;
    $lost += $x[0];
    $first = $first ?: $x[1];
}
echo "pages answered: $answered of 64, answers lost: $lost", $first !== '' ? " ($first)" : '', "\n";
$log = vesk_fpm_stop($fpm);
echo preg_match('/fatal|segfault|SIGSEGV|SIGBUS|SIGABRT|exited on signal|not running/i', $log) ? "pool log shows trouble:\n$log" : "pool stopped cleanly", "\n";
?>
--EXPECT--
pages answered: 64 of 64, answers lost: 0
pool stopped cleanly
