--TEST--
Drop-in mode under Laravel's phpredis connector, unmodified: a connection with a database and a name, executeRaw, the cache store, and a cluster connection (its seeds end in "?query")
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/cluster.inc';
vesk_require_redis();
vesk_require_cluster();
if (!getenv('CI') && !is_file('/usr/share/php/Illuminate/Redis/autoload.php')) die('skip php-laravel-framework is not installed');
?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
$ns = 'lv' . getmypid() . ':';
$script = tempnam(sys_get_temp_dir(), 'dropinlv');
file_put_contents($script, <<<'PHP'
<?php
require '/usr/share/php/Illuminate/Redis/autoload.php';
require '/usr/share/php/Illuminate/Cache/autoload.php';
[, $host, $port, $seed, $ns] = $argv;
[$seedHost, $seedPort] = explode(':', $seed);
$m = new Illuminate\Redis\RedisManager(null, 'phpredis', [
    'options' => ['prefix' => $ns],
    'default' => ['host' => $host, 'port' => (int)$port, 'database' => 3, 'name' => 'app'],
    'clusters' => ['c' => [['host' => $seedHost, 'port' => (int)$seedPort]]],
]);
$c = $m->connection();
echo get_class($c->client()), ' db ', $c->client()->getDbNum(), ' name ', $c->client()->client('getname'), "\n";
echo json_encode([$c->set('k', 'v'), $c->get('k'), $c->executeRaw(['ZADD', "{$ns}z", '1.5', 'a']),
    $c->executeRaw(['ZPOPMIN', "{$ns}z"]), $c->executeRaw(['HSET', "{$ns}h", 'f', '1']), $c->executeRaw(['HGETALL', "{$ns}h"])]), "\n";
$store = new Illuminate\Cache\RedisStore($m, 'cache');
echo json_encode([$store->put('x', [1, 2], 60), $store->get('x'), $store->increment('n'), $store->increment('n', 4),
    $store->many(['x', 'none']), $store->forget('x'), $store->forget('n'), $c->del('h')]), "\n";
$cc = $m->connection('c');
echo get_class($cc->client()), "\n";
echo json_encode([$cc->set('ck', 1), $cc->get('ck'), $cc->del('ck')]), "\n";
PHP);
$args = implode(' ', array_map('escapeshellarg', [$script, vesk_host(), vesk_port(), vesk_cluster_seeds()[0], $ns]));
$php = escapeshellarg(PHP_BINARY) . ' -n -d ' . escapeshellarg('extension=' . vesk_module_ini()['extension']) . ' -d vesk.phpredis_classes=1';
exec("$php $args 2>&1", $out, $rc);
echo "exit $rc\n", implode("\n", $out), "\n";
/* The connection wrote to database 3 only. */
echo 'db 3: ', trim(vesk_cli('-n', '3', 'EXISTS', "{$ns}k")), ', db 0: ', trim(vesk_cli('-n', '0', 'EXISTS', "{$ns}k")), "\n";
vesk_cli('-n', '3', 'DEL', "{$ns}k");
unlink($script);
?>
--EXPECT--
exit 0
Redis db 3 name app
[true,"v",1,["a","1.5"],1,["f","1"]]
[true,[1,2],1,5,{"x":[1,2],"none":null},true,true,1]
RedisCluster
[true,"1",1]
db 3: 1, db 0: 0
