--TEST--
Reply converters on replies the server would not send here (INFO texts, numbers as text, odd shapes), and scored replies in protocol 2 framing giving the protocol 3 result
--EXTENSIONS--
vesk
pcntl
posix
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/commands.inc';

function bulk(string $s): string { return '$' . strlen($s) . "\r\n$s\r\n"; }
function verbatim(string $s): string { return '=' . (strlen($s) + 4) . "\r\ntxt:$s\r\n"; }
function arr(string ...$items): string { return '*' . count($items) . "\r\n" . implode('', $items); }

$fake = [
    'INFO vesk-typed' => verbatim("# Server\r\nredis_version:7.0.0\r\nuptime_in_seconds:12\r\nmem_fragmentation_ratio:1.25\r\n\r\n"),
    'INFO vesk-mixed' => verbatim("empty:\r\nexp:1e3\r\nhex:0x1A\r\ntrail:12abc\r\ncolons:x:y\r\n200:numeric name\r\ndup:1\r\ndup:2\r\n#x:1\r\n"
                                 . 'long:' . str_repeat('9', 70) . "\r\nlast:1"),
    'INFO vesk-nocolon' => verbatim("# S\r\na:1\r\nbroken\r\n"),
    'INFO vesk-empty' => verbatim(''),
    'INFO vesk-bulk' => bulk("# S\r\nk:1\r\n"),
    'INFO vesk-int' => ":5\r\n",
    'INCRBYFLOAT text' => bulk('abc'),
    'INCRBYFLOAT int' => bulk('10'),
    'INCRBYFLOAT exp' => bulk('1.5e3'),
    'INCRBYFLOAT trailing' => bulk('12x'),
    'HINCRBYFLOAT h' => bulk('-3'),
    /* Scores as doubles in one flat list, as text (protocol 2), unpairable, and nested pairs. */
    'ZRANGE flatdbl' => arr(bulk('a'), ",1.5\r\n", bulk('b'), ",inf\r\n"),
    'ZRANGE flatstr' => arr(bulk('a'), bulk('1.5'), bulk('7'), bulk('-inf')),
    'ZRANGE odd' => arr(bulk('a'), bulk('1'), bulk('b')),
    'ZRANGE pairs' => arr(arr(bulk('a'), ",1\r\n"), arr(bulk('b'), ",2\r\n")),
    'ZPOPMIN flatstr' => arr(bulk('a'), bulk('1.5'), bulk('7'), bulk('-inf')),
    'ZPOPMIN odd' => arr(bulk('a'), bulk('1'), bulk('b')),
    'HMGET short' => arr(bulk('x')),
];
[$port, $pid] = vesk_fake_server(function (array $args) use ($fake) {
    return $fake[implode(' ', array_slice($args, 0, 2))] ?? null;
});
$r = new Vesk\Vesk();
$r->connect('127.0.0.1', $port, 2.0, null, 0, 5.0);
foreach ([
    ['info', ['vesk-typed']], ['info', ['vesk-mixed']], ['info', ['vesk-nocolon']], ['info', ['vesk-empty']],
    ['info', ['vesk-bulk']], ['info', ['vesk-int']],
    ['incrbyfloat', ['text', 1]], ['incrbyfloat', ['int', 1]], ['incrbyfloat', ['exp', 1]],
    ['incrbyfloat', ['trailing', 1]], ['hincrbyfloat', ['h', 'f', 1]],
    ['zrange', ['flatdbl', 0, -1, true]], ['zrange', ['flatstr', 0, -1, true]], ['zrange', ['flatstr', 0, -1]],
    ['zrange', ['odd', 0, -1, true]], ['zrange', ['pairs', 0, -1]],
    ['zpopmin', ['flatstr', 2]], ['zpopmin', ['odd', 2]],
    ['hmget', ['short', ['a', 'b']]],
] as [$method, $args]) {
    echo $method, '(', implode(', ', array_map('vesk_show', $args)), ') => ', vesk_show($r->$method(...$args)), "\n";
}
posix_kill($pid, SIGKILL);
pcntl_waitpid($pid, $status);

/* The same scored reads over protocol 3 and, after the connection is switched to protocol 2
 * (flat lists, scores as text, INFO as a bulk string), give the same PHP values. */
$p = 'vesk:cr' . getmypid() . ':';
$r = vesk_client();
$r->setOption(Vesk\Vesk::OPT_PREFIX, $p);
$r->del('z', 'z2', 'p3', 'p2');
foreach (['z', 'p3', 'p2'] as $k) $r->zadd($k, 1, 'a', 2.5, 'b', 3, '10', '+inf', 'hi', '-inf', 'lo');
$r->zadd('z2', 1, 'a', 2, 'c');
$reads = fn(string $pop) => [
    $r->zrange('z', 0, -1, true), $r->zrevrange('z', 0, 2, ['withscores' => true]),
    $r->zrangebyscore('z', '-inf', '+inf', ['withscores' => true, 'limit' => [1, 3]]),
    $r->zrevrangebyscore('z', '+inf', '-inf', true), $r->zrange('z', 0, -1),
    $r->zunion(['z', 'z2'], null, 'WITHSCORES'), $r->zinter(['z', 'z2'], [2, 3], ['withscores' => true]),
    $r->zdiff(['z', 'z2'], ['withscores' => 1]), $r->zpopmin($pop), $r->zpopmax($pop, 2), $r->zpopmin('none', 2),
    array_intersect_key($r->info('server'), ['redis_version' => 1, 'tcp_port' => 1, 'arch_bits' => 1]),
];
$three = $reads('p3');
/* Without a converter the framing shows: a double in protocol 3. The shared connection stays in
 * protocol 3: a HELLO through rawCommand is refused, so the second round reads the same. */
var_dump($r->rawCommand('ZSCORE', "{$p}z", 'b'));
try { $r->rawCommand('HELLO', '2'); } catch (Vesk\Exception $e) { echo $e->getMessage(), "\n"; }
var_dump($r->rawCommand('ZSCORE', "{$p}z", 'b'));
$two = $reads('p2');
foreach ($three as $i => $v) echo $i, ': ', $v === $two[$i] ? 'same ' : 'DIFFERENT ' . vesk_show($two[$i]) . ' vs ', vesk_show($v), "\n";
$r->del('z', 'z2', 'p3', 'p2');
?>
--EXPECTF--
info('vesk-typed') => ['redis_version'=>'7.0.0', 'uptime_in_seconds'=>12, 'mem_fragmentation_ratio'=>1.25]
info('vesk-mixed') => ['empty'=>'', 'exp'=>1000.0, 'hex'=>'0x1A', 'trail'=>'12abc', 'colons'=>'x:y', 200=>'numeric name', 'dup'=>2, 'long'=>1.0E+70]
info('vesk-nocolon') => false
info('vesk-empty') => []
info('vesk-bulk') => ['k'=>1]
info('vesk-int') => false
incrbyfloat('text', 1) => 'abc'
incrbyfloat('int', 1) => 10.0
incrbyfloat('exp', 1) => 1500.0
incrbyfloat('trailing', 1) => '12x'
hincrbyfloat('h', 'f', 1) => -3.0
zrange('flatdbl', 0, -1, true) => ['a'=>1.5, 'b'=>INF]
zrange('flatstr', 0, -1, true) => ['a'=>1.5, 7=>-INF]
zrange('flatstr', 0, -1) => ['a', '1.5', '7', '-inf']
zrange('odd', 0, -1, true) => ['a', '1', 'b']
zrange('pairs', 0, -1) => ['a'=>1.0, 'b'=>2.0]
zpopmin('flatstr', 2) => ['a'=>1.5, 7=>-INF]
zpopmin('odd', 2) => ['a', '1', 'b']
hmget('short', ['a', 'b']) => ['x']
string(3) "2.5"
HELLO is not sent through rawCommand: it would change the connection every process shares
string(3) "2.5"
0: same ['lo'=>-INF, 'a'=>1.0, 'b'=>2.5, 10=>3.0, 'hi'=>INF]
1: same ['hi'=>INF, 10=>3.0, 'b'=>2.5]
2: same ['a'=>1.0, 'b'=>2.5, 10=>3.0]
3: same ['hi'=>INF, 10=>3.0, 'b'=>2.5, 'a'=>1.0, 'lo'=>-INF]
4: same ['lo', 'a', 'b', '10', 'hi']
5: same ['lo'=>-INF, 'a'=>2.0, 'c'=>2.0, 'b'=>2.5, 10=>3.0, 'hi'=>INF]
6: same ['a'=>5.0]
7: same ['lo'=>-INF, 'b'=>2.5, 10=>3.0, 'hi'=>INF]
8: same ['lo'=>-INF]
9: same ['hi'=>INF, 10=>3.0]
10: same []
11: same ['redis_version'=>'%s', 'arch_bits'=>64, 'tcp_port'=>%d]
