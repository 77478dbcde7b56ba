--TEST--
Listeners: patterns and masks, replace and remove, two clients on one link, read-only events, flushes per link, select and unconnected clients
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/events.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$uri = 'unix:' . $sock;
function in_use(): int { return Vesk\Vesk::stats()['invalidations']['queues_in_use']; }

echo "-- patterns and masks\n";
$r = new Vesk\Vesk($uri);
$log = [];
var_dump($r->dispatchEvents());
/* Dispatching is per process: later sections' dispatches keep feeding this log, not theirs. */
$first = [];
$r->onInvalidated(vesk_logger($first, 'user'), 'user:*');
$r->listen(vesk_logger($first, 'listen'));
$r->onFlushed(vesk_logger($first, 'flushed'));
$r->onInvalidated(vesk_logger($first, 'any'));
$r->onInvalidated(vesk_logger($first, 'class'), 'u?er:[0-9]');
$r->onInvalidated(vesk_logger($first, 'slash'), 'a*c');
echo "queues in use: ", in_use(), "\n";
var_dump($r->dispatchEvents());
$cases = [['user:1', 4], ['post:1', 2], ['a/b/c', 3], ['user:10', 3]];
foreach ($cases as [$key, $heard]) {
    $r->get($key);
    vesk_rcli($sock, 'SET', $key, 'changed');
    $first = [];
    $n = vesk_dispatch_until($r, $first, $heard);
    echo str_pad($key, 8), " $n: ", implode(' ', $first), "\n";
}
vesk_rcli($sock, 'FLUSHDB');
$first = [];
$n = vesk_dispatch_until($r, $first, 2);
echo "FLUSHDB  $n: ", implode(' ', $first), "\n";

echo "-- replace, remove, empty pattern\n";
$s = new Vesk\Vesk($uri);
$log = [];
var_dump($s->onInvalidated(vesk_logger($log, 'first'), 'k*'));
var_dump($s->onInvalidated(vesk_logger($log, 'second'), 'k*'));
$s->get('k1');
vesk_rcli($sock, 'SET', 'k1', 'x');
vesk_dispatch_until($s, $log, 2);
vesk_dispatch_settle($s);
echo implode(' ', $log), "\n";
var_dump($s->onInvalidated(null, 'k*'));
var_dump($s->onInvalidated(null, 'never registered'));
var_dump($s->onInvalidated(function () {}, ''));
$s->get('k1');
vesk_rcli($sock, 'SET', 'k1', 'y');
$log = [];
vesk_dispatch_settle($s);
echo "after removal: ", count(array_filter($log, fn($l) => str_starts_with($l, 'second'))), " calls\n";

echo "-- two clients on one link: an event object each\n";
$a = new Vesk\Vesk($uri);
$b = new Vesk\Vesk($uri);
$ids = [];
$keep = [];
$note = function (string $who) use (&$ids, &$keep) {
    return function (Vesk\Event $e) use ($who, &$ids, &$keep) { $ids[] = "$who:" . spl_object_id($e); $keep[] = $e; };
};
$a->onInvalidated($note('a1'), 'two');
$a->onInvalidated($note('a2'), 't*');
$b->onInvalidated($note('b'), 'two');
$a->get('two');
vesk_rcli($sock, 'SET', 'two', 'x');
$log = [];
for ($t = 0; $t < 300 && count($ids) < 3; $t++) { $r->dispatchEvents(); usleep(5000); }
[$a1, $a2, $bb] = array_map(fn($s) => explode(':', $s)[1], $ids);
echo "calls ", count($ids), ", a's listeners share one event: ", var_export($a1 === $a2, true), ", b has its own: ", var_export($bb !== $a1, true), "\n";

echo "-- dispatched events are read-only\n";
$e = $keep[0];
$tries = [
    'assign key' => function () use ($e) { $e->key = 'x'; },
    'assign type' => function () use ($e) { $e->type = 5; },
    'assign KEY' => function () use ($e) { $e->KEY = 'x'; },
    'append' => function () use ($e) { $e->key .= 'x'; },
    'increment' => function () use ($e) { $e->type++; },
    'push' => function () use ($e) { $e->key[] = 1; },
    'reference' => function () use ($e) { $ref = &$e->key; },
    'unset' => function () use ($e) { unset($e->key); },
    'other property' => function () use ($e) { $e->note = 'fine'; },
];
foreach ($tries as $what => $try) {
    try { $try(); echo "$what: ok\n"; } catch (Error $x) { echo "$what: ", $x->getMessage(), "\n"; }
}
echo "still: ", $e->type, " ", $e->key, " ", $e->note, "\n";
$own = new Vesk\Event();
$own->key = 'mine';
$own->type = Vesk\Event::FLUSHED;
echo "a new event is writable: ", $own->type, " ", $own->key, "\n";
$copy = clone $e;
try { $copy->key = 'x'; } catch (Error $x) { echo "a clone stays locked: ", $x->getMessage(), "\n"; }

echo "-- select moves a client to another link: its listeners go\n";
unset($a, $b);
$m = new Vesk\Vesk($uri);
$log = [];
$m->onInvalidated(vesk_logger($log, 'moved'));
$m->get('sel');
var_dump($m->select(1));
vesk_rcli($sock, 'SET', 'sel', 'x');
vesk_dispatch_settle($r, 0.2);
echo "heard after select: ", count(array_filter($log, fn($l) => str_starts_with($l, 'moved'))), "\n";

echo "-- a flush per link, for FLUSHDB and a lost connection\n";
$z = new Vesk\Vesk();
$z->connect($uri, -1, 2.0, null, 0, 5.0, null, 1);
$log = [];
/* The server's flush push goes to every tracking connection, whatever the database. */
$z->onFlushed(vesk_logger($log, 'db1'));
$r2 = new Vesk\Vesk($uri);
$r2->onFlushed(vesk_logger($log, 'db0'));
vesk_rcli($sock, '-n', '1', 'FLUSHDB');
vesk_dispatch_until($r, $log, 2);
vesk_dispatch_settle($r);
sort($log);
echo "FLUSHDB of db 1: ", implode(' ', $log), "\n";
$log = [];
vesk_rcli($sock, 'CLIENT', 'KILL', 'TYPE', 'normal');
vesk_dispatch_until($r, $log, 2);
vesk_dispatch_settle($r);
sort($log);
echo "connections killed: ", implode(' ', array_unique($log)), "\n";

echo "-- unconnected clients\n";
$u = new Vesk\Vesk();
foreach (['listen' => fn() => $u->listen(fn() => 0), 'dispatchEvents' => fn() => $u->dispatchEvents()] as $what => $call) {
    try { $call(); } catch (Vesk\Exception $x) { echo "$what: ", $x->getMessage(), " <- ", $x->getPrevious()?->getMessage(), "\n"; }
}
try { $r->listen('no such function'); } catch (TypeError $x) { echo get_class($x), "\n"; }
?>
--EXPECTF--
-- patterns and masks
int(0)
queues in use: 1
int(0)
user:1   4: user:1:user:1:user:* listen:1:user:1:* any:1:user:1:* class:1:user:1:u?er:[0-9]
post:1   2: listen:1:post:1:* any:1:post:1:*
a/b/c    3: listen:1:a/b/c:* any:1:a/b/c:* slash:1:a/b/c:a*c
user:10  3: user:1:user:10:user:* listen:1:user:10:* any:1:user:10:*
FLUSHDB  2: listen:2:null:null flushed:2:null:null
-- replace, remove, empty pattern
bool(true)
bool(true)
second:1:k1:k*
bool(true)
bool(true)

Warning: Vesk\Vesk::onInvalidated(): Invalid argument supplied for pattern in %s on line %d
bool(false)
after removal: 0 calls
-- two clients on one link: an event object each
calls 3, a's listeners share one event: true, b has its own: true
-- dispatched events are read-only
assign key: \Vesk\Event->key is read-only
assign type: \Vesk\Event->type is read-only
assign KEY: \Vesk\Event->KEY is read-only
append: \Vesk\Event->key is read-only
increment: \Vesk\Event->type is read-only
push: \Vesk\Event->key is not modifyable
reference: \Vesk\Event->key is not modifyable
unset: \Vesk\Event->key is read-only
other property: ok
still: 1 two fine
a new event is writable: 2 mine
a clone stays locked: \Vesk\Event->key is read-only
-- select moves a client to another link: its listeners go
bool(true)
heard after select: 0
-- a flush per link, for FLUSHDB and a lost connection
FLUSHDB of db 1: db0:2:null:null db1:2:null:null
connections killed: db0:2:null:null db1:2:null:null
-- unconnected clients
listen: Must be connected to listen for invalidations <- Not connected
dispatchEvents: Must be connected to dispatch invalidation callbacks <- Not connected
TypeError
