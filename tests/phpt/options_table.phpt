--TEST--
Options on an unconnected client: defaults, every id through getOption, setOption and option, invalid values
--EXTENSIONS--
vesk
--FILE--
<?php
use Vesk\Vesk;

function show(mixed $v): string { return var_export($v, true); }

$r = new Vesk();
echo "defaults:\n";
foreach ([Vesk::OPT_SERIALIZER, Vesk::OPT_PREFIX, Vesk::OPT_COMPRESSION, Vesk::OPT_COMPRESSION_LEVEL,
          Vesk::OPT_PHPREDIS_COMPATIBILITY, 0, 5, 99, -1] as $id) {
    echo "  $id: ", show($r->getOption($id)), "\n";
}

/* [option, value to set, expected setOption result, expected getOption afterwards] */
$cases = [
    [Vesk::OPT_SERIALIZER, Vesk::SERIALIZER_PHP, true, 1],
    [Vesk::OPT_SERIALIZER, 5, false, 1],
    [Vesk::OPT_SERIALIZER, -1, false, 1],
    [Vesk::OPT_SERIALIZER, "4", true, 4],
    [Vesk::OPT_SERIALIZER, Vesk::SERIALIZER_NONE, true, 0],
    [Vesk::OPT_COMPRESSION, Vesk::COMPRESSION_LZ4, true, 3],
    [Vesk::OPT_COMPRESSION, 4, false, 3],
    [Vesk::OPT_COMPRESSION, Vesk::COMPRESSION_ZSTD, true, 2],
    [Vesk::OPT_COMPRESSION, Vesk::COMPRESSION_LZF, true, 1],
    [Vesk::OPT_COMPRESSION, Vesk::COMPRESSION_NONE, true, 0],
    [Vesk::OPT_COMPRESSION_LEVEL, 19, true, 19],
    [Vesk::OPT_COMPRESSION_LEVEL, -7, true, -7],
    [Vesk::OPT_COMPRESSION_LEVEL, "12", true, 12],
    [Vesk::OPT_PREFIX, "app:", true, "app:"],
    [Vesk::OPT_PREFIX, 42, true, "42"],
    [Vesk::OPT_PREFIX, "", true, null],
    [Vesk::OPT_PREFIX, "x", true, "x"],
    [Vesk::OPT_PREFIX, null, true, null],
    [99, 1, false, false],
    [1000, "x", false, false],
];
echo "setOption:\n";
foreach ($cases as [$id, $value, $want, $after]) {
    $got = $r->setOption($id, $value);
    $now = $r->getOption($id);
    $ok = $got === $want && $now === $after;
    echo "  ", $ok ? "ok  " : "FAIL", " $id <- ", show($value), ": ", show($got), ", now ", show($now), "\n";
}

echo "igbinary and msgpack follow their extensions:\n";
foreach (['igbinary' => Vesk::SERIALIZER_IGBINARY, 'msgpack' => Vesk::SERIALIZER_MSGPACK] as $ext => $id) {
    $got = $r->setOption(Vesk::OPT_SERIALIZER, $id);
    $now = $r->getOption(Vesk::OPT_SERIALIZER);
    $loaded = extension_loaded($ext);
    echo "  $ext: ", $got === $loaded && $now === ($loaded ? $id : 0) ? "ok" : "FAIL " . show([$got, $now]), "\n";
    $r->setOption(Vesk::OPT_SERIALIZER, Vesk::SERIALIZER_NONE);
}

echo "compatibility flag is read-only:\n";
var_dump($r->setOption(Vesk::OPT_PHPREDIS_COMPATIBILITY, false));
var_dump($r->getOption(Vesk::OPT_PHPREDIS_COMPATIBILITY));

echo "option(): one argument or null reads, anything else writes:\n";
$r->setOption(Vesk::OPT_SERIALIZER, Vesk::SERIALIZER_JSON);
var_dump($r->option(Vesk::OPT_SERIALIZER), $r->option(Vesk::OPT_SERIALIZER, null));
var_dump($r->option(Vesk::OPT_SERIALIZER, Vesk::SERIALIZER_PHP), $r->option(Vesk::OPT_SERIALIZER));
var_dump($r->option(Vesk::OPT_SERIALIZER, 9), $r->option(Vesk::OPT_SERIALIZER));
var_dump($r->option(Vesk::OPT_PREFIX, "p:"), $r->option(Vesk::OPT_PREFIX));
var_dump($r->option(Vesk::OPT_PREFIX, null));
var_dump($r->option(77), $r->option(77, 1));

echo "options are per client:\n";
$other = new Vesk();
var_dump($other->getOption(Vesk::OPT_SERIALIZER), $other->getOption(Vesk::OPT_PREFIX));

echo "parameter errors:\n";
foreach ([fn() => $r->getOption("serializer"), fn() => $r->setOption(Vesk::OPT_PREFIX), fn() => $r->option()] as $f) {
    try {
        $f();
        echo "  no error\n";
    } catch (TypeError | ArgumentCountError $e) {
        echo "  ", get_class($e), "\n";
    }
}
?>
--EXPECTF--
defaults:
  1: 0
  2: NULL
  7: 0
  9: 0
  100: true
  0: false
  5: false
  99: false
  -1: false
setOption:
  ok   1 <- 1: true, now 1
  ok   1 <- 5: false, now 1
  ok   1 <- -1: false, now 1
  ok   1 <- '4': true, now 4
  ok   1 <- 0: true, now 0
  ok   7 <- 3: true, now 3
  ok   7 <- 4: false, now 3
  ok   7 <- 2: true, now 2
  ok   7 <- 1: true, now 1
  ok   7 <- 0: true, now 0
  ok   9 <- 19: true, now 19
  ok   9 <- -7: true, now -7
  ok   9 <- '12': true, now 12
  ok   2 <- 'app:': true, now 'app:'
  ok   2 <- 42: true, now '42'
  ok   2 <- '': true, now NULL
  ok   2 <- 'x': true, now 'x'
  ok   2 <- NULL: true, now NULL
  ok   99 <- 1: false, now false
  ok   1000 <- 'x': false, now false
igbinary and msgpack follow their extensions:
  igbinary: ok
  msgpack: ok
compatibility flag is read-only:

Warning: Vesk\Vesk::setOption(): Unknown option with constant 100 in %s on line %d
NULL
bool(true)
option(): one argument or null reads, anything else writes:
int(4)
int(4)
bool(true)
int(1)
bool(false)
int(1)
bool(true)
string(2) "p:"
string(2) "p:"
bool(false)
bool(false)
options are per client:
int(0)
NULL
parameter errors:
  TypeError
  ArgumentCountError
  ArgumentCountError
