--TEST--
Killed processes give back what they held: 500 SIGKILLs at random moments of mixed commands, and kills at each parking point of a claim, a push, a growth, a marker and a connection slot; afterwards every record and slot is free again, 16 fresh children make 200 correct calls each and the worker goes idle
--EXTENSIONS--
vesk
pcntl
posix
--SKIPIF--
<?php
require __DIR__ . '/cache.inc';
vesk_require_redis_server();
if (!defined('VESK_TEST_HOOKS')) die(getenv('CI') ? 'module built without --enable-vesk-test-hooks' : 'skip needs --enable-vesk-test-hooks');
?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
/* The third argument bounds every wait of the client. */
$r = new Vesk\Vesk($sock, 0, 2.0);
$big = [];
for ($i = 0; $i < 2000; $i++) $big["f$i"] = str_repeat('v', 50);
$r->hmset('big', $big);
$r->hgetall('big');
$usage = fn() => Vesk\Vesk::stats()['usage'];

/* A child's endless mix: misses, hits, writes that grow the request buffer, a large cached hash,
 * raw commands. */
function churn(string $sock, int $seed): void {
    mt_srand($seed);
    $c = new Vesk\Vesk($sock, 0, 2.0);
    for (;;) {
        $k = 'k' . mt_rand(0, 200);
        switch (mt_rand(0, 6)) {
            case 0: $c->set($k, str_repeat('x', mt_rand(1, 3000))); break;
            case 1: $c->get($k); break;
            case 2: $c->hset('h' . mt_rand(0, 20), 'f', 'v'); break;
            case 3: $c->hgetall('big'); break;
            case 4: $c->rawCommand('INCR', 'ctr'); break;
            case 5: $c->del('gone' . mt_rand(0, 50)); $c->get('gone' . mt_rand(0, 50)); break;
            case 6: $c->mset([$k => 'a', "$k:2" => 'b']); break;
        }
    }
}

function spawn(callable $fn): int {
    $pid = pcntl_fork();
    if ($pid === 0) {
        $fn();
        exit(0);
    }
    return $pid;
}

$kids = [];
for ($i = 0; $i < 8; $i++) $kids[$i] = spawn(fn() => churn($sock, $i));
mt_srand(7);
for ($kills = 0; $kills < 500; $kills++) {
    usleep(mt_rand(1000, 12000));
    $i = mt_rand(0, 7);
    posix_kill($kids[$i], SIGKILL);
    pcntl_waitpid($kids[$i], $status);
    $seed = 100 + $kills;
    $kids[$i] = spawn(fn() => churn($sock, $seed));
}
foreach ($kids as $pid) posix_kill($pid, SIGKILL);
foreach ($kids as $pid) pcntl_waitpid($pid, $status);
echo "random kills: $kills\n";

/* Each parking point: the child stops there, and is killed while stopped. */
$points = [
    'request-claimed' => fn($c) => $c->get('p'),
    'request-held' => fn($c) => $c->set('p', 'v'),
    'request-pushing' => fn($c) => $c->get('p'),
    'growth-posted' => fn($c) => $c->set('p', str_repeat('g', 5000)),
    /* Keys no earlier child read, so the reply is not already cached. */
    'marker-held' => fn($c) => $c->get('p' . getmypid()),
    'marker-retiring' => fn($c) => $c->get('p' . getmypid()),
    'conn-claimed' => null,
    'conn-pushing' => null,
];
$db = 1;
foreach ($points as $point => $call) {
    $thisDb = $db++;
    $pid = spawn(function () use ($sock, $point, $call, $thisDb) {
        if ($call) {
            $c = new Vesk\Vesk($sock, 0, 2.0);
            ini_set('vesk.test_park', $point);
            $call($c);
        } else {
            /* A database no client used yet: the connect goes through a connection slot. */
            ini_set('vesk.test_park', $point);
            $c = new Vesk\Vesk();
            $c->connect($sock, 0, 2.0, null, 0, 0.0, [], $thisDb);
        }
    });
    $stopped = false;
    for ($t = 0; $t < 500 && !$stopped; $t++) {
        $got = pcntl_waitpid($pid, $status, WNOHANG | WUNTRACED);
        $stopped = $got === $pid && pcntl_wifstopped($status);
        if (!$stopped) usleep(10000);
    }
    posix_kill($pid, SIGKILL);
    pcntl_waitpid($pid, $status);
    echo "$point: ", $stopped ? 'parked and killed' : 'never parked', "\n";
}

/* The cron gives everything back. */
$back = false;
for ($t = 0; $t < 200 && !$back; $t++) {
    $u = $usage();
    $back = $u['free_requests_len'] === $u['free_requests_capacity'] && $u['held_requests'] === 0
        && $u['inflight_requests'] === 0 && $u['free_connection_slots'] === 16;
    if (!$back) usleep(50000);
}
$u = $usage();
echo "records and slots back: ", vesk_line($back), "\n";
echo "reclaimed: ", vesk_line([$u['reclaimed_requests'] > 0, $u['reclaimed_connection_slots'] >= 2,
                               $u['reclaimed_markers'] > 0]), "\n";

/* Fresh children work normally, each call within its read timeout. */
$dir = $srv['dir'];
$kids = [];
for ($i = 0; $i < 16; $i++) {
    $kids[] = spawn(function () use ($sock, $i, $dir) {
        $c = new Vesk\Vesk($sock, 0, 2.0);
        $bad = 0;
        $slowest = 0.0;
        for ($n = 0; $n < 100; $n++) {
            $t0 = microtime(true);
            try {
                $c->set("fresh$i", "$i:$n");
                $bad += $c->get("fresh$i") !== "$i:$n";
            } catch (Vesk\Exception $e) {
                $bad++;
            }
            $slowest = max($slowest, microtime(true) - $t0);
        }
        file_put_contents("$dir/fresh$i", json_encode([$bad, $slowest < 2.0]));
    });
}
foreach ($kids as $pid) pcntl_waitpid($pid, $status);
$bad = 0;
$inTime = true;
for ($i = 0; $i < 16; $i++) {
    [$b, $t] = json_decode((string)@file_get_contents("$dir/fresh$i"), true) ?? [200, false];
    @unlink("$dir/fresh$i");
    $bad += $b;
    $inTime = $inTime && $t;
}
echo "fresh children: $bad wrong or failed calls of 3200, all within the read timeout: ", vesk_line($inTime), "\n";

/* The worker runs in this process: idle, it spends next to no CPU. */
usleep(300000);
$ru0 = getrusage();
usleep(1000000);
$ru1 = getrusage();
$cpu = ($ru1['ru_utime.tv_sec'] - $ru0['ru_utime.tv_sec']) + ($ru1['ru_utime.tv_usec'] - $ru0['ru_utime.tv_usec']) / 1e6
     + ($ru1['ru_stime.tv_sec'] - $ru0['ru_stime.tv_sec']) + ($ru1['ru_stime.tv_usec'] - $ru0['ru_stime.tv_usec']) / 1e6;
echo "worker idle: ", vesk_line($cpu < 0.3), "\n";
?>
--EXPECT--
random kills: 500
request-claimed: parked and killed
request-held: parked and killed
request-pushing: parked and killed
growth-posted: parked and killed
marker-held: parked and killed
marker-retiring: parked and killed
conn-claimed: parked and killed
conn-pushing: parked and killed
records and slots back: true
reclaimed: [true,true,true]
fresh children: 0 wrong or failed calls of 3200, all within the read timeout: true
worker idle: true
