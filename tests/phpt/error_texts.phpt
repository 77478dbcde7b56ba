--TEST--
Error texts name the server and say what failed in words (the server's refusal, the TLS verification failure), with the code only in getCode(): at connect time and on calls of a link that fails later
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$env = vesk_redis_env();
$host = vesk_host();
$tlsPort = (int)$env['VESK_REDIS_TLS_PORT'];
$show = function (callable $fn) {
    try { $fn(); return 'no error'; } catch (Vesk\Exception $e) {
        return preg_replace(['/:\d{4,5} /', '/unix:\S+ /'], [':PORT ', 'unix:SOCK '], $e->getMessage()) . ' [code ' . $e->getCode() . ']';
    }
};

echo "connect time:\n";
foreach ([
    'closed port'    => fn() => new Vesk\Vesk($host, 1),
    'wrong password' => fn() => new Vesk\Vesk($host, vesk_port(), 2.0, 0.0, ['auth' => ['vesk', 'not-it']]),
    'wrong CA'       => fn() => new Vesk\Vesk("tls://localhost:$tlsPort", -1, 2.0, 0.0, ['stream' => ['cafile' => $env['VESK_TLS_CERT']]]),
] as $name => $fn) echo "  $name: ", $show($fn), "\n";

echo "a password changed on the server:\n";
$srv = vesk_private_redis();
vesk_rcli($srv['sock'], 'CONFIG', 'SET', 'requirepass', 'one');
$r = new Vesk\Vesk('unix:' . $srv['sock'], -1, 2.0, 0.0, ['auth' => 'one']);
$r->set('k', 'v');
vesk_rcli($srv['sock'], '-a', 'one', '--no-auth-warning', 'CONFIG', 'SET', 'requirepass', 'two');
vesk_rcli($srv['sock'], '-a', 'two', '--no-auth-warning', 'CLIENT', 'KILL', 'TYPE', 'normal');
/* Until the link has tried again: the reconnection's own failure, in the server's words. */
$last = function (callable $fn, string $until) use ($show) {
    for ($i = 0; $i < 30 && !str_contains($m = $show($fn), $until); $i++) usleep(100000);
    return $m;
};
echo "  ", $last(fn() => $r->set('k', 'w'), 'WRONGPASS'), "\n";
vesk_rcli($srv['sock'], '-a', 'two', '--no-auth-warning', 'CONFIG', 'SET', 'requirepass', '');

echo "a reply that takes longer than the client's read timeout:\n";
$q = new Vesk\Vesk('unix:' . $srv['sock']);
$q->setOption(Vesk\Vesk::OPT_READ_TIMEOUT, 0.2);
echo "  ", $show(fn() => $q->eval("local t = redis.call('TIME') local e = t[1] * 1000000 + t[2] + 500000
    repeat t = redis.call('TIME') until t[1] * 1000000 + t[2] >= e return 1")), "\n";

echo "a CA that no longer verifies the server, on reconnection:\n";
$ca = sys_get_temp_dir() . '/vesk-ca-' . getmypid() . '.pem';
copy($env['VESK_TLS_CA'], $ca);
$t = new Vesk\Vesk("tls://localhost:$tlsPort", -1, 2.0, 0.0, ['stream' => ['cafile' => $ca]]);
$id = $t->client('ID');
var_dump($t->ping());
copy($env['VESK_TLS_CERT'], $ca);
shell_exec('redis-cli --tls --cacert ' . escapeshellarg($env['VESK_TLS_CA']) . ' --cert ' . escapeshellarg($env['VESK_TLS_CERT'])
           . ' --key ' . escapeshellarg($env['VESK_TLS_KEY']) . " -h localhost -p $tlsPort CLIENT KILL ID $id 2>&1");
echo "  ", $last(fn() => $t->get('k'), 'verify'), "\n";
unlink($ca);
?>
--EXPECT--
connect time:
  closed port: Redis at 127.0.0.1:1 database 0: Connection refused [code 1]
  wrong password: Redis at 127.0.0.1:PORT database 0: WRONGPASS invalid username-password pair or user is disabled. [code 2]
  wrong CA: Redis at tls://localhost:PORT database 0: TLS handshake failed: certificate verify failed (self-signed certificate in certificate chain) [code 1]
a password changed on the server:
  Redis at unix:SOCK database 0: WRONGPASS invalid username-password pair or user is disabled. [code 2]
a reply that takes longer than the client's read timeout:
  Redis at unix:SOCK database 0: read timed out: no reply within 0.2 s [code 6]
a CA that no longer verifies the server, on reconnection:
bool(true)
  Redis at tls://localhost:PORT database 0: TLS handshake failed: certificate verify failed (self-signed certificate in certificate chain) [code 1]
