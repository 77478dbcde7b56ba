<?php
/* A framework workload: Symfony Cache (Debian's php-symfony-cache, unmodified) in 8 forked
 * processes, 95% reads and 5% writes over 1000 keys, through RedisAdapter on vesk's drop-in
 * classes, on phpredis, and through ApcuAdapter. Each configuration runs in its own PHP (the
 * drop-in classes and phpredis cannot share one); rounds rotate the order and the medians are
 * reported as ratios.
 *
 *   php bench/framework_bench.php [host:port] [seconds-per-run] [rounds]
 */
require '/usr/share/php/Symfony/Component/Cache/autoload.php';

if (($argv[1] ?? '') === '--child') {
    [, , $kind, $addr, $seconds] = $argv;
    [$host, $port] = explode(':', $addr);
    $workers = 8;
    $pipes = [];
    for ($w = 0; $w < $workers; $w++) {
        $pair = stream_socket_pair(STREAM_PF_UNIX, STREAM_SOCK_STREAM, 0);
        $pid = pcntl_fork();
        if ($pid === 0) {
            fclose($pair[0]);
            $cache = $kind === 'apcu'
                ? new Symfony\Component\Cache\Adapter\ApcuAdapter('fb')
                : new Symfony\Component\Cache\Adapter\RedisAdapter(
                    Symfony\Component\Cache\Adapter\RedisAdapter::createConnection("redis://$host:$port"), 'fb');
            mt_srand(getmypid());
            $ops = 0;
            $end = hrtime(true) + (int)((float)$seconds * 1e9);
            while (hrtime(true) < $end) {
                for ($i = 0; $i < 100; $i++) {
                    $key = 'k' . mt_rand(0, 999);
                    if (mt_rand(0, 99) < 5) {
                        $item = $cache->getItem($key);
                        $cache->save($item->set(['n' => mt_rand(), 'v' => str_repeat('x', 100)]));
                    } else {
                        $cache->get($key, fn() => ['n' => 0, 'v' => str_repeat('x', 100)]);
                    }
                }
                $ops += 100;
            }
            fwrite($pair[1], (string)$ops);
            exit(0);
        }
        fclose($pair[1]);
        $pipes[] = $pair[0];
    }
    $total = 0;
    foreach ($pipes as $p) $total += (int)stream_get_contents($p);
    while (pcntl_wait($status) > 0);
    echo $total / (float)$seconds, "\n";
    exit(0);
}

$addr = $argv[1] ?? '127.0.0.1:6379';
$seconds = (float)($argv[2] ?? 3);
$rounds = (int)($argv[3] ?? 3);
$vesk = dirname(__DIR__) . '/modules/vesk.so';
$php = escapeshellarg(PHP_BINARY) . ' -n';
$configs = [
    'vesk' => "$php -d extension=$vesk -d vesk.phpredis_classes=1",
    'phpredis' => "$php -d extension=igbinary -d extension=msgpack -d extension=redis",
    'apcu' => "$php -d extension=apcu -d apc.enable_cli=1 -d apc.shm_size=64M",
];
$rates = [];
for ($r = 0; $r < $rounds; $r++) {
    $names = array_keys($configs);
    $names = array_merge(array_slice($names, $r % 3), array_slice($names, 0, $r % 3));
    foreach ($names as $name) {
        $kind = $name === 'apcu' ? 'apcu' : 'redis';
        $out = shell_exec($configs[$name] . ' ' . escapeshellarg(__FILE__) . " --child $kind " . escapeshellarg($addr) . " $seconds 2>&1");
        $rates[$name][] = (float)trim((string)$out);
    }
}
$median = function (array $v) { sort($v); return $v[intdiv(count($v), 2)]; };
$m = array_map($median, $rates);
foreach ($m as $name => $rate) printf("%-9s %10.0f ops/s (8 processes, 95%% reads)\n", $name, $rate);
printf("vesk / phpredis: %.2f   vesk / APCu: %.2f\n", $m['vesk'] / max($m['phpredis'], 1), $m['vesk'] / max($m['apcu'], 1));
