--TEST--
Options that involve the link: read timeouts (client's and link's), socketId and socketKey, _prefix, getLastError
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/surface.inc'; vesk_skip_unless_redis(); ?>
--FILE--
<?php
require __DIR__ . '/surface.inc';
use Vesk\Vesk;

[$host, $port] = vesk_redis_addr();
/* Both on one link: timeouts are not part of the link key. The connect timeout is also the
 * client's own reply bound. */
$a = new Vesk($host, $port, 2.25);
$b = new Vesk($host, $port);

echo "ids:\n";
var_dump(is_int($a->socketId()) && $a->socketId() >= 0, $a->socketId() === $b->socketId());
var_dump($a->socketKey() === "tcp://default@$host:$port", $a->socketKey() === $b->socketKey());
var_dump($a->getLastError());

echo "timeouts:\n";
/* Setting OPT_READ_TIMEOUT changes the client's own reply bound, never another client's; reading it
 * and getReadTimeout both report the bound in force for the client: its own or the link's command
 * timeout, whichever is less. */
var_dump($a->getOption(Vesk::OPT_READ_TIMEOUT), $b->getOption(Vesk::OPT_READ_TIMEOUT));
foreach ([1.5, 2.0000004, 2.0000006, '0.25', 0] as $t) {
    $set = $a->setOption(Vesk::OPT_READ_TIMEOUT, $t);
    echo "  ", var_export($t, true), ": ", var_export($set, true), " ", var_export($b->getReadTimeout(), true),
         " ", var_export($a->readTimeout(), true), " ", var_export($a->getOption(Vesk::OPT_READ_TIMEOUT), true), "\n";
}
var_dump($a->setOption(Vesk::OPT_READ_TIMEOUT, -1), $a->getReadTimeout());
var_dump($a->option(Vesk::OPT_READ_TIMEOUT, 0.5), $a->option(Vesk::OPT_READ_TIMEOUT), $b->getReadTimeout());
$a->setOption(Vesk::OPT_READ_TIMEOUT, 0);
/* The bound ends this client's wait only: another client's call on the link behind it is answered. */
$slow = "local t = redis.call('TIME') local e = t[1] * 1000000 + t[2] + 600000
         repeat t = redis.call('TIME') until t[1] * 1000000 + t[2] >= e return 'slow'";
$a->setOption(Vesk::OPT_READ_TIMEOUT, 0.2);
$t0 = microtime(true);
try { $a->eval($slow); echo "a: answered\n"; } catch (\Vesk\Exception $e) { echo "a: gave up after ", round(microtime(true) - $t0, 1), " s\n"; }
var_dump($b->eval($slow));
$a->setOption(Vesk::OPT_READ_TIMEOUT, 0);

echo "prefix:\n";
var_dump($a->_prefix('k'));
$a->setOption(Vesk::OPT_PREFIX, 'app:');
var_dump($a->_prefix('k'), $a->_prefix(5), $a->_prefix(''), $b->_prefix('k'));
$a->setOption(Vesk::OPT_PREFIX, '');
var_dump($a->_prefix('k'));
?>
--EXPECT--
ids:
bool(true)
bool(true)
bool(true)
bool(true)
NULL
timeouts:
float(2.25)
float(0)
  1.5: true 0.0 1.5 1.5
  2.0000004: true 0.0 2.0 2.0
  2.0000006: true 0.0 2.000001 2.000001
  '0.25': true 0.0 0.25 0.25
  0: true 0.0 0.0 0.0
bool(false)
float(0)
bool(true)
float(0.5)
float(0)
a: gave up after 0.2 s
string(4) "slow"
prefix:
string(1) "k"
string(5) "app:k"
string(5) "app:5"
string(4) "app:"
string(1) "k"
string(1) "k"
