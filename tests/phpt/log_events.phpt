--TEST--
The worker's log: a line for each event (worker start and stop, link down and up with the server's words, cache full once a minute, reclaim from a dead process), and nothing without log_errors
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/cache.inc';
vesk_require_redis_server();
if (!function_exists('pcntl_fork')) die('skip needs pcntl');
?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
require_once __DIR__ . '/vesk.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$log = $srv['dir'] . '/php-error.log';

/* Each scenario runs in a PHP of its own that logs to $log; the lines it left are returned with
 * their stamps and pids made comparable. */
function scenario(string $code, array $ini = []): array {
    global $log, $sock;
    @unlink($log);
    $script = sys_get_temp_dir() . '/vesk-log-' . getmypid() . '.php';
    file_put_contents($script, "<?php\n\$sock = " . var_export($sock, true) . ";\n" . $code);
    [$rc, $out] = vesk_php($ini + ['log_errors' => '1', 'error_log' => $log, 'vesk.log_level' => 'info'], escapeshellarg($script));
    unlink($script);
    if ($rc !== 0) echo "exit $rc: $out\n";
    $lines = is_file($log) ? file($log, FILE_IGNORE_NEW_LINES) : [];
    return array_map(fn($l) => preg_replace(['/^\[\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d UTC\] /', '/process \d+/', '/unix:\S+/'],
                                            ['', 'process PID', 'unix:SOCK'], $l), $lines);
}

echo "start, link up, stop:\n";
echo implode("\n", scenario('$r = new Vesk\Vesk("unix:$sock"); $r->set("k", "v");')), "\n";

echo "link down and up again, in the server's words:\n";
$dir = $srv['dir'];
$lines = scenario('
$r = new Vesk\Vesk("unix:$sock");
$r->set("k", "v");
shell_exec("redis-cli -s " . escapeshellarg($sock) . " SHUTDOWN NOSAVE");
for ($i = 0; $i < 50 && file_exists($sock); $i++) usleep(20000);
try { $r->get("other"); } catch (Vesk\Exception $e) {}
shell_exec("redis-server ' . $dir . '/redis.conf");
for ($i = 0; $i < 100; $i++) { try { if ($r->set("k", "again")) break; } catch (Vesk\Exception $e) { usleep(50000); } }
');
echo implode("\n", array_filter($lines, fn($l) => str_contains($l, 'link'))), "\n";

echo "cache full, heap full: one line each however often:\n";
vesk_rcli($sock, 'EVAL', "for i = 1, 400 do redis.call('SET', 'big' .. i, string.rep('x', 100000)) end", '0');
$lines = scenario('
$r = new Vesk\Vesk("unix:$sock");
$unfit = 0;
for ($i = 1; $i <= 400; $i++) { try { $r->get("big$i"); } catch (Vesk\Exception $e) { $unfit += str_contains($e->getMessage(), "does not fit"); } }
echo Vesk\Vesk::stats()["stats"]["cache_full"] > 10 ? "" : "cache never full\n";
file_put_contents(sys_get_temp_dir() . "/vesk-log-unfit-" . getmypid(), $unfit);
', ['vesk.maxmemory' => '16M']);
$full = array_values(array_filter($lines, fn($l) => str_contains($l, 'cache is full')));
echo count($full), " x ", preg_replace('/\d+/', 'N', $full[0] ?? '(none)'), "\n";
/* A reply the heap could not hold, when there was one, is told once too. */
$unfit = array_sum(array_map(fn($f) => (int)file_get_contents($f) + 0 * unlink($f), glob(sys_get_temp_dir() . '/vesk-log-unfit-*')));
$heap = array_values(array_filter($lines, fn($l) => str_contains($l, 'heap is full')));
$told = $unfit === 0 ? count($heap) === 0 : count($heap) === 1 && str_contains($heap[0], 'bytes was not delivered (vesk.maxmemory 16777216)');
echo $told ? "heap: told as often as it happened\n" : "heap: $unfit unfit, lines: " . implode(' | ', $heap) . "\n";

echo "reclaim from a process that died:\n";
$lines = scenario('
$r = new Vesk\Vesk("unix:$sock");
$r->get("k");
$pid = pcntl_fork();
if ($pid === 0) { $r->get("k"); posix_kill(getmypid(), SIGSTOP); exit(0); }
for ($i = 0; $i < 200 && !str_contains((string)@file_get_contents("/proc/$pid/stat"), ") T "); $i++) usleep(10000);
posix_kill($pid, SIGKILL);
pcntl_waitpid($pid, $status);
usleep(1500000);
');
echo implode("\n", array_filter($lines, fn($l) => str_contains($l, 'reclaimed'))), "\n";

echo "log_errors off, or vesk.log_level none: nothing\n";
foreach ([['log_errors' => '0'], ['vesk.log_level' => 'none']] as $ini) {
    var_dump(scenario('new Vesk\Vesk("unix:$sock"); try { new Vesk\Vesk("127.0.0.1", 1); } catch (Vesk\Exception $e) {}', $ini));
}
echo "warning level: the link's loss only\n";
echo implode("\n", scenario('new Vesk\Vesk("unix:$sock"); try { new Vesk\Vesk("127.0.0.1", 1); } catch (Vesk\Exception $e) {}',
                            ['vesk.log_level' => 'warning'])), "\n";
?>
--EXPECT--
start, link up, stop:
vesk info: cache worker started in process PID (vesk.maxmemory 33554432)
vesk info: link to unix:SOCK database 0 is up
vesk info: cache worker in process PID stopping
link down and up again, in the server's words:
vesk info: link to unix:SOCK database 0 is up
vesk warning: link to unix:SOCK database 0 is down: Server closed the connection
vesk notice: link to unix:SOCK database 0 is up again
cache full, heap full: one line each however often:
1 x vesk warning: the cache is full: replies are answered and not cached (vesk.maxmemory N, vesk.maxmemory_pct N, vesk.eviction_policy noeviction)
heap: told as often as it happened
reclaim from a process that died:
vesk notice: reclaimed 1 reader slots held by processes that died
log_errors off, or vesk.log_level none: nothing
array(0) {
}
array(0) {
}
warning level: the link's loss only
vesk warning: link to 127.0.0.1:1 database 0 is down: Connection refused
