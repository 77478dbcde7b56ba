--TEST--
A php-fpm pool of 4 on a 16M heap: children fill the cache far past its share, then flushdb through vesk and FLUSHALL from outside; the master survives, every request answers right, the cache empties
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
$n = 8000;
$fill = "for i = 0, ARGV[1] - 1 do redis.call('SET', 'k' .. i, string.rep('x', 2000) .. i) end";
vesk_rcli($sock, 'EVAL', $fill, '0', (string)$n);
$fpm = vesk_fpm_start(['vesk.maxmemory' => '16M', 'vesk.eviction_policy' => 'noeviction'], 4);

/* One request reads a slice of the keys (or, with flush set, flushes first) and reports. */
function request(int $from, int $to, bool $flush = false): string {
    global $sock, $n;
    return '<?php
$r = new Vesk\Vesk(' . var_export('unix:' . $sock, true) . ');
$wrong = $failed = 0;
' . ($flush ? '$r->flushdb(); $flushed = Vesk\Vesk::stats()["instances"][0]["keys"] ?? 0;' : '') . '
for ($i = ' . $from . '; $i < ' . $to . '; $i++) {
    try {
        $v = $r->get("k$i");
        $wrong += $v !== ' . ($flush ? 'false' : 'str_repeat("x", 2000) . $i') . ';
    } catch (Throwable $e) { $failed++; }
}
$s = Vesk\Vesk::stats();
echo json_encode(["wrong" => $wrong, "failed" => $failed, "keys" => $flushed ?? $s["instances"][0]["keys"] ?? 0,
                  "within" => $s["memory"]["cache"] <= $s["memory"]["cache_limit"], "oom" => $s["stats"]["oom"], "errors" => $s["stats"]["errors"]]);
';
}
function round_of(array $fpm, array $codes): array {
    $sum = ['wrong' => 0, 'failed' => 0, 'answered' => 0, 'within' => true, 'keys' => 0, 'oom' => 0, 'errors' => 0];
    foreach ($codes as $code) {
        foreach (vesk_fpm_requests($fpm, $code, 1) as $body) {
            $x = json_decode((string)$body, true);
            if (!$x) continue;
            $sum['answered']++;
            $sum['wrong'] += $x['wrong'];
            $sum['failed'] += $x['failed'];
            $sum['within'] = $sum['within'] && $x['within'];
            $sum['keys'] = $x['keys'];
            $sum['oom'] = $x['oom'];
            $sum['errors'] = $x['errors'];
        }
    }
    return $sum;
}
$slices = [];
for ($w = 0; $w < 8; $w++) $slices[] = request($w * $n / 8, ($w + 1) * $n / 8);
$line = fn(array $s) => "answered {$s['answered']}, wrong {$s['wrong']}, failed {$s['failed']}, within share " . vesk_line($s['within']) . ", oom {$s['oom']}, errors {$s['errors']}";

$s = round_of($fpm, $slices);
echo "fill: ", $line($s), ", keys cached below the total: ", vesk_line($s['keys'] > 0 && $s['keys'] < $n), "\n";
$s = round_of($fpm, [request(0, 100, true)]);
echo "flushdb: ", $line($s), ", keys right after it ", $s['keys'], "\n";
vesk_rcli($sock, 'EVAL', $fill, '0', (string)$n);
usleep(500000); /* the outside writer's invalidations reach the pool's cache */
$s = round_of($fpm, $slices);
echo "refill: ", $line($s), "\n";
vesk_rcli($sock, 'FLUSHALL');
vesk_rcli($sock, 'FLUSHALL');
usleep(300000);
vesk_rcli($sock, 'EVAL', $fill, '0', (string)$n);
usleep(500000); /* the outside writer's invalidations reach the pool's cache */
$s = round_of($fpm, $slices);
echo "after two external FLUSHALLs: ", $line($s), "\n";

$log = vesk_fpm_stop($fpm);
echo preg_match('/fatal|segfault|SIGSEGV|SIGBUS|exited on signal|not running/i', $log) ? "pool log shows trouble:\n$log" : "pool stopped cleanly", "\n";
?>
--EXPECT--
fill: answered 8, wrong 0, failed 0, within share true, oom 0, errors 0, keys cached below the total: true
flushdb: answered 1, wrong 0, failed 0, within share true, oom 0, errors 0, keys right after it 0
refill: answered 8, wrong 0, failed 0, within share true, oom 0, errors 0
after two external FLUSHALLs: answered 8, wrong 0, failed 0, within share true, oom 0, errors 0
pool stopped cleanly
