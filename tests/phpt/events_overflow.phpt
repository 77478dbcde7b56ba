--TEST--
A listener that sleeps through 100k invalidations: its queue stays bounded, it hears one flush, and later events are normal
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
$n = 100000;
function allocated(): int { usleep(150000); return Vesk\Vesk::stats()['memory']['allocated']; }

/* The link reads every key (so the server tracks them for it) without caching any. */
for ($i = 0; $i < $n; $i += 1000) $r->rawCommand('MGET', ...array_map(fn($j) => "o:$j", range($i, $i + 999)));
echo "cached keys: ", Vesk\Vesk::stats()['instances'][0]['keys'], "\n";
$log = [];
$r->listen(vesk_logger($log, 'listen'));
$limit = Vesk\Vesk::stats()['invalidations']['queue_limit'];
$before = allocated();
vesk_rcli($sock, 'EVAL', "for i = 0, $n - 1 do redis.call('SET', 'o:' .. i, 'x') end", '0');
for ($t = 0; $t < 1000 && Vesk\Vesk::stats()['invalidations']['overflow_dropped'] < $n - $limit - 1; $t++) usleep(10000);
$s = Vesk\Vesk::stats()['invalidations'];
echo "overflows: {$s['overflows']}, dropped: ", $s['overflow_dropped'] === $n - $limit - 1 ? 'all past the bound' : $s['overflow_dropped'], "\n";
$grown = allocated() - $before;
/* A bound's worth is about 4,096 entries of a few dozen bytes; 100k would be several MB. */
echo "heap grew by at most a bound's worth: ", var_export($grown < 1536 << 10, true), $grown < 1536 << 10 ? '' : " ($grown bytes)", "\n";

echo "one dispatch: ", $r->dispatchEvents(), " call: ", count($log) < 5 ? implode(' ', $log) : count($log) . ' lines', "\n";
$log = [];
$r->get('o:1');
vesk_rcli($sock, 'SET', 'o:1', 'y');
vesk_dispatch_until($r, $log, 1);
echo "later: ", implode(' ', $log), "\n";
?>
--EXPECT--
cached keys: 0
overflows: 1, dropped: all past the bound
heap grew by at most a bound's worth: true
one dispatch: 1 call: listen:2:null:null
later: listen:1:o:1:*
