--TEST--
A process stopped for seconds between finding its reply and claiming it, while others churn 150 KB values: within the bound its section is revoked and what the others retire is freed; they lose no call, and the stopped process, resumed, looks again and gets its own answer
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
--INI--
vesk.maxmemory=32M
vesk.eviction_policy=lru
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];
const SIZE = 150000;
/* Longer than the grace many times over; VESK_PAUSE_SECONDS=30 for the long stop. */
$pause = (float)(getenv('VESK_PAUSE_SECONDS') ?: 4);

$r = new Vesk\Vesk($sock, 0, 5.0);
$r->set('mine', str_repeat('m', SIZE));

/* Churners: each rewrites a byte of one of its 150 KB values on the server and reads the whole
 * value back (a miss, so a 150 KB reply through the futures table and a new cache entry each
 * time), checking every answer. (Requests of 150 KB from several writers at once do not fit a
 * heap of this size yet, pause or none: that is the heap's own work, not this test's.) */
for ($i = 0; $i < 4; $i++) for ($j = 0; $j < 8; $j++) $r->set("c$i:$j", str_repeat('.', SIZE));
$churners = [];
for ($i = 0; $i < 4; $i++) {
    $pid = pcntl_fork();
    if ($pid === 0) {
        mt_srand($i);
        $c = new Vesk\Vesk($sock, 0, 5.0);
        $calls = $lost = 0;
        $errors = [];
        while (!file_exists("$dir/stop")) {
            $k = "c$i:" . mt_rand(0, 7);
            $at = mt_rand(0, SIZE - 1);
            $ch = chr(97 + mt_rand(0, 25));
            try {
                $calls += 2;
                if ($c->setRange($k, $at, $ch) !== SIZE) $lost++;
                $v = $c->get($k);
                if (!is_string($v) || strlen($v) !== SIZE || $v[$at] !== $ch) $lost++;
            } catch (Vesk\Exception $e) {
                $lost++;
                if (count($errors) < 3) $errors[] = $e->getMessage();
            }
        }
        file_put_contents("$dir/churn$i", json_encode([$calls, $lost, $errors]));
        exit(0);
    }
    $churners[] = $pid;
}

/* The stopped process: it reads a key no one has cached, so its reply comes as a marker, and
 * stops between finding the marker and claiming it. */
$pid = pcntl_fork();
if ($pid === 0) {
    $c = new Vesk\Vesk($sock, 0, 30.0);
    ini_set('vesk.test_park', 'marker-lookup');
    $v = $c->get('mine');
    ini_set('vesk.test_park', '');
    file_put_contents("$dir/paused", json_encode($v === str_repeat('m', SIZE)));
    exit(0);
}
$stopped = false;
for ($t = 0; $t < 500 && !$stopped; $t++) {
    $got = pcntl_waitpid($pid, $status, WNOHANG | WUNTRACED);
    $stopped = $got === $pid && pcntl_wifstopped($status);
    if (!$stopped) usleep(10000);
}
echo "parked between lookup and claim: ", vesk_line($stopped), "\n";

/* The bound: its section is revoked within a second of the stop (a revocation waits out
 * vesk.reader_grace_ms, or 5 ms while the heap is short of room), and the others go on meanwhile. */
$u0 = Vesk\Vesk::stats()['usage'];
$t0 = microtime(true);
while (Vesk\Vesk::stats()['usage']['futures_revoked'] === $u0['futures_revoked'] && microtime(true) - $t0 < 5) usleep(1000);
echo "revoked within a second of the stop: ", vesk_line(microtime(true) - $t0 < 1.0), "\n";
while (microtime(true) - $t0 < $pause) usleep(50000);

/* Resumed: its first look was revoked, the second finds its reply. */
do {
    posix_kill($pid, SIGCONT);
    pcntl_waitpid($pid, $status, WUNTRACED);
} while (pcntl_wifstopped($status));
echo "resumed process got its answer: ", file_get_contents("$dir/paused"), "\n";
echo "it looked again: ", vesk_line(Vesk\Vesk::stats()['usage']['futures_retries'] > $u0['futures_retries']), "\n";

touch("$dir/stop");
$calls = $lost = 0;
$errors = [];
foreach ($churners as $i => $p) {
    pcntl_waitpid($p, $status);
    [$c, $l, $e] = json_decode(file_get_contents("$dir/churn$i"), true);
    $calls += $c;
    $lost += $l;
    $errors = array_merge($errors, $e);
}
echo "churners' calls: ", $calls > 100 ? 'many' : $calls, ", lost ", $lost, $errors ? ' (' . implode('; ', array_unique($errors)) . ')' : '', "\n";
?>
--EXPECT--
parked between lookup and claim: true
revoked within a second of the stop: true
resumed process got its answer: true
it looked again: true
churners' calls: many, lost 0
