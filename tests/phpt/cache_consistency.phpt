--TEST--
Cache consistency on a private server: read-your-writes against a model with every value cached before it is overwritten, external mutations of every kind (phpredis), and repeated kills of the link with writes while it is down
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--INI--
vesk.cron_hz=50
--FILE--
<?php
/* Three checks of the one property the cache must keep: a read never answers from data the server
 * no longer holds. The model below is plain PHP arrays; the external client is phpredis, so nothing
 * of this module is on the writing side. */
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$a = new Vesk\Vesk('unix:' . $sock);
$b = new Vesk\Vesk('unix:' . $sock);   /* same link as $a: its writes must be seen through $a too */
$p = new Redis();
$p->connect($sock);

/* Sorted copies, so set and hash answers compare without depending on the server's order. */
function ks(array $h): array { ksort($h, SORT_STRING); return $h; }
function vs(array $s): array { sort($s, SORT_STRING); return $s; }

echo "-- read your writes against a model\n";
/* Each step reads the key first (so its current value is cached), writes through one of two
 * clients, then reads through the other and compares with the model. */
mt_srand(11);
$m = ['s' => false, 'n' => 0, 'h' => [], 'l' => [], 't' => []];
$bad = [];
$steps = 0;
[$h0, $m0] = vesk_hm();
$deadline = microtime(true) + 4.0;
$check = function (string $what, $got, $want) use (&$bad, &$steps) {
    if ($got !== $want && count($bad) < 8) $bad[] = "step $steps $what: got " . vesk_line($got) . ' want ' . vesk_line($want);
    elseif ($got !== $want) $bad[] = '';
};
for ($steps = 0; $steps < 4000 && microtime(true) < $deadline; $steps++) {
    [$w, $r] = mt_rand(0, 1) ? [$a, $b] : [$b, $a];
    $v = 'v' . $steps . str_repeat('.', mt_rand(0, 40));
    $f = 'f' . mt_rand(0, 9);
    switch (mt_rand(0, 13)) {
    case 0:  $r->get('s'); $w->set('s', $v); $m['s'] = $v; break;
    case 1:  $r->get('s'); $w->append('s', 'x'); $m['s'] = ($m['s'] === false ? '' : $m['s']) . 'x'; break;
    case 2:  $r->get('s'); $r->strlen('s'); $w->del('s'); $m['s'] = false; break;
    case 3:  $r->get('n'); $w->incrby('n', 3); $m['n'] += 3; break;
    case 4:  $r->hget('h', $f); $r->hgetall('h'); $w->hset('h', $f, $v); $m['h'][$f] = $v; break;
    case 5:  $r->hget('h', $f); $r->hgetall('h'); $w->hdel('h', $f); unset($m['h'][$f]); break;
    case 6:  $r->hgetall('h'); $w->hincrby('h', 'c', 1); $m['h']['c'] = (string)((int)($m['h']['c'] ?? 0) + 1); break;
    case 7:  $r->lrange('l', 0, -1); $r->llen('l'); $w->rpush('l', $v); $m['l'][] = $v; break;
    case 8:  $r->lrange('l', 0, -1); $w->lpop('l'); array_shift($m['l']); break;
    case 9:  if ($m['l']) { $i = mt_rand(0, count($m['l']) - 1); $r->lindex('l', $i); $w->lset('l', $i, $v); $m['l'][$i] = $v; } break;
    case 10: $r->smembers('t'); $r->sismember('t', $v); $w->sadd('t', $v); $m['t'][$v] = true; break;
    case 11: if ($m['t']) { $x = array_rand($m['t']); $r->sismember('t', $x); $r->smembers('t'); $w->srem('t', $x); unset($m['t'][$x]); } break;
    case 12: $r->hgetall('h'); $r->lrange('l', 0, -1); $w->del('h', 'l'); $m['h'] = []; $m['l'] = []; break;
    case 13: $r->smembers('t'); $w->del('t'); $m['t'] = []; break;
    }
    $check('get s', $r->get('s'), $m['s']);
    $check('strlen s', $r->strlen('s'), $m['s'] === false ? 0 : strlen($m['s']));
    $check('get n', $r->get('n'), $m['n'] ? (string)$m['n'] : false);
    $check("hget $f", $r->hget('h', $f), $m['h'][$f] ?? false);
    $check('hgetall', ks($r->hgetall('h')), ks($m['h']));
    $check('hlen', $r->hlen('h'), count($m['h']));
    $check('lrange', $r->lrange('l', 0, -1), $m['l']);
    $check('llen', $r->llen('l'), count($m['l']));
    $check('lindex -1', $r->lindex('l', -1), $m['l'] ? end($m['l']) : false);
    $check('smembers', vs($r->smembers('t')), vs(array_map('strval', array_keys($m['t']))));
    $check('sismember new', $r->sismember('t', $v), isset($m['t'][$v]));
    $check('scard', $r->scard('t'), count($m['t']));
}
[$h1, $m1] = vesk_hm();
echo "steps: ", vesk_line($steps >= 1000), ", wrong reads: ", count($bad), "\n";
foreach (array_filter($bad) as $line) echo "  $line\n";
/* Most reads repeat an unchanged key, so the cache must have answered many of them. */
echo "cache answered a good share: ", vesk_line($h1 - $h0 > ($m1 - $m0)), "\n";
$a->del('s', 'n', 'h', 'l', 't');

echo "-- external mutations (phpredis), every read cached first\n";
/* Each case: [set-up through phpredis, reads with their values after the mutation, mutation].
 * The reads run twice before the mutation (the second a hit), then are polled until all are current
 * (the push is asynchronous; bound 2 s); once they are, 20 further rounds must stay current. */
$cases = [
    'SET' => [fn() => $p->set('k', 'old'), ['get' => ['k', 'new'], 'strlen' => ['k', 3]], fn() => $p->set('k', 'new')],
    'HSET one field' => [fn() => $p->hMSet('h', ['f' => 'old', 'g' => 'keep']),
        ['hget' => ['h', 'f', 'new'], 'hgetall' => ['h', ['f' => 'new', 'g' => 'keep']], 'hlen' => ['h', 2]], fn() => $p->hSet('h', 'f', 'new')],
    'HDEL last field' => [fn() => $p->hSet('h', 'f', 'old'), ['hget' => ['h', 'f', false], 'hgetall' => ['h', []]], fn() => $p->hDel('h', 'f')],
    'MULTI DEL+RPUSH' => [fn() => $p->rPush('l', 'o1', 'o2'), ['lrange' => ['l', 0, -1, ['n1', 'n2', 'n3']], 'llen' => ['l', 3]],
        fn() => $p->multi()->del('l')->rPush('l', 'n1', 'n2', 'n3')->exec()],
    'RENAME over a cached key' => [fn() => $p->mSet(['src' => 'S', 'dst' => 'D']), ['get' => ['src', false], 'get ' => ['dst', 'S']],
        fn() => $p->rename('src', 'dst')],
    'EVAL SADD/SREM' => [fn() => $p->sAdd('t', 'a', 'b'), ['smembers' => ['t', ['b', 'c']], 'sismember' => ['t', 'a', false]],
        fn() => $p->eval("redis.call('SREM', KEYS[1], 'a'); return redis.call('SADD', KEYS[1], 'c')", ['t'], 1)],
    'PEXPIRE then expiry' => [fn() => $p->set('e', 'soon-gone'), ['get' => ['e', false]], fn() => $p->pExpire('e', 30)],
    'type change string to hash' => [fn() => $p->set('x', 'str'), ['get' => ['x', null], 'hgetall' => ['x', ['f' => 'v']]],
        fn() => $p->multi()->del('x')->hSet('x', 'f', 'v')->exec()],
    'FLUSHALL ASYNC' => [fn() => $p->mSet(['k' => 'a', 'k2' => 'b']), ['get' => ['k', false], 'get ' => ['k2', false]], fn() => $p->flushAll(true)],
];
/* One read as [name, args..., want]; a wrong-type read comes back as null (exception or false). */
function ext_read(Vesk\Vesk $r, string $name, array $call) {
    $want = array_pop($call);
    try { $got = $r->{trim($name)}(...$call); } catch (Throwable $e) { $got = null; }
    if ($want === null && $got === false) $got = null;
    if (is_array($got) && array_is_list($got)) $got = vs($got); elseif (is_array($got)) $got = ks($got);
    if (is_array($want) && array_is_list($want)) $want = vs($want); elseif (is_array($want)) $want = ks($want);
    return [$got, $want];
}
foreach ($cases as $label => [$setup, $reads, $mutate]) {
    $p->flushAll();
    $setup();
    $hits = 0;
    for ($i = 0; $i < 2; $i++) {
        [$x] = vesk_hm();
        foreach ($reads as $name => $call) { try { $a->{trim($name)}(...array_slice($call, 0, -1)); } catch (Throwable $e) {} }
        [$y] = vesk_hm();
        $hits = $y - $x;
    }
    $mutate();
    $current = function () use ($a, $reads) {
        foreach ($reads as $name => $call) { [$got, $want] = ext_read($a, $name, $call); if ($got !== $want) return "$name=" . vesk_line($got); }
        return null;
    };
    $t0 = microtime(true);
    while (($wrong = $current()) !== null && microtime(true) - $t0 < 2.0) usleep(2000);
    $later = null;
    for ($i = 0; $i < 20 && $wrong === null && $later === null; $i++) $later = $current();
    echo "$label: cached ", vesk_line($hits === count($reads)), ', ',
        $wrong !== null ? "STILL STALE $wrong" : ($later !== null ? "WENT BACK $later" : 'current'), "\n";
}

echo "-- the link killed, the server written while it is down\n";
/* Each round caches the keys, kills the link's connection (CLIENT KILL ID, found by its tracking
 * flag), writes new values through phpredis, then waits for a new tracking connection. Asserted:
 * (1) reads become current within 2 s without any other command forcing a reconnect; (2) once a
 * new tracking connection exists, every read is current, with no further grace; (3) tracking works
 * on the new connection: a later external write is seen too. Reads between the kill and the
 * worker noticing it may still see the old value and are not judged. */
function tracking_ids(Redis $p): array {
    $ids = [];
    foreach ($p->client('list') as $c) if (str_contains($c['flags'], 't')) $ids[] = $c['id'];
    return $ids;
}
function kv_read(Vesk\Vesk $r): array {
    try { return [$r->get('ks'), $r->hget('kh', 'f'), $r->hgetall('kh'), $r->lrange('kl', 0, -1), vs($r->smembers('kt'))]; }
    catch (Vesk\Exception $e) { return ['exception: ' . $e->getMessage()]; }
}
function kv_want(string $v): array { return [$v, $v, ['f' => $v], [$v, $v], [$v]]; }
function kv_write(Redis $p, string $v): void {
    $p->multi()->set('ks', $v)->hSet('kh', 'f', $v)->del('kl')->rPush('kl', $v, $v)->del('kt')->sAdd('kt', $v)->exec();
}
$p->flushAll();
$summary = [];
for ($round = 0; $round < 8; $round++) {
    $old = "old$round";
    $new = "new$round";
    kv_write($p, $old);
    /* The previous round's keys are cached; the pushes for this write are asynchronous. */
    for ($i = 0; $i < 400 && kv_read($a) !== kv_want($old); $i++) usleep(2000);
    [$x] = vesk_hm();
    $cached = kv_read($a) === kv_want($old);
    [$y] = vesk_hm();
    $ids = tracking_ids($p);
    if (count($ids) !== 1) { echo "round $round: tracking connections ", vesk_line($ids), "\n"; break; }
    $p->rawCommand('CLIENT', 'KILL', 'ID', (string)$ids[0]);
    kv_write($p, $new);
    $t0 = microtime(true);
    while (($got = kv_read($a)) !== kv_want($new) && microtime(true) - $t0 < 2.0) usleep(5000);
    $current = $got === kv_want($new);
    /* Wait for the replacement connection, then read at once: no grace after it exists. */
    for ($i = 0; $i < 200 && array_diff(tracking_ids($p), $ids) === []; $i++) { $a->ping(); usleep(5000); }
    $reconnected = array_diff(tracking_ids($p), $ids) !== [];
    $after = kv_read($a);
    kv_read($a);
    $later = "later$round";
    kv_write($p, $later);
    $t0 = microtime(true);
    while (($got2 = kv_read($a)) !== kv_want($later) && microtime(true) - $t0 < 2.0) usleep(2000);
    $ok = $cached && $y - $x === 5 && $current && $reconnected && $after === kv_want($new) && $got2 === kv_want($later);
    $summary[] = $ok ? 'ok' : "round $round: " . vesk_line(['cached' => $cached, 'hits' => $y - $x, 'current' => $current ? true : $got,
        'reconnected' => $reconnected, 'after' => $after, 'tracked again' => $got2 === kv_want($later) ? true : $got2]);
}
echo implode("\n", array_unique($summary)), "\n";
?>
--EXPECT--
-- read your writes against a model
steps: true, wrong reads: 0
cache answered a good share: true
-- external mutations (phpredis), every read cached first
SET: cached true, current
HSET one field: cached true, current
HDEL last field: cached true, current
MULTI DEL+RPUSH: cached true, current
RENAME over a cached key: cached true, current
EVAL SADD/SREM: cached true, current
PEXPIRE then expiry: cached true, current
type change string to hash: cached true, current
FLUSHALL ASYNC: cached true, current
-- the link killed, the server written while it is down
ok
