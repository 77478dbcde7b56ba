--TEST--
rawCommand refuses every command that would change the shared connection (subscriber and monitor modes, protocol, authentication, database, transactions, tracking, reply mode, blocking commands) before anything is sent; the link, its cache and other processes' replies stay as they were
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
    ['BLPOP', 'l', '1'], ['BRPOP', 'l', '1'], ['BRPOPLPUSH', 'l', 'm', '1'], ['BLMOVE', 'l', 'm', 'LEFT', 'LEFT', '1'],
    ['BLMPOP', '1', '1', 'l', 'LEFT'], ['BZPOPMIN', 'z', '1'], ['BZPOPMAX', 'z', '1'], ['BZMPOP', '1', '1', 'z', 'MIN'],
    ['WAIT', '0', '1'], ['XREAD', 'BLOCK', '100', 'STREAMS', 's', '$'], ['XREADGROUP', 'GROUP', 'g', 'c', 'BLOCK', '100', 'STREAMS', 's', '>'],
    ['CLIENT', 'REPLY', 'OFF'], ['CLIENT', 'TRACKING', 'off'], ['CLIENT', 'CACHING', 'no'], ['client', 'setname', 'x'],
];
$refused = 0;
foreach ($guarded as $cmd) {
    try {
        $r->rawCommand(...$cmd);
        echo "sent: ", implode(' ', $cmd), "\n";
    } catch (Vesk\Exception $e) {
        $refused++;
        if ($cmd[0] === 'SELECT' || $cmd[0] === 'BLPOP' || $cmd[0] === 'SUBSCRIBE') echo $e->getMessage(), "\n";
    }
}
echo "refused: $refused of ", count($guarded), ", last error set: ", vesk_line(str_contains($r->getLastError(), 'rawCommand')), "\n";
$calls = array_diff_key(vesk_calls($sock), ['config|resetstat' => 1]);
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
SUBSCRIBE is not sent through rawCommand: it would change the connection every process shares
SELECT is not sent through rawCommand: it would change the connection every process shares; use select()
BLPOP is not sent through rawCommand: a blocking command would stall the connection every process shares
refused: 34 of 34, last error set: true
reached the server: []
allowed: [true,false,true]
cached: v0
after an external write: v1
child's replies paired with its commands: true
