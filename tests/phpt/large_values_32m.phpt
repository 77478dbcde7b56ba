--TEST--
20 and 64 MiB values with vesk.maxmemory=32M: every one round-trips; the link and four other processes' commands carry on
--EXTENSIONS--
vesk
redis
pcntl
--INI--
vesk.maxmemory=32M
memory_limit=1G
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/large_values.inc';
vesk_large_run();
?>
--EXPECT--
read 20 MiB: true
read 20 MiB: true
read 64 MiB: true
read 64 MiB: true
write 20 MiB: true, read back by phpredis: true
write 64 MiB: true, read back by phpredis: true
pipeline: Request of N bytes is too large for a pipeline or transaction on this heap (vesk.maxmemory 33554432), last error the same: true
other processes: true for 800 or more commands done, 0 failed
same connection: true, ping: true
