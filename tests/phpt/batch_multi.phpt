--TEST--
multi() on the shared link: a transaction reaches the server as one run while 8 processes write the same keys (its 50 INCRs see consecutive values, nothing foreign inside, checked with MONITOR too); results convert as their methods do; writes are read back at once and nothing else leaves the cache; a command the server refuses makes exec() fail; a transaction longer than the records allow fails cleanly; a process killed while pushing one leaves nothing sent and every record back
--EXTENSIONS--
vesk
pcntl
posix
--SKIPIF--
<?php
require __DIR__ . '/cache.inc';
vesk_require_redis_server();
if (!defined('VESK_TEST_HOOKS')) die(getenv('CI') ? 'module built without --enable-vesk-test-hooks' : 'skip needs --enable-vesk-test-hooks');
?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];
$r = new Vesk\Vesk($sock, 0, 2.0);
$r->set('n', 0);

/* MONITOR in a side process, from before the writers start. */
$mon = proc_open(['redis-cli', '-s', $sock, 'MONITOR'], [1 => ['file', "$dir/monitor", 'w']], $pipes);
usleep(200000);
$kids = [];
for ($i = 0; $i < 8; $i++) {
    $pid = pcntl_fork();
    if ($pid === 0) {
        $c = new Vesk\Vesk($sock, 0, 2.0);
        for ($n = 0; $n < 300; $n++) { $c->incr('n'); $c->set('w', "k$i"); }
        exit(0);
    }
    $kids[] = $pid;
}
$runs = 0;
$consecutive = true;
for ($t = 0; $t < 20; $t++) {
    $m = $r->multi();
    for ($i = 0; $i < 50; $i++) $m->incr('n');
    $res = $m->set('w', 'mine')->get('w')->exec();
    $runs++;
    $incrs = array_slice($res, 0, 50);
    $consecutive = $consecutive && $incrs === range($incrs[0], $incrs[0] + 49) && array_slice($res, 50) === [true, 'mine'];
}
foreach ($kids as $pid) pcntl_waitpid($pid, $status);
usleep(200000);
proc_terminate($mon);
proc_close($mon);
echo "transactions: $runs, each one run: ", vesk_line($consecutive), "\n";
/* In the MONITOR log every MULTI is followed by this client's own 52 commands and EXEC. */
$lines = file("$dir/monitor", FILE_IGNORE_NEW_LINES);
$bad = 0;
$seen = 0;
foreach ($lines as $i => $line) {
    if (!str_contains($line, '"MULTI"')) continue;
    $seen++;
    preg_match('/\[0 ([^\]]+)\]/', $line, $who);
    for ($k = 1; $k <= 53; $k++) {
        $next = $lines[$i + $k] ?? '';
        $bad += !str_contains($next, "[0 $who[1]]") || ($k === 53) !== str_contains($next, '"EXEC"');
    }
}
echo "MULTI seen: $seen, foreign or missing lines inside: $bad\n";

/* Conversions as in single calls, with a prefix and a serializer; a write read back at once. */
$r->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);
$r->setOption(Vesk\Vesk::OPT_PREFIX, 'tx:');
$r->set('a', ['old']);
$r->get('a');
$res = $r->multi()->set('a', ['new' => 1])->get('a')->hset('h', 'f', 2.5)->hgetall('h')->hexists('h', 'f')
         ->zadd('z', 1.5, 'm')->zrange('z', 0, -1, true)->lpush('a', 'x')->rawCommand('GET', 'tx:h')->exec();
echo vesk_line($res), "\n";
echo "read back: ", vesk_line($r->get('a')), "\n";
/* The QUEUED replies of reads leave nothing in the cache: the next reads go to the server. */
$r->set('q', 'v');
$r->multi()->get('q')->rawCommand('GET', 'tx:q')->hGetAll('hq')->exists('q')->exec();
$calls = vesk_server_calls($sock, function () use ($r, &$v) { $v = [$r->exists('q'), $r->get('q'), $r->hGetAll('hq')]; });
echo "after queued reads: ", vesk_line($v), " $calls\n";
/* A transaction drops what it writes and nothing else. */
$r->set('keep', 'k');
$r->get('keep');
$r->get('q');
$calls = vesk_server_calls($sock, function () use ($r, &$v) { $r->multi()->set('q', 'v2')->exec(); $v = [$r->get('keep'), $r->get('q')]; });
echo "after a transaction: ", vesk_line($v), " $calls\n";

/* A command the server refuses to queue aborts the transaction. */
echo vesk_line($r->multi()->set('a', 1)->rawCommand('NOSUCHCMD', 'x')->exec()), " ", $r->getLastError(), "\n";
echo "nothing ran: ", vesk_line($r->get('a')), "\n";
echo "discard: ", vesk_line([$r->multi()->set('a', 2)->discard(), $r->get('a')]), "\n";

/* Too long for the records: a clean failure, and the client works on. */
try {
    $m = $r->multi();
    for ($i = 0; $i < 200; $i++) $m->set("t$i", $i);
    echo "not refused\n";
} catch (Vesk\Exception $e) {
    echo $e->getMessage(), "\n";
}
echo "after: ", vesk_line([$r->exec(), $r->get('t0'), $r->set('t0', 1), $r->get('t0')]), "\n";

/* Killed while pushing a transaction: nothing of it reaches the server, every record comes back.
 * Judged against the whole table, not a count taken now: the worker frees a record just after
 * its waiter wakes, so a record of the calls above may still be on its way back. */
$usage = fn() => Vesk\Vesk::stats()['usage'];
$reclaimed = $usage()['reclaimed_requests'];
$pid = pcntl_fork();
if ($pid === 0) {
    $c = new Vesk\Vesk($sock, 0, 2.0);
    ini_set('vesk.test_park', 'batch-pushing');
    $c->multi()->set('killed', 1)->incr('n')->exec();
    exit(0);
}
$stopped = false;
for ($t = 0; $t < 500 && !$stopped; $t++) {
    $stopped = pcntl_waitpid($pid, $status, WNOHANG | WUNTRACED) === $pid && pcntl_wifstopped($status);
    if (!$stopped) usleep(10000);
}
posix_kill($pid, SIGKILL);
pcntl_waitpid($pid, $status);
/* The cron gives a dead owner's record back on its second look, a few passes apart; a loaded
 * machine can hold the worker off for seconds, so the wait is long and ends as soon as it holds. */
$deadline = hrtime(true) + 30e9;
do {
    $u = $usage();
    $back = $u['free_requests_len'] === $u['free_requests_capacity'] && $u['reclaimed_requests'] > $reclaimed;
} while (!$back && hrtime(true) < $deadline && usleep(20000) === null);
echo "parked: ", vesk_line($stopped), ", records back: ", vesk_line($back), ", sent: ", vesk_line(vesk_rcli($sock, 'EXISTS', 'killed')), "\n";
?>
--EXPECT--
transactions: 20, each one run: true
MULTI seen: 20, foreign or missing lines inside: 0
[true,{"new":1},1,{"f":2.5},true,1,{"m":1.5},false,false]
read back: {"new":1}
after queued reads: [1,"v",[]] exists get hgetall
after a transaction: ["k","v2"] exec get multi set
false EXECABORT Transaction discarded because of previous errors.
nothing ran: {"new":1}
discard: [true,{"new":1}]
Transaction too long: at most 61 commands (half of vesk.request_queue_size)
after: [false,false,true,1]
parked: true, records back: true, sent: "0"
