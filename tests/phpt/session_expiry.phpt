--TEST--
A session read through the cache expires exactly at gc_maxlifetime: with gc_maxlifetime = 1 and 20,000 volatile keys on the server, reads within the second are cache hits and the session is gone after it
--EXTENSIONS--
vesk
session
redis
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$p = new Redis();
$p->connect($srv['sock']);
for ($i = 0; $i < 20000; $i += 1000) {
    $p->multi(Redis::PIPELINE);
    for ($j = $i; $j < $i + 1000; $j++) $p->set("bg:$j", 'x', ['EX' => 3600]);
    $p->exec();
}
ini_set('session.save_handler', 'vesk');
ini_set('session.save_path', 'unix://' . $srv['sock'] . '?prefix=S:');
ini_set('session.gc_maxlifetime', '1');
ini_set('session.use_cookies', '0');
ini_set('session.cache_limiter', '');
session_id('short');
session_start();
$_SESSION['v'] = 'x';
session_write_close();
$written = hrtime(true);
echo "ttl on the server: ", $p->ttl('S:short'), "\n";

$during = [];
[$h0] = vesk_hm();
for ($i = 0; $i < 3; $i++) {
    $_SESSION = [];
    session_start(['read_and_close' => true]);
    $during[] = $_SESSION['v'] ?? 'gone';
}
echo "during: ", implode(' ', $during), ', ', vesk_hm()[0] - $h0 >= 2 ? 'from the cache' : 'not from the cache', "\n";
/* The server keeps a key through the millisecond it expires in. */
while (hrtime(true) < $written + 1002000000) usleep(1000);
$_SESSION = [];
session_start(['read_and_close' => true]);
echo "after 1 s: ", $_SESSION['v'] ?? 'gone', "\n";
?>
--EXPECT--
ttl on the server: 1
during: x x x, from the cache
after 1 s: gone
