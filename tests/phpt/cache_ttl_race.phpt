--TEST--
An invalidation that arrives between a fill's PTTL reply and its read's reply drops the fill (a relay inserts the push there); the caller still gets the read's answer
--EXTENSIONS--
vesk
pcntl
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
$srv = vesk_private_redis();
vesk_rcli($srv['sock'], 'SET', 'race', 'raced');
/* A relay to the server that, once, puts an invalidation of "race" between PTTL's -1 and GET's
 * "raced", as the server would for a write that ran between the two. */
$relay = stream_socket_server('tcp://127.0.0.1:0');
$port = (int)substr(strrchr(stream_socket_get_name($relay, false), ':'), 1);
$pid = pcntl_fork();
if ($pid === 0) {
    $c = stream_socket_accept($relay, 10);
    $u = stream_socket_client('unix://' . $srv['sock']);
    $from = ":-1\r\n\$5\r\nraced\r\n";
    $to = ":-1\r\n>2\r\n\$10\r\ninvalidate\r\n*1\r\n\$4\r\nrace\r\n\$5\r\nraced\r\n";
    $done = false;
    while (true) {
        $read = [$c, $u];
        $w = $e = null;
        if (!stream_select($read, $w, $e, 10)) exit(0);
        foreach ($read as $s) {
            $data = fread($s, 65536);
            if ($data === '' || $data === false) exit(0);
            if ($s === $u && !$done && str_contains($data, $from)) {
                $data = preg_replace('/' . preg_quote($from, '/') . '/', str_replace('$', '\$', $to), $data, 1);
                $done = true;
            }
            fwrite($s === $c ? $u : $c, $data);
        }
    }
}
$r = new Vesk\Vesk('127.0.0.1', $port);
$seen = [];
for ($i = 0; $i < 3; $i++) {
    [$h0] = vesk_hm();
    $v = $r->get('race');
    $seen[] = $v . ' ' . (vesk_hm()[0] > $h0 ? 'hit' : 'miss');
}
echo implode(', ', $seen), "\n";
posix_kill($pid, SIGKILL);
pcntl_waitpid($pid, $status);
?>
--EXPECT--
raced miss, raced miss, raced hit
