--TEST--
php-fpm started daemonized with a pid file, as its packaged init script starts it: pages and shared hits before and after a reload (USR2), no descriptor of ours carried across the re-exec, nothing left running after a graceful stop (QUIT)
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/cache.inc';
vesk_require_redis_server();
vesk_skip_unless_tools('php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION, 'cgi-fcgi', 'start-stop-daemon');
?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
require_once __DIR__ . '/vesk.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
vesk_rcli($sock, 'SET', 'k', 'v');

$name = 'php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION;
$bin = vesk_find($name);
$dir = sys_get_temp_dir() . '/vesk-fpmd-' . getmypid();
@mkdir($dir);
$pidf = "$dir/fpm.pid";
file_put_contents("$dir/fpm.conf", "[global]\npid = $pidf\nerror_log = $dir/fpm.log\ndaemonize = yes\n"
    . "[www]\nlisten = $dir/fpm.sock\npm = static\npm.max_children = 4\n"
    . "php_admin_value[error_log] = $dir/php.log\nphp_admin_flag[log_errors] = on\n");
$args = ['-n', '-R', '-d', 'extension=' . vesk_module_ini()['extension'], '--daemonize', '--fpm-config', "$dir/fpm.conf"];
function ssd(string ...$args): int {
    exec('start-stop-daemon ' . implode(' ', array_map('escapeshellarg', $args)) . ' 2>&1', $out, $rc);
    return $rc;
}
function master(string $pidf, int $not = 0): int {
    for ($i = 0; $i < 400; $i++) {
        $pid = (int)@file_get_contents($pidf);
        if ($pid > 0 && $pid !== $not && file_exists("/proc/$pid")) return $pid;
        usleep(25000);
    }
    return 0;
}
$fpm = ['dir' => $dir, 'sock' => "$dir/fpm.sock"];
$page = '<?php $r = new Vesk\Vesk(' . var_export('unix:' . $sock, true) . '); usleep(20000); echo json_encode([getmypid(), $r->get("k")]);';
function round_of(array $fpm, string $page, string $sock): string {
    vesk_fpm_requests($fpm, $page, 1); /* warms the cache */
    vesk_rcli($sock, 'CONFIG', 'RESETSTAT');
    $res = array_map(fn($b) => json_decode((string)$b, true), vesk_fpm_requests($fpm, $page, 16));
    $calls = array_diff_key(vesk_calls($sock), ['config|resetstat' => 1]);
    return vesk_line(array_unique(array_column($res, 1))) . ' from ' . (count(array_unique(array_column($res, 0))) > 1 ? 'several' : 'one')
        . ' children, reads that reached the server: ' . vesk_line($calls);
}
/* Our descriptors in a process: the worker's epoll instance and its eventfd (fpm has an epoll
 * instance of its own). */
function anon_fds(int $pid): string {
    $n = [];
    foreach (glob("/proc/$pid/fd/*") as $fd) {
        $t = (string)@readlink($fd);
        if (str_starts_with($t, 'anon_inode:')) $n[$t] = ($n[$t] ?? 0) + 1;
    }
    ksort($n);
    return vesk_line($n);
}

echo "start: ", ssd('--start', '--quiet', '--pidfile', $pidf, '--exec', $bin, '--', ...$args), "\n";
$m1 = master($pidf);
echo "master running: ", vesk_line($m1 > 0), "\n";
echo "before the reload: ", round_of($fpm, $page, $sock), "\n";

echo "reload: ", ssd('--stop', '--signal', 'USR2', '--quiet', '--pidfile', $pidf, '--name', $name), "\n";
/* The re-executed image keeps the old pid, daemonizes again and exits once its child runs. */
$m2 = master($pidf, $m1);
for ($i = 0; $i < 200 && file_exists("/proc/$m1"); $i++) usleep(25000);
echo "after the reload: ", round_of($fpm, $page, $sock), "\n";
echo "new master: ", vesk_line($m2 > 0 && !file_exists("/proc/$m1")), ", its descriptors: ", anon_fds($m2), "\n";

$kids = array_filter(array_map('intval', explode(' ', trim((string)@file_get_contents("/proc/$m2/task/$m2/children")))));
echo "children: ", count($kids), "\n";
echo "stop: ", ssd('--stop', '--quiet', '--retry=QUIT/30/TERM/5/KILL/5', '--pidfile', $pidf, '--name', $name), "\n";
$left = array_filter(array_merge([$m2], $kids), fn($p) => file_exists("/proc/$p"));
echo "left running: ", count($left), "\n";
$log = (string)@file_get_contents("$dir/fpm.log") . @file_get_contents("$dir/php.log");
echo preg_match('/exiting, bye-bye/', $log) ? "stopped gracefully" : "no graceful exit in the log:\n$log", "\n";
echo preg_match('/WARNING|ERROR|Fatal|not running/i', $log) ? "log shows trouble:\n$log" : "log clean", "\n";
array_map('unlink', glob("$dir/*"));
rmdir($dir);
?>
--EXPECT--
start: 0
master running: true
before the reload: ["v"] from several children, reads that reached the server: []
reload: 0
after the reload: ["v"] from several children, reads that reached the server: []
new master: true, its descriptors: {"anon_inode:[eventfd]":1,"anon_inode:[eventpoll]":2}
children: 4
stop: 0
left running: 0
stopped gracefully
log clean
