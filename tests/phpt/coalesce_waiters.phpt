--TEST--
Coalesced reads: while the server is stalled, identical reads from several processes wait for one server read; each gets the reply or its error, a stopped first reader holds no one up, a waiter's own timeout ends its wait, a waiter SIGKILLed while waiting leaves nothing behind
--EXTENSIONS--
vesk
pcntl
posix
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];
vesk_rcli($sock, 'SET', 'k', 'value');
vesk_rcli($sock, 'RPUSH', 'l', 'x');
$r = new Vesk\Vesk('unix:' . $sock);
$r->ping(); /* the link exists before the forks */
$before = Vesk\Vesk::stats();

/* Each child makes one read and writes what it got, and when it returned, to a file. */
function child(string $name, string $key, float $timeout = 0.0): int {
    global $sock, $dir;
    $pid = pcntl_fork();
    if ($pid) return $pid;
    $c = new Vesk\Vesk('unix:' . $sock, -1, $timeout);
    try { $v = $c->get($key); $e = $c->getLastError(); } catch (Throwable $t) { $v = false; $e = get_class($t) . ': ' . $t->getMessage(); }
    file_put_contents("$dir/$name", json_encode([$v, $e, microtime(true)]));
    exit(0);
}

vesk_rcli($sock, 'CONFIG', 'RESETSTAT');
/* The server sleeps for 1.2 s: every read sent meanwhile is in flight until it wakes. */
exec('redis-cli -s ' . escapeshellarg($sock) . ' DEBUG SLEEP 1.2 >/dev/null 2>&1 &');
usleep(150000);
$pids = [];
$pids['leader'] = child('leader', 'k');
$pids['err1'] = child('err1', 'l');
usleep(100000); /* the first reads are out */
$pids['killed'] = child('killed', 'k');
$pids['timeout'] = child('timeout', 'k', 0.3);
$pids['follower'] = child('follower', 'k');
$pids['err2'] = child('err2', 'l');
usleep(200000);
posix_kill($pids['killed'], SIGKILL);
/* The process whose read went out first stops: the others' answers do not depend on it. */
posix_kill($pids['leader'], SIGSTOP);
foreach ($pids as $n => $pid) if ($n !== 'leader') pcntl_waitpid($pid, $st);
$resumed = microtime(true);
posix_kill($pids['leader'], SIGCONT);
pcntl_waitpid($pids['leader'], $st);
$got = [];
foreach (['leader', 'follower', 'timeout', 'err1', 'err2'] as $n) $got[$n] = json_decode(file_get_contents("$dir/$n"), true);

echo "leader: ", json_encode(array_slice($got['leader'], 0, 2)), "\n";
echo "follower: ", json_encode(array_slice($got['follower'], 0, 2)), ", answered while the leader was stopped: ",
     $got['follower'][2] < $resumed ? 'yes' : 'no', "\n";
echo "waiter with a 0.3 s timeout: ", $got['timeout'][0] === false && str_contains((string)$got['timeout'][1], 'read timed out: no reply within 0.3 s') ? 'failed' : json_encode($got['timeout']),
     ", before the server's answer: ", $got['timeout'][2] < $got['follower'][2] ? 'yes' : 'no', "\n";
foreach (['err1', 'err2'] as $n) echo "$n: ", json_encode(array_slice($got[$n], 0, 2)), "\n";
$calls = vesk_calls($sock);
echo "GETs that reached the server for 6 reads: ", $calls['get'] ?? 0, "\n";
$after = Vesk\Vesk::stats();
echo "reads that joined one in flight: ", $after['stats']['coalesced'] - $before['stats']['coalesced'], "\n";

/* The killed waiter's marker is reclaimed by its dead sender (after a second); no record stays held. */
usleep(1500000);
$u = Vesk\Vesk::stats()['usage'];
echo "records held or in flight: ", $u['held_requests'] + $u['inflight_requests'], ", markers reclaimed: ", $u['reclaimed_markers'] > $before['usage']['reclaimed_markers'] ? 'yes' : 'no', "\n";
echo "a read afterwards: ", json_encode([$r->get('k'), $r->get('k')]), "\n";
?>
--EXPECT--
leader: ["value",null]
follower: ["value",null], answered while the leader was stopped: yes
waiter with a 0.3 s timeout: failed, before the server's answer: yes
err1: [false,"WRONGTYPE Operation against a key holding the wrong kind of value"]
err2: [false,"WRONGTYPE Operation against a key holding the wrong kind of value"]
GETs that reached the server for 6 reads: 2
reads that joined one in flight: 4
records held or in flight: 0, markers reclaimed: yes
a read afterwards: ["value","value"]
