--TEST--
Reader slots: refreshHandles gives its slot back; a reader killed inside a read section stops holding retired memory and its slot is reused; a child forked with no slot free reads from the server
--EXTENSIONS--
vesk
pcntl
posix
--INI--
vesk.max_concurrent_requests=32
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
$dir = $srv['dir'];
vesk_rcli($sock, 'SET', 'k', 'v');
$r = new Vesk\Vesk('unix:' . $sock);
$usage = fn() => Vesk\Vesk::stats()['usage'];
$hits = fn() => Vesk\Vesk::stats()['stats']['hits'];

$ok = 0;
for ($i = 0; $i < 500; $i++) $ok += $r->refreshHandles() ? 1 : 0;
$r->get('k');
$h = $hits();
$r->get('k');
echo "refreshHandles x500: $ok true, then a hit: ", $hits() - $h, ", slots held: ", $usage()['reader_slots_used'], "\n";

/* A child parks inside a read section; the parent meanwhile replaces the key again and again,
 * which retires the old entries. */
$base = $usage();
$pid = pcntl_fork();
if ($pid === 0) {
    ini_set('vesk.test_park', 'read-section');
    $r->get('k');
    exit(1);
}
$parked = false;
for ($i = 0; $i < 200 && !$parked; $i++) {
    $parked = pcntl_waitpid($pid, $status, WNOHANG | WUNTRACED) === $pid && pcntl_wifstopped($status);
    if (!$parked) usleep(10000);
}
echo "child parked: ", vesk_line($parked), ", slots held: ", $usage()['reader_slots_used'], "\n";
for ($i = 0; $i < 20; $i++) {
    $r->set('k', "v$i");
    $r->get('k');
}
/* The invalidations arrive after the writes' replies: wait for retired entries, then see them
 * still held half a second on, past the passes that would free them without the reader. */
$t0 = microtime(true);
while (!($held = $usage()['retired_pending'] > 0) && microtime(true) - $t0 < 10) usleep(20000);
usleep(500000);
$held = $held && $usage()['retired_pending'] > 0;
echo "retired entries held back by the parked reader: ", vesk_line($held), "\n";
posix_kill($pid, SIGKILL);
pcntl_waitpid($pid, $status);
$t0 = microtime(true);
do {
    usleep(20000);
    $u = $usage();
} while (($u['retired_pending'] > 0 || $u['reader_slots_used'] > 1) && microtime(true) - $t0 < 30);
echo "after the kill: retired ", $u['retired_pending'], ", slots held ", $u['reader_slots_used'],
     ", reclaimed ", $u['reader_slots_reclaimed'] - $base['reader_slots_reclaimed'], "\n";

/* Every slot is free again: 31 children hold one each at once (the parent holds the 32nd); a
 * 32nd child finds none, reads from the server and still gets the right value. */
$r->get('k');
vesk_rcli($sock, 'CONFIG', 'RESETSTAT');
$exhausted = $u['reader_slots_exhausted'];
$pids = [];
for ($i = 0; $i < 32; $i++) {
    $pid = pcntl_fork();
    if ($pid === 0) {
        if ($i === 31) while (!file_exists("$dir/held")) usleep(5000);
        $h = $hits();
        $v = $r->get('k');
        file_put_contents("$dir/c$i", json_encode([$v, $hits() - $h]));
        touch("$dir/done$i");
        while (!file_exists("$dir/go")) usleep(5000);
        exit(0);
    }
    $pids[] = $pid;
    if ($i === 30) {
        while (count(glob("$dir/done*")) < 31) usleep(5000);
        touch("$dir/held");
    }
}
while (count(glob("$dir/done*")) < 32) usleep(5000);
touch("$dir/go");
foreach ($pids as $pid) pcntl_waitpid($pid, $status);
$res = [];
for ($i = 0; $i < 32; $i++) $res[] = file_get_contents("$dir/c$i");
$counts = array_count_values($res);
ksort($counts);
echo "children (value, hit): ", vesk_line($counts), "\n";
echo "reads that reached the server: ", vesk_line(array_diff_key(vesk_calls($sock), ['config|resetstat' => 1])), "\n";
echo "requests without a slot: ", $usage()['reader_slots_exhausted'] - $exhausted, "\n";
?>
--EXPECT--
refreshHandles x500: 500 true, then a hit: 1, slots held: 1
child parked: true, slots held: 2
retired entries held back by the parked reader: true
after the kill: retired 0, slots held 1, reclaimed 1
children (value, hit): {"[\"v19\",0]":1,"[\"v19\",1]":31}
reads that reached the server: {"get":1}
requests without a slot: 1
