--TEST--
Objects as values and arguments go out as their string form (__toString); one without it, or whose __toString throws, fails the call with the engine's error before anything is sent
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
class Named { function __construct(private string $s) {} function __toString(): string { return $this->s; } }
class Plain {}
class Throwing { function __toString(): string { throw new RuntimeException('no string form'); } }

$r = new Vesk\Vesk($sock, 0, 2.0);
$o = new Named('form-1');
$r->set('s', $o);
$r->rawCommand('SET', 'raw', new Named('form-2'));
$r->hSet('h', 'f', new Named('form-3'));
$r->rPush('l', new Named('form-4'), 'x');
$r->mset(['m' => new Named('form-5')]);
echo "sent: ", vesk_line([vesk_rcli($sock, 'GET', 's'), vesk_rcli($sock, 'GET', 'raw'), vesk_rcli($sock, 'HGET', 'h', 'f'),
                          vesk_rcli($sock, 'LINDEX', 'l', '0'), vesk_rcli($sock, 'GET', 'm')]), "\n";
echo "read back: ", vesk_line([$r->get('s'), $r->get('raw'), $r->hGet('h', 'f')]), "\n";

/* No string form: the engine's own error, and nothing of the call reaches the server. */
vesk_rcli($sock, 'CONFIG', 'RESETSTAT');
$calls = [
    'set' => fn() => $r->set('bad', new Plain),
    'rawCommand' => fn() => $r->rawCommand('SET', 'bad', new Plain),
    'rPush' => fn() => $r->rPush('bad', 'a', new Plain),
    'set (throwing)' => fn() => $r->set('bad', new Throwing),
    'pipeline' => fn() => $r->pipeline()->set('bad', 'a')->set('bad2', new Plain)->exec(),
];
foreach ($calls as $name => $call) {
    try {
        $call();
        echo "$name: no error\n";
    } catch (Throwable $e) {
        echo "$name: ", get_class($e), ": ", $e->getMessage(), "\n";
    }
}
try { $r->discard(); } catch (Throwable $e) {}
echo "reached the server: ", vesk_line(array_diff_key(vesk_calls($sock), ['config|resetstat' => 1])), "\n";
echo "still works: ", vesk_line([$r->set('ok', new Named('fine')), $r->get('ok')]), "\n";
?>
--EXPECT--
sent: ["form-1","form-2","form-3","form-4","form-5"]
read back: ["form-1","form-2","form-3"]
set: Error: Object of class Plain could not be converted to string
rawCommand: Error: Object of class Plain could not be converted to string
rPush: Error: Object of class Plain could not be converted to string
set (throwing): RuntimeException: no string form
pipeline: Error: Object of class Plain could not be converted to string
reached the server: []
still works: [true,"fine"]
