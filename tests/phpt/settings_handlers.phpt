--TEST--
The two run-time settings: cron frequency and eviction policy handlers
--EXTENSIONS--
vesk
--FILE--
<?php
var_dump(ini_get('vesk.cron_hz'));
var_dump(ini_set('vesk.cron_hz', '5000'), ini_get('vesk.cron_hz'));
var_dump(ini_set('vesk.cron_hz', '0'), ini_get('vesk.cron_hz'));
var_dump(ini_set('vesk.cron_hz', 'abc'), ini_get('vesk.cron_hz'));
var_dump(ini_set('vesk.cron_hz', '100'), ini_get('vesk.cron_hz'));
var_dump(ini_set('vesk.eviction_policy', 'bogus'), ini_get('vesk.eviction_policy'));
var_dump(ini_set('vesk.eviction_policy', 'RANDOM'), ini_get('vesk.eviction_policy'));
var_dump(ini_set('vesk.maxmemory', '64M'), ini_get('vesk.maxmemory'));
?>
--EXPECT--
string(2) "10"
bool(false)
string(2) "10"
bool(false)
string(2) "10"
bool(false)
string(2) "10"
string(2) "10"
string(3) "100"
bool(false)
string(10) "noeviction"
string(10) "noeviction"
string(6) "RANDOM"
bool(false)
string(8) "33554432"
