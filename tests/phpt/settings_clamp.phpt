--TEST--
Settings are clamped at start-up and shown in the module information table
--EXTENSIONS--
vesk
--FILE--
<?php
require __DIR__ . '/vesk.inc';

$cases = [
    [[], ['vesk.maxmemory' => '33554432', 'vesk.maxmemory_pct' => '75', 'vesk.eviction_policy' => 'noeviction',
          'vesk.eviction_sample_keys' => '128', 'vesk.initial_command_args' => '32', 'vesk.initial_command_size' => '512',
          'vesk.command_queue_size' => '128', 'vesk.connection_queue_size' => '16', 'vesk.max_concurrent_requests' => '128',
          'vesk.reader_grace_ms' => '200', 'vesk.cron_hz' => '10']],
    [['vesk.maxmemory' => '8M'], ['vesk.maxmemory' => '16777216']],
    [['vesk.maxmemory' => '64M'], ['vesk.maxmemory' => '67108864', 'Cache available' => null]],
    [['vesk.maxmemory' => ''], ['vesk.maxmemory' => '16777216']],
    [['vesk.maxmemory_pct' => '10'], ['vesk.maxmemory_pct' => '50']],
    [['vesk.maxmemory_pct' => '150'], ['vesk.maxmemory_pct' => '100']],
    [['vesk.eviction_policy' => 'LRU'], ['vesk.eviction_policy' => 'lru']],
    [['vesk.eviction_policy' => 'Random'], ['vesk.eviction_policy' => 'random']],
    [['vesk.eviction_sample_keys' => '5'], ['vesk.eviction_sample_keys' => '128']],
    [['vesk.eviction_sample_keys' => '1000'], ['vesk.eviction_sample_keys' => '256']],
    [['vesk.cron_hz' => '0'], ['vesk.cron_hz' => '10']],
    [['vesk.cron_hz' => '5000'], ['vesk.cron_hz' => '10']],
    [['vesk.cron_hz' => '1000'], ['vesk.cron_hz' => '1000']],
    [['vesk.initial_command_args' => '1'], ['vesk.initial_command_args' => '4']],
    [['vesk.initial_command_args' => '100000', 'vesk.maxmemory' => '512M'], ['vesk.initial_command_args' => '65535']],
    [['vesk.initial_command_size' => '10'], ['vesk.initial_command_size' => '256']],
    [['vesk.request_queue_size' => '1'], ['vesk.command_queue_size' => '64']],
    [['vesk.request_queue_size' => '64'], ['vesk.command_queue_size' => '64']],
    [['vesk.request_queue_size' => '65'], ['vesk.command_queue_size' => '128']],
    [['vesk.request_queue_size' => '200'], ['vesk.command_queue_size' => '256']],
    [['vesk.connection_queue_size' => '17'], ['vesk.connection_queue_size' => '32']],
    [['vesk.max_concurrent_requests' => '3'], ['vesk.max_concurrent_requests' => '32']],
    [['vesk.reader_grace_ms' => '1'], ['vesk.reader_grace_ms' => '10']],
    [['vesk.reader_grace_ms' => '100000'], ['vesk.reader_grace_ms' => '60000']],
];
foreach ($cases as [$ini, $want]) {
    [$rc, $out] = vesk_php($ini, '--ri vesk');
    $rows = vesk_info_rows($out);
    foreach ($want as $name => $value) {
        $got = $rows[$name] ?? '(missing)';
        if ($value !== null && $got !== $value) {
            echo json_encode($ini), ": $name is $got, want $value\n";
        }
    }
    if ($rc !== 0) echo json_encode($ini), ": exit $rc\n";
}

/* Every row, in order, and a build id. */
[, $out] = vesk_php([], '--ri vesk');
echo implode("\n", array_keys(vesk_info_rows($out))), "\n";
var_dump((bool)preg_match('/Git SHA => [0-9a-f]{40}\n/', $out));
$rows = vesk_info_rows($out);
var_dump((int)$rows['Cache available'] > 0 && (int)$rows['Cache available'] <= 33554432);

/* Request buffers of 2 GiB each cannot fit the heap: start-up fails cleanly, it does not crash. */
[$rc, $out] = vesk_php(['vesk.initial_command_size' => '9999999999'], '-r "echo 1;"');
var_dump($rc !== 0, str_contains($out, 'Unable to start vesk module'));

/* A mapping that cannot be created fails start-up cleanly. */
[$rc, $out] = vesk_php(['vesk.maxmemory' => '100000G'], '-r "echo 1;"');
var_dump($rc !== 0, str_contains($out, 'Cannot initialize vesk shared memory'), !str_contains($out, 'Segmentation'));
?>
--EXPECT--
vesk support
Git SHA
vesk.maxmemory
vesk.maxmemory_pct
vesk.eviction_policy
vesk.eviction_sample_keys
vesk.initial_command_args
vesk.initial_command_size
vesk.command_queue_size
vesk.connection_queue_size
vesk.max_concurrent_requests
vesk.reader_grace_ms
vesk.cron_hz
Cache available
Version
Cache hits
Cache misses
Cache hit rate
Memory used
Memory limit
Links
Links connected
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
