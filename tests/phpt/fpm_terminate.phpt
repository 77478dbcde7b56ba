--TEST--
php-fpm terminates 300 requests that used vesk and outlived request_terminate_timeout: every reader slot comes back, and the pool serves vesk and plain pages as before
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
$fpm = vesk_fpm_start([], 30, ['request_terminate_timeout = 1s']);
$open = '(new Vesk\Vesk(' . var_export('unix:' . $sock, true) . '))';

$served = 0;
for ($round = 0; $round < 10; $round++) {
    foreach (vesk_fpm_requests($fpm, "<?php " . $open . "->get('k'); sleep(3); echo 'outlived';", 30) as $body) $served += $body === 'outlived';
}
usleep(500000); /* the cron looks for dead owners every 100 ms */
$log = file_get_contents($fpm['dir'] . '/fpm.log');
$terminated = preg_match_all('/execution timed out .* terminating/', $log);
echo "terminated: $terminated, outlived: $served\n";

$vesk = vesk_fpm_requests($fpm, "<?php echo " . $open . "->get('k');", 30);
$plain = vesk_fpm_requests($fpm, '<?php echo "ok";', 30);
echo "afterwards: ", vesk_line(array_count_values(array_map('strval', $vesk))), ' ', vesk_line(array_count_values(array_map('strval', $plain))), "\n";
[$u] = vesk_fpm_requests($fpm, '<?php echo json_encode(Vesk\Vesk::stats()["usage"]);', 1);
$u = json_decode($u, true);
echo "slots held: ", $u['reader_slots_used'], ", reclaimed from the terminated: ", vesk_line($u['reader_slots_reclaimed'] === $terminated),
     ", requests without a slot: ", $u['reader_slots_exhausted'], "\n";
$log = vesk_fpm_stop($fpm);
echo preg_match('/request_startup|Too many|Fatal|segfault|SIGSEGV|SIGABRT/i', $log) ? "pool log shows trouble:\n$log" : "pool log clean", "\n";
?>
--EXPECT--
terminated: 300, outlived: 0
afterwards: {"v":30} {"ok":30}
slots held: 1, reclaimed from the terminated: true, requests without a slot: 0
pool log clean
