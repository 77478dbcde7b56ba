--TEST--
Sixteen processes forked after start-up share one link; every reply reaches its own caller
--EXTENSIONS--
vesk
pcntl
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
$r = vesk_client();
$link = $r->socketId();
/* Keys of this run only, so the count below is this run's and nothing left by an earlier one. */
$run = bin2hex(random_bytes(6));
$count = "vesk:mp:$run:count";
$kids = [];
for ($p = 0; $p < 16; $p++) {
    $pid = pcntl_fork();
    if ($pid === 0) {
        $c = vesk_client();
        $ok = $c->socketId() === $link;
        for ($i = 0; $i < 300; $i++) {
            $k = "vesk:mp:$run:$p:$i";
            $ok = $ok && $c->set($k, "$p/$i") && $c->get($k) === "$p/$i" && $c->incr($count) > 0;
        }
        exit($ok ? 0 : 1);
    }
    $kids[] = $pid;
}
$good = 0;
foreach ($kids as $pid) { pcntl_waitpid($pid, $status); $good += pcntl_wexitstatus($status) === 0; }
echo "$good of 16 children got their own replies\n";
echo "counted ", var_export($r->get($count), true), "\n";
$keys = [$count];
for ($p = 0; $p < 16; $p++) for ($i = 0; $i < 300; $i++) $keys[] = "vesk:mp:$run:$p:$i";
echo "removed ", $r->del(...$keys), "\n";
?>
--EXPECT--
16 of 16 children got their own replies
counted '4800'
removed 4801
