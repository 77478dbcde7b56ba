--TEST--
Every command method reaches the server once and returns its shape (a private server, so FLUSHALL touches nobody else's data)
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/vesk.inc'; vesk_skip_unless_tools('redis-server'); ?>
--FILE--
<?php
require __DIR__ . '/vesk.inc';
require __DIR__ . '/commands.inc';
$dir = sys_get_temp_dir() . '/vesk-all-' . getmypid();
@mkdir($dir);
$sock = "$dir/redis.sock";
$server = proc_open([vesk_find('redis-server'), '--port', '0', '--unixsocket', $sock, '--save', '', '--appendonly', 'no',
                     '--dir', $dir], [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
for ($i = 0; $i < 100 && !file_exists($sock); $i++) usleep(50000);
$r = new Vesk\Vesk();
var_dump($r->connect($sock, 0, 2.0, null, 0, 5.0));

$script = 'return {KEYS[1], ARGV[1]}';
$sorted = function (array $v) { sort($v); return $v; };
/* [method, args, optional shaping of the result for values that vary from run to run] */
$rows = [
    ['flushall', []], ['flushdb', [true]], ['dbsize', []], ['ping', []], ['info', [],
    fn($v) => array_keys(array_intersect_key($v, ['redis_version' => 1, 'arch_bits' => 1]))],
    ['set', ['s', 'v']], ['get', ['s']], ['append', ['s', 'x']], ['getrange', ['s', 0, 0]], ['setrange', ['s', 1, 'y']],
    ['strlen', ['s']], ['setbit', ['b', 7, 1]], ['getbit', ['b', 7]], ['setex', ['e', 100, 'v']],
    ['psetex', ['pe', 100000, 'v']], ['ttl', ['e'], fn($v) => $v > 90 && $v <= 100],
    ['pttl', ['pe'], fn($v) => $v > 90000 && $v <= 100000], ['expire', ['s', 100]], ['expireat', ['s', time() + 100]],
    ['setnx', ['s', 'z']], ['exists', ['s', 'nope']], ['mset', [['m1' => 'a', 'm2' => 'b']]],
    ['msetnx', [['m1' => 'c', 'm3' => 'd']]], ['mget', [['m1', 'm2', 'nope']]], ['rename', ['m1', 'm4']],
    ['renamenx', ['m2', 'm4']], ['incr', ['n']], ['incrby', ['n', 5]], ['decr', ['n']], ['decrby', ['n', 2]],
    ['incrbyfloat', ['n', 0.5]], ['del', ['m2', 'm3']], ['unlink', ['m4']], ['eval', [$script, ['k', 'a'], 1]],
    ['evalsha', [sha1($script), ['k', 'a'], 1]],
    ['rpush', ['l', 'a', 'b']], ['lpush', ['l', 'z']], ['rpushx', ['l', 'c']], ['lpushx', ['nolist', 'x']],
    ['lrange', ['l', 0, -1]], ['llen', ['l']], ['lindex', ['l', 1]], ['lset', ['l', 0, 'y']],
    ['linsert', ['l', 'BEFORE', 'a', 'x']], ['lrem', ['l', 'x', 0]], ['ltrim', ['l', 0, 2]], ['lpop', ['l']],
    ['rpop', ['l']],
    ['hset', ['h', 'f', 'v', 'g', 'w']], ['hsetnx', ['h', 'f', 'z']], ['hget', ['h', 'f']], ['hmset', ['h', ['i' => 1]]],
    ['hmget', ['h', ['f', 'i']]], ['hexists', ['h', 'g']], ['hlen', ['h']], ['hstrlen', ['h', 'f']],
    ['hkeys', ['h'], $sorted], ['hvals', ['h'], $sorted], ['hgetall', ['h']], ['hincrby', ['h', 'i', 2]],
    ['hincrbyfloat', ['h', 'i', 0.5]], ['hdel', ['h', 'g']],
    ['sadd', ['st', 'a', 'b']], ['scard', ['st']], ['sismember', ['st', 'a']], ['smismember', ['st', 'a', 'x']],
    ['smembers', ['st'], $sorted], ['srem', ['st', 'b']], ['smove', ['st', 'st2', 'a']], ['srandmember', ['st2']],
    ['spop', ['st2']],
    ['zadd', ['z', 1, 'a', 2, 'b', 3, 'c']], ['zcard', ['z']], ['zcount', ['z', 1, 2]], ['zscore', ['z', 'b']],
    ['zmscore', ['z', 'a', 'x']], ['zrank', ['z', 'b']], ['zrevrank', ['z', 'b']], ['zincrby', ['z', 1, 'a']],
    ['zrange', ['z', 0, -1, true]], ['zrevrange', ['z', 0, 0]], ['zrangebyscore', ['z', 2, 2]],
    ['zrevrangebyscore', ['z', 3, 3, true]], ['zadd', ['zl', 0, 'a', 0, 'b', 0, 'c']],
    ['zrangebylex', ['zl', '[a', '[b']], ['zrevrangebylex', ['zl', '+', '-', 0, 1]], ['zlexcount', ['zl', '-', '+']],
    ['zremrangebylex', ['zl', '[a', '[a']], ['zremrangebyrank', ['zl', 0, 0]], ['zremrangebyscore', ['z', 3, 3]],
    ['zrem', ['z', 'b']], ['zadd', ['z2', 5, 'a', 1, 'q']], ['zdiff', [['z2', 'z']]], ['zdiffstore', ['zd', ['z2', 'z']]],
    ['zinter', [['z', 'z2'], null, 'WITHSCORES']], ['zinterstore', ['zi', ['z', 'z2']]], ['zunion', [['z', 'z2']]],
    ['zunionstore', ['zu', ['z', 'z2']]], ['zpopmin', ['zu']], ['zpopmax', ['zu', 3]],
    /* the added commands */
    ['set', ['s', 'foobar']], ['type', ['s']], ['keys', ['s*']], ['scan', [null, 's*', 100]], ['persist', ['s']],
    ['pexpire', ['s', 100000]], ['pexpireat', ['s', (time() + 100) * 1000]], ['expiretime', ['s'], fn($v) => $v > time()],
    ['pexpiretime', ['s'], fn($v) => $v > time() * 1000], ['touch', ['s', 'nope']], ['copy', ['s', 'c']],
    ['object', ['encoding', 's']], ['randomkey', [], 'is_string'], ['dump', ['s'], 'is_string'],
    ['restore', fn() => ['r', 0, $r->dump('s')]], ['getset', ['s', 'foobar']], ['getdel', ['c']], ['getex', ['s', ['PERSIST']]],
    ['bitcount', ['s']], ['bitop', ['AND', 'b2', 's', 's']], ['bitpos', ['s', 1]],
    ['rpush', ['l', 'a', 'b', 'c']], ['lmove', ['l', 'l2', 'LEFT', 'RIGHT']], ['rpoplpush', ['l', 'l2']], ['lpos', ['l2', 'a']],
    ['lmpop', [['l', 'l2'], 'LEFT']],
    ['sadd', ['s1', 'a', 'b']], ['sadd', ['s2', 'b', 'c']], ['sinter', ['s1', 's2']], ['sunion', ['s1', 's2'], $sorted],
    ['sdiff', ['s1', 's2']], ['sinterstore', ['si', 's1', 's2']], ['sunionstore', ['su', 's1', 's2']],
    ['sdiffstore', ['sd', 's1', 's2']], ['sintercard', [['s1', 's2']]], ['sscan', ['si', null]],
    ['hscan', ['h', null, 'f*']], ['hrandfield', ['h', ['count' => 5]], $sorted],
    ['zadd', ['z', 1, 'a', 2, 'b']], ['zscan', ['z', null]], ['zrandmember', ['z', ['count' => -1]], fn($v) => count($v)],
    ['zrangestore', ['zs', 'z', 0, -1]], ['zmpop', [['z'], 'MIN']],
    ['pfadd', ['hll', ['a', 'b']]], ['pfcount', ['hll']], ['pfmerge', ['hll2', ['hll']]],
    ['geoadd', ['g', 13.361389, 38.115556, 'Palermo', 15.087269, 37.502669, 'Catania']],
    ['geodist', ['g', 'Palermo', 'Catania', 'km']], ['geopos', ['g', 'Palermo'], fn($v) => count($v[0])],
    ['geohash', ['g', 'Palermo']], ['geosearch', ['g', 'Palermo', 100, 'km']], ['geosearchstore', ['g2', 'g', 'Palermo', 300, 'km']],
    ['georadius', ['g', 15, 37, 200, 'km', ['ASC']]], ['georadiusbymember', ['g', 'Palermo', 100, 'km']],
    ['lcs', ['s', 'r']], ['rpush', ['nl', 2, 1]], ['sort', ['nl']], ['sort_ro', ['nl', ['sort' => 'desc']]],
    ['xadd', ['x', '1-1', ['f' => 'v']]], ['xlen', ['x']], ['xrange', ['x', '-', '+']], ['xrevrange', ['x', '+', '-']],
    ['xgroup', ['CREATE', 'x', 'g', '0']], ['xreadgroup', ['g', 'c', ['x' => '>']]], ['xread', [['x' => '0']]],
    ['xpending', ['x', 'g'], fn($v) => $v[0]], ['xclaim', ['x', 'g', 'c2', 0, ['1-1'], ['JUSTID']]],
    ['xautoclaim', ['x', 'g', 'c', 0, '0', 10, true]], ['xack', ['x', 'g', ['1-1']]],
    ['xinfo', ['GROUPS', 'x'], fn($v) => $v[0]['name']], ['xtrim', ['x', '0']], ['xdel', ['x', ['1-1']]],
    ['eval_ro', ['return ARGV[1]', ['a'], 0]], ['script', ['load', 'return 1']],
    ['evalsha_ro', [sha1('return 1')]], ['config', ['get', 'save']], ['time', [], fn($v) => count($v)], ['echo', ['hi']],
    ['client', ['getname']], ['swapdb', [0, 1]], ['swapdb', [0, 1]],
];
$called = [];
foreach ($rows as $row) {
    [$method, $args] = $row;
    if ($args instanceof Closure) $args = $args(); /* arguments that need the rows before them */
    try {
        $v = $r->$method(...$args);
        if (isset($row[2])) $v = $row[2]($v);
    } catch (Throwable $e) {
        $v = get_class($e) . ': ' . $e->getMessage();
    }
    $called[strtolower($method)] = true;
    echo $method, ' => ', vesk_show($v), "\n";
}
/* Every method that is not connection, options, events, statistics, batches, the dedicated
 * connection's or publish (their own tests) is a command method. */
$other = ['__construct', 'connect', 'listen', 'onflushed', 'oninvalidated', 'dispatchevents', 'getoption', 'option',
          'setoption', 'getreadtimeout', 'readtimeout', '_serialize', '_unserialize', '_prefix', 'getlasterror',
          'socketid', 'socketkey', 'stats', 'cachekeys', 'flushcache', 'rawcommand', 'select', 'auth', 'refreshhandles', 'clearlasterror',
          'pconnect', 'isconnected', 'close', 'gethost', 'getport', 'getdbnum', 'gettimeout', 'getauth',
          'multi', 'pipeline', 'exec', 'discard', 'watch', 'unwatch', 'blpop', 'brpop', 'bzpopmin', 'bzpopmax',
          'brpoplpush', 'blmove', 'blmpop', 'bzmpop', 'subscribe', 'psubscribe', 'unsubscribe', 'punsubscribe',
          'publish', '_pack', '_unpack', '_compress', '_uncompress', 'wait', 'command', 'acl', 'pubsub', 'zintercard', 'georadius_ro', 'georadiusbymember_ro'];
foreach ((new ReflectionClass(Vesk\Vesk::class))->getMethods() as $m) {
    $name = strtolower($m->getName());
    if (!in_array($name, $other, true) && !isset($called[$name])) echo "not called: $name\n";
}
echo count($called), " command methods called\n";
proc_terminate($server);
proc_close($server);
@unlink($sock);
@rmdir($dir);
?>
--EXPECT--
bool(true)
flushall => true
flushdb => true
dbsize => 0
ping => true
info => ['redis_version', 'arch_bits']
set => true
get => 'v'
append => 2
getrange => 'v'
setrange => 2
strlen => 2
setbit => 0
getbit => 1
setex => true
psetex => true
ttl => true
pttl => true
expire => true
expireat => true
setnx => false
exists => 1
mset => true
msetnx => false
mget => ['a', 'b', false]
rename => true
renamenx => false
incr => 1
incrby => 6
decr => 5
decrby => 3
incrbyfloat => 3.5
del => 1
unlink => 1
eval => ['k', 'a']
evalsha => ['k', 'a']
rpush => 2
lpush => 3
rpushx => 4
lpushx => 0
lrange => ['z', 'a', 'b', 'c']
llen => 4
lindex => 'a'
lset => true
linsert => 5
lrem => 1
ltrim => true
lpop => 'y'
rpop => 'b'
hset => 2
hsetnx => false
hget => 'v'
hmset => true
hmget => ['f'=>'v', 'i'=>'1']
hexists => true
hlen => 3
hstrlen => 1
hkeys => ['f', 'g', 'i']
hvals => ['1', 'v', 'w']
hgetall => ['f'=>'v', 'g'=>'w', 'i'=>'1']
hincrby => 3
hincrbyfloat => 3.5
hdel => 1
sadd => 2
scard => 2
sismember => true
smismember => [1, 0]
smembers => ['a', 'b']
srem => 1
smove => true
srandmember => 'a'
spop => 'a'
zadd => 3
zcard => 3
zcount => 2
zscore => 2.0
zmscore => [1.0, false]
zrank => 1
zrevrank => 1
zincrby => 2.0
zrange => ['a'=>2.0, 'b'=>2.0, 'c'=>3.0]
zrevrange => ['c']
zrangebyscore => ['a', 'b']
zrevrangebyscore => ['c'=>3.0]
zadd => 3
zrangebylex => ['a', 'b']
zrevrangebylex => ['c']
zlexcount => 3
zremrangebylex => 1
zremrangebyrank => 1
zremrangebyscore => 1
zrem => 1
zadd => 2
zdiff => ['q']
zdiffstore => 1
zinter => ['a'=>7.0]
zinterstore => 1
zunion => ['q', 'a']
zunionstore => 2
zpopmin => ['q'=>1.0]
zpopmax => ['a'=>7.0]
set => true
type => 1
keys => ['s']
scan => ['s']
persist => false
pexpire => true
pexpireat => true
expiretime => true
pexpiretime => true
touch => 1
copy => true
object => 'embstr'
randomkey => true
dump => true
restore => true
getset => 'foobar'
getdel => 'foobar'
getex => 'foobar'
bitcount => 26
bitop => 6
bitpos => 1
rpush => 4
lmove => 'a'
rpoplpush => 'c'
lpos => 1
lmpop => ['l', ['a']]
sadd => 2
sadd => 2
sinter => ['b']
sunion => ['a', 'b', 'c']
sdiff => ['a']
sinterstore => 1
sunionstore => 3
sdiffstore => 1
sintercard => 1
sscan => ['b']
hscan => ['f'=>'v']
hrandfield => ['f', 'i']
zadd => 1
zscan => ['a'=>1.0, 'b'=>2.0]
zrandmember => 1
zrangestore => 2
zmpop => ['z', ['a'=>1.0]]
pfadd => 1
pfcount => 2
pfmerge => true
geoadd => 2
geodist => 166.2742
geopos => 2
geohash => ['sqc8b49rny0']
geosearch => ['Palermo']
geosearchstore => 2
georadius => ['Catania', 'Palermo']
georadiusbymember => ['Palermo']
lcs => 'foobar'
rpush => 2
sort => ['1', '2']
sort_ro => ['2', '1']
xadd => '1-1'
xlen => 1
xrange => ['1-1'=>['f'=>'v']]
xrevrange => ['1-1'=>['f'=>'v']]
xgroup => true
xreadgroup => ['x'=>['1-1'=>['f'=>'v']]]
xread => ['x'=>['1-1'=>['f'=>'v']]]
xpending => 1
xclaim => ['1-1']
xautoclaim => ['0-0', ['1-1'], []]
xack => 1
xinfo => 'g'
xtrim => 1
xdel => 0
eval_ro => 'a'
script => 'e0e1f9fabfc9d4800c877a703b823ac0578ff8db'
evalsha_ro => 1
config => ['save'=>'']
time => 2
echo => 'hi'
client => false
swapdb => true
swapdb => true
172 command methods called
