--TEST--
Vesk\Vesk::stats(): its keys in order, idle request records, this request's own lookups counted before the request ends, the instance list and identity
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/cache.inc'; vesk_require_redis_server(); ?>
--FILE--
<?php
require __DIR__ . '/cache.inc';
require_once __DIR__ . '/vesk.inc';
$s = Vesk\Vesk::stats();
echo implode(' ', array_keys($s)), "\n";
foreach ($s as $k => $v) echo "$k: ", implode(' ', array_keys($v)), "\n";
$u = $s['usage'];
echo "idle: ", vesk_line([$u['free_requests_len'] === $u['free_requests_capacity'], $u['used_requests_len']]), "\n";
echo "reader slots: ", vesk_line([$u['reader_slots_used'], $u['reader_slots_capacity'], $u['reader_slots_reclaimed'], $u['reader_slots_exhausted']]), "\n";
echo "no links yet: ", vesk_line($s['instances']), "\n";
$id = $s['hashes']['runid'];
echo "runid: ", strlen($id), ' ', vesk_line([$id[8], $id[13], $id[18], $id[23], $id[14]]), ' ', preg_match('/^[0-9a-f-]{36}$/', $id), "\n";
$h = $s['hashes'];
echo "pid: ", vesk_line([$h['pid'] === getmypid(), $h['master_pid'] === getmypid(), $h['started'] <= time() && $h['started'] > time() - 60,
                        $h['uptime'] === time() - $h['started'] || $h['uptime'] === time() - $h['started'] - 1]), "\n";
echo "memory: ", vesk_line($s['memory']['total'] > 0 && $s['memory']['limit'] === $s['memory']['total']
                           && $s['memory']['unused'] <= $s['memory']['total']), "\n";

$srv = vesk_private_redis();
$r = new Vesk\Vesk('unix:' . $srv['sock']);
vesk_rcli($srv['sock'], 'SET', 'a', '1');
$before = Vesk\Vesk::stats()['stats'];
$r->get('a');   /* miss */
$r->get('a');   /* hit */
$r->get('b');   /* miss */
$r->set('c', 1); /* no lookup */
$after = Vesk\Vesk::stats();
$d = [];
foreach ($after['stats'] as $k => $v) $d[$k] = $v - $before[$k];
echo "counted: ", vesk_line($d), "\n";
$inst = $after['instances'];
echo "instances: ", count($inst), ' ', implode(' ', array_keys($inst[0])), ' ', vesk_line(str_starts_with($inst[0]['key'], 'unix://')),
     ' keys ', $inst[0]['keys'], ' version ', vesk_line((bool)preg_match('/^\d+\.\d+\.\d+$/', $inst[0]['version'])), "\n";
$l = $inst[0];
echo "parameters: ", vesk_line([$l['scheme'], $l['host'] === $srv['sock'], $l['port'], $l['database'], $l['user'], $l['password'],
                                $l['last_connected'] === $l['since'], abs($l['since'] - microtime(true)) < 60]), "\n";

/* A link with credentials shows its user and that a password is used, never the password or a
 * secret: nothing in stats() holds one, under any key. A link that never connected has no since-
 * connected time and no version. */
$env = vesk_redis_env();
$a = new Vesk\Vesk($env['VESK_REDIS_HOST'], (int)$env['VESK_REDIS_PORT'], 2.0, 0.0, ['auth' => [$env['VESK_REDIS_USER'], $env['VESK_REDIS_PASS']]]);
$a->ping();
try { (new Vesk\Vesk())->connect('127.0.0.1', 1, 0.2); } catch (Vesk\Exception $e) {}
$s = Vesk\Vesk::stats();
$byPort = array_column($s['instances'], null, 'port');
$l = $byPort[(int)$env['VESK_REDIS_PORT']];
echo "with credentials: ", vesk_line([$l['user'], $l['password'], $l['state']]), "\n";
$l = $byPort[1];
echo "never connected: ", vesk_line([$l['state'], $l['version'], $l['last_connected'], $l['since'] > time() - 60]), "\n";
$json = json_encode($s);
$keys = [];
array_walk_recursive($s, function ($v, $k) use (&$keys) { $keys[] = $k; });
echo "secrets: ", vesk_line([str_contains($json, $env['VESK_REDIS_PASS']), preg_grep('/salt|secret|pass_?key/i', $keys)]), "\n";

/* A link that loses its server: since moves to the loss, last_connected stays the handshake's. */
$before = Vesk\Vesk::stats()['instances'][0];
usleep(20000);
vesk_rcli($srv['sock'], 'SHUTDOWN', 'NOSAVE');
for ($i = 0; $i < 100 && Vesk\Vesk::stats()['instances'][0]['state'] === 'connected'; $i++) usleep(20000);
$after = Vesk\Vesk::stats()['instances'][0];
echo "server gone: ", vesk_line([$after['state'], $after['since'] > $before['since'], $after['last_connected'] === $before['last_connected']]), "\n";

/* The counters reach the shared ones at request end: a later process sees them. */
[$rc, $out] = vesk_php([], '-r ' . escapeshellarg('echo Vesk\Vesk::stats()["stats"]["requests"];'));
echo "fresh process sees shared requests: ", vesk_line($rc === 0 && is_numeric($out)), "\n";
?>
--EXPECT--
usage stats memory instances hashes invalidations
usage: free_requests_len free_requests_capacity used_requests_len used_requests_capacity held_requests inflight_requests reclaimed_requests exhausted_requests reclaimed_markers futures_readers_reclaimed futures_revoked futures_retries markers_filed free_connection_slots reclaimed_connection_slots reader_slots_used reader_slots_capacity reader_slots_reclaimed reader_slots_exhausted retired_pending worker_takes worker_taken worker_sleeps wake_writes futex_wakes
stats: requests misses hits errors empty oom cache_full evicted coalesced flushes
memory: total limit unused allocated active resident arena cache cache_limit
instances: 
hashes: pid master_pid started uptime runid
invalidations: queues queues_in_use queues_reclaimed queue_limit overflows overflow_dropped
idle: [true,0]
reader slots: [1,128,0,0]
no links yet: []
runid: 36 ["-","-","-","-","4"] 1
pid: [true,true,true,true]
memory: true
counted: {"requests":3,"misses":2,"hits":1,"errors":0,"empty":0,"oom":0,"cache_full":0,"evicted":0,"coalesced":0,"flushes":0}
instances: 1 key keys version scheme host port database user password state since last_connected tracking last_error true keys 2 version true
parameters: ["unix",true,null,0,null,false,true,true]
with credentials: ["vesk",true,"connected"]
never connected: ["reconnecting",null,null,true]
secrets: [false,[]]
server gone: ["reconnecting",true,true]
fresh process sees shared requests: true
