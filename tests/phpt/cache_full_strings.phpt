--TEST--
A 16M heap filled with strings far past the cache's share: read back, delete half, flushdb, external flushall and rewrite give right answers and no failures under every policy, from one process and four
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
vesk_full_run('strings', 6000);
?>
--EXPECT--
strings noeviction x1: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
strings noeviction x4: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
strings lru x1: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
strings lru x4: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
strings random x1: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
strings random x4: wrong 0, failed 0, keys after flushdb 0, after flushall 0, within share true, oom 0, errors 0, counters tell true
