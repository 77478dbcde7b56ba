--TEST--
Connecting by host, URL, Unix socket and TLS; links are shared by equal parameters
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
$tls = ['stream' => ['cafile' => $env['VESK_TLS_CA']]];

$cases = [
    'host + port'      => fn() => new Vesk\Vesk($host, $port),
    'tcp:// URL'       => fn() => new Vesk\Vesk("tcp://$host:$port", 1),
    'unix: path'       => fn() => new Vesk\Vesk('unix:' . $env['VESK_REDIS_SOCK']),
    'absolute path'    => fn() => new Vesk\Vesk($env['VESK_REDIS_SOCK']),
    'tls:// with CA'   => fn() => new Vesk\Vesk("tls://localhost:{$env['VESK_REDIS_TLS_PORT']}", -1, 2.0, 0.0, $tls),
    'tls:// by IP'     => fn() => new Vesk\Vesk("tls://127.0.0.1:{$env['VESK_REDIS_TLS_PORT']}", -1, 2.0, 0.0, $tls),
    'connect() method' => function () use ($host, $port) { $r = new Vesk\Vesk(); var_dump($r->connect($host, $port)); return $r; },
];
foreach ($cases as $name => $make) {
    try {
        $r = $make();
        $r->set("vesk:connect:$name", $name);
        echo "$name: ", $r->get("vesk:connect:$name"), " via ", preg_replace('/[0-9a-f]{64}/', 'DIGEST', $r->socketKey()), "\n";
    } catch (Vesk\Exception $e) {
        echo "$name: ", $e->getMessage(), "\n";
    }
}

$failing = [
    'wrong CA'        => ['stream' => ['cafile' => $env['VESK_TLS_CERT']]],
    'wrong host name' => ['stream' => ['cafile' => $env['VESK_TLS_CA'], 'peer_name' => 'redis.example']],
];
foreach ($failing as $name => $ctx) {
    try {
        new Vesk\Vesk("tls://localhost:{$env['VESK_REDIS_TLS_PORT']}", -1, 2.0, 0.0, $ctx);
        echo "$name: connected\n";
    } catch (Vesk\Exception $e) {
        echo "$name: refused\n";
    }
}
/* Verification off accepts the wrong name. */
$r = new Vesk\Vesk("tls://localhost:{$env['VESK_REDIS_TLS_PORT']}", -1, 2.0, 0.0,
                   ['stream' => ['cafile' => $env['VESK_TLS_CA'], 'peer_name' => 'redis.example', 'verify_peer_name' => false]]);
var_dump($r->ping());

$a = new Vesk\Vesk($host, $port);
$b = new Vesk\Vesk($host, $port);
var_dump($a->socketId() === $b->socketId(), $a->socketKey());

try { (new Vesk\Vesk())->get('x'); } catch (Vesk\Exception $e) { echo $e->getMessage(), "\n"; }
try { new Vesk\Vesk($host, 1); } catch (Vesk\Exception $e) { echo "closed port: refused\n"; }
?>
--EXPECTF--
host + port: host + port via tcp://default@127.0.0.1:%d
tcp:// URL: tcp:// URL via tcp://default@127.0.0.1:%d
unix: path: unix: path via unix://anon@%sredis.sock
absolute path: absolute path via unix://anon@%sredis.sock
tls:// with CA: tls:// with CA via tls://default@localhost:%d%s
tls:// by IP: tls:// by IP via tls://default@127.0.0.1:%d%s
bool(true)
connect() method: connect() method via tcp://default@127.0.0.1:%d
wrong CA: refused
wrong host name: refused
bool(true)
bool(true)
string(%d) "tcp://default@127.0.0.1:%d"
Not connected
closed port: refused
