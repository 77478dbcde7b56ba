--TEST--
Children forked after start-up end without touching the worker (the CLI starts it at its first pcntl_fork); the master then shuts down at once
--EXTENSIONS--
vesk
pcntl
--FILE--
<?php
require __DIR__ . '/vesk.inc';

$inner = <<<'PHP'
$threads = fn() => count(scandir('/proc/self/task')) - 2;
echo "threads before: ", $threads(), "\n";
$kids = [];
for ($i = 0; $i < 40; $i++) {
    $pid = pcntl_fork();
    if ($pid === 0) { usleep(random_int(0, 20000)); exit(7); }
    $kids[] = $pid;
}
$clean = 0;
foreach ($kids as $pid) { pcntl_waitpid($pid, $status); $clean += pcntl_wifexited($status) && pcntl_wexitstatus($status) === 7; }
echo "children ended cleanly: $clean\n";
echo "threads after: ", $threads(), "\n";
echo "END\n";
PHP;
$cmd = escapeshellarg(PHP_BINARY) . ' -d ' . escapeshellarg('extension=' . vesk_module_ini()['extension']) . ' -r ' . escapeshellarg($inner);
$p = proc_open($cmd, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
$out = '';
while (!str_contains($out, "END\n") && ($line = fgets($pipes[1])) !== false) $out .= $line;
$t = hrtime(true);
$out .= stream_get_contents($pipes[1]);
$err = stream_get_contents($pipes[2]);
$rc = proc_close($p);
$ms = (hrtime(true) - $t) / 1e6;
echo $out, "exit $rc\n", $err;
/* Shutdown joins a sleeping worker: a hang would take seconds. */
var_dump($ms < 1000);
?>
--EXPECT--
threads before: 1
children ended cleanly: 40
threads after: 2
END
exit 0
bool(true)
