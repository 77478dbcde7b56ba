--TEST--
Drop-in mode under Symfony Cache, unmodified: RedisAdapter::createConnection() with a database in the DSN and with redis_cluster=1, and the adapter's round trips
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/cluster.inc';
vesk_require_redis();
vesk_require_cluster();
if (!getenv('CI') && !is_file('/usr/share/php/Symfony/Component/Cache/autoload.php')) die('skip php-symfony-cache is not installed');
?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
$host = vesk_host();
$port = vesk_port();
$seeds = vesk_cluster_seeds();
$ns = 'sf' . getmypid();

$script = tempnam(sys_get_temp_dir(), 'dropinsf');
file_put_contents($script, <<<'PHP'
<?php
require '/usr/share/php/Symfony/Component/Cache/autoload.php';
use Symfony\Component\Cache\Adapter\RedisAdapter;
[, $dsn, $ns] = $argv;
$conn = RedisAdapter::createConnection($dsn);
echo get_class($conn), $conn instanceof \Redis ? ' db ' . $conn->getDbNum() : '', "\n";
$a = new RedisAdapter($conn, $ns);
$item = $a->getItem('k');
$calls = 0;
echo json_encode([
    'miss' => $item->isHit(),
    'save' => $a->save($item->set(['x' => 1])),
    'get' => $a->getItem('k')->get(),
    'computed' => [$a->get('cb', function () use (&$calls) { return ++$calls; }), $a->get('cb', function () use (&$calls) { return ++$calls; })],
    'many' => array_map(fn($i) => $i->get(), iterator_to_array($a->getItems(['k', 'cb', 'none']))),
    'delete' => [$a->deleteItem('cb'), $a->hasItem('cb')],
]), "\n";
/* Leaves "k" for the caller to look for, then clears it on a second adapter call. */
if (($argv[3] ?? '') === 'clear') echo json_encode(['clear' => $a->clear(), 'after' => $a->hasItem('k')]), "\n";
PHP);

$php = escapeshellarg(PHP_BINARY) . ' -n -d ' . escapeshellarg('extension=' . vesk_module_ini()['extension']) . ' -d vesk.phpredis_classes=1 ' . escapeshellarg($script);
$hosts = implode('&', array_map(fn($s) => "host[$s]", array_slice($seeds, 0, 2)));
foreach (["redis://$host:$port/3" => '', "redis:?$hosts&redis_cluster=1" => 'clear'] as $dsn => $clear) {
    exec("$php " . escapeshellarg($dsn) . ' ' . escapeshellarg($ns) . " $clear 2>&1", $out, $rc);
    echo "exit $rc\n", implode("\n", $out), "\n";
    $out = [];
}
/* The first adapter wrote to database 3 and nowhere else. */
echo 'db 3: ', trim(vesk_cli('-n', '3', 'EXISTS', "$ns:k")), ', db 0: ', trim(vesk_cli('-n', '0', 'EXISTS', "$ns:k")), "\n";
vesk_cli('-n', '3', 'DEL', "$ns:k");
unlink($script);
?>
--EXPECT--
exit 0
Redis db 3
{"miss":false,"save":true,"get":{"x":1},"computed":[1,1],"many":{"k":{"x":1},"cb":1,"none":null},"delete":[true,false]}
exit 0
RedisCluster
{"miss":false,"save":true,"get":{"x":1},"computed":[1,1],"many":{"k":{"x":1},"cb":1,"none":null},"delete":[true,false]}
{"clear":true,"after":false}
db 3: 1, db 0: 0
