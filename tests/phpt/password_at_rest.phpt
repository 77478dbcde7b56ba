--TEST--
No plaintext password in the shared mapping: links made with a password (Unix socket, TLS with an ACL user, auth()), their handshakes, a reconnection after the server dropped the link, and traffic after it
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$env = vesk_redis_env();

/* Every copy of $needle in this process's shared mappings (the mapping every process of the
 * server shares), read through /proc/self/mem. */
function shared_copies(string $needle): int {
    $mem = fopen('/proc/self/mem', 'rb');
    $n = 0;
    foreach (file('/proc/self/maps') as $line) {
        if (!preg_match('/^([0-9a-f]+)-([0-9a-f]+) ...s /', $line, $m)) continue;
        $hi = hexdec($m[2]);
        for ($at = hexdec($m[1]); $at < $hi; $at += 1 << 20) {
            fseek($mem, $at);
            /* Overlapping chunks: a copy across a boundary is seen once. */
            $buf = fread($mem, (int)min((1 << 20) + strlen($needle) - 1, $hi - $at));
            $n += substr_count($buf, $needle);
        }
    }
    return $n;
}

$users = [];
foreach (['ctor', 'auth'] as $who) {
    $users[$who] = ['u-' . bin2hex(random_bytes(4)), 'pw-' . bin2hex(random_bytes(12))];
    vesk_rcli($sock, 'ACL', 'SETUSER', $users[$who][0], 'on', '>' . $users[$who][1], '~*', '&*', '+@all');
}
$marker = 'value-' . bin2hex(random_bytes(8));

$a = new Vesk\Vesk($sock, 0, 2.0, 0.0, ['auth' => $users['ctor']]);
$a->set('k', $marker);
$a->get('k');
$b = new Vesk\Vesk($sock, 0, 2.0);
$b->auth($users['auth']);
$b->set('k2', 'x');
$t = new Vesk\Vesk();
$t->connect('tls://localhost', (int)$env['VESK_REDIS_TLS_PORT'], 2.0, null, 0, 2.0,
            ['stream' => ['cafile' => $env['VESK_TLS_CA']], 'auth' => [$env['VESK_REDIS_USER'], $env['VESK_REDIS_PASS']]]);
$t->set('vesk:rest', '1');
echo "connected: ", vesk_line([$a->rawCommand('ACL', 'WHOAMI') === $users['ctor'][0], $b->rawCommand('ACL', 'WHOAMI') === $users['auth'][0],
                              $t->rawCommand('ACL', 'WHOAMI')]), "\n";
/* The scan sees what the mapping holds: the cached value is there. */
echo "cached value found: ", vesk_line(shared_copies($marker) > 0), "\n";
$check = fn() => vesk_line([shared_copies($users['ctor'][1]), shared_copies($users['auth'][1]), shared_copies($env['VESK_REDIS_PASS'])]);
echo "password copies: ", $check(), "\n";

/* The server drops the links; the next calls reconnect, handshake and all. */
vesk_rcli($sock, 'CLIENT', 'KILL', 'USER', $users['ctor'][0]);
vesk_rcli($sock, 'CLIENT', 'KILL', 'USER', $users['auth'][0]);
$back = false;
for ($i = 0; $i < 100 && !$back; $i++) {
    try { $back = $a->ping() && $b->ping(); } catch (Vesk\Exception $e) { usleep(20000); }
}
for ($i = 0; $i < 200; $i++) $a->set("f$i", str_repeat('y', 1000));
echo "reconnected: ", vesk_line([$back, $a->get('k') === $marker]), "\n";
echo "password copies: ", $check(), "\n";
?>
--EXPECT--
connected: [true,true,"vesk"]
cached value found: true
password copies: [0,0,0]
reconnected: [true,true]
password copies: [0,0,0]
