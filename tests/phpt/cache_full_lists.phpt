--TEST--
A 16M heap filled with lists far past the cache's share: read back, delete half, flushdb, external flushall and rewrite give right answers and no failures under every policy, from one process and four
--EXTENSIONS--
vesk
pcntl
--INI--
vesk.maxmemory=16M
vesk.maxmemory_pct=75
vesk.cron_hz=100
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/full_heap.inc';
vesk_full_run('lists', 6000);
?>
--EXPECT--
lists noeviction x1: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
lists noeviction x4: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
lists lru x1: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
lists lru x4: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
lists random x1: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
lists random x4: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
