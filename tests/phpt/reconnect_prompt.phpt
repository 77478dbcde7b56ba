--TEST--
After an outage long enough for the background retries to back off, the first constructor and the first call once the server answers PING connect at once instead of reporting the stale "Connection refused"; while it is down they fail fast with the fresh error
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$conf = $srv['dir'] . '/redis.conf';

function outage(string $sock, string $conf, Vesk\Vesk $r): array {
    vesk_rcli($sock, 'SHUTDOWN', 'NOSAVE');
    for ($i = 0; $i < 100 && file_exists($sock); $i++) usleep(20000);
    /* Down for a while: the link's background retries back off to seconds apart. */
    $failed = 0;
    $t = microtime(true);
    $slowest = 0;
    while (microtime(true) - $t < 2.5) {
        $s = microtime(true);
        try { $r->get('k'); } catch (Vesk\Exception $e) { $failed++; }
        try { new Vesk\Vesk($sock, 0, 1.0); } catch (Vesk\Exception $e) { $failed++; }
        $slowest = max($slowest, microtime(true) - $s);
        usleep(100000);
    }
    exec('redis-server ' . escapeshellarg($conf));
    for ($i = 0; $i < 400 && vesk_rcli($sock, 'PING') !== 'PONG'; $i++) usleep(5000);
    return [$failed, $slowest < 1.0];
}

$r = new Vesk\Vesk($sock, 0, 1.0);
$r->set('k', 'v');

[$failed, $fast] = outage($sock, $conf, $r);
try {
    $c = new Vesk\Vesk($sock, 0, 1.0);
    $first = vesk_line($c->set('k', 'v1'));
} catch (Vesk\Exception $e) {
    $first = $e->getMessage();
}
echo "while down: every call failed fast: ", vesk_line($failed >= 40 && $fast), "\n";
echo "first constructor after PING: $first\n";

outage($sock, $conf, $r);
try {
    $first = vesk_line([$r->set('k', 'v2'), $r->get('k')]);
} catch (Vesk\Exception $e) {
    $first = $e->getMessage();
}
echo "first call after PING: $first\n";
?>
--EXPECT--
while down: every call failed fast: true
first constructor after PING: true
first call after PING: [true,"v2"]
