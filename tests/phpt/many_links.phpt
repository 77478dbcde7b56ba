--TEST--
The link registry holds 64 links; the 65th fails with a clear error and nothing breaks; refused credentials take no place
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
$r = vesk_client();   /* link 0 */
/* Refused credentials never become links: seventy wrong passwords leave every place free. */
$wrong = [];
for ($i = 1; $i <= 70; $i++) {
    try {
        new Vesk\Vesk(vesk_host(), vesk_port(), 2.0, 0.0, ['auth' => ['vesk', "not-the-password-$i"]]);
    } catch (Vesk\Exception $e) {
        $m = preg_replace('/\d+/', 'N', $e->getMessage());
        $wrong[$m] = ($wrong[$m] ?? 0) + 1;
    }
}
foreach ($wrong as $m => $n) echo "$n x $m\n";
$messages = [];
for ($i = 1; $i <= 70; $i++) {
    vesk_cli('ACL', 'SETUSER', "vesk-links-$i", 'on', '>pw', '~*', '+@all');
    try {
        $c = new Vesk\Vesk(vesk_host(), vesk_port(), 2.0, 0.0, ['auth' => ["vesk-links-$i", 'pw']]);
        $messages['connected'] = ($messages['connected'] ?? 0) + 1;
    } catch (Vesk\Exception $e) {
        $m = preg_replace('/\d+/', 'N', $e->getMessage());
        $messages[$m] = ($messages[$m] ?? 0) + 1;
    }
    vesk_cli('ACL', 'DELUSER', "vesk-links-$i");
}
ksort($messages);
foreach ($messages as $m => $n) echo "$n x $m\n";
var_dump($r->ping(), $r->set('vesk:links', 'still fine'), $r->get('vesk:links'));
?>
--EXPECT--
70 x Redis at N.N.N.N:N database N: WRONGPASS invalid username-password pair or user is disabled.
7 x Too many server connections: at most N distinct links per server run
63 x connected
bool(true)
bool(true)
string(10) "still fine"
