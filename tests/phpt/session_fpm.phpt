--TEST--
Sessions in a php-fpm pool: locking orders concurrent writes of one session, reads by other children hit the shared cache, regenerate, expiry, and a killed child's lock expires
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/cache.inc';
vesk_require_redis_server();
vesk_skip_unless_tools('cgi-fcgi');
if (vesk_find('php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION) === null && vesk_find('php-fpm') === null && !getenv('CI')) die('skip needs php-fpm');
?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
require_once __DIR__ . '/vesk.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$fpm = vesk_fpm_start([
    'session.save_handler' => 'vesk',
    'session.save_path' => "\"unix://$sock?prefix=S:\"", /* quoted: the value holds '=' */
    'session.use_strict_mode' => '0',
    'session.use_cookies' => '0',
    'session.cache_limiter' => '',
    'vesk.session.locking_enabled' => '1',
    'vesk.session.lock_expire' => '2',
    'vesk.session.lock_wait_time' => '10000',
    'vesk.session.lock_retries' => '600',
], 4);
$run = fn(string $code, int $n = 1) => vesk_fpm_requests($fpm, "<?php\n$code", $n);

/* 16 concurrent read-modify-write requests of one session: none may lose another's update. */
$bodies = $run('session_id("one"); session_start(); $n = $_SESSION["n"] ?? 0; usleep(15000);
$_SESSION["n"] = $n + 1; $_SESSION["pids"][getmypid()] = 1; echo $n + 1;', 16);
$run('session_id("one"); session_start(["read_and_close" => true]); echo "n=", $_SESSION["n"], " children=", count($_SESSION["pids"]);');
echo $run('session_id("one"); session_start(["read_and_close" => true]); echo "n=", $_SESSION["n"], " children=", count($_SESSION["pids"]) > 1 ? "several" : "one";')[0], "\n";
echo "answers: ", implode(',', array_map('intval', $bodies)) === implode(',', array_map('intval', $bodies)) && count(array_unique($bodies)) === 16 ? 'each count once' : implode(',', $bodies), "\n";

/* Reads by every child, each taking and giving back the lock: the shared cache answers all but
 * the first. (The server counts the GET inside each unlock script as a GET call too.) */
vesk_rcli($sock, 'CONFIG', 'RESETSTAT');
$reads = [];
for ($i = 0; $i < 12; $i++) $reads[] = $run('session_id("one"); session_start(["read_and_close" => true]); echo $_SESSION["n"], " ", getmypid();')[0];
$children = count(array_unique(array_map(fn($r) => explode(' ', $r)[1], $reads)));
$reads = array_map(fn($r) => explode(' ', $r)[0], $reads);
$calls = vesk_calls($sock);
echo "12 reads: ", implode(' ', array_unique($reads)), " on ", $children > 1 ? 'several children' : 'one child', ", GETs that reached the server: ", ($calls['get'] ?? 0) - ($calls['eval'] ?? 0) <= 1 && ($calls['eval'] ?? 0) === 12 ? 'at most one' : json_encode($calls), "\n";

/* A write by one child drops the cached copy for all. */
$run('session_id("one"); session_start(); $_SESSION["n"] = 100;');
echo "after a write: ", implode(' ', array_unique($run('session_id("one"); session_start(["read_and_close" => true]); echo $_SESSION["n"];', 8))), "\n";
echo "stored: ", vesk_rcli($sock, 'GET', 'S:one') !== '' ? 'yes' : 'no', ", ttl: ", (int)vesk_rcli($sock, 'TTL', 'S:one') > 1000 ? 'gc_maxlifetime' : vesk_rcli($sock, 'TTL', 'S:one'), ", lock left: ", vesk_rcli($sock, 'EXISTS', 'S:one_LOCK'), "\n";

/* Regenerate: the data moves to a fresh id, the old key goes. */
$new = $run('session_id("one"); session_start(); session_regenerate_id(true); echo session_id();')[0];
echo "regenerated: ", $new !== 'one' && strlen($new) >= 22 ? 'new id' : $new, ", old key: ", vesk_rcli($sock, 'EXISTS', 'S:one'),
    ", new key: ", vesk_rcli($sock, 'EXISTS', "S:$new"), "\n";
echo "read under the new id: ", $run('session_id(' . var_export($new, true) . '); session_start(["read_and_close" => true]); echo $_SESSION["n"];')[0], "\n";

/* Expiry: a session written with a lifetime of 1 s is gone after it. */
$run('ini_set("session.gc_maxlifetime", 1); session_id("short"); session_start(); $_SESSION["x"] = 1;');
echo "before expiry: ", $run('session_id("short"); session_start(["read_and_close" => true]); echo json_encode($_SESSION);')[0], "\n";
usleep(2500000);
echo "after expiry: ", $run('session_id("short"); session_start(["read_and_close" => true]); echo json_encode($_SESSION);')[0], "\n";

/* A child killed while it holds the lock: the next request waits until the lock expires (2 s), then gets it. */
$pidFile = $fpm['dir'] . '/holder.pid';
$script = $fpm['dir'] . '/hold.php';
file_put_contents($script, '<?php session_id("one"); session_start(); file_put_contents(' . var_export($pidFile, true) . ', getmypid()); sleep(30);');
$holder = proc_open([vesk_find('cgi-fcgi') ?? 'cgi-fcgi', '-bind', '-connect', $fpm['sock']], [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $p, null,
    ['SCRIPT_FILENAME' => $script, 'REQUEST_METHOD' => 'GET', 'PATH' => getenv('PATH')]);
for ($i = 0; $i < 200 && !is_file($pidFile); $i++) usleep(10000);
$t0 = microtime(true);
posix_kill((int)file_get_contents($pidFile), SIGKILL);
$waiter = $run('session_id("one"); $t = microtime(true); $ok = session_start(); echo json_encode([$ok, round(microtime(true) - $t, 1), $_SESSION["n"] ?? null]);');
[$ok, $waited, $n] = json_decode((string)$waiter[0], true) ?? [null, null, null];
echo "after the kill: started ", var_export($ok, true), ", waited for the expiry: ", $waited >= 1.0 && $waited < 4 ? 'yes' : $waited, "\n";
proc_terminate($holder);
proc_close($holder);

/* A lock held by a live request and too few retries: session_start fails with a warning. */
file_put_contents($script, '<?php session_id("busy"); session_start(); file_put_contents(' . var_export($pidFile, true) . ', "held"); usleep(800000); session_write_close();');
@unlink($pidFile);
$holder = proc_open([vesk_find('cgi-fcgi') ?? 'cgi-fcgi', '-bind', '-connect', $fpm['sock']], [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $p, null,
    ['SCRIPT_FILENAME' => $script, 'REQUEST_METHOD' => 'GET', 'PATH' => getenv('PATH')]);
for ($i = 0; $i < 200 && !is_file($pidFile); $i++) usleep(10000);
echo "busy, 3 retries: ", $run('ini_set("vesk.session.lock_retries", 3); $seen = [];
set_error_handler(function ($no, $msg) use (&$seen) { $seen[] = $msg; return true; });
session_id("busy"); var_export(session_start()); echo " ", $seen[0] ?? "no warning";')[0], "\n";
stream_get_contents($p[1]);
proc_close($holder);
echo "lock released by the holder: ", vesk_rcli($sock, 'EXISTS', 'S:busy_LOCK'), "\n";

$log = vesk_fpm_stop($fpm);
echo preg_match('/segfault|SIGSEGV|exited on signal (?!9)/i', $log) ? "pool log shows trouble:\n$log" : "pool stopped cleanly", "\n";
?>
--EXPECT--
n=16 children=several
answers: each count once
12 reads: 16 on several children, GETs that reached the server: at most one
after a write: 100
stored: yes, ttl: gc_maxlifetime, lock left: 0
regenerated: new id, old key: 0, new key: 1
read under the new id: 100
before expiry: {"x":1}
after expiry: []
after the kill: started true, waited for the expiry: yes
busy, 3 retries: false session_start(): vesk session: the session's lock is held elsewhere; gave up after 3 tries
lock released by the holder: 0
pool stopped cleanly
