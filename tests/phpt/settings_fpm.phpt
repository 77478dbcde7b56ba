--TEST--
php-fpm: a pool's php_admin_value of a start-up setting is reported (the setting, its value, the value in force and where it must go); the master's worker logs its start, a link's loss and its stop to fpm's log; a pool that loads vesk without its master says the master must load it
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/cache.inc';
vesk_require_redis_server();
vesk_skip_unless_tools('php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION, 'cgi-fcgi');
?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
require_once __DIR__ . '/vesk.inc';
$srv = vesk_private_redis();
$open = '(new Vesk\Vesk(' . var_export('unix:' . $srv['sock'], true) . '))';

$fpm = vesk_fpm_start(['log_errors' => '1'], 2, ['php_admin_value[vesk.maxmemory] = 64M', 'php_admin_value[vesk.max_concurrent_requests] = 500',
                              'php_value[vesk.session.lock_retries] = 7', 'php_admin_flag[display_errors] = off']);
/* The pool's value shows in ini_get, the heap stays the master's; the warning goes to the log. */
$page = "<?php \$r = $open; echo ini_get('vesk.maxmemory'), ' ', Vesk\\Vesk::stats()['memory']['total'] < (40 << 20) ? 'heap of 32M' : 'heap of 64M', ' ', \$r->ping() ? 'served' : 'refused';";
echo implode("\n", vesk_fpm_requests($fpm, $page, 4)), "\n";
vesk_fpm_requests($fpm, "<?php try { new Vesk\\Vesk('127.0.0.1', 1); } catch (Vesk\\Exception \$e) {}", 1);
$log = vesk_fpm_stop($fpm);
foreach (['cache worker started in process', 'link to 127.0.0.1:1 database 0 is down: Connection refused', 'stopping'] as $line) {
    echo preg_match('/^\[[^]]+ UTC\] vesk (notice|warning): .*' . preg_quote($line, '/') . '/m', $log) ? "logged: $line\n" : "not logged: $line\n";
}
$warned = preg_match_all('/PHP Warning:  PHP Request Startup: (vesk\.[a-z_.]+ = \S+ in this pool is not applied: .*?) in Unknown on line 0/', $log, $m) ? array_unique($m[1]) : [];
sort($warned);
echo implode("\n", $warned), "\n";
var_dump(str_contains($log, 'vesk.session.lock_retries'));

/* vesk only in the pool: the master runs no worker, and the error says where vesk must be loaded. */
$fpm = vesk_fpm_start(['extension' => null], 1, ['php_admin_value[extension] = ' . vesk_module_ini()['extension']]);
echo implode("\n", vesk_fpm_requests($fpm, "<?php try { $open; echo 'connected'; } catch (Vesk\\Exception \$e) { echo \$e->getMessage(); }", 1)), "\n";
vesk_fpm_stop($fpm);
?>
--EXPECT--
64M heap of 32M served
64M heap of 32M served
64M heap of 32M served
64M heap of 32M served
logged: cache worker started in process
logged: link to 127.0.0.1:1 database 0 is down: Connection refused
logged: stopping
vesk.max_concurrent_requests = 500 in this pool is not applied: the php-fpm master reads it once at start-up (in force: 128); set it in the php.ini the master loads, not with php_admin_value
vesk.maxmemory = 64M in this pool is not applied: the php-fpm master reads it once at start-up (in force: 33554432); set it in the php.ini the master loads, not with php_admin_value
bool(false)
Cache worker is not running (it runs in the process that loaded vesk first: under php-fpm the master must load vesk, with extension=vesk.so in the php.ini it reads, not only a pool)
