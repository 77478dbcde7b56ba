--TEST--
With every request record in flight, a call waits its read timeout for a record, then the sorted-set builders and HMGET return false with the shortage as last error and send nothing; calls go through again once the records are back
--EXTENSIONS--
vesk
pcntl
posix
--INI--
vesk.request_queue_size=64
--SKIPIF--
<?php require __DIR__ . '/vesk.inc'; vesk_skip_unless_tools('redis-server', 'redis-cli'); ?>
--FILE--
<?php
require __DIR__ . '/vesk.inc';
require __DIR__ . '/commands.inc';
$dir = sys_get_temp_dir() . '/vesk-starved-' . getmypid();
@mkdir($dir);
$sock = "$dir/redis.sock";
$server = proc_open([vesk_find('redis-server'), '--port', '0', '--unixsocket', $sock, '--save', '', '--appendonly', 'no',
                     '--dir', $dir], [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
for ($i = 0; $i < 100 && !file_exists($sock); $i++) usleep(50000);
$cli = fn(string ...$a) => rtrim((string)shell_exec('redis-cli -s ' . escapeshellarg($sock) . ' ' . implode(' ', array_map('escapeshellarg', $a))));
/* The constructor's third argument bounds this client's waits, the fourth is the link's command
 * timeout (longer than the test). */
$r = new Vesk\Vesk($sock, 0, 0.3, 12.0);
$r->zadd('z', 1, 'a');

/* 63 records, 70 children, and a server that stops answering (SIGSTOP): each child's GET stays
 * in flight with its record (a holder's own wait ends with its read timeout, the record stays
 * with the command); the children that find no record give up after their read timeout. */
$redisPid = proc_get_status($server)['pid'];
posix_kill($redisPid, SIGSTOP);
$kids = [];
for ($i = 0; $i < 70; $i++) {
    if (($pid = pcntl_fork()) === 0) {
        $c = new Vesk\Vesk($sock, 0, 1.0, 12.0);
        try {
            $got = $c->get("hold$i");
        } catch (Vesk\Exception $e) {
            exit(0);
        }
        exit($got === false && str_contains((string)$c->getLastError(), 'No free request record') ? 3 : 0);
    }
    $kids[$pid] = true;
}
$starved = 0;
for ($t = 0; $t < 300 && $starved < 7; $t++) {
    while (($pid = pcntl_waitpid(-1, $status, WNOHANG)) > 0) {
        unset($kids[$pid]);
        $starved += pcntl_wexitstatus($status) === 3;
    }
    usleep(20000);
}
echo "children without a record: $starved\n";

$calls = [
    fn() => $r->hmget('h', ['a', 'b']), fn() => $r->zadd('z', 2, 'b'), fn() => $r->zincrby('z', 1, 'a'),
    fn() => $r->zrange('z', 0, -1, true), fn() => $r->zrangebyscore('z', 0, 1), fn() => $r->zrangebylex('z', '-', '+'),
    fn() => $r->zdiff(['z']), fn() => $r->zinter(['z'], [2]), fn() => $r->zunionstore('d', ['z']),
];
$before = $r->stats()['usage']['exhausted_requests'];
$t0 = microtime(true);
foreach ($calls as $f) echo vesk_show($f()), ' ';
echo "\n";
$each = (microtime(true) - $t0) / count($calls);
echo 'each waited its read timeout: ', $each > 0.25 && $each < 2.0 ? 'yes' : "no ($each)", "\n";
echo 'last error: ', $r->getLastError(), "\n";
echo 'counted: ', $r->stats()['usage']['exhausted_requests'] - $before, "\n";

posix_kill($redisPid, SIGCONT);
foreach (array_keys($kids) as $pid) pcntl_waitpid($pid, $status);
/* The replies come in and every record is freed. */
for ($t = 0; $t < 200 && $r->stats()['usage']['free_requests_len'] < 63; $t++) usleep(20000);
$stats = $cli('INFO', 'commandstats');
foreach (['hmget', 'zadd', 'zincrby', 'zrange', 'zrangebyscore', 'zrangebylex', 'zdiff', 'zinter', 'zunionstore'] as $c) {
    preg_match("/^cmdstat_$c:calls=(\d+)/m", $stats, $m);
    echo $c, '=', $m[1] ?? 0, ' ';
}
echo "\n";
/* Every record came back: a call now goes through. */
echo vesk_show($r->zrange('z', 0, -1, true)), "\n";
proc_terminate($server);
proc_close($server);
@unlink($sock);
@rmdir($dir);
?>
--EXPECT--
children without a record: 7
false false false false false false false false false 
each waited its read timeout: yes
last error: No free request record: all are in use (vesk.request_queue_size)
counted: 9
hmget=0 zadd=1 zincrby=0 zrange=0 zrangebyscore=0 zrangebylex=0 zdiff=0 zinter=0 zunionstore=0 
['a'=>1.0]
