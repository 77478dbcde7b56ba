--TEST--
Ticks deliver events without dispatchEvents, never nested inside a callback; a callback's exception surfaces where the tick ran
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
declare(ticks=1);
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$r = new Vesk\Vesk('unix:' . $sock);
function spin(callable $until): bool {
    for ($end = microtime(true) + 3; !$until(); usleep(1000)) if (microtime(true) > $end) return false;
    return true;
}

$log = [];
$depth = $deepest = 0;
$r->onInvalidated(function (Vesk\Event $e) use (&$log, &$depth, &$deepest) {
    $deepest = max($deepest, ++$depth);
    $log[] = $e->key;
    /* Statements here tick too; the second entry arrives meanwhile and must wait. */
    if ($e->key === 'a') for ($i = 0; $i < 100; $i++) usleep(2000);
    $depth--;
}, '?');
$r->get('a');
$r->get('b');
vesk_rcli($sock, 'SET', 'a', '1');
vesk_rcli($sock, 'SET', 'b', '1');
var_dump(spin(fn() => count($log) === 2));
echo implode(' ', $log), ", deepest ", $deepest, "\n";

$r->onInvalidated(function (Vesk\Event $e) { throw new LogicException("from the callback for $e->key"); }, 'boom');
$r->get('boom');
try {
    vesk_rcli($sock, 'SET', 'boom', '1');
    spin(fn() => false);
    echo "not thrown\n";
} catch (LogicException $x) {
    echo "caught: ", $x->getMessage(), "\n";
}
?>
--EXPECT--
bool(true)
a b, deepest 1
caught: from the callback for boom
