--TEST--
select() takes what phpredis's int parameter takes (numeric strings, as a DSN gives them), against phpredis; bad values fail with a warning or the server's refusal, and a last error, leaving the client where it was
--EXTENSIONS--
vesk
redis
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
foreach ([0, 3, 10] as $db) {
    $c = vesk_client($db);
    $c->set('vesk:select', "db $db");
}

$p = new Redis();
$p->connect(vesk_host(), vesk_port());
foreach (['3', ' 3', '3 ', '3.0', 3.0, '1e1', true, '0', 3] as $db) {
    $r = vesk_client();
    $mine = [$r->select($db), $r->getDbNum(), $r->get('vesk:select')];
    $p->select(0);
    $theirs = [$p->select($db), $p->getDbNum(), $p->get('vesk:select')];
    echo str_pad(var_export($db, true), 6), ' ', json_encode($mine), $mine === $theirs ? '' : ' phpredis: ' . json_encode($theirs), "\n";
}

/* Refused: the client stays on database 3, and says why. */
$r = vesk_client(3);
$errors = Vesk\Vesk::stats()['stats']['errors'];
foreach (['3x', 'x', [], -1, '-1', '99', PHP_INT_MAX] as $db) {
    $r->clearLastError();
    $ok = $r->select($db);
    echo str_pad(json_encode($db), 21), ' ', json_encode([$ok, $r->getDbNum(), $r->get('vesk:select')]), ' ', $r->getLastError(), "\n";
}
echo 'counted: ', Vesk\Vesk::stats()['stats']['errors'] - $errors, "\n";
/* A database the server refuses made no link: asking again asks the server again. */
$links = count(Vesk\Vesk::stats()['instances']);
var_dump($r->select(99), $links === count(Vesk\Vesk::stats()['instances']));
?>
--EXPECTF--
'3'    [true,3,"db 3"]
' 3'   [true,3,"db 3"]
'3 '   [true,3,"db 3"]
'3.0'  [true,3,"db 3"]
3.0    [true,3,"db 3"]
'1e1'  [true,10,"db 10"]
true   [true,1,false]
'0'    [true,0,"db 0"]
3      [true,3,"db 3"]

Warning: Vesk\Vesk::select(): Database number must be an integer, string given in %s on line %d
"3x"                  [false,3,"db 3"] Database number must be an integer, string given

Warning: Vesk\Vesk::select(): Database number must be an integer, string given in %s on line %d
"x"                   [false,3,"db 3"] Database number must be an integer, string given

Warning: Vesk\Vesk::select(): Database number must be an integer, array given in %s on line %d
[]                    [false,3,"db 3"] Database number must be an integer, array given

Warning: Vesk\Vesk::select(): Database number must be >= 0 in %s on line %d
-1                    [false,3,"db 3"] Database number must be >= 0

Warning: Vesk\Vesk::select(): Database number must be >= 0 in %s on line %d
"-1"                  [false,3,"db 3"] Database number must be >= 0
"99"                  [false,3,"db 3"] Redis at %s database 99: ERR DB index is out of range

Warning: Vesk\Vesk::select(): Database number out of range in %s on line %d
9223372036854775807   [false,3,"db 3"] Database number out of range
counted: 7
bool(false)
bool(true)
