--TEST--
A server restart: commands fail while it is down, never hang, and succeed once it is back
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
$env = vesk_redis_env();
$port = (int)$env['VESK_REDIS_SPARE_PORT'];
$r = new Vesk\Vesk(vesk_host(), $port, 1.0);
var_dump($r->set('vesk:restart', 'before'));
shell_exec("redis-cli -h " . vesk_host() . " -p $port SHUTDOWN NOSAVE 2>&1");
$t = microtime(true);
$failures = 0;
for ($i = 0; $i < 3; $i++) {
    try { $r->get('vesk:restart'); } catch (Vesk\Exception $e) { $failures++; }
}
echo "failed while down: $failures, bounded: ", var_export(microtime(true) - $t < 10, true), "\n";
vesk_test_servers('restart', 'spare');
$back = false;
for ($i = 0; $i < 50 && !$back; $i++) {
    try { $back = $r->set('vesk:restart', 'after') === true; } catch (Vesk\Exception $e) { usleep(100000); }
}
var_dump($back, $r->get('vesk:restart'));
?>
--EXPECT--
bool(true)
failed while down: 3, bounded: true
bool(true)
string(5) "after"
