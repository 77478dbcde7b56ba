--TEST--
Key commands and connection helpers: what each call sends and returns with a prefix and a serializer, TYPE from the cache, SCAN's iterator and OPT_SCAN, and writes that reach another database (COPY DB, SWAPDB) leaving no stale cache entry there
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/commands.inc';
require __DIR__ . '/cache.inc';
$p = 'vesk:surf-keys:';
$r = vesk_client();
$r->setOption(Vesk\Vesk::OPT_PREFIX, $p);
$r->del('k', 'k2', 'k3', 'h', 'nope', 'r');

echo "-- prefix\n";
vesk_run_table($r, $p, [
    ['set', ['k', 'v']], ['type', ['k']], ['get', ['k']], ['type', ['k']], ['type', ['nope']], ['type', ['nope']],
    ['hset', ['h', 'f', 1]], ['hgetall', ['h']], ['type', ['h']], ['keys', ['k*']],
    ['persist', ['k']], ['pexpire', ['k', 100000]], ['pexpire', ['k', 200000, 'NX']], ['persist', ['k']],
    ['pexpireat', ['k', 1, 'GT']], ['expiretime', ['k']], ['pexpiretime', ['nope']], ['touch', ['k', 'nope', 'h']],
    ['touch', [['k', 'h']]], ['copy', ['k', 'k2']], ['copy', ['k', 'k2']], ['copy', ['k', 'k2', ['replace' => true]]],
    ['object', ['encoding', 'k']], ['object', ['encoding', 'nope']], ['getdel', ['k2']], ['getdel', ['k2']],
    ['type', ['k2']],
]);

echo "-- serializer php\n";
$s = vesk_client();
$s->setOption(Vesk\Vesk::OPT_PREFIX, $p);
$s->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);
vesk_run_table($s, $p, [
    ['set', ['k3', [1, 2]]], ['copy', ['k3', 'k2', ['replace' => true]]], ['get', ['k2']], ['keys', ['k3']],
    ['restore', ['r', 0, 'not a dump payload']],
]);
/* DUMP's payload is bytes: never unserialized, and RESTORE sends it as given. */
$d = $s->dump('k3');
var_dump(is_string($d) && strlen($d) > 10, $s->restore('r', 0, $d), $s->get('r'), $s->restore('r', 0, $d), $s->getLastError());
var_dump($s->restore('r', 0, $d, ['REPLACE', 'IDLETIME' => 10]), $s->object('idletime', 'r') >= 10);

echo "-- connection helpers\n";
$c = new Vesk\Vesk();
var_dump($c->isConnected(), $c->getHost(), $c->getPort(), $c->getDbNum(), $c->getAuth());
var_dump($c->pconnect(vesk_host(), vesk_port(), 1.5, 'ignored', 0, 0, null, 3));
var_dump($c->isConnected(), $c->getHost() === vesk_host(), $c->getPort() === vesk_port(), $c->getDbNum(), $c->getTimeout(),
         $c->getAuth(), $c->socketId() === vesk_client(3)->socketId());
$env = vesk_redis_env();
$u = new Vesk\Vesk(vesk_host(), vesk_port(), 0, 0, ['auth' => [$env['VESK_REDIS_USER'], $env['VESK_REDIS_PASS']]]);
var_dump($u->getAuth() === [$env['VESK_REDIS_USER'], $env['VESK_REDIS_PASS']]);
/* close lets go of the link for this client only. */
$other = vesk_client(3);
var_dump($c->close(), $c->isConnected(), $other->ping());
try { $c->get('k'); } catch (Vesk\Exception $e) { echo get_class($e), ': ', $e->getMessage(), "\n"; }
var_dump($c->getHost());

echo "-- scan\n";
$srv = vesk_private_redis();
$sock = $srv['sock'];
$q = new Vesk\Vesk('unix:' . $sock);
for ($i = 0; $i < 40; $i++) vesk_rcli($sock, 'SET', "pre:k$i", 'v');
vesk_rcli($sock, 'SET', 'other', 'v');
vesk_rcli($sock, 'RPUSH', 'pre:list', 'a');
$q->setOption(Vesk\Vesk::OPT_PREFIX, 'pre:');
var_dump($q->getOption(Vesk\Vesk::OPT_SCAN));
/* Plain SCAN: every key once, the pattern as given; the iterator ends at 0, then false. */
$all = [];
$it = null;
$calls = 0;
while (($keys = $q->scan($it, 'pre:k*', 5)) !== false) {
    $calls++;
    foreach ($keys as $k) $all[$k] = true;
    if ($calls > 100) break;
}
echo count($all), ' keys, iterator ', var_export($it, true), ', again: ', var_export($q->scan($it), true), "\n";
/* SCAN_PREFIX puts the prefix before the pattern; TYPE filters. */
var_dump($q->setOption(Vesk\Vesk::OPT_SCAN, Vesk\Vesk::SCAN_PREFIX), $q->setOption(Vesk\Vesk::OPT_SCAN, Vesk\Vesk::SCAN_RETRY));
var_dump($q->getOption(Vesk\Vesk::OPT_SCAN), $q->setOption(Vesk\Vesk::OPT_SCAN, 7));
$found = [];
$it = null;
while (($keys = $q->scan($it, 'li*', 1000, 'list')) !== false) $found = array_merge($found, $keys);
echo vesk_line($found), "\n";
/* With RETRY a call never returns an empty batch before the end; without, it may. */
$empty = 0;
$it = null;
while (($keys = $q->scan($it, 'other', 1)) !== false) $empty += $keys === [] ? 1 : 0;
echo "retry: $empty empty batches\n";
$q->setOption(Vesk\Vesk::OPT_SCAN, Vesk\Vesk::SCAN_NORETRY);
$q->setOption(Vesk\Vesk::OPT_SCAN, Vesk\Vesk::SCAN_NOPREFIX);
$empty = 0;
$it = null;
while (($keys = $q->scan($it, 'other', 1)) !== false) $empty += $keys === [] ? 1 : 0;
echo 'noretry: ', $empty > 0 ? 'some' : 'no', " empty batches; option ", $q->getOption(Vesk\Vesk::OPT_SCAN), "\n";

echo "-- TYPE both ways\n";
$q->setOption(Vesk\Vesk::OPT_PREFIX, '');
vesk_rcli($sock, 'HSET', 'h', 'f', 'v');
vesk_rcli($sock, 'SADD', 'st', 'a');
vesk_rcli($sock, 'ZADD', 'z', '1', 'a');
foreach ([
    'string after GET'   => [fn() => $q->get('pre:k1'), 'pre:k1'],
    'hash after HGET'    => [fn() => $q->hGet('h', 'f'), 'h'],
    'hash, absent field' => [fn() => $q->hGet('h', 'nofield'), 'h'],
    'missing after GET'  => [fn() => $q->get('gone'), 'gone'],
    'HGET of a missing key' => [fn() => $q->hGet('gone2', 'f'), 'gone2'],
    'set after SMEMBERS' => [fn() => $q->sMembers('st'), 'st'],
    'zset after ZCARD'   => [fn() => $q->zCard('z'), 'z'],
    'list after LRANGE'  => [fn() => $q->lRange('pre:list', 0, -1), 'pre:list'],
] as $name => [$prime, $key]) {
    $prime();
    $server = vesk_server_calls($sock, function () use ($q, $key, &$t) { $t = $q->type($key); });
    printf("%-22s %d %s (server says %s)\n", $name, $t, $server, vesk_rcli($sock, 'TYPE', $key));
}

echo "-- writes into another database\n";
$a = new Vesk\Vesk('unix:' . $sock);
$b = new Vesk\Vesk();
$b->connect($sock, 0, 0, null, 0, 0, null, 5);
$a->set('src', 'copied');
var_dump($b->get('dst'), $b->exists('dst'));
var_dump($a->copy('src', 'dst', ['db' => 5]), $b->get('dst'), $b->exists('dst'));
$a->set('where', 'db0');
$b->set('where', 'db5');
var_dump($a->get('where'), $b->get('where'));
var_dump($a->swapdb(0, 5), $a->get('where'), $b->get('where'), $a->get('src'), $b->exists('src'));
?>
--EXPECT--
-- prefix
set('k', 'v')
    sent: SET {p}k v
    => true
type('k')
    sent: TYPE {p}k
    => 1
get('k')
    sent: GET {p}k
    => 'v'
type('k')
    sent: (nothing)
    => 1
type('nope')
    sent: TYPE {p}nope
    => 0
type('nope')
    sent: TYPE {p}nope
    => 0
hset('h', 'f', 1)
    sent: HSET {p}h f 1
    => 1
hgetall('h')
    sent: HGETALL {p}h
    => ['f'=>'1']
type('h')
    sent: (nothing)
    => 5
keys('k*')
    sent: KEYS {p}k*
    => ['vesk:surf-keys:k']
persist('k')
    sent: PERSIST {p}k
    => false
pexpire('k', 100000)
    sent: PEXPIRE {p}k 100000
    => true
pexpire('k', 200000, 'NX')
    sent: PEXPIRE {p}k 200000 NX
    => false
persist('k')
    sent: PERSIST {p}k
    => true
pexpireat('k', 1, 'GT')
    sent: PEXPIREAT {p}k 1 GT
    => false
expiretime('k')
    sent: EXPIRETIME {p}k
    => -1
pexpiretime('nope')
    sent: PEXPIRETIME {p}nope
    => -2
touch('k', 'nope', 'h')
    sent: TOUCH {p}k {p}nope {p}h
    => 2
touch(['k', 'h'])
    sent: TOUCH {p}k {p}h
    => 2
copy('k', 'k2')
    sent: COPY {p}k {p}k2
    => true
copy('k', 'k2')
    sent: COPY {p}k {p}k2
    => false
copy('k', 'k2', ['replace'=>true])
    sent: COPY {p}k {p}k2 REPLACE
    => true
object('encoding', 'k')
    sent: OBJECT encoding {p}k
    => 'embstr'
object('encoding', 'nope')
    sent: OBJECT encoding {p}nope
    => false
getdel('k2')
    sent: GETDEL {p}k2
    => 'v'
getdel('k2')
    sent: GETDEL {p}k2
    => false
type('k2')
    sent: TYPE {p}k2
    => 0
-- serializer php
set('k3', [1, 2])
    sent: SET {p}k3 a:2:{i:0;i:1;i:1;i:2;}
    => true
copy('k3', 'k2', ['replace'=>true])
    sent: COPY {p}k3 {p}k2 REPLACE
    => true
get('k2')
    sent: GET {p}k2
    => [1, 2]
keys('k3')
    sent: KEYS {p}k3
    => ['vesk:surf-keys:k3']
restore('r', 0, 'not a dump payload')
    sent: RESTORE {p}r 0 not a dump payload
    => false
bool(true)
bool(true)
array(2) {
  [0]=>
  int(1)
  [1]=>
  int(2)
}
bool(false)
string(39) "BUSYKEY Target key name already exists."
bool(true)
bool(true)
-- connection helpers
bool(false)
bool(false)
bool(false)
bool(false)
bool(false)
bool(true)
bool(true)
bool(true)
bool(true)
int(3)
float(1.5)
NULL
bool(true)
bool(true)
bool(true)
bool(false)
bool(true)
Vesk\Exception: Not connected
bool(false)
-- scan
int(0)
40 keys, iterator 0, again: false
bool(true)
bool(true)
int(3)
bool(false)
["pre:list"]
retry: 1 empty batches
noretry: some empty batches; option 0
-- TYPE both ways
string after GET       1 - (server says string)
hash after HGET        5 - (server says hash)
hash, absent field     5 - (server says hash)
missing after GET      0 - (server says none)
HGET of a missing key  0 type (server says none)
set after SMEMBERS     2 - (server says set)
zset after ZCARD       4 - (server says zset)
list after LRANGE      3 - (server says list)
-- writes into another database
bool(false)
int(0)
bool(true)
string(6) "copied"
int(1)
string(3) "db0"
string(3) "db5"
bool(true)
string(3) "db5"
string(3) "db0"
bool(false)
int(1)
