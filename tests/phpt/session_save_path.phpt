--TEST--
session.save_path in phpredis's form: TCP with credentials and a database, Unix socket, TLS, compression and serializer; bad paths fail visibly
--EXTENSIONS--
vesk
session
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
require __DIR__ . '/vesk.inc';
$e = vesk_redis_env();
$h = vesk_host();
$p = vesk_port();
$auth = 'auth[]=' . urlencode($e['VESK_REDIS_USER']) . '&auth[]=' . urlencode($e['VESK_REDIS_PASS']);
$cases = [
    'tcp, credentials, database 3' => ["tcp://$h:$p?$auth&database=3&prefix=SP1:", 3, 'SP1:'],
    'unix socket, default prefix' => ["unix://{$e['VESK_REDIS_SOCK']}?timeout=2", 0, 'VESK_SESSION:'],
    'tls' => ["tls://$h:{$e['VESK_REDIS_TLS_PORT']}?stream[cafile]=" . urlencode($e['VESK_TLS_CA']) . "&prefix=SP2:", 0, 'SP2:'],
    'lz4 compression' => ["tcp://$h:$p?compression=lz4&prefix=SP3:", 0, 'SP3:'],
    'php serializer' => ["tcp://$h:$p?serializer=php&prefix=SP4:", 0, 'SP4:'],
];
$code = 'session_id("sp"); session_start(); $_SESSION["v"] = str_repeat("abc", 50); session_write_close();
$_SESSION = []; session_start(["read_and_close" => true]); echo strlen($_SESSION["v"] ?? "");';
foreach ($cases as $name => [$path, $db, $prefix]) {
    [$rc, $out] = vesk_php(['session.save_handler' => 'vesk', 'session.save_path' => '"' . $path . '"', 'session.use_cookies' => 0,
        'session.cache_limiter' => '', 'session.gc_maxlifetime' => 600], '-r ' . escapeshellarg($code));
    $raw = vesk_client($db)->rawCommand('GET', "{$prefix}sp");
    $ttl = vesk_client($db)->ttl("{$prefix}sp");
    echo "$name: read back $out, stored ", $raw === false ? 'nothing' : (str_contains($raw, str_repeat('abc', 50)) ? 'plain' : 'encoded'),
        ", ttl ", $ttl > 500 && $ttl <= 600 ? 'gc_maxlifetime' : $ttl, "\n";
    vesk_client($db)->del("{$prefix}sp");
}

/* Failures are warnings, and ours never repeat the path (it may hold a password). */
foreach (["tcp://$h:$p?auth[]=vesk&auth[]=wrong-secret", "tcp://$h:$p?compression=nope", "tcp://$h"] as $path) {
    [$rc, $out] = vesk_php(['session.save_handler' => 'vesk', 'session.save_path' => '"' . $path . '"', 'session.use_cookies' => 0,
        'session.cache_limiter' => ''], '-r ' . escapeshellarg('var_export(session_start());'));
    $ours = implode(' | ', array_filter(explode("\n", $out), fn($l) => str_contains($l, 'vesk session')));
    echo preg_replace('/ in Command line code on line \d+/', '', trim(preg_replace('/^(PHP )?Warning:\s*/m', '', $ours))),
        str_contains($ours, 'wrong-secret') ? ' (password shown!)' : '', " => ", str_ends_with($out, 'false') ? 'false' : 'true', "\n";
}
?>
--EXPECTF--
tcp, credentials, database 3: read back 150, stored plain, ttl gc_maxlifetime
unix socket, default prefix: read back 150, stored plain, ttl gc_maxlifetime
tls: read back 150, stored plain, ttl gc_maxlifetime
lz4 compression: read back 150, stored encoded, ttl gc_maxlifetime
php serializer: read back 150, stored plain, ttl gc_maxlifetime
session_start(): vesk session: connect failed: %s => false
session_start(): vesk session: session.save_path is not a valid server address or has a bad option => false
%Sfalse
