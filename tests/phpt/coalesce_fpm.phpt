--TEST--
Coalesced reads in a php-fpm pool of 16: every child hammers one hot 1 KB key while an outside client rewrites it 50 times; the server sees little more than one GET per write, and no child ever reads an older value after a newer one
--EXTENSIONS--
vesk
redis
pcntl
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
$sock = $srv['sock'];
function value(int $n): string { return sprintf('%08d', $n) . str_repeat('x', 1016); }
$w = new Redis();
$w->connect($sock);
$w->set('hot', value(0));
$fpm = vesk_fpm_start([], 16);

/* One request: reads the hot key for 1.6 s; counts reads and values that went back. */
$code = '<?php
$r = new Vesk\Vesk(' . var_export('unix:' . $sock, true) . ');
$last = ""; $reads = $back = 0;
$end = microtime(true) + 1.6;
while (microtime(true) < $end) {
    $v = $r->get("hot");
    if (!is_string($v) || strlen($v) !== 1024) { $back = -1000000; break; }
    if ($v < $last) $back++;
    $last = $v;
    $reads++;
}
echo json_encode(["reads" => $reads, "back" => $back, "pid" => getmypid()]);
';
vesk_fpm_requests($fpm, '<?php $r = new Vesk\Vesk(' . var_export('unix:' . $sock, true) . '); $r->get("hot"); echo "ok";', 16);

$writes = 50;
$pid = pcntl_fork();
if ($pid === 0) {
    /* The writer, in its own process, starts once the requests run. */
    usleep(200000);
    $w = new Redis();
    $w->connect($sock);
    $w->rawCommand('CONFIG', 'RESETSTAT');
    for ($k = 1; $k <= $writes; $k++) {
        $w->set('hot', value($k));
        usleep(20000);
    }
    exit(0);
}
$res = array_map(fn($b) => json_decode((string)$b, true), vesk_fpm_requests($fpm, $code, 16));
pcntl_waitpid($pid, $st);
$gets = vesk_calls($sock)['get'] ?? 0;
$ratio = $gets / $writes;
echo "children: ", count(array_unique(array_column($res, 'pid'))), ", reads: ", array_sum(array_column($res, 'reads')) > 16 * $writes ? 'many' : 'few', "\n";
echo "values that went back: ", array_sum(array_column($res, 'back')), "\n";
/* Without coalescing every child that misses reads alone: 9 to 13 GETs per write here. */
echo "server GETs per write: ", $ratio <= 3 ? 'at most 3' : sprintf('%.2f', $ratio), "\n";
if (getenv('VESK_COALESCE_REPORT')) file_put_contents(getenv('VESK_COALESCE_REPORT'), sprintf("%.2f\n", $ratio), FILE_APPEND);
$log = vesk_fpm_stop($fpm);
echo preg_match('/fatal|segfault|SIGSEGV|exited on signal/i', $log) ? "pool log shows trouble:\n$log" : "pool stopped cleanly", "\n";
?>
--EXPECT--
children: 16, reads: many
values that went back: 0
server GETs per write: at most 3
pool stopped cleanly
