--TEST--
auth with a password and with an ACL user, select, and their failures
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
$env = vesk_redis_env();
$host = vesk_host();
$port = vesk_port();

/* ACL user: in the context, with auth(), and a wrong password. */
$r = new Vesk\Vesk($host, $port, 2.0, 0.0, ['auth' => [$env['VESK_REDIS_USER'], $env['VESK_REDIS_PASS']]]);
var_dump($r->rawCommand('ACL', 'WHOAMI'));
$r = new Vesk\Vesk($host, $port);
var_dump($r->auth(['user' => $env['VESK_REDIS_USER'], 'pass' => $env['VESK_REDIS_PASS']]), $r->rawCommand('ACL', 'WHOAMI'));
var_dump(str_contains($r->socketKey(), $env['VESK_REDIS_PASS']));
/* In the URL, percent-encoded; the context's credentials come first. */
$u = new Vesk\Vesk('tcp://' . $env['VESK_REDIS_USER'] . ':' . rawurlencode($env['VESK_REDIS_PASS']) . "@$host:$port");
$v = new Vesk\Vesk("tcp://nobody:wrong@$host:$port", -1, 2.0, 0.0, ['auth' => [$env['VESK_REDIS_USER'], $env['VESK_REDIS_PASS']]]);
var_dump($u->rawCommand('ACL', 'WHOAMI'), $v->rawCommand('ACL', 'WHOAMI'), $u->socketKey() === $r->socketKey());
for ($i = 0; $i < 2; $i++) {
    try {
        (new Vesk\Vesk($host, $port))->auth([$env['VESK_REDIS_USER'], 'wrong']);
        echo "wrong password accepted\n";
    } catch (Vesk\Exception $e) {
        echo "wrong password: ", str_contains($e->getMessage(), 'WRONGPASS') || str_contains($e->getMessage(), 'invalid') ? 'refused' : $e->getMessage(), "\n";
    }
}

/* A password alone, against the spare server with requirepass set for the test. */
$spare = (int)$env['VESK_REDIS_SPARE_PORT'];
shell_exec("redis-cli -h $host -p $spare CONFIG SET requirepass pw-for-test");
$p = new Vesk\Vesk($host, $spare, 2.0, 0.0, ['auth' => 'pw-for-test']);
var_dump($p->ping());
shell_exec("redis-cli -h $host -p $spare -a pw-for-test --no-auth-warning CONFIG SET requirepass ''");

try { $r->auth(str_repeat('p', 128)); } catch (Vesk\Exception $e) { echo $e->getMessage(), "\n"; }
try { $r->auth([1, 2, 3]); } catch (Vesk\Exception $e) { echo $e->getMessage(), "\n"; }

/* select switches links; the same database again is a no-op. */
$r = vesk_client(3);
$r->del('vesk:db');
$r = vesk_client();
$r->set('vesk:db', 'zero');
var_dump($r->select(3), $r->get('vesk:db'), $r->socketKey());
$r->set('vesk:db', 'three');
var_dump($r->select(3), $r->select(0), $r->get('vesk:db'));
var_dump($r->select(-1));
$c = new Vesk\Vesk();
try { $c->connect($host, $port, 0, null, 0, 0, null, -2); } catch (Vesk\Exception $e) { echo $e->getMessage(), "\n"; }
?>
--EXPECTF--
string(4) "vesk"
bool(true)
string(4) "vesk"
bool(false)
string(4) "vesk"
string(4) "vesk"
bool(true)
wrong password: refused
wrong password: refused
bool(true)
Invalid username and/or password

Warning: Vesk\Vesk::auth(): An auth array must have one or two elements in %s on line %d
Can't parse AUTH information
bool(true)
bool(false)
string(%d) "tcp://default@127.0.0.1:%d::3"
bool(true)
bool(true)
string(4) "zero"

Warning: Vesk\Vesk::select(): Database number must be >= 0 in %s on line %d
bool(false)
Database number can't be negative!
