--TEST--
connect() then auth() on a server with requirepass, step by step as phpredis: NOAUTH until auth(), a wrong password refused with nothing else touched, auth() after a failed command; a process that never authenticated is never served what another cached; a password changed on the server
--EXTENSIONS--
vesk
redis
pcntl
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$sock = vesk_private_redis(['requirepass' => 'first-pw'])['sock'];
$admin = new Redis();
$admin->connect($sock);
$admin->auth('first-pw');
$admin->set('k', 'v0');

/* What a call gives: a value, or "throws" and the error's first word; then the last error's first word. */
function outcome($client, callable $call): string {
    $word = fn ($text) => is_string($text) ? (preg_match('/\b[A-Z]{4,}\b/', $text, $m) ? $m[0] : $text) : json_encode($text);
    try {
        $out = json_encode($call($client));
    } catch (Throwable $e) {
        $out = 'throws ' . $word($e->getMessage());
    }
    return $out . ', last error ' . $word($client->getLastError());
}

$steps = [
    'connect'        => fn ($c) => $c->connect($sock),
    'get'            => fn ($c) => $c->get('k'),
    'wrong password' => fn ($c) => $c->auth('not-it'),
    'get again'      => fn ($c) => $c->get('k'),
    'auth'           => fn ($c) => $c->auth('first-pw'),
    'get after auth' => fn ($c) => $c->get('k'),
    'set'            => fn ($c) => $c->set('k', 'v1'),
    'get the write'  => fn ($c) => $c->get('k'),
];
$r = new Vesk\Vesk();
$p = new Redis();
foreach ($steps as $name => $step) {
    $mine = outcome($r, $step);
    $theirs = outcome($p, $step);
    echo "$name: $mine", $mine === $theirs ? '' : " (phpredis: $theirs)", "\n";
}

/* The value is cached now. Other processes: one that never authenticates gets NOAUTH from the server,
 * never the cached value; one with a wrong password is refused and makes no link. */
$r->get('k');
[$hits] = vesk_hm();
var_dump($r->get('k'), vesk_hm()[0] === $hits + 1);
$links = count(Vesk\Vesk::stats()['instances']);
$pid = pcntl_fork();
if ($pid === 0) {
    $anon = new Vesk\Vesk();
    echo 'child, no auth: ', outcome($anon, fn ($c) => [$c->connect($sock), $c->get('k')]), "\n";
    echo 'child, no auth, blocking pop: ', outcome($anon, fn ($c) => $c->blPop('q', 1)), "\n";
    $bad = new Vesk\Vesk($sock);
    echo 'child, wrong password: ', outcome($bad, fn ($c) => $c->auth('not-it')), "\n";
    try {
        new Vesk\Vesk($sock, -1, 2.0, 0.0, ['auth' => 'not-it']);
    } catch (Vesk\Exception $e) {
        echo 'child, wrong password in the constructor: ', str_replace($sock, 'SOCK', $e->getMessage()), "\n";
    }
    exit(0);
}
pcntl_waitpid($pid, $status);
var_dump(count(Vesk\Vesk::stats()['instances']) === $links, $r->get('k'), vesk_hm()[0] === $hits + 2);

/* The password changes and the server drops every connection: the link's reconnection is refused
 * and nothing is served from its cache; the client's auth() with the new password goes on. */
$admin->config('SET', 'requirepass', 'second-pw');
$admin->set('k', 'v2');
$admin->rawCommand('CLIENT', 'KILL', 'USER', 'default', 'SKIPME', 'yes');
$served = 0;
for ($i = 0; $i < 40; $i++) {
    $o = outcome($r, fn ($c) => $c->get('k'));
    $served += !str_starts_with($o, 'throws');
    if (str_contains($o, 'WRONGPASS')) break;
    usleep(50000);
}
echo "after the change: $o; values served meanwhile: $served\n";
var_dump($r->auth('second-pw'), $r->get('k'));
echo 'old password, new client: ', outcome(new Vesk\Vesk($sock), fn ($c) => $c->auth('first-pw')), "\n";

/* Back to the first password: its link, refused so far, authenticates again on demand. */
$admin->config('SET', 'requirepass', 'first-pw');
$admin->rawCommand('CLIENT', 'KILL', 'USER', 'default', 'SKIPME', 'yes');
$old = new Vesk\Vesk($sock);
$old->auth('first-pw');
for ($i = 0; $i < 40 && ($v = outcome($old, fn ($c) => $c->get('k'))) !== '"v2", last error null'; $i++) usleep(50000);
echo "first password again: $v\n";
?>
--EXPECT--
connect: true, last error null
get: throws NOAUTH, last error NOAUTH
wrong password: throws WRONGPASS, last error WRONGPASS
get again: throws NOAUTH, last error NOAUTH
auth: true, last error NOAUTH
get after auth: "v0", last error NOAUTH
set: true, last error NOAUTH
get the write: "v1", last error NOAUTH
string(2) "v1"
bool(true)
child, no auth: throws NOAUTH, last error NOAUTH
child, no auth, blocking pop: throws NOAUTH, last error NOAUTH
child, wrong password: throws WRONGPASS, last error WRONGPASS
child, wrong password in the constructor: Redis at unix:SOCK database 0: WRONGPASS invalid username-password pair or user is disabled.
bool(true)
string(2) "v1"
bool(true)
after the change: throws WRONGPASS, last error NOAUTH; values served meanwhile: 0
bool(true)
string(2) "v2"
old password, new client: throws WRONGPASS, last error WRONGPASS
first password again: "v2", last error null
