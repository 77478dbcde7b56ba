--TEST--
Listening processes: writes by another process and an external client, a child forked from a listener, more listeners than queues, and a listener killed with SIGKILL gives its queue back
--EXTENSIONS--
vesk
pcntl
posix
--INI--
vesk.request_queue_size=64
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/events.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$dir = $srv['dir'];
$uri = 'unix:' . $sock;
function queues(): array { return Vesk\Vesk::stats()['invalidations']; }
function wait_for(callable $done, float $limit = 5.0): bool {
    for ($end = microtime(true) + $limit; !$done(); usleep(10000)) if (microtime(true) > $end) return false;
    return true;
}
function fork_child(callable $fn): int {
    $pid = pcntl_fork();
    if ($pid === 0) { $fn(); exit(0); }
    return $pid;
}

echo "-- writes by another process and by an external client\n";
$r = new Vesk\Vesk($uri);
$log = [];
$r->onInvalidated(vesk_logger($log, 'p'), 'p:*');
$r->get('p:child');
$r->get('p:external');
pcntl_waitpid(fork_child(function () use ($uri) { (new Vesk\Vesk($uri))->set('p:child', 'x'); }), $st);
if (extension_loaded('redis')) {
    $other = new Redis();
    $other->connect($sock);
    $other->set('p:external', 'x');
} else {
    vesk_rcli($sock, 'SET', 'p:external', 'x');
}
vesk_dispatch_until($r, $log, 2);
echo implode(' ', $log), "\n";

echo "-- a child of a listener hears through a queue of its own\n";
$r->get('p:both');
$child = fork_child(function () use ($r, $dir, &$log) {
    $log = [];
    $r->dispatchEvents(); /* takes the child's own queue */
    touch("$dir/child-ready");
    vesk_dispatch_until($r, $log, 1);
    file_put_contents("$dir/child-heard", implode(' ', $log));
});
wait_for(fn() => file_exists("$dir/child-ready"));
echo "queues in use: ", queues()['queues_in_use'], "\n";
vesk_rcli($sock, 'SET', 'p:both', 'x');
$log = [];
vesk_dispatch_until($r, $log, 1);
pcntl_waitpid($child, $st);
echo "parent: ", implode(' ', $log), "; child: ", @file_get_contents("$dir/child-heard"), "\n";

echo "-- more listening processes than queues\n";
$r->onInvalidated(null, 'p:*');
$q = queues();
echo "queues: {$q['queues']}, in use once the parent stopped: {$q['queues_in_use']}\n";
$pids = [];
for ($i = 0; $i < $q['queues'] + 2; $i++) {
    $pids[] = fork_child(function () use ($uri, $dir, $i) {
        $warnings = [];
        set_error_handler(function ($no, $msg) use (&$warnings) { $warnings[] = $msg; return true; });
        $c = new Vesk\Vesk($uri);
        $ok = $c->listen(fn() => 0);
        file_put_contents("$dir/listen$i", json_encode([$ok, $warnings]));
        for ($t = 0; $t < 1000 && !file_exists("$dir/release"); $t++) usleep(10000);
    });
}
wait_for(fn() => count(glob("$dir/listen*")) === count($pids), 20.0);
$results = array_count_values(array_map(fn($f) => file_get_contents($f), glob("$dir/listen*")));
ksort($results);
foreach ($results as $what => $n) echo "$n × $what\n";
echo "queues in use: ", queues()['queues_in_use'], "\n";
touch("$dir/release");
foreach ($pids as $pid) pcntl_waitpid($pid, $st);
echo "after they ended: ", queues()['queues_in_use'], " in use, ", queues()['queues_reclaimed'], " reclaimed\n";

echo "-- a listener killed with SIGKILL\n";
$victim = fork_child(function () use ($uri, $dir) {
    $c = new Vesk\Vesk($uri);
    $c->listen(fn() => 0);
    $c->get('p:victim');
    touch("$dir/victim-ready");
    for (;;) sleep(1);
});
wait_for(fn() => file_exists("$dir/victim-ready"));
vesk_rcli($sock, 'SET', 'p:victim', 'x'); /* an entry nobody will consume */
echo "in use while it listens: ", queues()['queues_in_use'], "\n";
posix_kill($victim, SIGKILL);
pcntl_waitpid($victim, $st);
echo "killed: ", var_export(pcntl_wifsignaled($st) && pcntl_wtermsig($st) === SIGKILL, true), "\n";
var_dump(wait_for(fn() => queues()['queues_in_use'] === 0 && queues()['queues_reclaimed'] === 1));
/* Every queue can be taken again: the reclaimed one included. */
$all = [];
for ($i = 0; $i < $q['queues']; $i++) {
    $all[] = fork_child(function () use ($uri, $dir, $i) {
        file_put_contents("$dir/again$i", json_encode((new Vesk\Vesk($uri))->listen(fn() => 0)));
        for ($t = 0; $t < 1000 && !file_exists("$dir/release2"); $t++) usleep(10000);
    });
}
wait_for(fn() => count(glob("$dir/again*")) === count($all), 20.0);
echo "taken again: ", count(array_filter(array_map(fn($f) => json_decode(file_get_contents($f)), glob("$dir/again*")))), "\n";
touch("$dir/release2");
foreach ($all as $pid) pcntl_waitpid($pid, $st);
echo "in use at the end: ", queues()['queues_in_use'], "\n";
?>
--EXPECT--
-- writes by another process and by an external client
p:1:p:child:p:* p:1:p:external:p:*
-- a child of a listener hears through a queue of its own
queues in use: 2
parent: p:1:p:both:p:*; child: p:1:p:both:p:*
-- more listening processes than queues
queues: 64, in use once the parent stopped: 0
2 × [false,["Vesk\\Vesk::listen(): Too many concurrent requests"]]
64 × [true,[]]
queues in use: 64
after they ended: 0 in use, 0 reclaimed
-- a listener killed with SIGKILL
in use while it listens: 1
killed: true
bool(true)
taken again: 64
in use at the end: 0
