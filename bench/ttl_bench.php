<?php
/* How long past its TTL a value stays answered: keys of each cached kind set with PX 100..300 ms
 * on a server holding 20,000 keys with an hour's TTL (so the server's own expiry finds them late),
 * then read in a tight loop through vesk until well past the TTL. The server's expiry lies between
 * the start of the SET plus the TTL and its end plus the TTL and a millisecond; a read counts as
 * late when it started after the earlier bound and still returned the value, so the figure can
 * only overstate. Also the share of reads within each key's life that were cache hits. Starts its
 * own redis-server on a Unix socket.
 *
 *   php -d extension=modules/vesk.so bench/ttl_bench.php [rounds] [volatile keys]
 */
if (!extension_loaded('vesk') || !extension_loaded('redis')) { fwrite(STDERR, "needs vesk and redis\n"); exit(1); }
$rounds = (int)($argv[1] ?? 10);
$volatile = (int)($argv[2] ?? 20000);

$dir = sys_get_temp_dir() . '/vesk-ttl-bench-' . getmypid();
@mkdir($dir);
$sock = "$dir/redis.sock";
file_put_contents("$dir/redis.conf", "port 0\nunixsocket $sock\nunixsocketperm 777\nsave \"\"\nappendonly no\n"
    . "dir $dir\ndaemonize yes\npidfile $dir/redis.pid\nlogfile $dir/redis.log\n");
exec('redis-server ' . escapeshellarg("$dir/redis.conf"), $o, $rc);
if ($rc !== 0) { fwrite(STDERR, "redis-server failed\n"); exit(1); }
for ($i = 0; $i < 200 && !file_exists($sock); $i++) usleep(25000);
usleep(50000);
register_shutdown_function(function () use ($sock, $dir) {
    shell_exec('redis-cli -s ' . escapeshellarg($sock) . ' SHUTDOWN NOSAVE 2>/dev/null');
    usleep(100000);
    array_map('unlink', glob("$dir/*"));
    @rmdir($dir);
});

$p = new Redis();
$p->connect($sock);
for ($i = 0; $i < $volatile; $i += 1000) {
    $p->multi(Redis::PIPELINE);
    for ($j = $i; $j < min($volatile, $i + 1000); $j++) $p->set("bg:$j", 'x', ['EX' => 3600]);
    $p->exec();
}
$v = new Vesk\Vesk('unix:' . $sock);
$kinds = [
    'string get' => [fn($k, $ms) => $p->set($k, 'alive', ['PX' => $ms]), fn($k) => $v->get($k) === 'alive'],
    'hash hget' => [fn($k, $ms) => $p->multi()->hSet($k, 'f', 'alive')->pExpire($k, $ms)->exec(), fn($k) => $v->hGet($k, 'f') === 'alive'],
    'list lrange' => [fn($k, $ms) => $p->multi()->rPush($k, 'alive')->pExpire($k, $ms)->exec(), fn($k) => $v->lRange($k, 0, -1) === ['alive']],
    'set sismember' => [fn($k, $ms) => $p->multi()->sAdd($k, 'alive')->pExpire($k, $ms)->exec(), fn($k) => $v->sIsMember($k, 'alive')],
];
printf("%d volatile keys, %d rounds per kind\n", $volatile, $rounds);
$worstAll = -INF;
foreach ($kinds as $name => [$make, $alive]) {
    $worst = $worstHit = -INF;
    $lifeReads = $lifeHits = 0;
    for ($r = 0; $r < $rounds; $r++) {
        $ms = 100 + 200 * $r / max(1, $rounds - 1);
        $k = "short:$name:$r";
        $t0 = hrtime(true);
        $make($k, (int)$ms);
        $early = $t0 + (int)$ms * 1000000;
        $last = $lastHit = null;
        while (($t = hrtime(true)) < $early + 100000000) {
            $h0 = Vesk\Vesk::stats()['stats']['hits'];
            $ok = $alive($k);
            $hit = Vesk\Vesk::stats()['stats']['hits'] > $h0;
            if ($ok) $last = $t;
            if ($ok && $hit) $lastHit = $t;
            if ($t < $early - 10000000) {
                $lifeReads++;
                $lifeHits += $hit;
            }
            usleep(200);
        }
        if ($last !== null) $worst = max($worst, ($last - $early) / 1e6);
        if ($lastHit !== null) $worstHit = max($worstHit, ($lastHit - $early) / 1e6);
    }
    $worstAll = max($worstAll, $worstHit);
    printf("  %-14s last value: from the cache %+.2f ms, from the server %+.2f ms past the TTL; hits while alive %.1f%%\n",
           $name, $worstHit, $worst, $lifeReads ? 100 * $lifeHits / $lifeReads : 0);
}
printf("longest served from the cache past the TTL: %+.2f ms (negative: the cache lets go before the TTL)\n", $worstAll);
