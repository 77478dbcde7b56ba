--TEST--
Error replies with and without phpredis compatibility; rawCommand of known and unknown commands
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
$r = vesk_client();
$r->del('vesk:err:list', 'vesk:err:f');
$r->rawCommand('RPUSH', 'vesk:err:list', 'a');

/* Compatibility on (the default): WRONGTYPE is false plus the last error, no exception. */
var_dump($r->get('vesk:err:list'), $r->getLastError());
var_dump($r->get('vesk:err:missing'));
var_dump($r->incrbyfloat('vesk:err:f', 1.5), $r->set('vesk:err:s', 'v', 10), $r->ttl('vesk:err:s') > 0);

$r = vesk_client();
$r->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);
$r->set('vesk:err:php', [1, 2]);
var_dump($r->get('vesk:err:php'));
/* rawCommand never prefixes or unserializes. */
$r->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_NONE);
$r->setOption(Vesk\Vesk::OPT_PREFIX, 'pre:');
$r->set('k', 'prefixed');
var_dump($r->rawCommand('GET', 'pre:k'), $r->rawCommand('get', 'k'), $r->rawCommand('GET', 'vesk:err:php'));
var_dump($r->rawCommand('GET'));                    /* arity check: a warning, false, nothing sent */
var_dump($r->rawCommand('OBJECT', 'ENCODING', 'pre:k'));
var_dump($r->rawCommand('HELLO'));                  /* a map */
try { var_dump($r->rawCommand('NOSUCHCOMMAND', 'x')); } catch (Vesk\Exception $e) { echo get_class($e), "\n"; }
var_dump($r->getLastError());
/* As in phpredis, the last error stays until clearLastError(): successful calls (a server reply
 * and a cache hit) leave it. */
$r->set('k', 'v');
$r->get('k');
var_dump(str_starts_with((string)$r->getLastError(), 'ERR unknown command'), $r->clearLastError(), $r->getLastError());
?>
--EXPECTF--
bool(false)
string(%d) "WRONGTYPE %s"
bool(false)
float(1.5)
bool(true)
bool(true)
array(2) {
  [0]=>
  int(1)
  [1]=>
  int(2)
}
string(8) "prefixed"
bool(false)
string(%d) "a:2:{%s}"

Warning: Vesk\Vesk::rawCommand(): ERR wrong number of arguments for 'get' command in %s on line %d
bool(false)
string(6) "embstr"
array(%d) {
%A
}
bool(false)
string(%d) "ERR unknown command %s"
bool(true)
bool(true)
NULL
