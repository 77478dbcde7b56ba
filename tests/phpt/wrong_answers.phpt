--TEST--
Answers a phpredis user could catch out: arguments the server refuses are sent to it, nil elements, reference elements, the timeout in force, the last error of cached and refused calls, links of sockets differing in case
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

/* A read the cache could answer, but whose arguments the server refuses: the server's answer
 * (false and its error), never a cached one. */
echo "-- refused arguments reach the server\n";
$r->set('bk', "\x9f");
$r->get('bk');
$r->rpush('lk', 'a', 'b');
$r->lrange('lk', 0, -1);
foreach ([
    'getbit -1'         => fn() => $r->getBit('bk', -1),
    'getbit 2^32'       => fn() => $r->getBit('bk', 4294967296),
    'getbit 2^32-1'     => fn() => $r->getBit('bk', 4294967295),
    'getbit 7'          => fn() => $r->getBit('bk', 7),
    'raw getbit abc'    => fn() => $r->rawCommand('GETBIT', 'bk', 'abc'),
    'raw getbit 1.5'    => fn() => $r->rawCommand('GETBIT', 'bk', 1.5),
    'raw getbit 01'     => fn() => $r->rawCommand('GETBIT', 'bk', '01'),
    'raw getbit -0'     => fn() => $r->rawCommand('GETBIT', 'bk', '-0'),
    'raw getbit " 1"'   => fn() => $r->rawCommand('GETBIT', 'bk', ' 1'),
    'raw getbit "0"'    => fn() => $r->rawCommand('GETBIT', 'bk', '0'),
    'raw getrange +0'   => fn() => $r->rawCommand('GETRANGE', 'bk', '+0', '1'),
    'raw getrange 2^63' => fn() => $r->rawCommand('GETRANGE', 'bk', '0', '9223372036854775808'),
    'raw getrange min'  => fn() => bin2hex($r->rawCommand('GETRANGE', 'bk', '-9223372036854775808', '-1')),
    'raw lrange 0 x'    => fn() => $r->rawCommand('LRANGE', 'lk', 0, 'x'),
    'raw lrange 0 -1'   => fn() => $r->rawCommand('LRANGE', 'lk', '0', '-1'),
] as $name => $read) {
    $r->clearLastError();
    $calls = vesk_server_calls($sock, function () use ($read, &$v) { $v = $read(); });
    printf("%-18s %-10s %-10s %s\n", $name, vesk_line($v), $calls, $r->getLastError() ?? '-');
}

/* Knowing a field or member is absent says nothing about the key; empty collections do not exist. */
echo "-- existence\n";
$r->hGet('nh', 'f');
$r->sIsMember('ns', 'a');
$r->lRange('nl', 0, 5);
$r->hGet('yh', 'f');
vesk_rcli($sock, 'HSET', 'yh', 'g', '1');
$r->hGet('yh', 'g');
foreach (['nh', 'ns', 'nl', 'yh', 'bk'] as $k) {
    $calls = vesk_server_calls($sock, function () use ($r, $k, &$v) { $v = $r->exists($k); });
    printf("exists %s: %d %s (server %s)\n", $k, $v, $calls, vesk_rcli($sock, 'EXISTS', $k));
}

echo "-- nil elements\n";
$r->zAdd('zk', 1.5, 'a');
echo vesk_line($r->zMscore('zk', 'a', 'nope')), ' ', vesk_line($r->zMscore('zk', 'x', 'nope')), ' ',
     vesk_line($r->rawCommand('ZMSCORE', 'zk', 'nope', 'a')), "\n";

echo "-- a cached WRONGTYPE answer leaves the server's error\n";
$r->rawCommand('SET', 'err', 'x');
$r->rawCommand('INCR', 'err');
$r->hSet('hk', 'x', 1);
$r->hGetAll('hk');
foreach (['get' => fn() => $r->get('hk'), 'strlen' => fn() => $r->strlen('hk'), 'lrange' => fn() => $r->lRange('hk', 0, 1),
          'smembers' => fn() => $r->sMembers('hk')] as $name => $read) {
    $r->clearLastError();
    $calls = vesk_server_calls($sock, function () use ($read, &$v) { $v = $read(); });
    printf("%-8s %s %s %s\n", $name, vesk_line($v), $calls, $r->getLastError());
}
echo 'server: ', vesk_rcli($sock, 'GET', 'hk'), "\n";

echo "-- rawCommand with a word count the server refuses\n";
set_error_handler(function (int $no, string $text) { echo "warning: $text\n"; return true; });
foreach ([['GET'], ['get', 'a', 'b'], ['HSET', 'h', 'f'], ['Set', 'k']] as $args) {
    $r->clearLastError();
    $calls = vesk_server_calls($sock, function () use ($r, $args, &$v) { $v = $r->rawCommand(...$args); });
    echo vesk_line($v), ' ', $calls, ' ', $r->getLastError(), "\n";
}
restore_error_handler();

echo "-- the timeout in force\n";
$t = new Vesk\Vesk('unix:' . $sock, -1, 2.5);
echo vesk_line([$t->getOption(Vesk\Vesk::OPT_READ_TIMEOUT), $t->getReadTimeout()]), "\n";
$u = new Vesk\Vesk();
$u->connect($sock, 0, 0, null, 0, 0, null, 4);
echo vesk_line([$u->getOption(Vesk\Vesk::OPT_READ_TIMEOUT), $u->getReadTimeout()]), "\n";
$u->setOption(Vesk\Vesk::OPT_READ_TIMEOUT, 12.3);
echo vesk_line([$u->getOption(Vesk\Vesk::OPT_READ_TIMEOUT), $u->getReadTimeout()]), "\n";
/* The option is the client's own bound, in force since the link has none. */
$t->setOption(Vesk\Vesk::OPT_READ_TIMEOUT, 30);
echo vesk_line([$t->getOption(Vesk\Vesk::OPT_READ_TIMEOUT), $t->getReadTimeout()]), "\n";

echo "-- socket paths differing only in case\n";
$other = vesk_private_redis();
symlink($sock, "$srv[dir]/case.sock");
symlink($other['sock'], "$srv[dir]/CASE.sock");
$a = new Vesk\Vesk("unix:$srv[dir]/case.sock");
$b = new Vesk\Vesk("unix:$srv[dir]/CASE.sock");
$a->set('which', 'first');
$b->set('which', 'second');
echo $a->socketId() === $b->socketId() ? 'one link' : 'two links', ': ', vesk_rcli($sock, 'GET', 'which'), ' ',
     vesk_rcli($other['sock'], 'GET', 'which'), ' ', $a->get('which'), ' ', $b->get('which'), "\n";
$c = new Vesk\Vesk('LocalHost', (int)getenv('VESK_REDIS_PORT') ?: 6379);
$d = new Vesk\Vesk('localhost', (int)getenv('VESK_REDIS_PORT') ?: 6379);
echo 'host names in two cases: ', $c->socketId() === $d->socketId() ? 'one link' : 'two links', "\n";
?>
--EXPECT--
-- refused arguments reach the server
getbit -1          false      getbit     ERR bit offset is not an integer or out of range
getbit 2^32        false      getbit     ERR bit offset is not an integer or out of range
getbit 2^32-1      0          -          -
getbit 7           1          -          -
raw getbit abc     false      getbit     ERR bit offset is not an integer or out of range
raw getbit 1.5     false      getbit     ERR bit offset is not an integer or out of range
raw getbit 01      false      getbit     ERR bit offset is not an integer or out of range
raw getbit -0      false      getbit     ERR bit offset is not an integer or out of range
raw getbit " 1"    false      getbit     ERR bit offset is not an integer or out of range
raw getbit "0"     1          -          -
raw getrange +0    false      getrange   ERR value is not an integer or out of range
raw getrange 2^63  false      getrange   ERR value is not an integer or out of range
raw getrange min   "9f"       -          -
raw lrange 0 x     false      lrange     ERR value is not an integer or out of range
raw lrange 0 -1    ["a","b"]  -          -
-- existence
exists nh: 0 exists (server 0)
exists ns: 0 exists (server 0)
exists nl: 0 - (server 0)
exists yh: 1 - (server 1)
exists bk: 1 - (server 1)
-- nil elements
[1.5,false] [false,false] [false,"1.5"]
-- a cached WRONGTYPE answer leaves the server's error
get      false - WRONGTYPE Operation against a key holding the wrong kind of value
strlen   false - WRONGTYPE Operation against a key holding the wrong kind of value
lrange   false - WRONGTYPE Operation against a key holding the wrong kind of value
smembers false - WRONGTYPE Operation against a key holding the wrong kind of value
server: WRONGTYPE Operation against a key holding the wrong kind of value
-- rawCommand with a word count the server refuses
warning: Vesk\Vesk::rawCommand(): ERR wrong number of arguments for 'get' command
false - ERR wrong number of arguments for 'get' command
warning: Vesk\Vesk::rawCommand(): ERR wrong number of arguments for 'get' command
false - ERR wrong number of arguments for 'get' command
warning: Vesk\Vesk::rawCommand(): ERR wrong number of arguments for 'hset' command
false - ERR wrong number of arguments for 'hset' command
warning: Vesk\Vesk::rawCommand(): ERR wrong number of arguments for 'set' command
false - ERR wrong number of arguments for 'set' command
-- the timeout in force
[2.5,2.5]
[0.0,0.0]
[12.3,12.3]
[30.0,30.0]
-- socket paths differing only in case
two links: first second first second
host names in two cases: one link
