--TEST--
A 16M heap: values of 1 KB, 8 KB, 100 KB, 1 MB and 64 MB, twice the heap's size of each written and read back by 1, 4 and 16 processes under each policy: every set succeeds, every get returns what was written, the cache keeps its share
--EXTENSIONS--
vesk
pcntl
--INI--
vesk.maxmemory=16M
memory_limit=1G
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/large_values.inc';
/* 64 MB values by 16 processes would hold a gigabyte in the processes and the server: 1 and 4. */
vesk_roundtrip_table(16 << 20, [1 << 10, 8 << 10, 100 << 10, 1 << 20, 64 << 20], [1, 4, 16], ['noeviction', 'lru', 'random'],
                     fn(int $size, int $n) => $size > 1 << 20 && $n > 4);
?>
--EXPECT--
1K x1 noeviction: lost 0, cache within its share: true
1K x1 lru: lost 0, cache within its share: true
1K x1 random: lost 0, cache within its share: true
1K x4 noeviction: lost 0, cache within its share: true
1K x4 lru: lost 0, cache within its share: true
1K x4 random: lost 0, cache within its share: true
1K x16 noeviction: lost 0, cache within its share: true
1K x16 lru: lost 0, cache within its share: true
1K x16 random: lost 0, cache within its share: true
8K x1 noeviction: lost 0, cache within its share: true
8K x1 lru: lost 0, cache within its share: true
8K x1 random: lost 0, cache within its share: true
8K x4 noeviction: lost 0, cache within its share: true
8K x4 lru: lost 0, cache within its share: true
8K x4 random: lost 0, cache within its share: true
8K x16 noeviction: lost 0, cache within its share: true
8K x16 lru: lost 0, cache within its share: true
8K x16 random: lost 0, cache within its share: true
100K x1 noeviction: lost 0, cache within its share: true
100K x1 lru: lost 0, cache within its share: true
100K x1 random: lost 0, cache within its share: true
100K x4 noeviction: lost 0, cache within its share: true
100K x4 lru: lost 0, cache within its share: true
100K x4 random: lost 0, cache within its share: true
100K x16 noeviction: lost 0, cache within its share: true
100K x16 lru: lost 0, cache within its share: true
100K x16 random: lost 0, cache within its share: true
1M x1 noeviction: lost 0, cache within its share: true
1M x1 lru: lost 0, cache within its share: true
1M x1 random: lost 0, cache within its share: true
1M x4 noeviction: lost 0, cache within its share: true
1M x4 lru: lost 0, cache within its share: true
1M x4 random: lost 0, cache within its share: true
1M x16 noeviction: lost 0, cache within its share: true
1M x16 lru: lost 0, cache within its share: true
1M x16 random: lost 0, cache within its share: true
64M x1 noeviction: lost 0, cache within its share: true
64M x1 lru: lost 0, cache within its share: true
64M x1 random: lost 0, cache within its share: true
64M x4 noeviction: lost 0, cache within its share: true
64M x4 lru: lost 0, cache within its share: true
64M x4 random: lost 0, cache within its share: true
