--TEST--
More concurrent requests than reader slots: the surplus fails start-up, later requests recycle slots
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/vesk.inc'; vesk_skip_unless_tools('php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION, 'cgi-fcgi'); ?>
--FILE--
<?php
require __DIR__ . '/vesk.inc';

$fpm = vesk_fpm_start(['vesk.max_concurrent_requests' => 32], 40);
$slow = vesk_fpm_requests($fpm, '<?php usleep(1500000); echo "ok";', 36);
echo count(array_filter($slow, fn($b) => $b === 'ok')), " served, ", count(array_filter($slow, fn($b) => $b === null)), " refused\n";
$fast = vesk_fpm_requests($fpm, '<?php echo "ok";', 32);
echo count(array_filter($fast, fn($b) => $b === 'ok')), " served afterwards\n";
$log = vesk_fpm_stop($fpm);
echo substr_count($log, 'Too many concurrent requests!'), " warnings\n";
?>
--EXPECT--
32 served, 4 refused
32 served afterwards
4 warnings
