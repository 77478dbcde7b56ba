--TEST--
blmpop and bzmpop wait on the dedicated connection: keys under the prefix, replies shaped as lmpop's and zmpop's, a timeout gives false, and a push by another process ends the wait
--EXTENSIONS--
vesk
pcntl
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
$r = vesk_client();
$r->setOption(Vesk\Vesk::OPT_PREFIX, 'bmp:');
$r->del('l1', 'l2', 'z1', 'late');
$r->rpush('l2', 'a', 'b', 'c');
$r->zadd('z1', 1, 'x', 2, 'y');
echo json_encode([$r->blmpop(0.5, ['l1', 'l2'], 'LEFT', 2), $r->bzmpop(0.5, ['z1'], 'MAX'), $r->lmpop(['l2'], 'LEFT')]), "\n";
$t = microtime(true);
var_dump($r->blmpop(0.3, ['none'], 'LEFT'));
echo "waited its timeout: ", microtime(true) - $t >= 0.25 ? 'yes' : 'no', "\n";
$pid = pcntl_fork();
if ($pid === 0) {
    usleep(200000);
    $c = vesk_client();
    $c->setOption(Vesk\Vesk::OPT_PREFIX, 'bmp:');
    $c->rpush('late', 'pushed');
    exit(0);
}
echo json_encode($r->blmpop(5, ['late'], 'RIGHT')), "\n";
pcntl_waitpid($pid, $status);
/* Meanwhile the shared link served this process's other calls. */
echo json_encode([$r->set('k', 'v'), $r->get('k')]), "\n";
$r->del('k');
?>
--EXPECT--
[["bmp:l2",["a","b"]],["bmp:z1",{"y":2}],["bmp:l2",["c"]]]
bool(false)
waited its timeout: yes
["bmp:late",["pushed"]]
[true,"v"]
