--TEST--
Module information shows the version and live figures that agree with stats(); stats() tells each link's state and tracking
--EXTENSIONS--
vesk
--SKIPIF--
<?php require __DIR__ . '/redis.inc'; vesk_require_redis(); ?>
--FILE--
<?php
require __DIR__ . '/redis.inc';
require __DIR__ . '/vesk.inc';
function info_rows(): array {
    ob_start();
    phpinfo(INFO_MODULES);
    $text = strip_tags(ob_get_clean());
    $all = vesk_info_rows($text);
    return array_intersect_key($all, array_flip(['Version', 'Cache hits', 'Cache misses', 'Cache hit rate',
        'Memory used', 'Memory limit', 'Links', 'Links connected']));
}
$r = vesk_client();
$r->set('info:k', 'v');
$r->get('info:k');
$r->get('info:k');
$r->get('info:k');
$rows = info_rows();
$s = Vesk\Vesk::stats();
echo "version: ", $rows['Version'] === phpversion('vesk') ? 'module' : $rows['Version'], "\n";
var_dump($rows['Cache hits'] === (string)$s['stats']['hits'], $rows['Cache misses'] === (string)$s['stats']['misses'],
    $s['stats']['hits'] >= 2, $rows['Memory limit'] === (string)$s['memory']['limit']);
$rate = 100 * $s['stats']['hits'] / ($s['stats']['hits'] + $s['stats']['misses']);
echo "hit rate agrees: ", $rows['Cache hit rate'] === sprintf('%.1f%%', $rate) ? 'yes' : $rows['Cache hit rate'], "\n";
echo "links: {$rows['Links']}, connected {$rows['Links connected']}\n";
$one = $s['instances'][0];
echo "link: {$one['state']}, tracking {$one['tracking']}, error ", var_export($one['last_error'], true), "\n";

/* A link whose server refuses connections: retried, so it reconnects; TLS files that cannot be
 * read: an error. (Credentials the server refuses make no link at all.) */
$down = new Vesk\Vesk();
try { $down->connect('127.0.0.1', 1, 0.2); } catch (Throwable $e) { echo get_class($e), "\n"; }
$bad = new Vesk\Vesk();
$files = ['stream' => ['local_cert' => '/nonexistent/cert.pem', 'local_pk' => '/nonexistent/key.pem', 'verify_peer' => false]];
try { $bad->connect('tls://' . vesk_host(), (int)vesk_redis_env()['VESK_REDIS_TLS_PORT'], 1.0, null, 0, 0, $files); } catch (Throwable $e) { echo get_class($e), "\n"; }
try { (new Vesk\Vesk())->connect(vesk_host(), vesk_port(), 1.0, null, 0, 0, ['auth' => ['nobody', 'wrong']]); } catch (Throwable $e) { echo get_class($e), "\n"; }
foreach (Vesk\Vesk::stats()['instances'] as $i) {
    if ($i === $one) continue;
    $kind = str_starts_with($i['key'], 'tls://') ? 'bad files' : 'refused';
    echo "$kind: {$i['state']}, tracking {$i['tracking']}, error ", $i['last_error'] === null ? 'none' : 'set', "\n";
}
$rows = info_rows();
echo "links: {$rows['Links']}, connected {$rows['Links connected']}\n";
?>
--EXPECT--
version: module
bool(true)
bool(true)
bool(true)
bool(true)
hit rate agrees: yes
links: 1, connected 1
link: connected, tracking on, error NULL
Vesk\Exception
Vesk\Exception
Vesk\Exception
refused: reconnecting, tracking off, error set
bad files: error, tracking off, error set
links: 3, connected 1
