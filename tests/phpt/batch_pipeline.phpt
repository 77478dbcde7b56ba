--TEST--
pipeline(): 1,000 mixed commands with a serializer, a compressor and a prefix give exactly the values of the same calls made one by one (each converted as its method converts); queued reads go to the server, not the cache; errors are false in place; discard() and misuse
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
$r = new Vesk\Vesk($sock, 0, 2.0);
$r->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);
$r->setOption(Vesk\Vesk::OPT_COMPRESSION, Vesk\Vesk::COMPRESSION_LZF);
$r->setOption(Vesk\Vesk::OPT_PREFIX, 'pp:');

/* The same mix twice: once queued, once call by call, on fresh keys each time. */
function mix(Vesk\Vesk $r, string $ns, bool $queue): array {
    $calls = [];
    mt_srand(7);
    for ($i = 0; $i < 1000; $i++) {
        $k = "$ns:k" . mt_rand(0, 40);
        $h = "$ns:h" . mt_rand(0, 5);
        $z = "$ns:z" . mt_rand(0, 5);
        $calls[] = match (mt_rand(0, 11)) {
            0 => ['set', [$k, ['n' => $i, 's' => str_repeat('x', mt_rand(0, 300))]]],
            1 => ['get', [$k]],
            2 => ['hset', [$h, "f$i", [$i]]],
            3 => ['hgetall', [$h]],
            4 => ['hmget', [$h, ['f1', "f$i", 'nope']]],
            5 => ['incr', ["$ns:ctr"]],
            6 => ['zadd', [$z, $i, "m$i"]],
            7 => ['zrange', [$z, 0, 3, true]],
            8 => ['exists', [$k, $h]],
            9 => ['rawCommand', ['GET', "pp:$k"]],
            10 => ['hexists', [$h, "f$i"]],
            11 => ['lpush', [$k, 'x']], /* a WRONGTYPE error once $k holds a string */
        };
    }
    if ($queue) {
        $p = $r->pipeline();
        foreach ($calls as [$m, $a]) if ($p->$m(...$a) !== $r) return ['queued call did not return the client'];
        return $r->exec();
    }
    $out = [];
    foreach ($calls as [$m, $a]) {
        try { $out[] = $r->$m(...$a); } catch (Vesk\Exception $e) { $out[] = false; }
    }
    return $out;
}
$queued = mix($r, 'a', true);
$single = mix($r, 'b', false);
echo "results: ", count($queued), ", same as one by one: ", vesk_line($queued === $single), "\n";
echo "some errors in place: ", vesk_line(in_array(false, $queued, true)), "\n";

/* Queued reads are answered by the server even when the cache holds the key (two keys: two
 * identical reads in flight at once are one server read). */
$r->set('c', 'v');
$r->set('c2', 'v');
$r->get('c');
$r->get('c2');
[$hits] = vesk_hm();
$calls = vesk_server_calls($sock, function () use ($r, &$got) { $got = $r->pipeline()->get('c')->get('c2')->exec(); });
echo "queued reads: ", vesk_line($got), ", reached the server: $calls\n";
echo "no cache hits: ", vesk_line(vesk_hm()[0] === $hits), "\n";

/* The cache rules of single commands hold: a write in a pipeline is read back at once. */
$r->get('c');
$r->pipeline()->set('c', 'w')->exec();
echo "read back: ", $r->get('c'), "\n";

/* discard() drops what was not sent; exec() and discard() outside a batch are false. */
echo "discarded: ", vesk_server_calls($sock, fn() => $r->pipeline()->set('c', 'x')->discard()), ", ", $r->get('c'), "\n";
echo "misuse: ", vesk_line([$r->exec(), $r->discard()]), " ", $r->getLastError(), "\n";
try {
    $r->pipeline();
    $r->scan($it);
} catch (Vesk\Exception $e) {
    echo $e->getMessage(), "\n";
}
/* multi() inside the pipeline is a transaction in it (one result); a pipeline inside that is refused. */
try {
    $r->multi();
    $r->pipeline();
} catch (Vesk\Exception $e) {
    echo $e->getMessage(), "\n";
}
echo "empty: ", vesk_line([$r->exec() === $r, $r->exec()]), "\n";
try {
    $r->pipeline()->blPop('l', 1);
} catch (Vesk\Exception $e) {
    echo $e->getMessage(), "\n";
}
$r->discard();
try {
    $r->multi()->set('c', 1);
    $r->select(1);
    $r->set('c', 2);
} catch (Vesk\Exception $e) {
    echo $e->getMessage(), "\n";
}
$r->select(0);
echo "constants: ", vesk_line([Vesk\Vesk::MULTI, Vesk\Vesk::PIPELINE]), ", multi(PIPELINE): ",
    vesk_line($r->multi(Vesk\Vesk::PIPELINE)->get('c')->exec()), "\n";
?>
--EXPECT--
results: 1000, same as one by one: true
some errors in place: true
queued reads: ["v","v"], reached the server: get*2
no cache hits: true
read back: w
discarded: -, w
misuse: [false,false] discard() without multi() or pipeline()
Scans cannot be queued in a pipeline or transaction
A pipeline and a transaction cannot be mixed
empty: [true,[[]]]
Blocking commands cannot wait inside a pipeline
A pipeline or transaction runs on one database: select() before multi()
constants: [1,2], multi(PIPELINE): ["w"]
