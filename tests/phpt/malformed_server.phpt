--TEST--
A server that sends malformed RESP3 fails the connection with a protocol error; the link recovers
--EXTENSIONS--
vesk
pcntl
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
/* A fake server on loopback: its first connection gets garbage, later ones are relayed to the
 * real server byte for byte. */
$srv = stream_socket_server('tcp://127.0.0.1:0', $errno, $err);
$port = (int)substr(strrchr(stream_socket_get_name($srv, false), ':'), 1);
$pid = pcntl_fork();
if ($pid === 0) {
    $first = stream_socket_accept($srv, 10);
    fread($first, 65536);
    fwrite($first, "?this is not RESP\r\n");
    usleep(200000);
    fclose($first);
    $pairs = [];
    $deadline = time() + 20;
    while (time() < $deadline) {
        $read = [$srv];
        foreach ($pairs as [$a, $b]) { $read[] = $a; $read[] = $b; }
        $w = $e = null;
        if (!stream_select($read, $w, $e, 1)) continue;
        foreach ($read as $s) {
            if ($s === $srv) {
                $c = stream_socket_accept($srv);
                $u = stream_socket_client('tcp://' . vesk_host() . ':' . vesk_port());
                $pairs[] = [$c, $u];
                continue;
            }
            foreach ($pairs as $i => [$a, $b]) {
                if ($s !== $a && $s !== $b) continue;
                $data = fread($s, 65536);
                if ($data === '' || $data === false) { fclose($a); fclose($b); unset($pairs[$i]); break; }
                fwrite($s === $a ? $b : $a, $data);
            }
        }
    }
    exit(0);
}
fclose($srv);
try {
    $r = new Vesk\Vesk('127.0.0.1', $port, 2.0);
    echo "connected to garbage\n";
} catch (Vesk\Exception $e) {
    echo "first connection: ", stripos($e->getMessage(), 'protocol') !== false ? 'protocol error' : $e->getMessage(), "\n";
}
$ok = false;
for ($i = 0; $i < 40 && !$ok; $i++) {
    usleep(100000);
    try { $r = new Vesk\Vesk('127.0.0.1', $port, 2.0); $ok = $r->ping(); } catch (Vesk\Exception $e) {}
}
var_dump($ok);
posix_kill($pid, SIGKILL);
pcntl_waitpid($pid, $status);
?>
--EXPECT--
first connection: protocol error
bool(true)
