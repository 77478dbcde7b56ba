--TEST--
rawCommand refuses every command that would change the shared connection (subscriber, monitor and replication modes, protocol, authentication, database, transactions, tracking, reply mode) before anything is sent, naming the method to use, and runs blocking commands on the client's dedicated connection; the link, its cache and other processes' replies stay as they were
--EXTENSIONS--
vesk
pcntl
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$r = new Vesk\Vesk($sock, 0, 2.0);
$r->set('k', 'v0');
$r->get('k');
vesk_rcli($sock, 'CONFIG', 'RESETSTAT');

$guarded = [
    ['SUBSCRIBE', 'c'], ['psubscribe', 'c*'], ['SSUBSCRIBE', 'c'], ['UNSUBSCRIBE'], ['PUNSUBSCRIBE'],
    ['SUNSUBSCRIBE'], ['MONITOR'], ['HELLO', '2'], ['RESET'], ['QUIT'], ['AUTH', 'x'], ['SELECT', '1'],
    ['MULTI'], ['EXEC'], ['DISCARD'], ['WATCH', 'k'], ['UNWATCH'], ['READONLY'], ['READWRITE'],
    ['CLIENT', 'REPLY', 'OFF'], ['CLIENT', 'TRACKING', 'off'], ['CLIENT', 'CACHING', 'no'], ['client', 'setname', 'x'],
    /* A replica's handshake turns the connection into a replication stream; ASKING flags the next
     * command, which would be another process's. */
    ['PSYNC', '?', '-1'], ['sync'], ['REPLCONF', 'listening-port', '6380'], ['ASKING'],
];
$refused = 0;
foreach ($guarded as $cmd) {
    try {
        $r->rawCommand(...$cmd);
        echo "sent: ", implode(' ', $cmd), "\n";
    } catch (Vesk\Exception $e) {
        $refused++;
        if (in_array($cmd[0], ['SELECT', 'SUBSCRIBE', 'MULTI', 'WATCH', 'MONITOR'])) echo $e->getMessage(), "\n";
    }
}
echo "refused: $refused of ", count($guarded), ", last error set: ", vesk_line(str_contains($r->getLastError(), 'rawCommand')), "\n";
$calls = array_diff_key(vesk_calls($sock), ['config|resetstat' => 1]);
echo "reached the server: ", vesk_line($calls), "\n";

/* Blocking commands run on the dedicated connection with their own timeouts; the shared link sees
 * only the fences (EXISTS) of those that may write. */
$blocking = [
    ['BLPOP', 'l', '0.01'], ['BRPOP', 'l', '0.01'], ['BRPOPLPUSH', 'l', 'm', '0.01'], ['BLMOVE', 'l', 'm', 'LEFT', 'LEFT', '0.01'],
    ['BLMPOP', '0.01', '1', 'l', 'LEFT'], ['BZPOPMIN', 'z', '0.01'], ['BZPOPMAX', 'z', '0.01'], ['BZMPOP', '0.01', '1', 'z', 'MIN'],
    ['WAIT', '0', '1'], ['XREAD', 'BLOCK', '10', 'STREAMS', 's', '$'],
];
$answers = [];
foreach ($blocking as $cmd) $answers[] = $r->rawCommand(...$cmd);
echo "blocking answers: ", vesk_line($answers), "\n";
/* INFO: the link's own periodic refresh. */
$calls = array_diff_key(vesk_calls($sock), ['config|resetstat' => 1, 'info' => 1]);
ksort($calls);
echo "reached the server: ", vesk_line($calls), "\n";

/* What is allowed still goes through: a bare HELLO, a non-blocking XREAD, harmless CLIENT calls. */
echo "allowed: ", vesk_line([is_array($r->rawCommand('HELLO')), $r->rawCommand('XREAD', 'STREAMS', 's', '0'),
                             $r->rawCommand('CLIENT', 'ID') > 0]), "\n";

/* The shared link still tracks: another client's write reaches the cache, and a forked process's
 * replies pair with its own commands. */
echo "cached: ", $r->get('k'), "\n";
vesk_rcli($sock, 'SET', 'k', 'v1');
for ($i = 0; $i < 100 && $r->get('k') !== 'v1'; $i++) usleep(10000);
echo "after an external write: ", $r->get('k'), "\n";
$pid = pcntl_fork();
if ($pid === 0) {
    $c = new Vesk\Vesk($sock, 0, 2.0);
    $bad = 0;
    for ($i = 0; $i < 200; $i++) {
        $c->set("c$i", "x$i");
        $bad += $c->get("c$i") !== "x$i";
    }
    exit($bad === 0 ? 0 : 1);
}
pcntl_waitpid($pid, $status);
echo "child's replies paired with its commands: ", vesk_line(pcntl_wexitstatus($status) === 0), "\n";
?>
--EXPECT--
SUBSCRIBE is not sent through rawCommand: it would change the connection every process shares; use subscribe()
MONITOR is not sent through rawCommand: it would change the connection every process shares
SELECT is not sent through rawCommand: it would change the connection every process shares; use select()
MULTI is not sent through rawCommand: it would change the connection every process shares; use multi()
WATCH is not sent through rawCommand: it would change the connection every process shares; use watch()
refused: 27 of 27, last error set: true
reached the server: []
blocking answers: [[],[],false,false,[],[],[],[],0,[]]
reached the server: {"blmove":1,"blmpop":1,"blpop":1,"brpop":1,"brpoplpush":1,"bzmpop":1,"bzpopmax":1,"bzpopmin":1,"exists":8,"hello":1,"wait":1,"xread":1}
allowed: [true,[],true]
cached: v0
after an external write: v1
child's replies paired with its commands: true
