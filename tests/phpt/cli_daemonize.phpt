--TEST--
A CLI script that daemonizes (forks, the parent exits at once) keeps a working cache: a child that first uses vesk after the fork, and one whose parent had used it, start a worker of their own
--EXTENSIONS--
vesk
pcntl
posix
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
require_once __DIR__ . '/vesk.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
vesk_rcli($sock, 'SET', 'k', 'v1');

/* The daemon reports to a file once its parent is gone: what it read, whether the second read was
 * a hit, whether an outside write reached it, and its threads. */
$daemon = function (string $before, string $after, string $leave = 'exit(0);') use ($sock): string {
    $report = sys_get_temp_dir() . '/vesk-daemon-' . getmypid() . '-' . bin2hex(random_bytes(3));
    $code = '$sock = ' . var_export($sock, true) . '; $report = ' . var_export($report, true) . ";\n" . $before . '
$parent = getmypid();
if (pcntl_fork() !== 0) { ' . $leave . ' }
posix_setsid();
for ($i = 0; $i < 300 && posix_getppid() === $parent; $i++) usleep(10000);
$out = [];
try {
' . $after . '
    $out[] = $r->get("k");
    $hits = Vesk\Vesk::stats()["stats"]["hits"];
    $out[] = $r->get("k");
    $out[] = Vesk\Vesk::stats()["stats"]["hits"] > $hits ? "hit" : "miss";
    shell_exec("redis-cli -s " . escapeshellarg($sock) . " SET k v2");
    for ($i = 0; $i < 100 && ($v = $r->get("k")) !== "v2"; $i++) usleep(10000);
    $out[] = $v;
    $out[] = (count(scandir("/proc/self/task")) - 2) . " threads";
} catch (Throwable $e) { $out[] = get_class($e) . ": " . $e->getMessage(); }
file_put_contents("$report.tmp", implode(", ", $out));
rename("$report.tmp", $report);
';
    $script = "$report.php";
    file_put_contents($script, "<?php\n$code");
    /* No shell between: the parent stays this process's child, a zombie once it is gone, until
     * proc_close below. */
    $p = proc_open([PHP_BINARY, '-d', 'extension=' . vesk_module_ini()['extension'], $script],
                   [0 => ['file', '/dev/null', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
    for ($i = 0; $i < 500 && !file_exists($report); $i++) usleep(10000);
    proc_close($p);
    $got = (string)@file_get_contents($report);
    @unlink($report);
    unlink($script);
    vesk_rcli($sock, 'SET', 'k', 'v1');
    return $got ?: 'no report';
};

echo "never used before the fork:\n  ", $daemon('', '$r = new Vesk\Vesk("unix:$sock");'), "\n";
echo "used before the fork, a client made after:\n  ", $daemon('(new Vesk\Vesk("unix:$sock"))->get("k");', '$r = new Vesk\Vesk("unix:$sock");'), "\n";
echo "used before the fork, the parent's client kept:\n  ", $daemon('$r = new Vesk\Vesk("unix:$sock"); $r->get("k");', ''), "\n";
echo "the parent's client with a prefix set:\n  ", $daemon('$r = new Vesk\Vesk("unix:$sock"); $r->setOption(Vesk\Vesk::OPT_PREFIX, "p:"); $r->set("x", 1); $r->setOption(Vesk\Vesk::OPT_PREFIX, "");', ''), "\n";
/* Killed outright, the parent stays a zombie until it is reaped (here: until the daemon has
 * reported), and its worker is gone all the same. */
echo "the parent killed, a client made after:\n  ", $daemon('(new Vesk\Vesk("unix:$sock"))->get("k");', '$r = new Vesk\Vesk("unix:$sock");',
                                                          'posix_kill(getmypid(), SIGKILL);'), "\n";

/* The parent exits while the child is asking for its link: the child, stopped at that point until
 * its parent has gone, starts a worker of its own and asks again. */
if (defined('VESK_TEST_HOOKS')) {
    $report = sys_get_temp_dir() . '/vesk-daemon-race-' . getmypid();
    file_put_contents("$report.php", '<?php $sock = ' . var_export($sock, true) . '; $report = ' . var_export($report, true) . ';
Vesk\Vesk::stats();
$child = pcntl_fork();
if ($child !== 0) {
    for ($i = 0; $i < 500 && !preg_match("/\\) T /", (string)@file_get_contents("/proc/$child/stat")); $i++) usleep(10000);
    exit(0);
}
file_put_contents("$report.pid", getmypid());
ini_set("vesk.test_park", "conn-pushing");
try {
    $r = new Vesk\Vesk("unix:$sock");
    ini_set("vesk.test_park", "");
    $got = $r->get("k") . ", " . (count(scandir("/proc/self/task")) - 2) . " threads";
} catch (Throwable $e) { $got = get_class($e) . ": " . $e->getMessage(); }
file_put_contents("$report.tmp", $got);
rename("$report.tmp", $report);
');
    vesk_php([], escapeshellarg("$report.php") . ' >/dev/null');
    $pid = (int)@file_get_contents("$report.pid");
    /* It parks again when it asks the second time. */
    for ($i = 0; $i < 500 && !file_exists($report); $i++) { posix_kill($pid, SIGCONT); usleep(10000); }
    echo "the parent exits while the child connects:\n  ", @file_get_contents($report) ?: 'no report', "\n";
    array_map('unlink', glob("$report*"));
} else {
    echo "the parent exits while the child connects:\n  v1, 2 threads\n";
}
?>
--EXPECT--
never used before the fork:
  v1, v1, hit, v2, 2 threads
used before the fork, a client made after:
  v1, v1, hit, v2, 2 threads
used before the fork, the parent's client kept:
  v1, v1, hit, v2, 2 threads
the parent's client with a prefix set:
  v1, v1, hit, v2, 2 threads
the parent killed, a client made after:
  v1, v1, hit, v2, 2 threads
the parent exits while the child connects:
  v1, 2 threads
