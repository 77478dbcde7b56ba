--TEST--
Values through set and get with every serializer and compressor: stored bytes, round trips, lenient reads, the LZ4 frame's CRC-8
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/surface.inc'; vesk_skip_unless_redis(); ?>
--FILE--
<?php
require __DIR__ . '/surface.inc';
use Vesk\Vesk;

$r = vesk_client();
$base = 'vesk-pack-' . bin2hex(random_bytes(4)) . ':';
$keys = [];
$n = 0;
/* A fresh key for every write, so no read can meet a cached copy of an earlier one. */
function fresh_key(): string {
    global $base, $keys, $n;
    return $keys[] = $base . $n++;
}

$values = ['text' => str_repeat('compressible text ', 20), 'short' => 'hi', 'empty' => '', 'int' => 7,
           'map' => ['a' => [1, 2.5, true], 'b' => str_repeat('x', 300)]];
$failures = 0;
function fail(string $what): void {
    global $failures;
    $failures++;
    echo "FAIL $what\n";
}
foreach (vesk_serializers() as $sname => $sid) {
    foreach (vesk_compressors() as $cname => $cid) {
        foreach ([0, 9] as $level) {
            $r->setOption(Vesk::OPT_SERIALIZER, $sid);
            $r->setOption(Vesk::OPT_COMPRESSION, $cid);
            $r->setOption(Vesk::OPT_COMPRESSION_LEVEL, $level);
            foreach ($values as $vname => $v) {
                $case = "$sname/$cname/$level/$vname";
                $k = fresh_key();
                $ser = $r->_serialize($v);
                if ($r->set($k, $v) !== true) fail("$case: set");
                $raw = $r->rawCommand('GET', $k);
                switch ($cname) {
                    case 'none':
                        if ($raw !== $ser) fail("$case: stored " . bin2hex($raw));
                        break;
                    case 'lz4':
                        if ($ser === '') {
                            if ($raw !== '') fail("$case: empty value was framed");
                            break;
                        }
                        $len = substr($raw, 1, 4);
                        if (strlen($raw) < 6 || ord($raw[0]) !== vesk_crc8($len) || unpack('V', $len)[1] !== strlen($ser)) {
                            fail("$case: bad frame " . bin2hex(substr($raw, 0, 8)));
                        }
                        break;
                    case 'zstd':
                        if (substr($raw, 0, 4) !== "\x28\xb5\x2f\xfd") fail("$case: not a zstd frame");
                        break;
                    case 'lzf':
                        if ($ser === '' ? $raw !== '' : $raw === $ser) fail("$case: stored " . bin2hex($raw));
                        break;
                }
                if (strlen($ser) > 200 && strlen($raw) >= strlen($ser) && $cname !== 'none') fail("$case: not smaller");
                $want = $sname === 'none' ? $ser : ($sname === 'json' ? json_decode($ser, true) : $v);
                $got = $r->get($k);
                if ($got !== $want) fail("$case: read " . var_export($got, true));
            }
        }
    }
}
echo "round trips: $failures failures\n";

$r->setOption(Vesk::OPT_COMPRESSION_LEVEL, 0);
/* Reads a value that another client wrote as these bytes. */
function readBack(Vesk $r, string $bytes, int $serializer, int $compression): mixed {
    $r->setOption(Vesk::OPT_SERIALIZER, $serializer);
    $r->setOption(Vesk::OPT_COMPRESSION, $compression);
    $k = fresh_key();
    $r->rawCommand('SET', $k, $bytes);
    return $r->get($k);
}

echo "foreign plain bytes read back unchanged:\n";
foreach (vesk_compressors() as $cname => $cid) {
    foreach (['plain text', "\x00\x00\x00\x02junk", '{"a":', "\x28\xb5\x2f\xfd garbage"] as $bytes) {
        $got = readBack($r, $bytes, Vesk::SERIALIZER_PHP, $cid);
        if ($got !== $bytes) echo "  FAIL $cname ", bin2hex($bytes), " => ", var_export($got, true), "\n";
    }
}
echo "  done\n";

echo "LZ4 frame header:\n";
var_dump(vesk_crc8('123456789') === 0xF7); /* the catalogue's check value */
var_dump(bin2hex(vesk_lz4_frame('abcd')));
var_dump(readBack($r, vesk_lz4_frame('abcd'), Vesk::SERIALIZER_NONE, Vesk::COMPRESSION_LZ4));
var_dump(readBack($r, vesk_lz4_frame('i:5;'), Vesk::SERIALIZER_PHP, Vesk::COMPRESSION_LZ4));
/* Any single-bit change of the CRC byte makes the bytes "not compressed". */
$frame = vesk_lz4_frame('hello');
$bad = 0;
for ($bit = 0; $bit < 8; $bit++) {
    $flipped = chr(ord($frame[0]) ^ (1 << $bit)) . substr($frame, 1);
    if (readBack($r, $flipped, Vesk::SERIALIZER_NONE, Vesk::COMPRESSION_LZ4) !== $flipped) $bad++;
}
var_dump($bad);
/* A matching CRC over a block that does not decode, or a length the block cannot reach. */
$len = pack('V', 5);
var_dump(bin2hex(readBack($r, chr(vesk_crc8($len)) . $len . "\xff\xff", Vesk::SERIALIZER_NONE, Vesk::COMPRESSION_LZ4)));
$len = pack('V', 0x7fffffff);
var_dump(bin2hex(readBack($r, chr(vesk_crc8($len)) . $len . "\x50hello", Vesk::SERIALIZER_NONE, Vesk::COMPRESSION_LZ4)));
/* Short inputs are never frames. */
var_dump(bin2hex(readBack($r, "\xff\x00\x00\x00", Vesk::SERIALIZER_NONE, Vesk::COMPRESSION_LZ4)));

echo "serializer none sends arrays as Array:\n";
$r->setOption(Vesk::OPT_SERIALIZER, Vesk::SERIALIZER_NONE);
$r->setOption(Vesk::OPT_COMPRESSION, Vesk::COMPRESSION_NONE);
$k = fresh_key();
$r->set($k, [1, 2, 3]);
var_dump($r->rawCommand('GET', $k), $r->get($k));

$r->del(...$keys);
var_dump($r->rawCommand('EXISTS', $keys[0]));
?>
--EXPECT--
round trips: 0 failures
foreign plain bytes read back unchanged:
  done
LZ4 frame header:
bool(true)
string(20) "d9040000004061626364"
string(4) "abcd"
int(5)
int(0)
string(14) "4205000000ffff"
string(22) "1cffffff7f5068656c6c6f"
string(8) "ff000000"
serializer none sends arrays as Array:
string(5) "Array"
string(5) "Array"
int(0)
