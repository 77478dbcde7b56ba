--TEST--
20 and 64 MiB values with vesk.maxmemory=128M: what the heap cannot hold fails that call alone with its size and the limit; the link and four other processes' commands carry on
--EXTENSIONS--
vesk
redis
pcntl
--INI--
vesk.maxmemory=128M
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
read 64 MiB: Reply of 67108864 bytes does not fit the shared heap (vesk.maxmemory 134217728), last error the same: true
read 64 MiB: Reply of 67108864 bytes does not fit the shared heap (vesk.maxmemory 134217728), last error the same: true
write 20 MiB: true, read back by phpredis: true
write 64 MiB: Request of N bytes does not fit the shared heap (vesk.maxmemory 134217728), last error the same: true
other processes: true for 800 or more commands done, 0 failed
same connection: true, ping: true
