--TEST--
The four classes, their constants and properties
--EXTENSIONS--
vesk
--FILE--
<?php
$e = new Vesk\Exception("boom");
var_dump($e instanceof RuntimeException, $e->getCode(), get_parent_class($e));

var_dump(Vesk\Event::INVALIDATED, Vesk\Event::Invalidated, Vesk\Event::FLUSHED, Vesk\Event::Flushed);
$ev = new Vesk\Event();
var_dump($ev->type, $ev->key);

$r = new ReflectionClass(Vesk\Vesk::class);
foreach ($r->getConstants() as $name => $value) echo "$name=", var_export($value, true), "\n";

var_dump(method_exists(Vesk\Future::class, 'value'));
/* A future bound to no request resolves to null at once. */
$f = new Vesk\Future();
var_dump($f->value(), (string)$f);
?>
--EXPECT--
bool(true)
int(0)
string(16) "RuntimeException"
int(1)
int(1)
int(2)
int(2)
int(0)
NULL
ATOMIC=0
OPT_TCP_KEEPALIVE=6
OPT_REPLY_LITERAL=8
OPT_NULL_MULTIBULK_AS_NULL=10
COMPRESSION_ZSTD_MIN=1
COMPRESSION_ZSTD_DEFAULT=3
COMPRESSION_ZSTD_MAX=22
OPT_MAX_RETRIES=11
OPT_BACKOFF_ALGORITHM=12
BACKOFF_ALGORITHM_DEFAULT=0
BACKOFF_ALGORITHM_CONSTANT=6
BACKOFF_ALGORITHM_UNIFORM=5
BACKOFF_ALGORITHM_EXPONENTIAL=4
BACKOFF_ALGORITHM_FULL_JITTER=2
BACKOFF_ALGORITHM_EQUAL_JITTER=3
BACKOFF_ALGORITHM_DECORRELATED_JITTER=1
OPT_BACKOFF_BASE=13
OPT_BACKOFF_CAP=14
LEFT='left'
RIGHT='right'
MULTI=1
PIPELINE=2
OPT_PREFIX=2
OPT_READ_TIMEOUT=3
OPT_PHPREDIS_COMPATIBILITY=100
OPT_SERIALIZER=1
OPT_COMPRESSION=7
OPT_COMPRESSION_LEVEL=9
SERIALIZER_NONE=0
SERIALIZER_PHP=1
SERIALIZER_MSGPACK=3
SERIALIZER_IGBINARY=2
SERIALIZER_JSON=4
COMPRESSION_NONE=0
COMPRESSION_LZF=1
COMPRESSION_LZ4=3
COMPRESSION_ZSTD=2
BEFORE='before'
AFTER='after'
OPT_SCAN=4
SCAN_NORETRY=0
SCAN_RETRY=1
SCAN_PREFIX=2
SCAN_NOPREFIX=3
REDIS_NOT_FOUND=0
REDIS_STRING=1
REDIS_SET=2
REDIS_LIST=3
REDIS_ZSET=4
REDIS_HASH=5
REDIS_STREAM=6
bool(true)
NULL
string(0) ""
