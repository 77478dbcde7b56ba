--TEST--
The link registry holds 64 links; the 65th fails with a clear error and nothing breaks
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
$r = vesk_client();   /* link 0 */
$messages = [];
for ($i = 1; $i <= 70; $i++) {
    try {
        $c = new Vesk\Vesk(vesk_host(), vesk_port(), 2.0, 0.0, ['auth' => ['vesk', "not-the-password-$i"]]);
        $messages['connected'] = ($messages['connected'] ?? 0) + 1;
    } catch (Vesk\Exception $e) {
        $m = preg_replace('/\d+/', 'N', $e->getMessage());
        $messages[$m] = ($messages[$m] ?? 0) + 1;
    }
}
ksort($messages);
foreach ($messages as $m => $n) echo "$n x $m\n";
var_dump($r->ping(), $r->set('vesk:links', 'still fine'), $r->get('vesk:links'));
?>
--EXPECT--
63 x Redis at N.N.N.N:N database N: WRONGPASS invalid username-password pair or user is disabled.
7 x Too many server connections: at most N distinct links per server run
bool(true)
bool(true)
string(10) "still fine"
