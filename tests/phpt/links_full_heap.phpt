--TEST--
A 16M heap held full (processes stopped holding their copies of a 1 MB reply) while new links to 15 databases are opened and the server drops every connection: the master never aborts, each constructor connects or fails with an exception, the old link reconnects while the heap is full, and every link works once the holders are gone
--EXTENSIONS--
vesk
pcntl
posix
--INI--
vesk.maxmemory=16M
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = 'unix:' . $srv['sock'];
function spawn(callable $fn): int {
    $pid = pcntl_fork();
    if ($pid === 0) {
        $fn();
        exit(0);
    }
    return $pid;
}
$r = new Vesk\Vesk($sock);
for ($i = 0; $i < 40; $i++) $r->set("big$i", str_repeat('b', 1 << 20));

/* Holders: each stops right after claiming its copy of a 1 MB reply, which stays in the heap
 * until the holder is gone; started until the heap is full. */
$holders = [];
$full = false;
while (!$full && count($holders) < 40) {
    $key = 'big' . count($holders);
    $pid = spawn(function () use ($sock, $key) {
        $c = new Vesk\Vesk($sock);
        ini_set('vesk.test_park', 'marker-held');
        $c->get($key);
    });
    for ($t = 0; $t < 500; $t++) {
        if (pcntl_waitpid($pid, $status, WNOHANG | WUNTRACED) === $pid && pcntl_wifstopped($status)) break;
        usleep(10000);
    }
    $holders[] = $pid;
    usleep(150000); /* the heap's figures in stats() are the cron's */
    $m = Vesk\Vesk::stats()['memory'];
    $full = $m['allocated'] > $m['total'] * 0.9;
}
echo "heap filled: ", vesk_line($full), "\n";
$opened = $threw = 0;
for ($db = 1; $db <= 15; $db++) {
    try {
        (new Vesk\Vesk())->connect($sock, 0, 2.0, null, 0, 0.0, [], $db);
        $opened++;
    } catch (Vesk\Exception $e) {
        $threw++;
    }
}
echo "constructors: ", $opened + $threw, " returned or threw\n";
/* The server drops every connection: the link's reconnect handshake must not need the heap. */
vesk_rcli($srv['sock'], 'CLIENT', 'KILL', 'TYPE', 'normal');
$back = false;
for ($t = 0; $t < 100 && !$back; $t++) {
    try {
        $back = $r->set('after', 'kill') === true && $r->get('after') === 'kill';
    } catch (Vesk\Exception $e) {
        usleep(50000);
    }
}
$state = Vesk\Vesk::stats()['instances'][0] ?? [];
echo "reconnected while full: ", vesk_line($back), ", last error: ", json_encode($state['last_error'] ?? null), "\n";
foreach ($holders as $pid) posix_kill($pid, SIGKILL);
foreach ($holders as $pid) pcntl_waitpid($pid, $status);

$works = 0;
$first = '';
for ($db = 1; $db <= 15; $db++) {
    $ok = false;
    for ($t = 0; $t < 100 && !$ok; $t++) {
        try {
            $c = new Vesk\Vesk();
            $c->connect($sock, 0, 2.0, null, 0, 0.0, [], $db);
            $ok = $c->set("db$db", "v$db") === true && $c->get("db$db") === "v$db" && $c->get("db$db") === "v$db";
        } catch (Vesk\Exception $e) {
            $first = $first ?: $e->getMessage();
            usleep(50000);
        }
    }
    $works += $ok;
}
echo "links working after: $works of 15", $works < 15 ? " ($first)" : '', "\n";
echo "master alive: ", vesk_line($r->ping() && Vesk\Vesk::stats()['memory']['total'] > 0), "\n";
?>
--EXPECT--
heap filled: true
constructors: 15 returned or threw
reconnected while full: true, last error: null
links working after: 15 of 15
master alive: true
