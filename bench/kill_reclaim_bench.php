<?php
/* Reclaim latency: how long after a SIGKILL what the dead process held is taken back, while a
 * storm of kills at a chosen rate runs over 400 KB reads. A measured victim parks holding a
 * claimed 400 KB reply ("marker-held") and is killed there; the latency runs from the kill to the
 * moment stats() shows the marker reclaimed. Needs a module built with --enable-vesk-test-hooks;
 * bench/reclaim_bench.php times records and connection slots the same way, without a storm.
 *
 *   php -d extension=modules/vesk.so -d vesk.maxmemory=64M bench/kill_reclaim_bench.php [kills-per-second] [samples]
 *
 * (64M: concurrent 400 KB traffic does not fit a smaller heap yet, kills or none.)
 */
if (!extension_loaded('vesk') || !defined('VESK_TEST_HOOKS')) {
    fwrite(STDERR, "load a module built with --enable-vesk-test-hooks: -d extension=modules/vesk.so\n");
    exit(1);
}
$rate = (float)($argv[1] ?? 130);
$samples = (int)($argv[2] ?? 40);
const BIG = 400000;

require __DIR__ . '/../tests/phpt/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];
$master = getmypid();

$r = new Vesk\Vesk($sock, 0, 5.0);
for ($i = 0; $i < 8; $i++) $r->set("big$i", str_repeat('b', BIG));

function churn(string $sock): void {
    try {
        $c = new Vesk\Vesk($sock, 0, 5.0);
    } catch (Vesk\Exception $e) {
        return;
    }
    /* Until orphaned: a bench that died leaves no churner behind. */
    for ($n = 1; $n % 1000 || posix_getppid() !== 1; $n++) {
        try {
            if ($n % 50 === 0) $c->set('big' . mt_rand(0, 7), str_repeat(chr(97 + $n % 26), BIG));
            else $c->get('big' . mt_rand(0, 7));
        } catch (Vesk\Exception $e) {
        }
    }
}

/* The storm: its own process, forking and killing churners at the rate asked. */
$stormPid = pcntl_fork();
if ($stormPid === 0) {
    $kids = [];
    for ($i = 0; $i < 8; $i++) {
        if (($p = pcntl_fork()) === 0) { churn($sock); exit(0); }
        $kids[$i] = $p;
    }
    $t0 = microtime(true);
    for ($n = 0; !file_exists("$dir/stop") && posix_getppid() === $master; $n++) {
        $i = mt_rand(0, 7);
        posix_kill($kids[$i], SIGKILL);
        pcntl_waitpid($kids[$i], $st);
        if (($p = pcntl_fork()) === 0) { churn($sock); exit(0); }
        $kids[$i] = $p;
        if (($wait = $t0 + ($n + 1) / $rate - microtime(true)) > 0) usleep((int)($wait * 1e6));
    }
    foreach ($kids as $p) { posix_kill($p, SIGKILL); pcntl_waitpid($p, $st); }
    file_put_contents("$dir/rate", (string)($n / (microtime(true) - $t0)));
    exit(0);
}

$lat = [];
for ($s = 0; $s < $samples; $s++) {
    $key = "fresh$s";
    try {
        $r->rawCommand('SET', $key, str_repeat('f', BIG)); /* not cached: the victim's read misses */
    } catch (Vesk\Exception $e) {
        $s--;
        usleep(10000);
        continue;
    }
    $pid = pcntl_fork();
    if ($pid === 0) {
        $c = new Vesk\Vesk($sock, 0, 5.0);
        ini_set('vesk.test_park', 'marker-held');
        $c->get($key);
        exit(0);
    }
    $stopped = false;
    for ($t = 0; $t < 2000 && !$stopped; $t++) {
        $stopped = pcntl_waitpid($pid, $st, WNOHANG | WUNTRACED) === $pid && pcntl_wifstopped($st);
        if (!$stopped) usleep(1000);
    }
    $before = Vesk\Vesk::stats()['usage']['reclaimed_markers'];
    $t0 = microtime(true);
    posix_kill($pid, SIGKILL);
    pcntl_waitpid($pid, $st);
    while (Vesk\Vesk::stats()['usage']['reclaimed_markers'] === $before && microtime(true) - $t0 < 10) usleep(500);
    $lat[] = (microtime(true) - $t0) * 1000;
}
touch("$dir/stop");
pcntl_waitpid($stormPid, $st);
sort($lat);
$pick = fn($q) => $lat[(int)min(count($lat) - 1, floor($q * count($lat)))];
printf("kill storm at %.0f kills/s over 400 KB reads; %d measured kills of a process holding a 400 KB reply\n",
       (float)@file_get_contents("$dir/rate"), count($lat));
printf("  reclaim latency: median %.0f ms, p90 %.0f ms, max %.0f ms (cron every %d ms)\n", $pick(0.5), $pick(0.9),
       end($lat), 1000 / (int)ini_get('vesk.cron_hz'));
