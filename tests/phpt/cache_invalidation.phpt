--TEST--
Cached keys never outlive the server's data: writes by another client, FLUSHDB, and CLIENT KILL of the link while keys are cached
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$r = new Vesk\Vesk('unix:' . $sock);

$reads = [
    'get'      => fn() => $r->get('s'),
    'hgetall'  => fn() => $r->hgetall('h'),
    'hget'     => fn() => $r->hget('h', 'f'),
    'smembers' => fn() => $r->smembers('t'),
    'lrange'   => fn() => $r->lrange('l', 0, -1),
    'strlen'   => fn() => $r->strlen('s'),
];
function fill(string $sock, string $v): void {
    vesk_rcli($sock, 'DEL', 's', 'h', 't', 'l');
    vesk_rcli($sock, 'SET', 's', $v);
    vesk_rcli($sock, 'HSET', 'h', 'f', $v);
    vesk_rcli($sock, 'SADD', 't', $v);
    vesk_rcli($sock, 'RPUSH', 'l', $v);
}
/* Every read twice (server, then cache) and checks both hold $v; the second must be a hit. */
function check(array $reads, string $v, string $label): void {
    $wrong = [];
    $hits = 0;
    foreach ($reads as $name => $read) {
        for ($i = 0; $i < 2; $i++) {
            [$h0] = vesk_hm();
            $got = $read();
            [$h1] = vesk_hm();
            $hits += $h1 - $h0;
            $want = ['get' => $v, 'hgetall' => ['f' => $v], 'hget' => $v, 'smembers' => [$v], 'lrange' => [$v],
                     'strlen' => strlen($v)][$name];
            if ($got !== $want) $wrong[] = "$name=" . vesk_line($got);
        }
    }
    echo "$label: ", $wrong ? 'STALE ' . implode(' ', $wrong) : 'all current', ", $hits hits\n";
}
/* Invalidation is pushed: give it a moment to land. */
function settle(): void { usleep(30000); }

fill($sock, 'one');
check($reads, 'one', 'cached');

fill($sock, 'two');
settle();
check($reads, 'two', 'after writes by another client');

vesk_rcli($sock, 'FLUSHDB');
fill($sock, 'three');
settle();
check($reads, 'three', 'after FLUSHDB and refill');

vesk_rcli($sock, 'FLUSHDB');
settle();
echo "after FLUSHDB alone: ", vesk_line([$r->get('s'), $r->hgetall('h'), $r->smembers('t'), $r->lrange('l', 0, -1)]), "\n";

/* Kill the link's connection, write while it is gone: pushes for those writes can never arrive,
 * so nothing cached before the kill may answer afterwards. */
fill($sock, 'four');
check($reads, 'four', 'cached again');
$killed = vesk_rcli($sock, 'CLIENT', 'KILL', 'TYPE', 'normal', 'SKIPME', 'yes');
fill($sock, 'five');
settle();
$got = null;
try { $got = $r->get('s'); } catch (Vesk\Exception $e) { $got = 'exception'; }
/* The first command after the kill may fail with the lost connection; it must not be stale. */
echo "killed $killed; first read: ", $got === 'one' || $got === 'four' ? 'STALE' : 'not stale', "\n";
for ($i = 0; $i < 50; $i++) {
    try { if ($r->get('s') === 'five') break; } catch (Vesk\Exception $e) {}
    usleep(20000);
}
check($reads, 'five', 'after CLIENT KILL');
?>
--EXPECT--
cached: all current, 8 hits
after writes by another client: all current, 8 hits
after FLUSHDB and refill: all current, 8 hits
after FLUSHDB alone: [false,[],[],[]]
cached again: all current, 8 hits
killed 1; first read: not stale
after CLIENT KILL: all current, 9 hits
