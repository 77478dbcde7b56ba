--TEST--
Vesk\Vesk::cacheKeys() ranks what the cache holds by size and by last hit, matches names, shows values only when asked; flushCache() drops one link's keys and nothing on the server
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$a = new Vesk\Vesk('unix:' . $srv['sock']);
$b = new Vesk\Vesk('unix:' . $srv['sock']);
$b->select(1);
$a->set('small', 'x');
$a->set('big', str_repeat('v', 5000));
$a->set('mid', str_repeat('m', 300));
$a->set('n', 42);
$a->hset('h', 'f', 'v');
$b->set('other', 'db1');
foreach (['small', 'big', 'mid', 'n'] as $k) $a->get($k);
$a->hgetall('h');
$b->get('other');
$a->get('absent');
$a->set('counted', 'abcdef');
$a->strlen('counted'); /* cached by its length only */
sleep(1);
$a->get('mid'); /* the most recent hit: a second later than the rest */
$name = fn(array $r) => array_map(fn($k) => $k['key'], $r['keys']);

$bySize = Vesk\Vesk::cacheKeys(['order' => 'size', 'link' => 0, 'limit' => 2]);
echo "by size: ", vesk_line($name($bySize)), ' ', vesk_line($bySize['keys'][0]['bytes'] > 5000 && $bySize['keys'][1]['bytes'] > 300), "\n";
$byHit = Vesk\Vesk::cacheKeys(['order' => 'hits', 'link' => 0]);
echo "by hits: first ", $byHit['keys'][0]['key'], ', idle ', vesk_line($byHit['keys'][0]['idle'] <= 1 && $byHit['keys'][1]['idle'] >= 1), "\n";
$all = Vesk\Vesk::cacheKeys(['limit' => 100]);
$rows = array_column($all['keys'], null, 'key');
ksort($rows);
echo "all: ", vesk_line(array_map(fn($k) => [$k['link'], $k['type']] + (isset($k['length']) ? [2 => $k['length']] : []), $rows)),
     ' scanned ', $all['scanned'], ' complete ', vesk_line($all['complete']), "\n";
echo "names only: ", vesk_line(array_filter($all['keys'], fn($k) => array_key_exists('value', $k))), "\n";

/* A glob over names; values on request: strings (the first 1024 bytes), integers. */
$cases = [
    [['match' => 'm*'], false],
    [['match' => '[bs]*', 'order' => 'size'], false],
    [['match' => 'other', 'link' => 0], false],
    [['match' => 'mid', 'values' => true], true],
    [['match' => 'big', 'values' => true], true],
    [['match' => 'n', 'values' => true], true],
    [['match' => 'counted', 'values' => true], true],
];
foreach ($cases as [$opt, $withValue]) {
    $r = Vesk\Vesk::cacheKeys($opt);
    $shown = array_map(fn($k) => $withValue ? [$k['key'], isset($k['value']) ? strlen($k['value']) : 'no value', $k['value_truncated'] ?? null] : $k['key'], $r['keys']);
    echo vesk_line($opt), " => ", vesk_line($shown), "\n";
}
/* Bounds: a walk that may look at one entry, an unranked walk that stops at its limit. */
$r = Vesk\Vesk::cacheKeys(['scan' => 1]);
echo "scan 1: ", count($r['keys']), ' ', vesk_line($r['complete']), "\n";
$r = Vesk\Vesk::cacheKeys(['limit' => 2]);
echo "limit 2: ", count($r['keys']), ' ', vesk_line($r['complete']), "\n";
foreach ([fn() => Vesk\Vesk::cacheKeys(['order' => 'age']), fn() => Vesk\Vesk::flushCache(7), fn() => Vesk\Vesk::flushCache(-1)] as $bad) {
    try { $bad(); echo "accepted\n"; } catch (ValueError $e) { echo get_class($e), ": ", $e->getMessage(), "\n"; }
}

/* Flushing link 0 leaves link 1 and the server alone; the next read misses and refills. */
vesk_rcli($srv['sock'], 'CONFIG', 'RESETSTAT');
$before = Vesk\Vesk::stats()['stats']['flushes'];
echo "flush: ", vesk_line(Vesk\Vesk::flushCache(0)), "\n";
$left = Vesk\Vesk::cacheKeys(['limit' => 100]);
echo "left: ", vesk_line(array_map(fn($k) => [$k['link'], $k['key']], $left['keys'])), ", flushes +", Vesk\Vesk::stats()['stats']['flushes'] - $before, "\n";
echo "read after: ", $a->get('mid') === str_repeat('m', 300) ? 'the value' : 'wrong', ", again ", $a->get('mid') === str_repeat('m', 300) ? 'the value' : 'wrong',
     ", server calls ", vesk_line(array_diff_key(vesk_calls($srv['sock']), ['config|resetstat' => 1])), "\n";
echo "server keys: ", vesk_rcli($srv['sock'], 'DBSIZE'), "\n";
?>
--EXPECT--
by size: ["big","mid"] true
by hits: first mid, idle true
all: {"absent":[0,"none"],"big":[0,"string",5000],"counted":[0,"string",6],"h":[0,"hash",1],"mid":[0,"string",300],"n":[0,"string",2],"other":[1,"string",3],"small":[0,"string",1]} scanned 8 complete true
names only: []
{"match":"m*"} => ["mid"]
{"match":"[bs]*","order":"size"} => ["big","small"]
{"match":"other","link":0} => []
{"match":"mid","values":true} => [["mid",300,false]]
{"match":"big","values":true} => [["big",1024,true]]
{"match":"n","values":true} => [["n",2,false]]
{"match":"counted","values":true} => [["counted","no value",null]]
scan 1: 1 false
limit 2: 2 false
ValueError: Vesk\Vesk::cacheKeys(): Argument #1 ($options) option "order" must be "size", "hits" or empty
ValueError: Vesk\Vesk::flushCache(): Argument #1 ($link) must be the index of a link (0 to 1)
ValueError: Vesk\Vesk::flushCache(): Argument #1 ($link) must be the index of a link (0 to 1)
flush: true
left: [[1,"other"]], flushes +1
read after: the value, again the value, server calls {"get":1}
server keys: 6
