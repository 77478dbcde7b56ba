--TEST--
subscribe() and psubscribe() again on the same client after a callback that unsubscribed while messages kept arriving: each call delivers fresh messages only, and the connection ends unsubscribed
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

/* A publisher that never pauses: each message carries the sequence number it INCRed first, so a
 * message older than a subscribe() call is one left over from an earlier one. */
$pub = pcntl_fork();
if ($pub === 0) {
    $p = new Vesk\Vesk($sock, 0, 2.0);
    for ($i = 0; $i < 200000 && !$p->exists('stop'); $i++) $p->publish('feed', (string)$p->incr('seq'));
    exit(0);
}

$r = new Vesk\Vesk($sock, 0, 2.0);
$rounds = [];
foreach (['subscribe', 'psubscribe', 'subscribe', 'psubscribe', 'subscribe'] as $method) {
    $from = (int)$r->get('seq');
    $got = [];
    $cb = function ($redis, ...$words) use (&$got) {
        $got[] = (int)end($words);
        /* Messages pile up meanwhile; each one delivered before the server took the first
         * UNSUBSCRIBE asks again. */
        if (count($got) === 1) usleep(20000);
        $method = count($words) === 3 ? 'punsubscribe' : 'unsubscribe';
        $redis->$method();
    };
    $ok = $r->$method([$method === 'subscribe' ? 'feed' : 'fe*'], $cb);
    $rounds[] = [$method, $ok, count($got) > 0, count($got) > 0 && min($got) >= $from];
}
$numsub = vesk_rcli($sock, 'PUBSUB', 'NUMSUB', 'feed');
$numpat = vesk_rcli($sock, 'PUBSUB', 'NUMPAT');
$r->set('stop', 1);
pcntl_waitpid($pub, $st);
foreach ($rounds as [$method, $ok, $called, $fresh]) echo "$method: ", vesk_line(['returned' => $ok, 'called' => $called, 'fresh' => $fresh]), "\n";
echo "after: NUMSUB ", str_replace("\n", ' ', $numsub), ", NUMPAT $numpat, ping ", vesk_line($r->ping()), "\n";
?>
--EXPECT--
subscribe: {"returned":true,"called":true,"fresh":true}
psubscribe: {"returned":true,"called":true,"fresh":true}
subscribe: {"returned":true,"called":true,"fresh":true}
psubscribe: {"returned":true,"called":true,"fresh":true}
subscribe: {"returned":true,"called":true,"fresh":true}
after: NUMSUB feed 0, NUMPAT 0, ping true
