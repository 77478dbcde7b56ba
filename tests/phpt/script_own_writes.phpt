--TEST--
A script that writes keys it does not declare (EVAL, EVALSHA, FCALL, alone, in a pipeline or in a transaction): the caller's next read of those keys returns what the script wrote, never the value cached before
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$r = new Vesk\Vesk($sock, 0, 2.0);
$lua = "redis.call('SET', 'k', ARGV[1]) redis.call('HSET', 'h', 'f', ARGV[1]) return 1";
$sha = $r->script('load', $lua);
vesk_rcli($sock, 'FUNCTION', 'LOAD', "#!lua name=own\nredis.register_function('w', function(keys, args) "
          . "redis.call('SET', 'k', args[1]) redis.call('HSET', 'h', 'f', args[1]) return 1 end)");

$writers = [
    'eval' => fn($v) => $r->eval($lua, [$v], 0),
    'evalsha' => fn($v) => $r->evalsha($sha, [$v], 0),
    'fcall' => fn($v) => $r->rawCommand('FCALL', 'w', '0', $v),
    'rawCommand eval' => fn($v) => $r->rawCommand('EVAL', $lua, '0', $v),
    'pipeline' => fn($v) => $r->pipeline()->eval($lua, [$v], 0)->exec(),
    'multi' => fn($v) => $r->multi()->eval($lua, [$v], 0)->exec(),
];
foreach ($writers as $name => $write) {
    $stale = 0;
    for ($i = 0; $i < 300; $i++) {
        $r->get('k');
        $r->hGet('h', 'f'); /* both cached before the write */
        $write("$name-$i");
        $stale += $r->get('k') !== "$name-$i";
        $stale += $r->hGet('h', 'f') !== "$name-$i";
    }
    echo "$name: stale reads ", $stale, "\n";
}
echo "cached meanwhile: ", vesk_line(Vesk\Vesk::stats()['stats']['hits'] > 0), "\n";
?>
--EXPECT--
eval: stale reads 0
evalsha: stale reads 0
fcall: stale reads 0
rawCommand eval: stale reads 0
pipeline: stale reads 0
multi: stale reads 0
cached meanwhile: true
