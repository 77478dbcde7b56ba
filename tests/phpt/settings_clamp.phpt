--TEST--
Settings are clamped at start-up with a warning naming the value used, and php --ri lists exactly the registered settings with the values in force
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
require __DIR__ . '/vesk.inc';

/* [settings, rows wanted, the start-up warning wanted (null: none)] */
$cases = [
    [[], ['vesk.maxmemory' => '33554432', 'vesk.maxmemory_pct' => '75', 'vesk.eviction_policy' => 'noeviction',
          'vesk.eviction_sample_keys' => '128', 'vesk.initial_command_args' => '32', 'vesk.initial_command_size' => '512',
          'vesk.request_queue_size' => '128', 'vesk.connection_queue_size' => '16', 'vesk.max_concurrent_requests' => '128',
          'vesk.reader_grace_ms' => '200', 'vesk.cron_hz' => '10', 'vesk.enable_cli' => '1', 'vesk.log_level' => 'notice'], null],
    [['vesk.maxmemory' => '8M'], ['vesk.maxmemory' => '16777216'], 'vesk.maxmemory = 8M is below the minimum of 16M: using 16777216'],
    [['vesk.maxmemory' => '1T'], ['vesk.maxmemory' => '33554432'], 'vesk.maxmemory = 1T is not a size (bytes, or a number with K, M or G): using 33554432'],
    [['vesk.maxmemory' => '64M'], ['vesk.maxmemory' => '67108864', 'Cache available' => null], null],
    [['vesk.maxmemory' => ''], ['vesk.maxmemory' => '33554432'], null],
    [['vesk.maxmemory_pct' => '20'], ['vesk.maxmemory_pct' => '50'], 'vesk.maxmemory_pct = 20 is out of range (50..100): using 50'],
    [['vesk.maxmemory_pct' => '150'], ['vesk.maxmemory_pct' => '100'], 'vesk.maxmemory_pct = 150 is out of range (50..100): using 100'],
    [['vesk.eviction_policy' => 'LRU'], ['vesk.eviction_policy' => 'lru'], null],
    [['vesk.eviction_policy' => 'Random'], ['vesk.eviction_policy' => 'random'], null],
    [['vesk.eviction_policy' => 'fifo'], ['vesk.eviction_policy' => 'lru'], 'vesk.eviction_policy = fifo is not noeviction, lru or random: using lru'],
    [['vesk.eviction_sample_keys' => '5'], ['vesk.eviction_sample_keys' => '128'], 'vesk.eviction_sample_keys = 5 is out of range (128..256): using 128'],
    [['vesk.eviction_sample_keys' => '1000'], ['vesk.eviction_sample_keys' => '256'], 'vesk.eviction_sample_keys = 1000 is out of range (128..256): using 256'],
    [['vesk.cron_hz' => '0'], ['vesk.cron_hz' => '10'], 'vesk.cron_hz = 0 is out of range (1..1000): using 10'],
    [['vesk.cron_hz' => '5000'], ['vesk.cron_hz' => '10'], 'vesk.cron_hz = 5000 is out of range (1..1000): using 10'],
    [['vesk.cron_hz' => '1000'], ['vesk.cron_hz' => '1000'], null],
    [['vesk.initial_command_args' => '1'], ['vesk.initial_command_args' => '4'], 'vesk.initial_command_args = 1 is out of range (4..65535): using 4'],
    [['vesk.initial_command_args' => '100000', 'vesk.maxmemory' => '512M'], ['vesk.initial_command_args' => '65535'], 'using 65535'],
    [['vesk.initial_command_size' => '10'], ['vesk.initial_command_size' => '256'], 'vesk.initial_command_size = 10 is out of range (256..2147483647): using 256'],
    [['vesk.request_queue_size' => '1'], ['vesk.request_queue_size' => '64'], 'vesk.request_queue_size = 1 is out of range (64..1073741824): using 64'],
    [['vesk.request_queue_size' => '64'], ['vesk.request_queue_size' => '64'], null],
    [['vesk.request_queue_size' => '65'], ['vesk.request_queue_size' => '128'], null],
    [['vesk.request_queue_size' => '200'], ['vesk.request_queue_size' => '256'], null],
    [['vesk.connection_queue_size' => '17'], ['vesk.connection_queue_size' => '32'], null],
    [['vesk.max_concurrent_requests' => '3'], ['vesk.max_concurrent_requests' => '32'], 'vesk.max_concurrent_requests = 3 is out of range (32..1073741824): using 32'],
    [['vesk.reader_grace_ms' => '1'], ['vesk.reader_grace_ms' => '10'], 'vesk.reader_grace_ms = 1 is out of range (10..60000): using 10'],
    [['vesk.log_level' => 'loud'], ['vesk.log_level' => 'notice'], 'vesk.log_level = loud is not none, error, warning, notice or info: using notice'],
    [['vesk.log_level' => 'none'], ['vesk.log_level' => 'none'], null],
];
foreach ($cases as [$ini, $want, $warning]) {
    [$rc, $out] = vesk_php($ini, '--ri vesk');
    $rows = vesk_info_rows($out);
    foreach ($want as $name => $value) {
        $got = $rows[$name] ?? '(missing)';
        if ($value !== null && $got !== $value) echo json_encode($ini), ": $name is $got, want $value\n";
    }
    $warned = preg_match_all('/Warning: +PHP Startup: (.*) in Unknown on line 0/', $out, $m) ? array_values(array_unique($m[1])) : [];
    if ($warning === null ? $warned !== [] : count($warned) !== 1 || !str_contains($warned[0], $warning)) {
        echo json_encode($ini), ": warnings ", json_encode($warned), ", want ", json_encode($warning), "\n";
    }
    if ($rc !== 0) echo json_encode($ini), ": exit $rc\n";
}

/* The rows: the registered settings, exactly, in order, between a build id and the heap's room. */
[, $out] = vesk_php([], '--ri vesk');
$rows = array_keys(vesk_info_rows($out));
[, $registered] = vesk_php([], '-r ' . escapeshellarg('echo implode(",", array_keys(ini_get_all("vesk")));'));
$settings = array_values(array_filter($rows, fn($r) => str_starts_with($r, 'vesk.')));
$sorted = $settings;
sort($sorted);
var_dump(implode(',', $sorted) === $registered, in_array('vesk.session.lock_retries', $settings, true), in_array('vesk.command_queue_size', $rows, true));
echo implode("\n", array_filter($rows, fn($r) => !str_starts_with($r, 'vesk.'))), "\n";
var_dump((bool)preg_match('/Git SHA => [0-9a-f]{40}\n/', $out));
$rows = vesk_info_rows($out);
var_dump((int)$rows['Cache available'] > 0 && (int)$rows['Cache available'] <= 33554432);
/* Once the CLI has started, the live figures follow. */
[, $out] = vesk_php([], '-r ' . escapeshellarg('new Vesk\Vesk(' . var_export(vesk_host(), true) . ', ' . vesk_port() . '); phpinfo(INFO_MODULES);'));
var_dump(isset(vesk_info_rows($out)['Links connected']));

/* Start-up that cannot be done fails the first use with the reason, and never crashes. */
$use = '-r ' . escapeshellarg('try { new Vesk\Vesk(' . var_export(vesk_host(), true) . ', ' . vesk_port() . '); echo "started"; } catch (Vesk\Exception $e) { echo $e->getMessage(); }');
[$rc, $out] = vesk_php(['vesk.initial_command_size' => '9999999999'], $use);
var_dump(str_contains($out, "Cannot build vesk's shared state in vesk.maxmemory 33554432 bytes"));
[$rc, $out] = vesk_php(['vesk.maxmemory' => '100000G'], $use);
var_dump(str_contains($out, 'Cannot initialize vesk shared memory (vesk.maxmemory 107374182400000)'), !str_contains($out, 'Segmentation'));
?>
--EXPECT--
bool(true)
bool(true)
bool(false)
vesk support
Git SHA
Cache available
Version
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
