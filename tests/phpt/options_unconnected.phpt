--TEST--
Helpers that need the client's link throw "Not connected" and return false on an unconnected client; getLastError does not
--EXTENSIONS--
vesk
--FILE--
<?php
use Vesk\Vesk;

$r = new Vesk();
$calls = [
    '_serialize' => fn() => $r->_serialize([1]),
    '_unserialize' => fn() => $r->_unserialize('s:1:"a";'),
    '_prefix' => fn() => $r->_prefix('k'),
    'socketId' => fn() => $r->socketId(),
    'socketKey' => fn() => $r->socketKey(),
    'getReadTimeout' => fn() => $r->getReadTimeout(),
    'readTimeout' => fn() => $r->readTimeout(),
    'getOption(OPT_READ_TIMEOUT)' => fn() => $r->getOption(Vesk::OPT_READ_TIMEOUT),
    'setOption(OPT_READ_TIMEOUT, 1.5)' => fn() => $r->setOption(Vesk::OPT_READ_TIMEOUT, 1.5),
    'option(OPT_READ_TIMEOUT)' => fn() => $r->option(Vesk::OPT_READ_TIMEOUT),
];
foreach ($calls as $name => $call) {
    try {
        $v = $call();
        echo "$name: no exception, ", var_export($v, true), "\n";
    } catch (\Vesk\Exception $e) {
        echo "$name: ", get_class($e), " '", $e->getMessage(), "' code ", $e->getCode(), "\n";
    }
}

/* The value is checked before the link: a negative timeout is refused without an exception. */
var_dump($r->setOption(Vesk::OPT_READ_TIMEOUT, -0.5));
var_dump($r->setOption(Vesk::OPT_READ_TIMEOUT, NAN));
var_dump($r->getLastError());
?>
--EXPECT--
_serialize: Vesk\Exception 'Not connected' code 0
_unserialize: Vesk\Exception 'Not connected' code 0
_prefix: Vesk\Exception 'Not connected' code 0
socketId: Vesk\Exception 'Not connected' code 0
socketKey: Vesk\Exception 'Not connected' code 0
getReadTimeout: Vesk\Exception 'Not connected' code 0
readTimeout: Vesk\Exception 'Not connected' code 0
getOption(OPT_READ_TIMEOUT): Vesk\Exception 'Not connected' code 0
setOption(OPT_READ_TIMEOUT, 1.5): Vesk\Exception 'Not connected' code 0
option(OPT_READ_TIMEOUT): Vesk\Exception 'Not connected' code 0
bool(false)
bool(false)
NULL
