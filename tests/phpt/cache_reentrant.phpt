--TEST--
Cached values are decoded outside the read section: a __wakeup that calls vesk again, one that throws, and an __unserialize inside a cached hash
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$r = new Vesk\Vesk('unix:' . $srv['sock']);
$r->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);

class Nested {
    public $seen;
    public function __wakeup(): void {
        /* Re-enters the client while the outer get is converting its answer. */
        $this->seen = [$GLOBALS['r']->get('inner'), $GLOBALS['r']->hget('hinner', 'f')];
    }
}
class Thrower {
    public function __wakeup(): void { throw new RuntimeException('no wakeup for you'); }
}
class Counted {
    public static $n = 0;
    public $v;
    public function __serialize(): array { return ['v' => $this->v]; }
    public function __unserialize(array $d): void { self::$n++; $this->v = $d['v'] . '+' . $GLOBALS['r']->get('inner'); }
}

$r->set('inner', 'in');
$r->hset('hinner', 'f', 'hf');
$n = new Nested();
$r->set('outer', $n);
foreach (['server', 'cache', 'cache again'] as $path) {
    [$h0] = vesk_hm();
    $v = $r->get('outer');
    [$h1] = vesk_hm();
    echo "$path: ", get_class($v), ' ', vesk_line($v->seen), ', hits ', $h1 - $h0, "\n";
}

$r->set('bad', new Thrower());
foreach (['server', 'cache'] as $path) {
    try {
        $r->get('bad');
        echo "$path: no exception\n";
    } catch (RuntimeException $e) {
        echo "$path: ", $e->getMessage(), "\n";
    }
    /* The client still answers, from the cache and from the server. */
    echo "  then: ", $r->get('inner'), ' ', vesk_line($r->incr('counter')), "\n";
}

$c = new Counted();
$c->v = 'a';
$r->hset('objs', 'x', $c, 'y', 'plain');
$first = $r->hgetall('objs');
$second = $r->hgetall('objs');
echo "hgetall: ", $first == $second ? 'equal' : 'different', ' ', $second['x']->v, ' ', $second['y'], ', decoded ', Counted::$n, " times\n";

/* A member is encoded once per call, hit or miss: user serialization code runs once. */
class Member {
    public static $n = 0;
    public function __serialize(): array { self::$n++; return ['m' => 1]; }
    public function __unserialize(array $d): void {}
}
$r->sadd('members', new Member(), 'plain');
Member::$n = 0;
$calls = [];
foreach (['sismember miss' => fn() => $r->sismember('members', new Member()),
          'smismember miss' => fn() => $r->smismember('members2', new Member(), new Member()),
          'smembers' => fn() => count($r->smembers('members')),
          'sismember hit' => fn() => $r->sismember('members', new Member())] as $name => $call) {
    $before = Member::$n;
    $v = $call();
    $calls[] = "$name " . vesk_line($v) . ' x' . (Member::$n - $before);
}
echo implode(', ', $calls), "\n";

/* An external write still invalidates after all of that: nothing is stuck in a read section. */
vesk_rcli($srv['sock'], 'SET', 'inner', 's:3:"new";');
usleep(20000);
echo "after external write: ", $r->get('inner'), "\n";
?>
--EXPECT--
server: Nested ["in","hf"], hits 0
cache: Nested ["in","hf"], hits 3
cache again: Nested ["in","hf"], hits 3
server: no wakeup for you
  then: in 1
cache: no wakeup for you
  then: in 2
hgetall: equal a+in plain, decoded 2 times
sismember miss true x1, smismember miss [0,0] x2, smembers 2 x0, sismember hit true x1
after external write: new
