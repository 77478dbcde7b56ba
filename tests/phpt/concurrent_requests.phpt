--TEST--
More concurrent requests than reader slots: the surplus runs without the cache (its reads go to the server) and is counted; later requests recycle the slots
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/cache.inc';
vesk_require_redis_server();
vesk_skip_unless_tools('php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION, 'cgi-fcgi');
?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
require_once __DIR__ . '/vesk.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
vesk_rcli($sock, 'SET', 'k', 'v');
$fpm = vesk_fpm_start(['vesk.max_concurrent_requests' => 32], 40);
$open = '(new Vesk\Vesk(' . var_export('unix:' . $sock, true) . '))';

echo "warm: ", vesk_line(vesk_fpm_requests($fpm, "<?php echo " . $open . "->get('k');", 1)), "\n";
$coalesced = fn() => (int)vesk_fpm_requests($fpm, '<?php echo Vesk\Vesk::stats()["stats"]["coalesced"];', 1)[0];
$joined = $coalesced();
vesk_rcli($sock, 'CONFIG', 'RESETSTAT');
$slow = vesk_fpm_requests($fpm, "<?php usleep(1500000); echo " . $open . "->get('k');", 36);
echo count(array_filter($slow, fn($b) => $b === 'v')), " of 36 served the value\n";
/* The surplus reads at about the same moment: some may wait for another's read in flight. */
$calls = array_diff_key(vesk_calls($sock), ['config|resetstat' => 1]);
echo "reads that reached the server: ", vesk_line(array_keys($calls)), ", with those that joined one in flight: ",
     ($calls['get'] ?? 0) + $coalesced() - $joined, "\n";
$plain = vesk_fpm_requests($fpm, '<?php usleep(1500000); echo "ok";', 36);
echo count(array_filter($plain, fn($b) => $b === 'ok')), " of 36 pages without vesk served\n";

$fast = vesk_fpm_requests($fpm, '<?php echo "ok";', 32);
echo count(array_filter($fast, fn($b) => $b === 'ok')), " served afterwards\n";
$u = vesk_fpm_requests($fpm, '<?php $u = Vesk\Vesk::stats()["usage"]; echo json_encode([$u["reader_slots_used"], $u["reader_slots_exhausted"]]);', 1);
echo "slots in use, requests without one: ", $u[0], "\n";
$log = vesk_fpm_stop($fpm);
echo preg_match('/warning|fatal|failed/i', $log) ? "pool log:\n$log" : "pool log clean", "\n";
?>
--EXPECT--
warm: ["v"]
36 of 36 served the value
reads that reached the server: ["get"], with those that joined one in flight: 4
36 of 36 pages without vesk served
32 served afterwards
slots in use, requests without one: [1,8]
pool log clean
