--TEST--
php-fpm children listening across requests: each request takes a queue and gives it back, after a fatal error in a callback too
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
$fpm = vesk_fpm_start([], 4);
$connect = '$r = new Vesk\Vesk(' . var_export('unix:' . $srv['sock'], true) . ');';

/* A request that listens, writes a key of its own and waits to hear it (among the keys of the
 * requests running beside it). */
$listen = '<?php ' . $connect . '
$heard = [];
$r->onInvalidated(function (Vesk\Event $e) use (&$heard) { $heard[] = $e->key; ' . "FATAL" . ' }, "fpm:*");
$key = "fpm:" . getmypid() . ":" . mt_rand();
$r->get($key);
$r->set($key, "x");
for ($t = 0; $t < 400 && !in_array($key, $heard, true); $t++) { $r->dispatchEvents(); usleep(5000); }
$s = Vesk\Vesk::stats()["invalidations"];
echo json_encode(["pid" => getmypid(), "heard" => in_array($key, $heard, true), "in_use" => $s["queues_in_use"] > 0]);
';
$check = '<?php ' . $connect . ' echo json_encode(array_intersect_key(Vesk\Vesk::stats()["invalidations"], ["queues_in_use" => 1, "queues_reclaimed" => 1]));';

for ($round = 0; $round < 3; $round++) {
    $res = array_map(fn($b) => json_decode((string)$b, true), vesk_fpm_requests($fpm, str_replace('FATAL', '', $listen), 12));
    $ok = count(array_filter($res, fn($x) => $x && $x['heard'] && $x['in_use']));
    echo "round $round: $ok of 12 heard their write while holding a queue, on ", count(array_unique(array_column($res, 'pid'))) > 1 ? 'several children' : 'one child', "\n";
    echo "  between rounds: ", vesk_fpm_requests($fpm, $check, 1)[0], "\n";
}
$fatal = vesk_fpm_requests($fpm, str_replace('FATAL', 'no_such_function();', $listen), 8);
echo "fatal in a callback: ", count(array_filter($fatal, fn($b) => $b === null || str_contains($b, 'no_such_function'))), " of 8\n";
echo "  afterwards: ", vesk_fpm_requests($fpm, $check, 1)[0], "\n";
$log = vesk_fpm_stop($fpm);
echo preg_match('/segfault|SIGSEGV|exited on signal/i', $log) ? "pool log shows trouble:\n$log" : "pool stopped cleanly", "\n";
?>
--EXPECT--
round 0: 12 of 12 heard their write while holding a queue, on several children
  between rounds: {"queues_in_use":0,"queues_reclaimed":0}
round 1: 12 of 12 heard their write while holding a queue, on several children
  between rounds: {"queues_in_use":0,"queues_reclaimed":0}
round 2: 12 of 12 heard their write while holding a queue, on several children
  between rounds: {"queues_in_use":0,"queues_reclaimed":0}
fatal in a callback: 8 of 8
  afterwards: {"queues_in_use":0,"queues_reclaimed":0}
pool stopped cleanly
