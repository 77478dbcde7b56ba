--TEST--
vesk.php under php-fpm: a password is required unless loopback is opted into, an empty or malformed hash refuses service, a hash file set in the pool works, and the header's pid is the master's
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/status.inc';
vesk_require_redis();
vesk_skip_unless_tools('cgi-fcgi');
if (vesk_find('php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION) === null && vesk_find('php-fpm') === null && !getenv('CI')) die('skip needs php-fpm');
?>
--FILE--
<?php
require __DIR__ . '/status.inc';
$hash = password_hash('s3cret', PASSWORD_DEFAULT);
$open = status_dir(); /* no configuration of its own */
$optIn = status_dir(['vesk.conf.php' => '<?php $VESK_STATUS_LOOPBACK_WITHOUT_PASSWORD = true;']);
file_put_contents("$open/hash", "$hash\n");

/* One request through the pool: [status, body]; $post (name => value) makes it a POST. */
function page(array $fpm, string $dir, array $env = [], string $query = '', ?array $post = null, string $script = 'vesk.php'): array {
    $env += ['REMOTE_ADDR' => '127.0.0.1'];
    $body = $post === null ? '' : http_build_query($post);
    $env = ['SCRIPT_FILENAME' => "$dir/$script", 'REQUEST_METHOD' => $post === null ? 'GET' : 'POST', 'QUERY_STRING' => $query,
            'REQUEST_URI' => "/$script" . ($query !== '' ? "?$query" : ''), 'PATH' => getenv('PATH')] + $env
         + ($post === null ? [] : ['CONTENT_TYPE' => 'application/x-www-form-urlencoded', 'CONTENT_LENGTH' => (string)strlen($body)]);
    $p = proc_open([vesk_find('cgi-fcgi') ?? 'cgi-fcgi', '-bind', '-connect', $fpm['sock']], [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, null, $env);
    fwrite($pipes[0], $body);
    fclose($pipes[0]);
    $out = stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    proc_close($p);
    [$head, $body] = explode("\r\n\r\n", $out, 2) + [1 => ''];
    return [preg_match('/^Status: (\d+)/mi', $head, $m) ? (int)$m[1] : 200, $body];
}
$right = ['HTTP_AUTHORIZATION' => 'Basic ' . base64_encode('vesk:s3cret')];
$wrong = ['HTTP_AUTHORIZATION' => 'Basic ' . base64_encode('vesk:nope')];
$show = fn(array $r) => $r[0] . ($r[0] >= 400 ? ' ' . trim(explode("\n", $r[1])[0]) : '');

/* What README once said to write, and a hash pasted wrongly: the page refuses, with reasons. */
foreach (['env[VESK_STATUS_PASSWORD_HASH] = ' . $hash, 'env[VESK_STATUS_PASSWORD_HASH] = "' . $hash . '"',
          'env[VESK_STATUS_PASSWORD_HASH] = not-a-hash'] as $line) {
    $fpm = vesk_fpm_start([], 1, [$line]);
    echo str_replace($hash, '<hash>', $line), "\n";
    foreach (['no credentials' => [], 'the password' => $right] as $what => $cred) {
        echo "  $what: ", preg_replace('/\(\d+ characters.*$/', '(...)', $show(page($fpm, $open, $cred))), "\n";
    }
    echo "  opted into loopback: ", preg_replace(['/ In a php-fpm.*$/', '/\(\d+ characters.*$/'], ['', '(...)'], $show(page($fpm, $optIn))), "\n";
    vesk_fpm_stop($fpm);
}

/* The way README gives: the hash in a file, its path in the pool. */
$fpm = vesk_fpm_start([], 2, ["env[VESK_STATUS_PASSWORD_HASH_FILE] = $open/hash"]);
echo "hash file:\n";
foreach (['no credentials' => [], 'a wrong password' => $wrong, 'the password' => $right, 'opted into loopback, no credentials' => null] as $what => $cred) {
    echo "  $what: ", $show(page($fpm, $cred === null ? $optIn : $open, $cred ?? [])), "\n";
}
[, $body] = page($fpm, $open, $right, 'json=1');
$s = json_decode($body, true);
$master = proc_get_status($fpm['proc'])['pid'];
echo "  master pid: ", vesk_line([$s['hashes']['master_pid'] === $master, $s['hashes']['pid'] !== $master]), "\n";
[, $body] = page($fpm, $open, $right);
echo "  header: ", preg_match('#master pid <span[^>]*>' . $master . '</span> <small>\(page served by pid <span[^>]*>(\d+)#', $body, $m) && (int)$m[1] !== $master ? 'the master, and the child apart' : 'wrong', "\n";
/* A flush from a child reaches the master's worker. */
file_put_contents("$open/seed.php", status_seed_script());
page($fpm, $open, [], '', null, 'seed.php');
[, $body] = page($fpm, $open, $right);
preg_match('#<form method="post" action="\?action=flush"><input type="hidden" name="link" value="0"><input type="hidden" name="token" value="([0-9a-f]+)"#', $body, $m);
$keys = fn() => json_decode(page($fpm, $open, $right, 'json=1')[1], true)['instances'][0]['keys'];
$before = $keys();
echo "  flush: without the token ", page($fpm, $open, $right, 'action=flush', ['link' => 0])[0], ", with it ",
     page($fpm, $open, $right, 'action=flush', ['link' => 0, 'token' => $m[1] ?? ''])[0], ", keys ", $before > 0 ? 'some' : 'none', " -> ", $keys(), "\n";
vesk_fpm_stop($fpm);

/* No hash: refused, unless the page's own configuration opts into loopback, which a proxy
 * header or another address does not pass. */
$fpm = vesk_fpm_start([], 1);
echo "no hash:\n";
foreach ([
    'loopback, no opt-in' => [$open, []],
    'loopback, opted in' => [$optIn, []],
    'opted in, through a proxy' => [$optIn, ['HTTP_X_FORWARDED_FOR' => '203.0.113.9']],
    'opted in, another address' => [$optIn, ['REMOTE_ADDR' => '203.0.113.9']],
    'opted in, IPv6 loopback' => [$optIn, ['REMOTE_ADDR' => '::1']],
] as $what => [$dir, $env]) {
    echo "  $what: ", $show(page($fpm, $dir, $env)), "\n";
}
[, $body] = page($fpm, $optIn);
echo "  flush without a password: ", str_contains($body, 'name="token"') ? 'offered' : 'not offered', "\n";
vesk_fpm_stop($fpm);
status_cleanup($open);
status_cleanup($optIn);
?>
--EXPECT--
env[VESK_STATUS_PASSWORD_HASH] = <hash>
  no credentials: 500 vesk status: refused: the password hash from VESK_STATUS_PASSWORD_HASH is empty. In a php-fpm pool, env[] values lose everything after a '$'; put the hash in a file and set env[VESK_STATUS_PASSWORD_HASH_FILE] to its path, or set it in vesk.conf.php
  the password: 500 vesk status: refused: the password hash from VESK_STATUS_PASSWORD_HASH is empty. In a php-fpm pool, env[] values lose everything after a '$'; put the hash in a file and set env[VESK_STATUS_PASSWORD_HASH_FILE] to its path, or set it in vesk.conf.php
  opted into loopback: 500 vesk status: refused: the password hash from VESK_STATUS_PASSWORD_HASH is empty.
env[VESK_STATUS_PASSWORD_HASH] = "<hash>"
  no credentials: 500 vesk status: refused: the password hash from VESK_STATUS_PASSWORD_HASH is empty. In a php-fpm pool, env[] values lose everything after a '$'; put the hash in a file and set env[VESK_STATUS_PASSWORD_HASH_FILE] to its path, or set it in vesk.conf.php
  the password: 500 vesk status: refused: the password hash from VESK_STATUS_PASSWORD_HASH is empty. In a php-fpm pool, env[] values lose everything after a '$'; put the hash in a file and set env[VESK_STATUS_PASSWORD_HASH_FILE] to its path, or set it in vesk.conf.php
  opted into loopback: 500 vesk status: refused: the password hash from VESK_STATUS_PASSWORD_HASH is empty.
env[VESK_STATUS_PASSWORD_HASH] = not-a-hash
  no credentials: 500 vesk status: refused: the password hash from VESK_STATUS_PASSWORD_HASH is not a password_hash() result (...)
  the password: 500 vesk status: refused: the password hash from VESK_STATUS_PASSWORD_HASH is not a password_hash() result (...)
  opted into loopback: 500 vesk status: refused: the password hash from VESK_STATUS_PASSWORD_HASH is not a password_hash() result (...)
hash file:
  no credentials: 401 vesk status: authentication required
  a wrong password: 401 vesk status: authentication required
  the password: 200
  opted into loopback, no credentials: 401 vesk status: authentication required
  master pid: [true,true]
  header: the master, and the child apart
  flush: without the token 403, with it 303, keys some -> 0
no hash:
  loopback, no opt-in: 403 vesk status: refused: no password is configured (see the top of vesk.php)
  loopback, opted in: 200
  opted in, through a proxy: 403 vesk status: without a password only loopback clients are served
  opted in, another address: 403 vesk status: without a password only loopback clients are served
  opted in, IPv6 loopback: 200
  flush without a password: not offered
