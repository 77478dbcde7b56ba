<?php
/* Reclaim latency: how long after a SIGKILL the resources a process held are usable again. A
 * child parks (test hooks) holding a request record or a connection slot, is killed, and the
 * parent times until stats() shows the record or slot free. Needs a module configured with
 * --enable-vesk-test-hooks; starts its own redis-server on a Unix socket.
 *
 *   php -d extension=modules/vesk.so bench/reclaim_bench.php [rounds]
 */
if (!defined('VESK_TEST_HOOKS')) { fwrite(STDERR, "needs a build with --enable-vesk-test-hooks\n"); exit(1); }
require __DIR__ . '/../tests/phpt/cache.inc';
$rounds = (int)($argv[1] ?? 20);
$srv = vesk_private_redis();
$sock = $srv['sock'];
$r = new Vesk\Vesk($sock, 0, 2.0);
$r->set('k', 'v');

/* Parks a child at $point running $fn, kills it, returns seconds until $free(stats usage) holds. */
function once(string $point, callable $fn, callable $free): ?float {
    $pid = pcntl_fork();
    if ($pid === 0) {
        ini_set('vesk.test_park', $point);
        $fn();
        exit(0);
    }
    for ($t = 0; $t < 500; $t++) {
        if (pcntl_waitpid($pid, $st, WNOHANG | WUNTRACED) === $pid && pcntl_wifstopped($st)) break;
        usleep(2000);
    }
    posix_kill($pid, SIGKILL);
    pcntl_waitpid($pid, $st);
    $t0 = hrtime(true);
    while (!$free(Vesk\Vesk::stats()['usage'])) {
        if (hrtime(true) - $t0 > 10e9) return null;
        usleep(200);
    }
    return (hrtime(true) - $t0) / 1e9;
}

function report(string $what, array $s): void {
    sort($s);
    $n = count($s);
    printf("%-44s median %7.1f ms   p90 %7.1f ms   max %7.1f ms   (%d kills)\n", $what, 1e3 * $s[intdiv($n, 2)],
           1e3 * $s[intdiv($n * 9, 10)], 1e3 * $s[$n - 1], $n);
}

$cases = [
    'request record held while formatting' => ['request-held', fn() => (new Vesk\Vesk($sock, 0, 2.0))->get('k' . getmypid()),
        fn($u) => $u['free_requests_len'] === $u['free_requests_capacity']],
    'connection slot held while connecting' => ['conn-pushing', function () use ($sock) {
        $c = new Vesk\Vesk();
        $c->connect($sock, 0, 2.0, null, 0, 0.0, [], 1 + getmypid() % 15);
    }, fn($u) => $u['free_connection_slots'] === 16],
];
foreach ($cases as $what => [$point, $fn, $free]) {
    $s = [];
    for ($i = 0; $i < $rounds; $i++) if (($t = once($point, $fn, $free)) !== null) $s[] = $t;
    report($what, $s);
}
printf("cron: %d Hz\n", (int)ini_get('vesk.cron_hz'));
