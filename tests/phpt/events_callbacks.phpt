--TEST--
Callbacks: one that throws stops the dispatch after its entry and the rest stay queued; callbacks that call vesk, dispatch again and add or remove listeners, themselves included
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/events.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$r = new Vesk\Vesk('unix:' . $sock);
/* Reads the keys (so the link tracks them), writes them from outside, waits until queued. */
function invalidate(Vesk\Vesk $r, string $sock, string ...$keys): void {
    foreach ($keys as $k) $r->get($k);
    foreach ($keys as $k) vesk_rcli($sock, 'SET', $k, 'changed');
    usleep(200000);
}

echo "-- a callback that throws\n";
$log = [];
$r->onInvalidated(function (Vesk\Event $e) use (&$log) {
    $log[] = $e->key;
    if ($e->key === 't2') throw new RuntimeException("boom at $e->key");
}, 't*');
$r->onInvalidated(function (Vesk\Event $e) use (&$log) { $log[] = "second:$e->key"; }, 't?');
invalidate($r, $sock, 't1', 't2', 't3');
try {
    $r->dispatchEvents();
    echo "no exception\n";
} catch (RuntimeException $x) {
    echo "caught: ", $x->getMessage(), "\n";
}
echo "so far: ", implode(' ', $log), "\n";
$log = [];
echo "next dispatch: ", $r->dispatchEvents(), " calls: ", implode(' ', $log), "\n";
echo "then: ", $r->dispatchEvents(), "\n";
$r->onInvalidated(null, 't*');
$r->onInvalidated(null, 't?');

echo "-- callbacks that call back into vesk\n";
$log = [];
$self = null;
$self = function (Vesk\Event $e, string $pattern) use ($r, &$log, &$self) {
    $log[] = "start $e->key";
    if ($e->key === 'n1') {
        $log[] = "miss: " . var_export($r->get('n:missing'), true);
        $log[] = "set: " . var_export($r->set('n:own', 'v'), true) . ' ' . $r->get('n:own');
        $log[] = "nested dispatch: " . $r->dispatchEvents();
        $r->onInvalidated(function (Vesk\Event $e) use (&$log) { $log[] = "added hears $e->key"; }, 'm*');
        /* Removing itself: the call goes on, its captures intact. */
        $r->onInvalidated(null, $pattern);
        $log[] = "removed itself, still has " . count($log) . " lines";
    }
    $log[] = "end $e->key";
};
$r->onInvalidated($self, 'n?');
$r->onInvalidated(function (Vesk\Event $e) use (&$log) { $log[] = "other hears $e->key"; }, 'n*');
$self = null; /* the listener table holds the only reference now */
invalidate($r, $sock, 'n1', 'n2');
echo "dispatched: ", $r->dispatchEvents(), "\n";
echo implode("\n", $log), "\n";
$log = [];
invalidate($r, $sock, 'n3', 'm1');
echo "afterwards: ", $r->dispatchEvents(), " calls: ", implode(', ', $log), "\n";
?>
--EXPECT--
-- a callback that throws
caught: boom at t2
so far: t1 second:t1 t2
next dispatch: 2 calls: t3 second:t3
then: 0
-- callbacks that call back into vesk
dispatched: 2
start n1
miss: false
set: true v
start n2
end n2
other hears n2
nested dispatch: 2
removed itself, still has 7 lines
end n1
other hears n1
afterwards: 2 calls: other hears n3, added hears m1
