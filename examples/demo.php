<?php
/* A short tour: the module in a master process and in workers forked from it. */

function line(string $who, string $text): void { printf("%-14s %s\n", $who, $text); }

$rows = [];
ob_start();
(new ReflectionExtension('vesk'))->info();
foreach (explode("\n", ob_get_clean()) as $l) {
    if (preg_match('/^(\S[^=]*?) => (.*)$/', $l, $m)) $rows[$m[1]] = $m[2];
}
line('master ' . getmypid(), 'vesk ' . phpversion('vesk') . ', cache worker thread running: ' .
     (count(scandir('/proc/self/task')) - 2 === 2 ? 'yes' : 'no'));
foreach ($rows as $k => $v) line('', "$k: $v");

$redis = getenv('VESK_REDIS_HOST') ? getenv('VESK_REDIS_HOST') . ':' . getenv('VESK_REDIS_PORT') : 'none';
line('', "Redis for later steps: $redis");

$kids = [];
for ($i = 0; $i < 4; $i++) {
    $pid = pcntl_fork();
    if ($pid === 0) {
        line("worker " . getmypid(), 'forked after start-up; shares the master\'s shared heap (' .
             $rows['Cache available'] . ' bytes available)');
        exit(0);
    }
    $kids[] = $pid;
}
foreach ($kids as $pid) pcntl_waitpid($pid, $status);
line('master ' . getmypid(), 'all workers ended; shutting down the cache worker');
