--TEST--
A php-fpm pool of 4: requests served by different children share cached keys; an external write is seen by all
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/cache.inc';
vesk_require_redis_server();
vesk_skip_unless_tools('cgi-fcgi');
if (vesk_find('php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION) === null && vesk_find('php-fpm') === null && !getenv('CI')) die('skip needs php-fpm');
?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
require_once __DIR__ . '/vesk.inc';
$srv = vesk_private_redis();
$sock = $srv['sock'];
vesk_rcli($sock, 'SET', 'k', 'v1');
vesk_rcli($sock, 'HSET', 'h', 'a', '1', 'b', '2');
$fpm = vesk_fpm_start([], 4);

/* One request: reads, then reports its process, the values and its own hits and misses. */
$code = '<?php
$r = new Vesk\Vesk(' . var_export('unix:' . $sock, true) . ');
usleep(20000); /* keeps the children busy, so concurrent requests spread over all of them */
$v = [$r->get("k"), $r->hgetall("h")];
$s = Vesk\Vesk::stats();
echo json_encode(["pid" => getmypid(), "v" => $v, "hits" => $s["stats"]["hits"], "instances" => count($s["instances"])]);
';
function round_of(array $fpm, string $code, int $n): array {
    $out = [];
    foreach (vesk_fpm_requests($fpm, $code, $n) as $body) $out[] = json_decode((string)$body, true);
    return $out;
}

$first = round_of($fpm, $code, 1)[0];
echo "first request: ", vesk_line($first['v']), "\n";

vesk_rcli($sock, 'CONFIG', 'RESETSTAT');
$res = round_of($fpm, $code, 16);
$pids = array_unique(array_column($res, 'pid'));
$values = array_unique(array_map(fn($x) => vesk_line($x['v'] ?? null), $res));
$calls = array_diff_key(vesk_calls($sock), ['config|resetstat' => 1]);
echo "16 requests on ", count($pids) > 1 ? 'several' : 'one', " children: ", implode(' ', $values), "\n";
echo "reads that reached the server: ", vesk_line($calls), "\n";
echo "one link for the pool: ", vesk_line(array_unique(array_column($res, 'instances'))), "\n";

vesk_rcli($sock, 'SET', 'k', 'v2');
vesk_rcli($sock, 'HSET', 'h', 'a', 'changed');
usleep(50000);
$res = round_of($fpm, $code, 16);
echo "after the external write: ", implode(' ', array_unique(array_map(fn($x) => vesk_line($x['v'] ?? null), $res))), "\n";

$log = vesk_fpm_stop($fpm);
echo preg_match('/fatal|segfault|SIGSEGV|exited on signal/i', $log) ? "pool log shows trouble:\n$log" : "pool stopped cleanly", "\n";
?>
--EXPECT--
first request: ["v1",{"a":"1","b":"2"}]
16 requests on several children: ["v1",{"a":"1","b":"2"}]
reads that reached the server: []
one link for the pool: [1]
after the external write: ["v2",{"a":"changed","b":"2"}]
pool stopped cleanly
