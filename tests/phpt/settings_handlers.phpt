--TEST--
Run-time settings: the cron frequency and eviction policy handlers; every start-up setting refuses ini_set; the policy changes only in the worker's process
--EXTENSIONS--
vesk
pcntl
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
var_dump(ini_get('vesk.cron_hz'));
var_dump(ini_set('vesk.cron_hz', '5000'), ini_get('vesk.cron_hz'));
var_dump(ini_set('vesk.cron_hz', '0'), ini_get('vesk.cron_hz'));
var_dump(ini_set('vesk.cron_hz', 'abc'), ini_get('vesk.cron_hz'));
var_dump(ini_set('vesk.cron_hz', '100'), ini_get('vesk.cron_hz'));
var_dump(ini_set('vesk.eviction_policy', 'bogus'), ini_get('vesk.eviction_policy'));
var_dump(ini_set('vesk.eviction_policy', 'RANDOM'), ini_get('vesk.eviction_policy'));

echo "start-up settings refuse ini_set and keep their value:\n";
foreach (['vesk.maxmemory' => '64M', 'vesk.maxmemory_pct' => '90', 'vesk.eviction_sample_keys' => '200',
          'vesk.initial_command_args' => '64', 'vesk.initial_command_size' => '1024', 'vesk.request_queue_size' => '256',
          'vesk.connection_queue_size' => '32', 'vesk.max_concurrent_requests' => '64', 'vesk.enable_cli' => '0',
          'vesk.log_level' => 'info'] as $name => $value) {
    $before = ini_get($name);
    $set = ini_set($name, $value);
    if ($set !== false || ini_get($name) !== $before) echo "  $name: accepted $value\n";
}
echo "  done\n";

/* This process runs the worker once it has used vesk; a child of it does not, so a change there
 * would apply nowhere: refused with a warning. */
$r = new Vesk\Vesk(vesk_host(), vesk_port());
var_dump(ini_set('vesk.eviction_policy', 'lru'));
$pid = pcntl_fork();
if ($pid === 0) {
    var_dump(ini_set('vesk.eviction_policy', 'noeviction'), ini_get('vesk.eviction_policy'));
    exit(0);
}
pcntl_waitpid($pid, $status);
?>
--EXPECTF--
string(2) "10"
bool(false)
string(2) "10"
bool(false)
string(2) "10"
bool(false)
string(2) "10"
string(2) "10"
string(3) "100"
bool(false)
string(10) "noeviction"
string(10) "noeviction"
string(6) "RANDOM"
start-up settings refuse ini_set and keep their value:
  done
string(6) "RANDOM"

Warning: ini_set(): vesk.eviction_policy can change at run time only in the process that runs the cache worker (the CLI process); set it in the configuration the php-fpm master loads in %s on line %d
bool(false)
string(3) "lru"
