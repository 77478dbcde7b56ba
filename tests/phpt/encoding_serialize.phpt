--TEST--
_serialize and _unserialize with every serializer under every compressor: bytes, round trips, lenient reading
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/surface.inc'; vesk_skip_unless_redis(); ?>
--FILE--
<?php
require __DIR__ . '/surface.inc';
use Vesk\Vesk;

$r = vesk_client();
$obj = new stdClass;
$obj->a = 1;
$values = ['string' => 'hello <b>', 'empty' => '', 'binary' => "\x00\xff\x01", 'int' => -42, 'float' => 1.5,
           'true' => true, 'false' => false, 'null' => null, 'list' => [1, 'two', [3.5]],
           'map' => ['k' => 'v', 'n' => ['x' => null]], 'object' => $obj];
$failures = 0;
foreach (vesk_serializers() as $sname => $sid) {
    foreach (vesk_compressors() as $cname => $cid) {
        $r->setOption(Vesk::OPT_SERIALIZER, $sid);
        $r->setOption(Vesk::OPT_COMPRESSION, $cid);
        $r->setOption(Vesk::OPT_COMPRESSION_LEVEL, 5);
        foreach ($values as $vname => $v) {
            if ($sname === 'json' && $vname === 'binary') continue; /* not UTF-8: no JSON form */
            if ($sname === 'none' && $vname === 'object') continue; /* no string form: below */
            /* The bytes are the serializer's own, never compressed. */
            $bytes = $r->_serialize($v);
            if ($bytes !== vesk_expected_bytes($sname, $v)) {
                echo "FAIL bytes $sname/$cname/$vname: ", bin2hex($bytes), "\n";
                $failures++;
                continue;
            }
            $back = $r->_unserialize($bytes);
            if ($sname === 'none') {
                $want = $bytes; /* reading is the plain string */
            } elseif ($sname === 'json') {
                $want = json_decode($bytes, true);
            } else {
                $want = $v;
            }
            if ($back != $want || gettype($back) !== gettype($want)) {
                echo "FAIL round trip $sname/$cname/$vname: ", var_export($back, true), "\n";
                $failures++;
            }
        }
    }
}
echo "round trips: $failures failures\n";

$r->setOption(Vesk::OPT_COMPRESSION, Vesk::COMPRESSION_NONE);
echo "none:\n";
$r->setOption(Vesk::OPT_SERIALIZER, Vesk::SERIALIZER_NONE);
$named = new class { function __toString(): string { return 'named'; } };
var_dump($r->_serialize([1, 2]), $r->_serialize($named), $r->_serialize(2.5), $r->_unserialize('a:0:{}'));
try { $r->_serialize(new stdClass); } catch (Error $e) { echo $e->getMessage(), "\n"; }

echo "php, bytes that are not serialization come back unchanged:\n";
$r->setOption(Vesk::OPT_SERIALIZER, Vesk::SERIALIZER_PHP);
foreach (['plain text', '', 'i:12', 's:5:"abc";', "a:1:{i:0;i:1;", 'N;'] as $bytes) {
    echo "  ", var_export($bytes, true), " => ", var_export($r->_unserialize($bytes), true), "\n";
}
/* A prefix of a longer serialization that happens to be complete is accepted. */
var_dump($r->_unserialize(serialize([1]) . 'trailing'));
/* References inside survive; the value itself comes back dereferenced. */
$a = [1];
$a[1] = &$a[0];
$back = $r->_unserialize(serialize($a));
$back[0] = 7;
var_dump($back[1]);

echo "json, objects read as arrays:\n";
$r->setOption(Vesk::OPT_SERIALIZER, Vesk::SERIALIZER_JSON);
var_dump($r->_unserialize('{"a":{"b":[1,2]},"c":"d"}'));
var_dump($r->_unserialize('{broken'), $r->_unserialize('"<\u0041>"'), $r->_serialize('<tag>'));
$deep = str_repeat('[', 513) . str_repeat(']', 513);
var_dump($r->_unserialize($deep) === $deep);

if (extension_loaded('igbinary')) {
    $r->setOption(Vesk::OPT_SERIALIZER, Vesk::SERIALIZER_IGBINARY);
    $good = igbinary_serialize(['x' => 1]);
    $checks = [
        'own bytes' => $r->_unserialize($good) === ['x' => 1],
        'plain text' => $r->_unserialize('hello world') === 'hello world',
        'version 3 header' => $r->_unserialize("\x00\x00\x00\x03" . substr($good, 4)) === "\x00\x00\x00\x03" . substr($good, 4),
        'header only' => $r->_unserialize("\x00\x00\x00\x02") === "\x00\x00\x00\x02",
        'truncated' => $r->_unserialize(substr($good, 0, -1)) === substr($good, 0, -1),
    ];
} else {
    $checks = array_fill_keys(['own bytes', 'plain text', 'version 3 header', 'header only', 'truncated'], true);
}
echo "igbinary: ";
foreach ($checks as $name => $ok) echo $ok ? '' : "FAIL $name ";
echo "done\n";

if (extension_loaded('msgpack')) {
    $r->setOption(Vesk::OPT_SERIALIZER, Vesk::SERIALIZER_MSGPACK);
    $ok = $r->_unserialize(msgpack_serialize([1, 'a' => 2])) === [1, 'a' => 2]
        && $r->_unserialize("\xc1") === "\xc1"
        && $r->_unserialize("\x92\x01") === "\x92\x01";
} else {
    $ok = true;
}
/* msgpack's own complaints about foreign bytes are not shown. */
echo "msgpack: ", $ok ? 'ok' : 'FAIL', "\n";

echo "_unserialize takes a string:\n";
try {
    $r->_unserialize([1]);
} catch (TypeError $e) {
    echo get_class($e), "\n";
}
?>
--EXPECT--
round trips: 0 failures
none:
string(5) "Array"
string(5) "named"
string(3) "2.5"
string(6) "a:0:{}"
Object of class stdClass could not be converted to string
php, bytes that are not serialization come back unchanged:
  'plain text' => 'plain text'
  '' => ''
  'i:12' => 'i:12'
  's:5:"abc";' => 's:5:"abc";'
  'a:1:{i:0;i:1;' => 'a:1:{i:0;i:1;'
  'N;' => NULL
array(1) {
  [0]=>
  int(1)
}
int(7)
json, objects read as arrays:
array(2) {
  ["a"]=>
  array(1) {
    ["b"]=>
    array(2) {
      [0]=>
      int(1)
      [1]=>
      int(2)
    }
  }
  ["c"]=>
  string(1) "d"
}
string(7) "{broken"
string(3) "<A>"
string(17) ""\u003Ctag\u003E""
bool(true)
igbinary: done
msgpack: ok
_unserialize takes a string:
TypeError
