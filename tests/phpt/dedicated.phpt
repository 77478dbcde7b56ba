--TEST--
The dedicated connection: watch() with the transaction after it (a conflicting write from another process aborts it, none lets it run), blocking pops that wait while other processes' calls go on within their read timeout, a pop's write read back at once from the cache, subscribe/psubscribe with publish across processes, and the same over TLS with an ACL user and a database
--EXTENSIONS--
vesk
pcntl
posix
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];
function fork(callable $fn): int {
    $pid = pcntl_fork();
    if ($pid === 0) { $fn(); exit(0); }
    return $pid;
}
$r = new Vesk\Vesk($sock, 0, 1.0);
$r->setOption(Vesk\Vesk::OPT_PREFIX, 'd:');
$r->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);

/* WATCH: the server decides. */
$r->set('w', 1);
$r->watch('w');
fork(fn() => (new Vesk\Vesk($sock, 0, 1.0))->set('d:w', 'theirs'));
pcntl_wait($st);
echo "conflict: ", vesk_line([$r->multi()->set('w', 'mine')->exec(), $r->get('w')]), "\n";
$r->watch(['w', 'other']);
echo "no conflict: ", vesk_line([$r->multi()->incr('n')->set('w', ['mine'])->get('w')->exec(), $r->get('w')]), "\n";
$r->watch('w');
$r->unwatch();
(new Vesk\Vesk($sock, 0, 1.0))->set('d:w', 'changed');
echo "after unwatch: ", vesk_line($r->multi()->get('w')->exec()), "\n";
$r->watch('w');
echo "discard ends the watch: ", vesk_line([$r->multi()->set('w', 1)->discard(), $r->multi()->get('w')->exec()]), "\n";

/* A pop that waits 2 s on its own connection; meanwhile another process's calls, each bounded by
 * a 1 s read timeout, all succeed. */
$r->del('q');
$popper = fork(function () use ($sock, $dir) {
    $c = new Vesk\Vesk($sock, 0, 1.0);
    $c->setOption(Vesk\Vesk::OPT_PREFIX, 'd:');
    file_put_contents("$dir/popped", json_encode($c->blPop(['q'], 2)));
});
usleep(100000);
$fails = 0;
for ($i = 0; $i < 100; $i++) {
    try {
        $r->set("s$i", $i);
        $fails += $r->get("s$i") !== $i;
    } catch (Vesk\Exception $e) {
        $fails++;
    }
    usleep(5000);
}
echo "calls failed while another process blocks: $fails\n";
$r->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_NONE);
$r->rPush('q', 'job');
pcntl_waitpid($popper, $st);
echo "popped: ", file_get_contents("$dir/popped"), "\n";
echo "timed out: ", vesk_line($r->brPop('q', 'q2', 0.05)), "\n";

/* A pop's write, read back at once although the list was cached. */
$r->rPush('list', 'a', 'b');
$r->lRange('list', 0, -1);
echo "pop and read back: ", vesk_line([$r->blPop('list', 1), $r->lRange('list', 0, -1)]), "\n";
/* The server's invalidation usually wins the race too; the fence makes it certain. */
$stale = 0;
for ($i = 0; $i < 500; $i++) {
    $r->del('fl');
    $r->rPush('fl', 'a', 'b');
    $r->lRange('fl', 0, -1);
    $r->blPop('fl', 1);
    $stale += $r->lRange('fl', 0, -1) !== ['b'];
}
echo "stale reads after 500 pops: $stale\n";
$r->rPush('src', 'x');
$r->lRange('src', 0, -1);
$r->lRange('dst', 0, -1);
echo "move and read back: ", vesk_line([$r->blmove('src', 'dst', 'LEFT', 'RIGHT', 1), $r->lRange('src', 0, -1),
                                        $r->lRange('dst', 0, -1), $r->brpoplpush('dst', 'src', 1), $r->lRange('src', 0, -1)]), "\n";
$r->zAdd('z', 1, 'a');
echo "zset pops: ", vesk_line([$r->bzPopMin('z', 1), $r->bzPopMax(['z'], 0.05)]), "\n";
echo "raw blocking: ", vesk_line($r->rawCommand('BLPOP', 'd:none', '0.05')), "\n";
echo "blocking in a transaction does not block: ", vesk_line($r->multi()->blPop('none', 5)->exec()), "\n";

/* A forked child that uses the parent's client opens a connection of its own: both go on. */
$r->rPush('fq', 'one');
$kid = fork(function () use ($r, $dir) { file_put_contents("$dir/kidpop", json_encode($r->blPop('kq', 2))); });
usleep(200000);
$mine = $r->blPop('fq', 1);
$r->rPush('kq', 'two');
pcntl_waitpid($kid, $st);
echo "forked: ", file_get_contents("$dir/kidpop"), " ", vesk_line($mine), "\n";

/* A process that blocks holds no request record (its words are out before the wait), so blockers
 * never starve other callers; killed, it leaves the link serving on. */
/* Judged against the whole table: a record of an earlier call may still be on its way back, and
 * the worker may be slow to free one on a loaded machine, so each state is awaited. */
$allFree = function (float $seconds): bool {
    $deadline = hrtime(true) + $seconds * 1e9;
    do {
        $u = Vesk\Vesk::stats()['usage'];
        $free = $u['free_requests_len'] === $u['free_requests_capacity'];
    } while (!$free && hrtime(true) < $deadline && usleep(20000) === null);
    return $free;
};
$kid = fork(fn() => (new Vesk\Vesk($sock, 0, 1.0))->blPop('never', 30));
for ($t = 0; $t < 500 && !preg_match('/blocked_clients:[1-9]/', vesk_rcli($sock, 'INFO', 'clients')); $t++) usleep(20000);
$holdsNone = $allFree(10);
posix_kill($kid, SIGKILL);
pcntl_waitpid($kid, $st);
echo "blocking holds no record, killed: ", vesk_line([$holdsNone, $allFree(30), $r->ping()]), "\n";

/* subscribe and psubscribe in a child; publish from here until the child has its three. */
$sub = fork(function () use ($sock, $dir) {
    $c = new Vesk\Vesk($sock, 0, 5.0);
    $c->setOption(Vesk\Vesk::OPT_PREFIX, 'd:');
    $got = [];
    $c->subscribe(['news', 'other'], function ($redis, $chan, $msg) use (&$got, $c) {
        $got[] = "$chan=$msg";
        /* The shared link still serves this client meanwhile. */
        $c->set('seen', count($got));
        if (count($got) === 2) $redis->unsubscribe();
    });
    $c->psubscribe(['ne*'], function ($redis, $pat, $chan, $msg) use (&$got) {
        $got[] = "$pat:$chan=$msg";
        $redis->punsubscribe(['ne*']);
    });
    file_put_contents("$dir/sub", json_encode($got));
});
$sent = 0;
for ($t = 0; $t < 500 && !file_exists("$dir/sub"); $t++) {
    if ($sent < 2 && $r->publish('news', "m$sent") === 1) $sent++;
    elseif ($sent === 2 && $r->publish('news', 'p') === 1) $sent++;
    usleep(10000);
}
pcntl_waitpid($sub, $st);
echo "received: ", @file_get_contents("$dir/sub"), ", seen: ", vesk_line($r->get('seen')), "\n";
echo "unsubscribe outside: ", vesk_line([$r->unsubscribe(), $r->getLastError()]), "\n";

/* TLS, an ACL user and a database: the dedicated connection uses the link's parameters. */
$env = vesk_redis_env();
$t = new Vesk\Vesk();
$t->connect("tls://localhost", (int)$env['VESK_REDIS_TLS_PORT'], 2.0, null, 0, 2.0,
            ['stream' => ['cafile' => $env['VESK_TLS_CA']], 'auth' => [$env['VESK_REDIS_USER'], $env['VESK_REDIS_PASS']]], 5);
$t->del('vesk:dq');
$t->rPush('vesk:dq', 'tls');
$popped = $t->blPop('vesk:dq', 1);
$t->watch('vesk:dq');
echo "tls: ", vesk_line([$popped, $t->multi()->rPush('vesk:dq', 'again')->exec(),
                        $t->rawCommand('ACL', 'WHOAMI'), vesk_cli('-n', '5', 'LRANGE', 'vesk:dq', '0', '-1')]), "\n";
?>
--EXPECT--
conflict: [false,"theirs"]
no conflict: [[1,true,["mine"]],["mine"]]
after unwatch: ["changed"]
discard ends the watch: [true,["changed"]]
calls failed while another process blocks: 0
popped: ["d:q","job"]
timed out: []
pop and read back: [["d:list","a"],["b"]]
stale reads after 500 pops: 0
move and read back: ["x",[],["x"],"x",["x"]]
zset pops: [["d:z","a","1"],[]]
raw blocking: []
blocking in a transaction does not block: [[]]
forked: ["d:kq","two"] ["d:fq","one"]
blocking holds no record, killed: [true,true,true]
received: ["d:news=m0","d:news=m1","d:ne*:d:news=p"], seen: "2"
unsubscribe outside: [false,"unsubscribe() works only inside a subscribe() callback"]
tls: [["vesk:dq","tls"],[1],"vesk","again"]
