--TEST--
HyperLogLog, geo, multi-pop, LCS, SORT, stream, scripting and server commands added to the surface: what each call sends and returns with a prefix and with a serializer; connection-changing CLIENT calls are refused with a warning
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/commands.inc';
$p = 'vesk:surf-more:';
$r = vesk_client();
$r->setOption(Vesk\Vesk::OPT_PREFIX, $p);
$keys = ['hll', 'hll2', 'g', 'g2', 'l', 'l2', 'z', 'k1', 'k2', 'n', 'n2', 'x', 'nope'];
$r->del($keys);

echo "-- hyperloglog and geo\n";
vesk_run_table($r, $p, [
    ['pfadd', ['hll', ['a', 'b', 'c']]], ['pfadd', ['hll2', ['c', 'd']]], ['pfcount', ['hll']], ['pfcount', [['hll', 'hll2']]],
    ['pfmerge', ['hll', ['hll2']]], ['pfcount', ['hll']],
    ['geoadd', ['g', 13.361389, 38.115556, 'Palermo', 15.087269, 37.502669, 'Catania']],
    ['geoadd', ['g', 13.361389, 38.115556, 'Palermo', ['XX', 'CH']]], ['geoadd', ['g', 1, 2]],
    ['geodist', ['g', 'Palermo', 'Catania']], ['geodist', ['g', 'Palermo', 'Catania', 'km']], ['geodist', ['g', 'Palermo', 'nope']],
    ['geohash', ['g', 'Palermo', 'nope']], ['geopos', ['g', 'Catania', 'nope']],
    ['geosearch', ['g', [15, 37], 200, 'km', ['ASC']]],
    ['geosearch', ['g', 'Palermo', [400, 400], 'km', ['WITHDIST', 'DESC', 'COUNT' => 1]]],
    ['geosearchstore', ['g2', 'g', 'Palermo', 200, 'km', ['STOREDIST' => true]]], ['zrange', ['g2', 0, -1, true]],
    ['georadius', ['g', 15, 37, 200, 'km', ['WITHDIST', 'ASC']]], ['georadius', ['g', 15, 37, 200, 'km', ['STORE' => 'g2']]],
    ['georadiusbymember', ['g', 'Palermo', 100, 'km', ['COUNT' => [1, 'ANY']]]],
]);

echo "-- multi-pop, lcs, sort\n";
vesk_run_table($r, $p, [
    ['rpush', ['l2', 'a', 'b', 'c']], ['lmpop', [['l', 'l2'], 'LEFT']], ['lmpop', [['l', 'l2'], 'RIGHT', 5]],
    ['lmpop', [['l', 'l2'], 'LEFT']], ['lmpop', [[], 'LEFT']],
    ['zadd', ['z', 1, 'a', 2, 'b', 3, 'c']], ['zmpop', [['nope', 'z'], 'MIN']], ['zmpop', [['z'], 'MAX', 10]],
    ['zmpop', [['z'], 'MAX']],
    ['set', ['k1', 'ohmytext']], ['set', ['k2', 'mynewtext']], ['lcs', ['k1', 'k2']], ['lcs', ['k1', 'k2', ['LEN']]],
    ['rpush', ['n', 3, 10, 2]], ['sort', ['n']], ['sort', ['n', ['sort' => 'desc', 'limit' => [0, 2]]]],
    ['sort', ['n', ['alpha' => true, 'store' => 'n2']]], ['lrange', ['n2', 0, -1]], ['sort_ro', ['n', ['sort' => 'asc']]],
    ['sort', ['n', ['by' => 'nosort', 'get' => ['#', 'nope*']]]],
]);

echo "-- streams\n";
vesk_run_table($r, $p, [
    ['xadd', ['x', '1-1', ['f' => 'v', 'g' => 'w']]], ['xadd', ['x', '2-1', ['f' => 'v2'], 10, true]],
    ['xadd', ['nope', '*', ['f' => 'v'], 0, false, true]], ['xlen', ['x']],
    ['xrange', ['x', '-', '+']], ['xrange', ['x', '-', '+', 1]], ['xrevrange', ['x', '+', '-', 1]],
    ['xgroup', ['CREATE', 'x', 'grp', '0']], ['xgroup', ['CREATE', 'x', 'grp', '0']], ['xgroup', ['CREATECONSUMER', 'x', 'grp', 'c2']],
    ['xreadgroup', ['grp', 'c1', ['x' => '>'], 1]], ['xpending', ['x', 'grp']],
    ['xclaim', ['x', 'grp', 'c2', 0, ['1-1'], ['JUSTID']]], ['xclaim', ['x', 'grp', 'c1', 0, ['1-1']]],
    ['xautoclaim', ['x', 'grp', 'c2', 0, '0-0', 10]], ['xack', ['x', 'grp', ['1-1', '2-1']]],
    ['xread', [['x' => '1-1']]], ['xread', [['x' => '0', 'nope' => '0'], 1]],
    ['xtrim', ['x', '1']], ['xlen', ['x']], ['xtrim', ['x', '3-0', false, true]], ['xdel', ['x', ['1-1', '2-1']]],
    ['xinfo', ['HELP']], ['xgroup', ['DESTROY', 'x', 'grp']],
]);
var_dump($r->getLastError());
$info = $r->xinfo('STREAM', 'x');
echo 'xinfo stream: ', implode(',', array_intersect(['length', 'groups', 'last-generated-id'], array_keys($info))), "\n";

echo "-- scripts and server\n";
vesk_run_table($r, $p, [
    ['eval_ro', ['return {KEYS[1], ARGV[1]}', ['k1', 'a'], 1]], ['eval_ro', ["return redis.call('set', KEYS[1], 'x')", ['k1'], 1]],
    ['script', ['load', 'return 7']], ['evalsha_ro', [sha1('return 7')]], ['script', ['exists', sha1('return 7'), sha1('nope')]],
    ['config', ['get', 'maxmemory-policy']], ['config', ['get', ['hz']]], ['config', ['set', 'nosuch', '1']],
    ['echo', ['hi there']], ['client', ['getname']], ['client', ['setname', 'mine']], ['client', ['getname']], ['client', ['kill', 'id', '1']],
    ['client', ['tracking', 'off']], ['client', ['no-evict', 'on']],
]);
$info = $r->info('server', 'clients');
var_dump(isset($info['redis_version'], $info['connected_clients']), count($r->time()), ctype_digit($r->time()[0]));
$list = $r->client('list');
var_dump(is_array($list) && isset($list[0]['id'], $list[0]['addr']), is_int($r->client('id')));

echo "-- serializer php\n";
$s = vesk_client();
$s->setOption(Vesk\Vesk::OPT_PREFIX, $p);
$s->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);
$s->del($keys);
vesk_run_table($s, $p, [
    /* A trailing array is GEOADD's options, so members are scalars here. */
    ['geoadd', ['g', 13.361389, 38.115556, 'Palermo', 15.087269, 37.502669, 7]], ['geosearch', ['g', [13, 38], 300, 'km', ['ASC']]],
    ['geosearch', ['g', [13, 38], 100, 'km', ['WITHDIST']]], ['geopos', ['g', 7]], ['geodist', ['g', 'Palermo', 7, 'km']],
    ['geoadd', ['g', 13.361389, 38.115556, ['city' => 'Palermo']]],
    ['rpush', ['l', [1], [2]]], ['lmpop', [['l'], 'LEFT', 2]], ['zadd', ['z', 1, 'm']], ['zmpop', [['z'], 'MIN']],
    ['xadd', ['x', '1-1', ['f' => [1, 2]]]], ['xrange', ['x', '-', '+']], ['xread', [['x' => '0']]],
    ['pfadd', ['hll', [[1], [1], 'x']]], ['pfcount', ['hll']], ['echo', ['plain']], ['keys', ['x']],
]);
$r->del($keys);
?>
--EXPECT--
-- hyperloglog and geo
pfadd('hll', ['a', 'b', 'c'])
    sent: PFADD {p}hll a b c
    => 1
pfadd('hll2', ['c', 'd'])
    sent: PFADD {p}hll2 c d
    => 1
pfcount('hll')
    sent: PFCOUNT {p}hll
    => 3
pfcount(['hll', 'hll2'])
    sent: PFCOUNT {p}hll {p}hll2
    => 4
pfmerge('hll', ['hll2'])
    sent: PFMERGE {p}hll {p}hll2
    => true
pfcount('hll')
    sent: PFCOUNT {p}hll
    => 4
geoadd('g', 13.361389, 38.115556, 'Palermo', 15.087269, 37.502669, 'Catania')
    sent: GEOADD {p}g 13.361389 38.115556 Palermo 15.087269 37.502669 Catania
    => 2
geoadd('g', 13.361389, 38.115556, 'Palermo', ['XX', 'CH'])
    sent: GEOADD {p}g XX CH 13.361389 38.115556 Palermo
    => 0
geoadd('g', 1, 2)
    sent: (nothing)
    => 'ArgumentCountError: Vesk\Vesk::geoadd() expects at least 4 arguments, 3 given'
geodist('g', 'Palermo', 'Catania')
    sent: GEODIST {p}g Palermo Catania
    => 166274.1516
geodist('g', 'Palermo', 'Catania', 'km')
    sent: GEODIST {p}g Palermo Catania km
    => 166.2742
geodist('g', 'Palermo', 'nope')
    sent: GEODIST {p}g Palermo nope
    => false
geohash('g', 'Palermo', 'nope')
    sent: GEOHASH {p}g Palermo nope
    => ['sqc8b49rny0', false]
geopos('g', 'Catania', 'nope')
    sent: GEOPOS {p}g Catania nope
    => [[15.087267458438873, 37.50266842333162], false]
geosearch('g', [15, 37], 200, 'km', ['ASC'])
    sent: GEOSEARCH {p}g FROMLONLAT 15 37 BYRADIUS 200 km ASC
    => ['Catania', 'Palermo']
geosearch('g', 'Palermo', [400, 400], 'km', [0=>'WITHDIST', 1=>'DESC', 'COUNT'=>1])
    sent: GEOSEARCH {p}g FROMMEMBER Palermo BYBOX 400 400 km WITHDIST DESC COUNT 1
    => [['Catania', '166.2742']]
geosearchstore('g2', 'g', 'Palermo', 200, 'km', ['STOREDIST'=>true])
    sent: GEOSEARCHSTORE {p}g2 {p}g FROMMEMBER Palermo BYRADIUS 200 km STOREDIST
    => 2
zrange('g2', 0, -1, true)
    sent: ZRANGE {p}g2 0 -1 WITHSCORES
    => ['Palermo'=>0.0, 'Catania'=>166.27415156960032]
georadius('g', 15, 37, 200, 'km', ['WITHDIST', 'ASC'])
    sent: GEORADIUS {p}g 15 37 200 km WITHDIST ASC
    => [['Catania', '56.4413'], ['Palermo', '190.4424']]
georadius('g', 15, 37, 200, 'km', ['STORE'=>'g2'])
    sent: GEORADIUS {p}g 15 37 200 km STORE {p}g2
    => 2
georadiusbymember('g', 'Palermo', 100, 'km', ['COUNT'=>[1, 'ANY']])
    sent: GEORADIUSBYMEMBER {p}g Palermo 100 km COUNT 1 ANY
    => ['Palermo']
-- multi-pop, lcs, sort
rpush('l2', 'a', 'b', 'c')
    sent: RPUSH {p}l2 a b c
    => 3
lmpop(['l', 'l2'], 'LEFT')
    sent: LMPOP 2 {p}l {p}l2 LEFT
    => ['vesk:surf-more:l2', ['a']]
lmpop(['l', 'l2'], 'RIGHT', 5)
    sent: LMPOP 2 {p}l {p}l2 RIGHT COUNT 5
    => ['vesk:surf-more:l2', ['c', 'b']]
lmpop(['l', 'l2'], 'LEFT')
    sent: LMPOP 2 {p}l {p}l2 LEFT
    => false
lmpop([], 'LEFT')
    sent: (nothing)
    => false
zadd('z', 1, 'a', 2, 'b', 3, 'c')
    sent: ZADD {p}z 1 a 2 b 3 c
    => 3
zmpop(['nope', 'z'], 'MIN')
    sent: ZMPOP 2 {p}nope {p}z MIN
    => ['vesk:surf-more:z', ['a'=>1.0]]
zmpop(['z'], 'MAX', 10)
    sent: ZMPOP 1 {p}z MAX COUNT 10
    => ['vesk:surf-more:z', ['c'=>3.0, 'b'=>2.0]]
zmpop(['z'], 'MAX')
    sent: ZMPOP 1 {p}z MAX
    => false
set('k1', 'ohmytext')
    sent: SET {p}k1 ohmytext
    => true
set('k2', 'mynewtext')
    sent: SET {p}k2 mynewtext
    => true
lcs('k1', 'k2')
    sent: LCS {p}k1 {p}k2
    => 'mytext'
lcs('k1', 'k2', ['LEN'])
    sent: LCS {p}k1 {p}k2 LEN
    => 6
rpush('n', 3, 10, 2)
    sent: RPUSH {p}n 3 10 2
    => 3
sort('n')
    sent: SORT {p}n
    => ['2', '3', '10']
sort('n', ['sort'=>'desc', 'limit'=>[0, 2]])
    sent: SORT {p}n LIMIT 0 2 DESC
    => ['10', '3']
sort('n', ['alpha'=>true, 'store'=>'n2'])
    sent: SORT {p}n ALPHA STORE {p}n2
    => 3
lrange('n2', 0, -1)
    sent: LRANGE {p}n2 0 -1
    => ['10', '2', '3']
sort_ro('n', ['sort'=>'asc'])
    sent: SORT_RO {p}n ASC
    => ['2', '3', '10']
sort('n', ['by'=>'nosort', 'get'=>['#', 'nope*']])
    sent: SORT {p}n BY nosort GET # GET nope*
    => ['3', false, '10', false, '2', false]
-- streams
xadd('x', '1-1', ['f'=>'v', 'g'=>'w'])
    sent: XADD {p}x 1-1 f v g w
    => '1-1'
xadd('x', '2-1', ['f'=>'v2'], 10, true)
    sent: XADD {p}x MAXLEN ~ 10 2-1 f v2
    => '2-1'
xadd('nope', '*', ['f'=>'v'], 0, false, true)
    sent: XADD {p}nope NOMKSTREAM * f v
    => false
xlen('x')
    sent: XLEN {p}x
    => 2
xrange('x', '-', '+')
    sent: XRANGE {p}x - +
    => ['1-1'=>['f'=>'v', 'g'=>'w'], '2-1'=>['f'=>'v2']]
xrange('x', '-', '+', 1)
    sent: XRANGE {p}x - + COUNT 1
    => ['1-1'=>['f'=>'v', 'g'=>'w']]
xrevrange('x', '+', '-', 1)
    sent: XREVRANGE {p}x + - COUNT 1
    => ['2-1'=>['f'=>'v2']]
xgroup('CREATE', 'x', 'grp', '0')
    sent: XGROUP CREATE {p}x grp 0
    => true
xgroup('CREATE', 'x', 'grp', '0')
    sent: XGROUP CREATE {p}x grp 0
    => false
xgroup('CREATECONSUMER', 'x', 'grp', 'c2')
    sent: XGROUP CREATECONSUMER {p}x grp c2
    => 1
xreadgroup('grp', 'c1', ['x'=>'>'], 1)
    sent: XREADGROUP GROUP grp c1 COUNT 1 STREAMS {p}x >
    => ['vesk:surf-more:x'=>['1-1'=>['f'=>'v', 'g'=>'w']]]
xpending('x', 'grp')
    sent: XPENDING {p}x grp
    => [1, '1-1', '1-1', [['c1', '1']]]
xclaim('x', 'grp', 'c2', 0, ['1-1'], ['JUSTID'])
    sent: XCLAIM {p}x grp c2 0 1-1 JUSTID
    => ['1-1']
xclaim('x', 'grp', 'c1', 0, ['1-1'])
    sent: XCLAIM {p}x grp c1 0 1-1
    => ['1-1'=>['f'=>'v', 'g'=>'w']]
xautoclaim('x', 'grp', 'c2', 0, '0-0', 10)
    sent: XAUTOCLAIM {p}x grp c2 0 0-0 COUNT 10
    => ['0-0', ['1-1'=>['f'=>'v', 'g'=>'w']], []]
xack('x', 'grp', ['1-1', '2-1'])
    sent: XACK {p}x grp 1-1 2-1
    => 1
xread(['x'=>'1-1'])
    sent: XREAD STREAMS {p}x 1-1
    => ['vesk:surf-more:x'=>['2-1'=>['f'=>'v2']]]
xread(['x'=>'0', 'nope'=>'0'], 1)
    sent: XREAD COUNT 1 STREAMS {p}x {p}nope 0 0
    => ['vesk:surf-more:x'=>['1-1'=>['f'=>'v', 'g'=>'w']]]
xtrim('x', '1')
    sent: XTRIM {p}x MAXLEN 1
    => 1
xlen('x')
    sent: XLEN {p}x
    => 1
xtrim('x', '3-0', false, true)
    sent: XTRIM {p}x MINID 3-0
    => 1
xdel('x', ['1-1', '2-1'])
    sent: XDEL {p}x 1-1 2-1
    => 0
xinfo('HELP')
    sent: XINFO HELP
    => ['XINFO <subcommand> [<arg> [value] [opt] ...]. Subcommands are:', 'CONSUMERS <key> <groupname>', '    Show consumers of <groupname>.', 'GROUPS <key>', '    Show the stream consumer groups.', 'STREAM <key> [FULL [COUNT <count>]', '    Show information about the stream.', 'HELP', '    Prints this help.']
xgroup('DESTROY', 'x', 'grp')
    sent: XGROUP DESTROY {p}x grp
    => 1
string(44) "BUSYGROUP Consumer Group name already exists"
xinfo stream: length,groups,last-generated-id
-- scripts and server
eval_ro('return {KEYS[1], ARGV[1]}', ['k1', 'a'], 1)
    sent: EVAL_RO return {KEYS[1], ARGV[1]} 1 {p}k1 a
    => ['vesk:surf-more:k1', 'a']
eval_ro('return redis.call('set', KEYS[1], 'x')', ['k1'], 1)
    sent: EVAL_RO return redis.call('set', KEYS[1], 'x') 1 {p}k1
    => false
script('load', 'return 7')
    sent: SCRIPT load return 7
    => '59b6ab2fbe0ee4b25733de0f62e6cda4899ef8e9'
evalsha_ro('59b6ab2fbe0ee4b25733de0f62e6cda4899ef8e9')
    sent: EVALSHA_RO 59b6ab2fbe0ee4b25733de0f62e6cda4899ef8e9 0
    => 7
script('exists', '59b6ab2fbe0ee4b25733de0f62e6cda4899ef8e9', '76272dc4faf660733711f58c736830d27159fb55')
    sent: SCRIPT exists 59b6ab2fbe0ee4b25733de0f62e6cda4899ef8e9 76272dc4faf660733711f58c736830d27159fb55
    => [1, 0]
config('get', 'maxmemory-policy')
    sent: (nothing)
    => ['maxmemory-policy'=>'noeviction']
config('get', ['hz'])
    sent: (nothing)
    => ['hz'=>'10']
config('set', 'nosuch', '1')
    sent: (nothing)
    => false
echo('hi there')
    sent: ECHO hi there
    => 'hi there'
client('getname')
    sent: (nothing)
    => false
client('setname', 'mine')
    sent: (nothing)
    => true
client('getname')
    sent: (nothing)
    => 'mine'
client('kill', 'id', '1')
    sent: (nothing)
    => false
    warning: CLIENT kill would change the shared connection
client('tracking', 'off')
    sent: (nothing)
    => false
    warning: CLIENT tracking would change the shared connection
client('no-evict', 'on')
    sent: (nothing)
    => false
    warning: CLIENT no-evict would change the shared connection
bool(true)
int(2)
bool(true)
bool(true)
bool(true)
-- serializer php
geoadd('g', 13.361389, 38.115556, 'Palermo', 15.087269, 37.502669, 7)
    sent: GEOADD {p}g 13.361389 38.115556 s:7:"Palermo"; 15.087269 37.502669 i:7;
    => 2
geosearch('g', [13, 38], 300, 'km', ['ASC'])
    sent: GEOSEARCH {p}g FROMLONLAT 13 38 BYRADIUS 300 km ASC
    => ['Palermo', 7]
geosearch('g', [13, 38], 100, 'km', ['WITHDIST'])
    sent: GEOSEARCH {p}g FROMLONLAT 13 38 BYRADIUS 100 km WITHDIST
    => [['Palermo', '34.1601']]
geopos('g', 7)
    sent: GEOPOS {p}g i:7;
    => [[15.087267458438873, 37.50266842333162]]
geodist('g', 'Palermo', 7, 'km')
    sent: GEODIST {p}g s:7:"Palermo"; i:7; km
    => 166.2742
geoadd('g', 13.361389, 38.115556, ['city'=>'Palermo'])
    sent: (nothing)
    => false
    warning: Arguments must be triples of longitude, latitude and member
rpush('l', [1], [2])
    sent: RPUSH {p}l a:1:{i:0;i:1;} a:1:{i:0;i:2;}
    => 2
lmpop(['l'], 'LEFT', 2)
    sent: LMPOP 1 {p}l LEFT COUNT 2
    => ['vesk:surf-more:l', [[1], [2]]]
zadd('z', 1, 'm')
    sent: ZADD {p}z 1 s:1:"m";
    => 1
zmpop(['z'], 'MIN')
    sent: ZMPOP 1 {p}z MIN
    => ['vesk:surf-more:z', ['m'=>1.0]]
xadd('x', '1-1', ['f'=>[1, 2]])
    sent: XADD {p}x 1-1 f a:2:{i:0;i:1;i:1;i:2;}
    => '1-1'
xrange('x', '-', '+')
    sent: XRANGE {p}x - +
    => ['1-1'=>['f'=>[1, 2]]]
xread(['x'=>'0'])
    sent: XREAD STREAMS {p}x 0
    => ['vesk:surf-more:x'=>['1-1'=>['f'=>[1, 2]]]]
pfadd('hll', [[1], [1], 'x'])
    sent: PFADD {p}hll a:1:{i:0;i:1;} a:1:{i:0;i:1;} s:1:"x";
    => 1
pfcount('hll')
    sent: PFCOUNT {p}hll
    => 2
echo('plain')
    sent: ECHO plain
    => 'plain'
keys('x')
    sent: KEYS {p}x
    => ['vesk:surf-more:x']
