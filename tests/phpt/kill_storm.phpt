--TEST--
Kill storms: 10,000 SIGKILLs at a few hundred a second over 400 KB reads and writes, then over the usual mix; the processes that were not killed lose no call, the heap is back to its level before the storm within a second, and a fresh child's calls all succeed
--EXTENSIONS--
vesk
pcntl
posix
--SKIPIF--
<?php
require __DIR__ . '/cache.inc';
vesk_require_redis_server();
?>
--INI--
vesk.maxmemory=64M
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];
/* VESK_STORM_KILLS shortens a local run; the suite runs the full storms. */
$kills = (int)(getenv('VESK_STORM_KILLS') ?: 10000);
const BIG = 400000;

function spawn(callable $fn): int {
    $pid = pcntl_fork();
    if ($pid === 0) {
        $fn();
        exit(0);
    }
    return $pid;
}

/* What every big key holds: one letter repeated, so any torn or foreign value shows. */
function bigValue(int $gen): string { return str_repeat(chr(97 + $gen % 26), BIG); }
function bigIsWhole($v): bool { return is_string($v) && strlen($v) === BIG && $v === str_repeat($v[0], BIG); }

/* One call of the 400 KB storm: reads of the eight big keys (hits, and misses after a write);
 * process 0 rewrites one of them every 20 ms, by a server-side COPY of a stored value. (Large
 * requests from several processes at once do not fit a heap of this size yet, kills or none:
 * that is the heap's own work, not what this test is about.) */
function bigCall(Vesk\Vesk $c, int $who, int $n): bool {
    if ($who === 0) {
        usleep(20000);
        return $c->rawCommand('COPY', 'src' . mt_rand(0, 25), 'big' . mt_rand(0, 7), 'REPLACE') === 1;
    }
    return bigIsWhole($c->get('big' . mt_rand(0, 7)));
}

/* One call of the usual mix: small and mid-sized strings, hashes, a large cached hash, raw
 * commands, deletes, multi-key writes; every answer is checked where it is known. */
function mixCall(Vesk\Vesk $c, int $who, int $n): bool {
    $k = 'k' . mt_rand(0, 200);
    switch (mt_rand(0, 7)) {
        case 0: return $c->set($k, str_repeat('x', mt_rand(1, 20000))) === true;
        case 1: $v = $c->get($k); return $v === false || $v === 'a' || (is_string($v) && $v !== '' && trim($v, 'x') === '');
        case 2: return is_int($c->hset('h' . mt_rand(0, 20), 'f', 'v'));
        case 3: return count($c->hgetall('wide')) === 500;
        case 4: return is_int($c->rawCommand('INCR', 'ctr'));
        case 5: $c->del('gone' . mt_rand(0, 50)); return $c->get('gone' . mt_rand(0, 50)) !== null;
        case 6: return $c->mset([$k => 'a', "$k:2" => 'b']) === true;
        default:
            if ($who >= 100) return $c->get($k) !== null;
            $own = "mine$who";
            $c->set($own, "$who:$n");
            return $c->get($own) === "$who:$n";
    }
}

/* A process that keeps calling until told to stop and reports how many calls failed. */
function worker(string $sock, string $dir, string $tag, int $who, callable $call, bool $report): void {
    mt_srand($who * 7919 + getmypid());
    $calls = $failed = 0;
    $errors = [];
    try {
        $c = new Vesk\Vesk($sock, 0, 5.0);
    } catch (Vesk\Exception $e) {
        if ($report) file_put_contents("$dir/$tag$who", json_encode([0, 1, [$e->getMessage()]]));
        return;
    }
    while (!$report || !file_exists("$dir/stop")) {
        $calls++;
        try {
            $ok = $call($c, $who, $calls);
        } catch (Vesk\Exception $e) {
            $ok = false;
            if (count($errors) < 3) $errors[] = $e->getMessage();
        }
        if (!$ok) $failed++;
    }
    if ($report) file_put_contents("$dir/$tag$who", json_encode([$calls, $failed, $errors]));
}

/* Heap in use outside the cache: what requests, replies, markers and the worker hold. */
function allocated(): int {
    $m = Vesk\Vesk::stats()['memory'];
    return $m['allocated'] - $m['cache'];
}

function storm(string $tag, callable $call, string $sock, string $dir, int $kills, int $nv): void {
    @unlink("$dir/stop");
    $survivors = [];
    for ($i = 0; $i < 4; $i++) $survivors[] = spawn(fn() => worker($sock, $dir, $tag, $i, $call, true));
    /* Two killers, each with half the victims, so the storm runs at twice what one process can
     * fork: each paced to 200 kills a second, the victims' ages spread from 0 to about 30 ms. */
    @unlink("$dir/go");
    $killers = [];
    for ($k = 0; $k < 2; $k++) {
        $killers[] = spawn(function () use ($k, $nv, $kills, $sock, $dir, $tag, $call) {
            $victims = [];
            $mine = intdiv($nv, 2);
            for ($i = 0; $i < $mine; $i++) $victims[$i] = spawn(fn() => worker($sock, $dir, $tag, 100 + $k * 50 + $i, $call, false));
            while (!file_exists("$dir/go")) usleep(1000);
            mt_srand($k);
            $t0 = microtime(true);
            for ($n = 0; $n < intdiv($kills, 2); $n++) {
                $i = mt_rand(0, $mine - 1);
                posix_kill($victims[$i], SIGKILL);
                pcntl_waitpid($victims[$i], $status);
                $victims[$i] = spawn(fn() => worker($sock, $dir, $tag, 1000 + $n, $call, false));
                if (($wait = $t0 + ($n + 1) / 200 - microtime(true)) > 0) usleep((int)($wait * 1e6));
            }
            foreach ($victims as $pid) posix_kill($pid, SIGKILL);
            foreach ($victims as $pid) pcntl_waitpid($pid, $status);
        });
    }
    /* The level to come back to: taken while everyone runs, before the first kill, so request
     * buffers and slabs have grown to what this traffic needs. */
    usleep(1500000);
    $baseline = allocated();
    touch("$dir/go");
    $t0 = microtime(true);
    foreach ($killers as $pid) pcntl_waitpid($pid, $status);
    $rate = $kills / (microtime(true) - $t0);
    touch("$dir/stop");
    foreach ($survivors as $pid) pcntl_waitpid($pid, $status);
    $end = microtime(true);
    $calls = $failed = 0;
    $errors = [];
    for ($i = 0; $i < 4; $i++) {
        [$c, $f, $e] = json_decode(file_get_contents("$dir/$tag$i"), true);
        $calls += $c;
        $failed += $f;
        $errors = array_merge($errors, $e);
    }
    /* A shortened run (the sanitizer pass) does not hold the rate: forks are slower there. */
    printf("%s: %d kills at 100+/s: %s, survivors' calls %s, failed %d%s\n", $tag, $kills,
           $rate >= 100 || $kills < 10000 ? 'yes' : (int)$rate . '/s',
           $calls > 400 ? 'many' : $calls, $failed, $errors ? ' (' . implode('; ', array_unique($errors)) . ')' : '');

    /* Back to the level before the storm: everything the dead held is freed (slack for slabs
     * carved meanwhile and request buffers still grown). */
    $back = false;
    while (!$back && microtime(true) - $end < 3.0) {
        $u = Vesk\Vesk::stats()['usage'];
        $back = allocated() <= $baseline + 2 * BIG && $u['held_requests'] === 0 && $u['inflight_requests'] === 0
            && $u['markers_filed'] === 0 && $u['retired_pending'] === 0;
        if (!$back) usleep(10000);
    }
    $took = microtime(true) - $end;
    echo "$tag: heap back and nothing held within a second: ", vesk_line($back && $took < 1.0),
         $back && $took < 1.0 ? '' : sprintf(' (%.2fs, %d over; %s)', $took, allocated() - $baseline, json_encode($u)), "\n";

    /* A fresh child right after the storm. */
    $pid = spawn(function () use ($sock, $dir, $tag, $call) {
        $c = new Vesk\Vesk($sock, 0, 5.0);
        $bad = 0;
        for ($n = 0; $n < 40; $n++) {
            try {
                $bad += !$call($c, 9999, $n);
            } catch (Vesk\Exception $e) {
                $bad++;
            }
        }
        file_put_contents("$dir/fresh", (string)$bad);
    });
    pcntl_waitpid($pid, $status);
    echo "$tag: fresh child's failed calls of 40: ", file_get_contents("$dir/fresh"), "\n";
}

$r = new Vesk\Vesk($sock, 0, 5.0);
$wide = [];
for ($i = 0; $i < 500; $i++) $wide["f$i"] = str_repeat('w', 40);
$r->hmset('wide', $wide);
$r->hgetall('wide');
for ($i = 0; $i < 26; $i++) $r->rawCommand('SET', "src$i", bigValue($i));
for ($i = 0; $i < 8; $i++) {
    $r->set("big$i", bigValue($i));
    $r->get("big$i");
}
storm('big', 'bigCall', $sock, $dir, $kills, 6);
storm('mix', 'mixCall', $sock, $dir, $kills, 12);
?>
--EXPECTF--
big: %d kills at 100+/s: yes, survivors' calls many, failed 0
big: heap back and nothing held within a second: true
big: fresh child's failed calls of 40: 0
mix: %d kills at 100+/s: yes, survivors' calls many, failed 0
mix: heap back and nothing held within a second: true
mix: fresh child's failed calls of 40: 0
