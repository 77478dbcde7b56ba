<?php
/* Where the cache worker's time goes on the write path: one process and 16 forked processes
 * doing SET of 100 B, and the 16-process 95% get / 5% set mix, each with phpredis beside it in
 * the same run. Per case: calls per second, the worker's CPU per 1,000 requests, requests served
 * per take, worker blocks, eventfd writes and futex wakes per request (from stats()), and the
 * worker thread's and the callers' system calls per request (perf, where it can count them); then
 * the idle worker's CPU. Rounds rotate the order; medians are printed. Starts its own redis-server.
 *
 *   php -d extension=modules/vesk.so bench/worker_bench.php [seconds-per-case] [rounds]
 */
if (!extension_loaded('vesk') || !class_exists('Redis') || !function_exists('pcntl_fork')) {
    fwrite(STDERR, "needs vesk, phpredis and pcntl\n");
    exit(1);
}
require __DIR__ . '/../tests/phpt/cache.inc';
$seconds = (float)($argv[1] ?? 1.0);
$rounds = (int)($argv[2] ?? 3);
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];
$value = str_repeat('v', 100);
$perf = trim((string)shell_exec('command -v perf 2>/dev/null'));

/* The worker is the one thread of this process besides the main one. */
function workerTid(): int {
    foreach (glob('/proc/self/task/*') as $t) if ((int)basename($t) !== getmypid()) return (int)basename($t);
    return 0;
}
function threadCpu(int $tid): float {
    $stat = explode(' ', substr(strrchr((string)@file_get_contents("/proc/self/task/$tid/stat"), ')'), 2));
    return ((int)($stat[11] ?? 0) + (int)($stat[12] ?? 0)) / 100.0;
}
function usage(): array { return Vesk\Vesk::stats()['usage']; }

/* Starts perf counting system calls of the given thread/process ids; returns a stop function
 * that gives the count (null without perf or permission). */
function countSyscalls(string $perf, string $flag, array $ids, string $out): callable {
    if ($perf === '' || !$ids) return fn() => null;
    $cmd = sprintf('exec %s stat -x, -e raw_syscalls:sys_enter %s %s -o %s', $perf, $flag, implode(',', $ids), escapeshellarg($out));
    $h = proc_open($cmd, [0 => ['file', '/dev/null', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
    usleep(150000);
    return function () use ($h, $out) {
        $st = proc_get_status($h);
        posix_kill($st['pid'], SIGINT);
        proc_close($h);
        foreach (file($out) ?: [] as $line) if (str_contains($line, 'sys_enter')) return (int)explode(',', $line)[0];
        return null;
    };
}

/* n forked callers, each running op for the given time once the parent says go: [calls/s, calls,
 * caller system calls]. */
function drive(int $n, float $seconds, callable $make, callable $op, string $dir, string $perf): array {
    $go = [];
    $pids = [];
    for ($p = 0; $p < $n; $p++) {
        $pair = stream_socket_pair(STREAM_PF_UNIX, STREAM_SOCK_STREAM, 0);
        $pid = pcntl_fork();
        if ($pid === 0) {
            fclose($pair[0]);
            $c = $make();
            mt_srand(getmypid());
            fread($pair[1], 1);
            $calls = 0;
            $end = hrtime(true) + (int)($seconds * 1e9);
            while (hrtime(true) < $end) {
                for ($i = 0; $i < 100; $i++) $op($c, $i);
                $calls += 100;
            }
            file_put_contents("$dir/d$p", (string)$calls);
            exit(0);
        }
        fclose($pair[1]);
        $go[] = $pair[0];
        $pids[] = $pid;
    }
    usleep(200000); /* connected and waiting */
    $stop = countSyscalls($perf, '-p', $pids, "$dir/perf-callers");
    foreach ($go as $s) fwrite($s, 'g');
    $calls = 0;
    foreach ($pids as $p => $pid) {
        pcntl_waitpid($pid, $st);
        $calls += (int)@file_get_contents("$dir/d$p");
    }
    $sys = $stop();
    return [$calls / $seconds, $calls, $sys];
}

$vesk = fn() => new Vesk\Vesk($sock, 0, 2.0);
$phpredis = function () use ($sock) { $r = new Redis(); $r->connect($sock); return $r; };
$set = fn($c, $i) => $c->set('w:' . mt_rand(0, 9999), $GLOBALS['value']);
$mix = fn($c, $i) => mt_rand(0, 99) < 5 ? $c->set('k:' . mt_rand(0, 9999), $GLOBALS['value']) : $c->get('k:' . mt_rand(0, 9999));
$pipe = popen('redis-cli -s ' . escapeshellarg($sock) . ' >/dev/null', 'w');
for ($i = 0; $i < 10000; $i++) fwrite($pipe, "SET k:$i $value\n");
pclose($pipe);

$cases = [['1 proc set', 1, $set], ['16 procs set', 16, $set], ['16 procs 95/5 mix', 16, $mix]];
/* VESK_BENCH_CASES=1,2 runs only those cases. */
if ($only = getenv('VESK_BENCH_CASES')) $cases = array_values(array_intersect_key($cases, array_flip(array_map(fn($i) => (int)$i - 1, explode(',', $only)))));
$warm = new Vesk\Vesk($sock, 0, 2.0);
$warm->get('k:0'); /* the worker and its link exist before anything is timed */
$tid = workerTid();
$res = [];
for ($r = 0; $r < $rounds; $r++) {
    foreach ($cases as [$name, $n, $op]) {
        $order = $r % 2 ? ['phpredis', 'vesk'] : ['vesk', 'phpredis'];
        foreach ($order as $who) {
            if ($who === 'phpredis') {
                [$rate] = drive($n, $seconds, $phpredis, $op, $dir, '');
                $res[$name]['phpredis'][] = $rate;
                continue;
            }
            $u0 = usage();
            $cpu0 = threadCpu($tid);
            $stopWorker = countSyscalls($perf, '-t', [$tid], "$dir/perf-worker");
            [$rate, $calls, $callerSys] = drive($n, $seconds, $vesk, $op, $dir, $perf);
            $workerSys = $stopWorker();
            $cpu = threadCpu($tid) - $cpu0;
            $u1 = usage();
            $taken = max(1, $u1['worker_taken'] - $u0['worker_taken']);
            $res[$name]['vesk'][] = $rate;
            $res[$name]['cpu/1k'][] = $cpu * 1000 / max(1, $taken) * 1000; /* ms */
            $res[$name]['per take'][] = $taken / max(1, $u1['worker_takes'] - $u0['worker_takes']);
            $res[$name]['blocks/req'][] = ($u1['worker_sleeps'] - $u0['worker_sleeps']) / $taken;
            $res[$name]['eventfd/req'][] = ($u1['wake_writes'] - $u0['wake_writes']) / $taken;
            $res[$name]['futex wake/req'][] = ($u1['futex_wakes'] - $u0['futex_wakes']) / $taken;
            $res[$name]['worker sys/req'][] = $workerSys === null ? NAN : $workerSys / $taken;
            $res[$name]['caller sys/call'][] = $callerSys === null ? NAN : $callerSys / max(1, $calls);
        }
    }
}

function med(array $a): float { sort($a); return $a[intdiv(count($a), 2)]; }
printf("%-18s %10s %10s %6s %8s %6s %8s %8s %8s %8s %8s\n", 'case', 'vesk/s', 'phpredis/s', 'ratio',
    'cpu ms/1k', 'take', 'blk/req', 'efd/req', 'fx/req', 'wsys/req', 'csys/call');
foreach ($res as $name => $m) {
    printf("%-18s %10.0f %10.0f %5.2fx %8.2f %6.1f %8.3f %8.3f %8.3f %8.2f %8.2f\n", $name, med($m['vesk']), med($m['phpredis']),
        med($m['vesk']) / med($m['phpredis']), med($m['cpu/1k']), med($m['per take']), med($m['blocks/req']),
        med($m['eventfd/req']), med($m['futex wake/req']), med($m['worker sys/req']), med($m['caller sys/call']));
}
/* Idle: nothing pushed for two seconds after a quiet second. */
sleep(1);
$cpu0 = threadCpu($tid);
$stop = countSyscalls($perf, '-t', [$tid], "$dir/perf-idle");
sleep(2);
$idleSys = $stop();
printf("idle worker: %.1f ms CPU per second, %s system calls per second\n", (threadCpu($tid) - $cpu0) * 1000 / 2.15,
    $idleSys === null ? 'n/a' : sprintf('%.0f', $idleSys / 2.15));
/* A light load: one set every 2 ms and every 20 ms for two seconds. */
foreach ([2, 20] as $ms) {
    $cpu0 = threadCpu($tid);
    $t0 = hrtime(true);
    while (hrtime(true) - $t0 < 2e9) {
        $warm->set('w:light', $value);
        usleep($ms * 1000);
    }
    printf("one set every %d ms: worker %.1f ms CPU per second\n", $ms, (threadCpu($tid) - $cpu0) * 1000 / ((hrtime(true) - $t0) / 1e9));
}
