--TEST--
Drop-in mode (vesk.phpredis_classes): Redis, RedisCluster and their exceptions, the redis module entry; off by default; ignored with a warning when phpredis is loaded
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cluster.inc'; vesk_require_redis(); vesk_require_cluster(); ?>
--FILE--
<?php
require __DIR__ . '/cluster.inc';
$host = vesk_host();
$port = vesk_port();
$seeds = vesk_cluster_seeds();

/* Children start without php.ini (-n): the distribution's configuration may load phpredis. */
function child(array $exts, array $ini, string $args): array {
    $cmd = escapeshellarg(PHP_BINARY) . ' -n';
    foreach ($exts as $e) $cmd .= ' -d ' . escapeshellarg("extension=$e");
    $cmd .= ' -d ' . escapeshellarg('extension=' . vesk_module_ini()['extension']);
    foreach ($ini as $k => $v) $cmd .= ' -d ' . escapeshellarg("$k=$v");
    exec("$cmd $args 2>&1", $out, $rc);
    return [$rc, implode("\n", $out)];
}

$script = tempnam(sys_get_temp_dir(), 'dropin');
file_put_contents($script, <<<'PHP'
<?php
[, $host, $port, $seed, $seedList] = $argv;
function row(string $name, $v) { echo $name, ': ', is_string($v) ? $v : json_encode($v), "\n"; }
/* The class of what a call throws, or "none". */
function thrown(callable $f): string {
    try { $f(); return 'none'; } catch (\Throwable $e) {
        $as = [];
        foreach (['RedisException', 'RedisClusterException', 'Vesk\Exception'] as $c) if ($e instanceof $c) $as[] = $c;
        return get_class($e) . ' [' . implode(' ', $as) . ']';
    }
}
row('extension_loaded', extension_loaded('redis'));
row('phpversion', phpversion('redis'));
row('ini_set refused', ini_set('vesk.phpredis_classes', '0') === false);
foreach (['Redis', 'RedisCluster', 'RedisException', 'RedisClusterException'] as $c)
    row($c, class_exists($c) ? (new ReflectionClass($c))->getExtensionName() . ' < ' . (get_parent_class($c) ?: '-') : 'missing');
row('closed port, Vesk\Vesk', thrown(fn() => (new Vesk\Vesk())->connect($host, 1)));
row('bad seed, Vesk\Cluster', thrown(fn() => new Vesk\Cluster(null, ['127.0.0.1:1'])));
if (!class_exists('Redis', false) || (new ReflectionClass('Redis'))->getExtensionName() !== 'vesk') exit;

function takesRedis(\Redis $r): string { return get_class($r); }
$r = new Redis();
row('connect', $r->connect($host, (int)$port));
row('instanceof', [$r instanceof \Redis, $r instanceof Vesk\Vesk, takesRedis($r)]);
$r->set('dropin:k', 'v');
row('round trip', [$r->get('dropin:k'), $r->del('dropin:k'), $r->get('dropin:k')]);
row('closed port, Redis', thrown(fn() => (new Redis())->connect($host, 1)));
row('bad seed, RedisCluster', thrown(fn() => new RedisCluster(null, ['127.0.0.1:1'])));
/* Users may extend both cluster classes. */
class AppCluster extends RedisCluster {}
class AppVeskCluster extends Vesk\Cluster {}
$c = new AppCluster(null, [$seed], 2.0, 5.0);
row('cluster', [$c instanceof \RedisCluster, $c->set('{dropin}a', '1'), $c->get('{dropin}a'), $c->del('{dropin}a')]);
/* _masters(): [host, port] of each master, all among the seeds (3 masters, a replica each). */
$masters = $c->_masters();
row('_masters', [count($masters), count(array_filter($masters, fn($m) => is_string($m[0]) && is_int($m[1]) && in_array("$m[0]:$m[1]", explode(',', $seedList), true)))]);
row('cluster error', thrown(fn() => $c->watch('dropin:x', 'dropin:y', 'dropin:z', 'dropin:w')));
row('Vesk\Cluster subclass', get_parent_class(new AppVeskCluster(null, [$seed])));
PHP);
$args = escapeshellarg($script) . ' ' . escapeshellarg($host) . ' ' . $port . ' ' . escapeshellarg($seeds[0]) . ' ' . escapeshellarg(implode(',', $seeds));

foreach ([
    'on' => [[], ['vesk.phpredis_classes' => '1']],
    'off (default)' => [[], []],
    'on, with phpredis loaded' => [['igbinary', 'msgpack', 'redis'], ['vesk.phpredis_classes' => 'On']],
] as $name => [$exts, $ini]) {
    [$rc, $out] = child($exts, $ini, $args);
    echo "== $name (exit $rc)\n$out\n";
}

/* session.save_handler = redis is the same handler, under phpredis's key prefix. */
$sid = 'dropin' . getmypid();
$sess = ['vesk.phpredis_classes' => '1', 'session.save_handler' => 'redis', 'session.save_path' => "tcp://$host:$port", 'session.use_cookies' => '0'];
$code = '-r ' . escapeshellarg('session_id("' . $sid . '"); session_start(); $_SESSION["n"] = ($_SESSION["n"] ?? 0) + 1; echo $_SESSION["n"];');
echo 'session: ', child([], $sess, $code)[1], ' ', child([], $sess, $code)[1], ', key ', trim(vesk_cli('EXISTS', "PHPREDIS_SESSION:$sid")), "\n";
vesk_cli('DEL', "PHPREDIS_SESSION:$sid");

/* Under php-fpm (no php.ini either): the master starts the module, its children serve the classes. */
$fpm = vesk_fpm_start(['vesk.phpredis_classes' => '1'], 2);
$code = '<?php $r = new Redis(); $r->connect(' . var_export($host, true) . ', ' . $port . '); $k = "dropin:fpm:" . bin2hex(random_bytes(4)); $r->set($k, "v");
try { $r->rawCommand("SUBSCRIBE", "x"); $e = null; } catch (RedisException $e) {}
echo json_encode([extension_loaded("redis"), phpversion("redis"), $r->get($k) === "v", $r->del($k), $e ? get_class($e) : null]);';
foreach (vesk_fpm_requests($fpm, $code, 3) as $body) echo "fpm: $body\n";
$log = vesk_fpm_stop($fpm);
echo 'fpm log: ', preg_match('/warning|error|fault/i', $log) ? $log : 'clean', "\n";

/* php -m lists the entry once, --ri describes it, and both shut down cleanly. */
[$rc, $out] = child([], ['vesk.phpredis_classes' => 'On'], '-m');
echo "-m: exit $rc, redis ", preg_match_all('/^redis$/m', $out), ", vesk ", preg_match_all('/^vesk$/m', $out), "\n";
[$rc, $out] = child([], ['vesk.phpredis_classes' => 'On'], '--ri redis');
echo "--ri: exit $rc, ", preg_match('/^Redis Version => 5\.3\.7$/m', $out), "\n";
unlink($script);
?>
--EXPECTF--
== on (exit 0)
extension_loaded: true
phpversion: 5.3.7
ini_set refused: true
Redis: vesk < Vesk\Vesk
RedisCluster: vesk < Vesk\Cluster
RedisException: vesk < Vesk\Exception
RedisClusterException: vesk < Vesk\Exception
closed port, Vesk\Vesk: RedisException [RedisException Vesk\Exception]
bad seed, Vesk\Cluster: RedisClusterException [RedisClusterException Vesk\Exception]
connect: true
instanceof: [true,true,"Redis"]
round trip: ["v",1,false]
closed port, Redis: RedisException [RedisException Vesk\Exception]
bad seed, RedisCluster: RedisClusterException [RedisClusterException Vesk\Exception]
cluster: [true,true,"1",1]
_masters: [3,3]
cluster error: RedisClusterException [RedisClusterException Vesk\Exception]
Vesk\Cluster subclass: Vesk\Cluster
== off (default) (exit 0)
extension_loaded: false
phpversion: false
ini_set refused: true
Redis: missing
RedisCluster: missing
RedisException: missing
RedisClusterException: missing
closed port, Vesk\Vesk: Vesk\Exception [Vesk\Exception]
bad seed, Vesk\Cluster: Vesk\Exception [Vesk\Exception]
== on, with phpredis loaded (exit 0)

Warning: PHP Startup: vesk.phpredis_classes is ignored: the redis extension is loaded in Unknown on line 0
extension_loaded: true
phpversion: 5.3.7
ini_set refused: true
Redis: redis < -
RedisCluster: redis < -
RedisException: redis < Exception
RedisClusterException: redis < Exception
closed port, Vesk\Vesk: Vesk\Exception [Vesk\Exception]
bad seed, Vesk\Cluster: Vesk\Exception [Vesk\Exception]
session: 1 2, key 1
fpm: [true,"5.3.7",true,1,"RedisException"]
fpm: [true,"5.3.7",true,1,"RedisException"]
fpm: [true,"5.3.7",true,1,"RedisException"]
fpm log: clean
-m: exit 0, redis 1, vesk 1
--ri: exit 0, 1
