--TEST--
Two processes with different ACL users on one server, at once: each reads its own keys (from the cache too) and is refused the other's, never answered from the other's cache; a third's wrong password changes nothing for them
--EXTENSIONS--
vesk
pcntl
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
foreach (['a', 'b'] as $u) {
    vesk_cli('ACL', 'SETUSER', "vesk-acl-$u", 'reset', 'on', ">pw-$u", "~acl-$u:*", '+@all');
    vesk_cli('SET', "acl-$u:1", strtoupper($u));
}

/* Both users' own keys are cached before the children start. */
$clients = [];
foreach (['a', 'b'] as $u) {
    $clients[$u] = new Vesk\Vesk();
    $clients[$u]->connect(vesk_host(), vesk_port());
    $clients[$u]->auth(["vesk-acl-$u", "pw-$u"]);
    $clients[$u]->get("acl-$u:1");
}

$children = [];
foreach (['a' => 'b', 'b' => 'a'] as $me => $other) {
    $pid = pcntl_fork();
    if ($pid === 0) {
        $r = new Vesk\Vesk();
        $r->connect(vesk_host(), vesk_port());
        $r->auth(["vesk-acl-$me", "pw-$me"]);
        $tally = [];
        $hits = Vesk\Vesk::stats()['stats']['hits'];
        for ($i = 0; $i < 300; $i++) {
            $own = $r->get("acl-$me:1");
            $theirs = $r->get("acl-$other:1");
            $tally["own " . json_encode($own) . ", other's " . json_encode($theirs) . ' ' . strtok((string)$r->getLastError(), ' ')] = true;
        }
        $hit = Vesk\Vesk::stats()['stats']['hits'] - $hits >= 300;
        /* One write, so the two children's lines never interleave. */
        echo "$me: " . implode(' | ', array_keys($tally)) . ($hit ? ', own key from the cache' : ', own key never cached') . "\n";
        exit(0);
    }
    $children[] = $pid;
}
/* Meanwhile, wrong passwords for both users. */
$refused = '';
foreach (['a', 'b'] as $u) {
    try {
        (new Vesk\Vesk(vesk_host(), vesk_port()))->auth(["vesk-acl-$u", 'wrong']);
    } catch (Vesk\Exception $e) {
        $refused .= "wrong password for $u: " . (preg_match('/\b[A-Z]{4,}\b/', $e->getMessage(), $m) ? $m[0] : $e->getMessage()) . "\n";
    }
}
foreach ($children as $pid) pcntl_waitpid($pid, $status);
echo $refused;
var_dump($clients['a']->get('acl-a:1'), $clients['b']->get('acl-a:1'), $clients['b']->getLastError());
vesk_cli('ACL', 'DELUSER', 'vesk-acl-a', 'vesk-acl-b');
vesk_cli('DEL', 'acl-a:1', 'acl-b:1');
?>
--EXPECTF--
%s: own "%s", other's false NOPERM, own key from the cache
%s: own "%s", other's false NOPERM, own key from the cache
wrong password for a: WRONGPASS
wrong password for b: WRONGPASS
string(1) "A"
bool(false)
string(%d) "NOPERM this user has no permissions to access one of the keys used as arguments"
