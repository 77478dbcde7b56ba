--TEST--
With every request record in flight, the sorted-set builders and HMGET return false and send nothing; calls go through again once the records are back
--EXTENSIONS--
vesk
pcntl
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
$r = new Vesk\Vesk();
$r->connect($sock, 0, 2.0, null, 0, 10.0);
$r->zadd('z', 1, 'a');

/* 63 records, 70 children: each sends a BLPOP that blocks the shared connection, so every
 * record stays in flight until the list is filled; the children that find no record end at once. */
$kids = [];
for ($i = 0; $i < 70; $i++) {
    if (($pid = pcntl_fork()) === 0) {
        $c = new Vesk\Vesk();
        $c->connect($sock, 0, 2.0, null, 0, 10.0);
        exit($c->rawCommand('BLPOP', 'hold', 10) === false ? 3 : 0);
    }
    $kids[$pid] = true;
}
$starved = 0;
for ($t = 0; $t < 200 && $starved < 7; $t++) {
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
foreach ($calls as $f) echo vesk_show($f()), ' ';
echo "\n";

$cli('RPUSH', 'hold', ...array_fill(0, 70, 'x'));
foreach (array_keys($kids) as $pid) pcntl_waitpid($pid, $status);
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
hmget=0 zadd=1 zincrby=0 zrange=0 zrangebyscore=0 zrangebylex=0 zdiff=0 zinter=0 zunionstore=0 
['a'=>1.0]
