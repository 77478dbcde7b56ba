--TEST--
Values round-trip through the server with every serializer and compressor; odd keys and big values
--EXTENSIONS--
vesk
--INI--
vesk.maxmemory=512M
memory_limit=1G
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
$r = vesk_client();
$serializers = ['none' => Vesk\Vesk::SERIALIZER_NONE, 'php' => Vesk\Vesk::SERIALIZER_PHP,
                'igbinary' => Vesk\Vesk::SERIALIZER_IGBINARY, 'msgpack' => Vesk\Vesk::SERIALIZER_MSGPACK,
                'json' => Vesk\Vesk::SERIALIZER_JSON];
$compressors = ['none' => Vesk\Vesk::COMPRESSION_NONE, 'lzf' => Vesk\Vesk::COMPRESSION_LZF,
                'lz4' => Vesk\Vesk::COMPRESSION_LZ4, 'zstd' => Vesk\Vesk::COMPRESSION_ZSTD];
$values = ['', 'plain', str_repeat('abc', 5000), 42, 1.5, true, ['a' => 1, 'b' => [1, 2, 3]]];
$bad = 0;
foreach ($serializers as $sn => $s) {
    foreach ($compressors as $cn => $c) {
        if (!$r->setOption(Vesk\Vesk::OPT_SERIALIZER, $s)) { echo "$sn unavailable\n"; continue 2; }
        $r->setOption(Vesk\Vesk::OPT_COMPRESSION, $c);
        foreach ($values as $i => $v) {
            $r->set("vesk:rt:$sn:$cn:$i", $v);
            $got = $r->get("vesk:rt:$sn:$cn:$i");
            $want = $s === Vesk\Vesk::SERIALIZER_NONE ? (is_array($v) ? 'Array' : (string)$v)
                  : ($s === Vesk\Vesk::SERIALIZER_JSON && is_float($v) ? $v : $v);
            if ($got != $want || ($s !== Vesk\Vesk::SERIALIZER_NONE && gettype($got) !== gettype($v))) {
                echo "$sn/$cn value $i: ", var_export($got, true), "\n";
                $bad++;
            }
        }
    }
}
echo "mismatches: $bad\n";

$r = vesk_client();
/* Keys are binary-safe; integers are keys too. */
$r->set("nul\0key", 'n');
var_dump($r->get("nul\0key"), $r->get("nul"), $r->set(42, 'int key'), $r->get('42'));
/* A 64 MiB value grows the request buffer through the worker and comes back whole. */
$big = str_repeat('0123456789abcdef', 4 << 20);
var_dump($r->set('vesk:big', $big), strlen($r->get('vesk:big')), $r->get('vesk:big') === $big, $r->del('vesk:big'));
/* Engine argument errors. */
try { $r->get([]); } catch (TypeError $e) { echo $e->getMessage(), "\n"; }
try { $r->get(); } catch (ArgumentCountError $e) { echo $e->getMessage(), "\n"; }
try { $r->expire('k', 'soon'); } catch (TypeError $e) { echo $e->getMessage(), "\n"; }
?>
--EXPECTF--
mismatches: 0
string(1) "n"
bool(false)
bool(true)
string(7) "int key"
bool(true)
int(67108864)
bool(true)
int(1)
Vesk\Vesk::get(): Argument #1 ($key) must be of type string, array given
Vesk\Vesk::get() expects exactly 1 argument, 0 given
Vesk\Vesk::expire(): Argument #2 ($%s) must be of type int, string given
