<?php
/* A short tour: the module in a master process and in workers forked from it. The workers read
 * the same keys: the first read goes to Redis and fills the shared cache, every later read, in
 * any worker, is answered from it. A write by another client invalidates the keys for everyone,
 * and the master, listening for invalidations of demo:*, hears of it as events. Ends with the
 * stats() counters. */

function line(string $who, string $text): void { printf("%-14s %s\n", $who, $text); }
function me(): string { return (getmypid() === $GLOBALS['master'] ? 'master ' : 'worker ') . getmypid(); }

$master = getmypid();
$rows = [];
ob_start();
(new ReflectionExtension('vesk'))->info();
foreach (explode("\n", ob_get_clean()) as $l) {
    if (preg_match('/^(\S[^=]*?) => (.*)$/', $l, $m)) $rows[$m[1]] = $m[2];
}
line(me(), 'vesk ' . phpversion('vesk') . ', cache worker thread running: ' .
     (count(scandir('/proc/self/task')) - 2 === 2 ? 'yes' : 'no') . ', shared cache: ' .
     ($rows['Cache available'] ?? '?') . ' bytes available');

$host = getenv('VESK_REDIS_HOST') ?: '127.0.0.1';
$port = (int)(getenv('VESK_REDIS_PORT') ?: 6379);
line('', "Redis at $host:$port");

/* Another client, outside the module: one command over a plain socket. */
function other_client(string $host, int $port, string ...$args): string {
    $s = fsockopen($host, $port, $errno, $errstr, 2);
    if (!$s) return "no connection: $errstr";
    $cmd = '*' . count($args) . "\r\n";
    foreach ($args as $a) $cmd .= '$' . strlen($a) . "\r\n$a\r\n";
    fwrite($s, $cmd);
    $reply = rtrim((string)fgets($s));
    fclose($s);
    return $reply;
}

/* One read, saying whether the cache or the server answered it. */
function read(Vesk\Vesk $r, string $what, callable $call): void {
    $before = Vesk\Vesk::stats()['stats']['hits'];
    $value = $call();
    $hit = Vesk\Vesk::stats()['stats']['hits'] > $before;
    line(me(), sprintf('%-26s -> %-28s %s', $what, json_encode($value), $hit ? 'hit (shared cache)' : 'miss (asked Redis)'));
}

/* Workers one after another, so the output reads in order. */
function in_workers(int $n, callable $fn): void {
    for ($i = 0; $i < $n; $i++) {
        $pid = pcntl_fork();
        if ($pid === 0) {
            $fn($i);
            exit(0);
        }
        pcntl_waitpid($pid, $status);
    }
}

$r = new Vesk\Vesk($host, $port);
$r->set('demo:greeting', 'hello from the master');
$r->del('demo:user');
$r->hmset('demo:user', ['name' => 'Ada', 'lang' => 'PHP']);
$r->onInvalidated(function (Vesk\Event $e, string $pattern) {
    line(me(), "event: $e->key invalidated (listening for $pattern)");
}, 'demo:*');
line(me(), 'wrote demo:greeting and the hash demo:user, listens for invalidations of demo:*; now 3 workers read them');
echo "\n";

$reads = function (int $i) use ($host, $port) {
    $w = new Vesk\Vesk($host, $port);
    read($w, 'get demo:greeting', fn() => $w->get('demo:greeting'));
    read($w, 'hgetall demo:user', fn() => $w->hgetall('demo:user'));
    read($w, 'hget demo:user name', fn() => $w->hget('demo:user', 'name'));
};
in_workers(3, $reads);

echo "\n";
line('other client', 'SET demo:greeting "changed elsewhere" -> ' . other_client($host, $port, 'SET', 'demo:greeting', 'changed elsewhere'));
line('other client', 'HSET demo:user lang C -> ' . other_client($host, $port, 'HSET', 'demo:user', 'lang', 'C'));
usleep(50000); /* Redis pushes the invalidation to the cache worker, which drops both keys */
line('', 'Redis told the cache worker; both keys left the cache, so the next read asks Redis again');
line('', 'and the cache worker queued both invalidations for the listening master:');
for ($heard = 0, $t = 0; $heard < 2 && $t < 100; $t++, usleep(10000)) $heard += $r->dispatchEvents();
echo "\n";
in_workers(3, $reads);

echo "\n";
usleep(200000);
$s = Vesk\Vesk::stats();
line(me(), 'stats(): ' . json_encode($s['stats']));
line('', sprintf('%d lookups, %d answered by the cache, %d went to Redis; %d keys cached for %s',
                 $s['stats']['requests'], $s['stats']['hits'], $s['stats']['misses'],
                 $s['instances'][0]['keys'] ?? 0, $s['instances'][0]['key'] ?? '?'));
line(me(), 'done; the cache worker stops with the master');
