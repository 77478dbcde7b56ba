<?php
/* vesk status page: drop this file into a pool of the PHP server whose cache it should show (the
 * figures are that server's shared memory, so it must run under the same php-fpm master). It
 * renders Vesk\Vesk::stats() as tables and charts, refreshes itself from ?json=1 every few
 * seconds, serves the same figures to Prometheus at ?format=prometheus, lists the top keys and
 * searches key names, and flushes one link's cached keys on request. No external assets.
 *
 * Access: HTTP basic auth, user "vesk", against a password_hash() configured as one of
 *   - $VESK_STATUS_PASSWORD_HASH in vesk.conf.php next to this file,
 *   - the file named by VESK_STATUS_PASSWORD_HASH_FILE (environment), holding the hash,
 *   - VESK_STATUS_PASSWORD_HASH (environment; a php-fpm pool's env[] loses everything after a '$',
 *     so use one of the two above there).
 * A hash that is configured but empty or not a password hash refuses every request. Without a
 * hash the page refuses every request unless vesk.conf.php sets
 * $VESK_STATUS_LOOPBACK_WITHOUT_PASSWORD = true, which opens it to loopback clients: unsafe
 * behind a proxy on the same host, whose requests all come from loopback. Flushing always needs
 * the password and the form's token. */

$VESK_STATUS_USER = 'vesk';
$VESK_STATUS_PASSWORD_HASH = null;              /* null: not set here */
$VESK_STATUS_LOOPBACK_WITHOUT_PASSWORD = false; /* true: loopback clients need no password */
$VESK_STATUS_REFRESH = 2000;                    /* ms between refreshes; ?refresh=N, 200..60000 */
$VESK_STATUS_DEAD_LINK_AGE = 600;               /* seconds down after which a link is listed apart */
$VESK_STATUS_TOP_KEYS = 10;                     /* rows of each top-keys table */
/* Keys whose values the page never shows (session data is a secret). */
$VESK_STATUS_SECRET_PREFIXES = ['VESK_SESSION:', 'PHPREDIS_SESSION:'];
if (is_file(__DIR__ . '/vesk.conf.php')) include __DIR__ . '/vesk.conf.php';
if (isset($_GET['refresh'])) $VESK_STATUS_REFRESH = max(200, min(60000, (int)$_GET['refresh']));

function vesk_status_deny(int $code, string $text, bool $challenge = false): never {
    http_response_code($code);
    if ($challenge) header('WWW-Authenticate: Basic realm="vesk status", charset="UTF-8"');
    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    echo $text, "\n";
    exit;
}

/* The configured hash and where it came from, or [null, null] when none is configured. An
 * environment variable that is set counts as configured, even empty: that is what a php-fpm pool
 * makes of env[VESK_STATUS_PASSWORD_HASH] = $2y$... */
function vesk_status_hash(?string $fromConf): array {
    if ($fromConf !== null) return [$fromConf, 'vesk.conf.php'];
    $file = getenv('VESK_STATUS_PASSWORD_HASH_FILE');
    if ($file !== false) {
        $text = @file_get_contents($file);
        return [$text === false ? '' : trim($text), "the file in VESK_STATUS_PASSWORD_HASH_FILE ($file)"];
    }
    $env = getenv('VESK_STATUS_PASSWORD_HASH');
    return $env === false ? [null, null] : [$env, 'VESK_STATUS_PASSWORD_HASH'];
}

/* A request that came through a proxy is not a loopback client, whatever the proxy's address. */
function vesk_status_from_loopback(): bool {
    foreach (['HTTP_X_FORWARDED_FOR', 'HTTP_FORWARDED', 'HTTP_X_REAL_IP'] as $h) {
        if (!empty($_SERVER[$h])) return false;
    }
    $addr = $_SERVER['REMOTE_ADDR'] ?? '';
    return $addr === '::1' || str_starts_with($addr, '127.') || $addr === '::ffff:127.0.0.1';
}

[$hash, $hashSource] = vesk_status_hash($VESK_STATUS_PASSWORD_HASH);
$authenticated = false;
if ($hash !== null) {
    if ($hash === '') {
        vesk_status_deny(500, "vesk status: refused: the password hash from $hashSource is empty. In a php-fpm pool, "
            . "env[] values lose everything after a '\$'; put the hash in a file and set "
            . "env[VESK_STATUS_PASSWORD_HASH_FILE] to its path, or set it in vesk.conf.php");
    }
    if ((password_get_info($hash)['algo'] ?? null) === null) {
        vesk_status_deny(500, "vesk status: refused: the password hash from $hashSource is not a password_hash() "
            . "result (" . strlen($hash) . " characters, starting '" . substr(preg_replace('/[^ -~]/', '?', $hash), 0, 4) . "')");
    }
    $user = (string)($_SERVER['PHP_AUTH_USER'] ?? '');
    $pass = (string)($_SERVER['PHP_AUTH_PW'] ?? '');
    if (!hash_equals($VESK_STATUS_USER, $user) || !password_verify($pass, $hash)) {
        vesk_status_deny(401, 'vesk status: authentication required', true);
    }
    $authenticated = true;
} elseif (!$VESK_STATUS_LOOPBACK_WITHOUT_PASSWORD) {
    vesk_status_deny(403, 'vesk status: refused: no password is configured (see the top of vesk.php)');
} elseif (!vesk_status_from_loopback()) {
    vesk_status_deny(403, 'vesk status: without a password only loopback clients are served');
}

header('Cache-Control: no-store');
header('X-Content-Type-Options: nosniff');
header('X-Frame-Options: DENY');
header('Referrer-Policy: no-referrer');

if (!extension_loaded('vesk')) vesk_status_deny(503, 'vesk status: the vesk extension is not loaded in this PHP');

/* The flush form's token: an HMAC keyed with the password hash (never sent to a client) over the
 * hour, so a page stays usable for an hour or two and another site cannot forge the form. */
function vesk_status_token(string $hash, int $hour): string {
    return hash_hmac('sha256', "vesk-status-flush|$hour", $hash);
}
if (($_GET['action'] ?? '') === 'flush') {
    if (($_SERVER['REQUEST_METHOD'] ?? 'GET') !== 'POST') vesk_status_deny(405, 'vesk status: flush takes a POST');
    if (!$authenticated) vesk_status_deny(403, 'vesk status: flush refused: it needs the page\'s password');
    $token = (string)($_POST['token'] ?? '');
    $hour = intdiv(time(), 3600);
    if ($token === '' || (!hash_equals(vesk_status_token($hash, $hour), $token) && !hash_equals(vesk_status_token($hash, $hour - 1), $token))) {
        vesk_status_deny(403, 'vesk status: flush refused: the form\'s token is missing or wrong (reload the page)');
    }
    $link = filter_var($_POST['link'] ?? '', FILTER_VALIDATE_INT);
    try {
        $ok = $link !== false && Vesk\Vesk::flushCache($link);
    } catch (Throwable $e) {
        vesk_status_deny(400, 'vesk status: flush failed: ' . $e->getMessage());
    }
    if (!$ok) vesk_status_deny(500, 'vesk status: flush failed');
    http_response_code(303);
    header('Location: ?flushed=' . $link);
    exit;
}

/* What the page shows: stats(), the time it was taken, and the top keys. */
function vesk_status_snapshot(int $top): array {
    $s = Vesk\Vesk::stats();
    $s['time'] = microtime(true);
    $s['version'] = phpversion('vesk');
    try {
        $s['top'] = [
            /* More than the table shows: the page samples hits from these at every refresh. */
            'hits' => Vesk\Vesk::cacheKeys(['order' => 'hits', 'limit' => 10 * $top])['keys'],
            'size' => Vesk\Vesk::cacheKeys(['order' => 'size', 'limit' => $top])['keys'],
        ];
    } catch (Throwable $e) {
        $s['top'] = ['hits' => [], 'size' => [], 'error' => $e->getMessage()];
    }
    return $s;
}

function vesk_status_at(array $snap, string $path) {
    $v = $snap;
    foreach (explode('.', $path) as $p) $v = is_array($v) && array_key_exists($p, $v) ? $v[$p] : null;
    return $v;
}

/* ---- Prometheus text exposition ------------------------------------------------------------- */
function vesk_status_prometheus(array $s): string {
    $out = [];
    $esc = fn($v) => str_replace(["\\", "\n", '"'], ["\\\\", "\\n", "\\\""], (string)$v);
    $metric = function (string $name, string $type, string $help, array $samples) use (&$out, $esc) {
        $rows = [];
        foreach ($samples as [$labels, $value]) {
            if ($value === null || !is_numeric($value)) continue;
            $l = [];
            foreach ($labels as $k => $v) $l[] = $k . '="' . $esc($v) . '"';
            $rows[] = "vesk_$name" . ($l ? '{' . implode(',', $l) . '}' : '') . ' ' . (is_float($value) ? sprintf('%.3f', $value) : (int)$value);
        }
        if (!$rows) return;
        $out[] = "# HELP vesk_$name $help";
        $out[] = "# TYPE vesk_$name $type";
        array_push($out, ...$rows);
    };
    $one = fn($v) => [[[], $v]];
    $metric('info', 'gauge', 'Build and instance of the cache (always 1).', [[['version' => $s['version'] ?? '', 'runid' => $s['hashes']['runid'] ?? ''], 1]]);
    $metric('master_pid', 'gauge', 'Process id of the master that runs the cache worker.', $one($s['hashes']['master_pid'] ?? null));
    $metric('start_time_seconds', 'gauge', 'Unix time the cache worker started.', $one($s['hashes']['started'] ?? null));
    $metric('uptime_seconds', 'gauge', 'Seconds since the cache worker started.', $one($s['hashes']['uptime'] ?? null));
    $counters = ['requests' => 'Cache lookups.', 'hits' => 'Lookups the cache answered.', 'misses' => 'Lookups that went to the server.',
                 'errors' => 'Sends that failed and connection errors.', 'empty' => 'Lookups refused for want of a request record.',
                 'oom' => 'Replies not cached because the heap was full.', 'cache_full' => 'Replies not cached because the cache was at its share.',
                 'evicted' => 'Entries evicted.', 'coalesced' => 'Reads that waited for an identical read in flight.',
                 'flushes' => 'Links whose cache an operator flushed.'];
    foreach ($counters as $k => $help) $metric("{$k}_total", 'counter', $help, $one($s['stats'][$k] ?? null));
    $memory = ['total' => 'heap_size_bytes', 'limit' => 'heap_limit_bytes', 'unused' => 'heap_unused_bytes', 'allocated' => 'heap_allocated_bytes',
               'active' => 'heap_active_bytes', 'resident' => 'heap_resident_bytes', 'arena' => 'heap_arena_bytes',
               'cache' => 'cache_bytes', 'cache_limit' => 'cache_limit_bytes'];
    foreach ($memory as $k => $name) $metric($name, 'gauge', "stats() memory.$k.", $one($s['memory'][$k] ?? null));
    foreach (['usage', 'invalidations'] as $section) {
        foreach ($s[$section] ?? [] as $k => $v) {
            if (!is_int($v)) continue;
            $counter = preg_match('/reclaimed|exhausted|overflow|worker_take|worker_sleeps|wake_writes|futex_wakes/', $k);
            $metric("{$section}_$k" . ($counter ? '_total' : ''), $counter ? 'counter' : 'gauge', "stats() $section.$k.", $one($v));
        }
    }
    $up = $keys = $since = [];
    foreach ($s['instances'] ?? [] as $i => $l) {
        $labels = ['link' => (string)$i, 'server' => vesk_status_server($l), 'database' => (string)($l['database'] ?? '')];
        $up[] = [$labels, ($l['state'] ?? '') === 'connected' ? 1 : 0];
        $keys[] = [$labels, $l['keys'] ?? null];
        $since[] = [$labels, $l['since'] ?? null];
    }
    $metric('link_up', 'gauge', 'Whether the link is connected with tracking on.', $up);
    $metric('link_cached_keys', 'gauge', 'Keys the cache holds for the link.', $keys);
    $metric('link_state_since_seconds', 'gauge', 'Unix time the link last became connected or stopped being connected.', $since);
    return implode("\n", $out) . "\n";
}

/* host:port (or the socket path) of a link, from its parameters, else from its key. */
function vesk_status_server(array $l): string {
    if (isset($l['host'])) return ($l['scheme'] ?? 'tcp') === 'unix' ? $l['host'] : $l['host'] . ':' . ($l['port'] ?? '');
    return preg_replace('#^\w+://[^@]*@#', '', (string)($l['key'] ?? ''));
}

$snap = vesk_status_snapshot($VESK_STATUS_TOP_KEYS);
if (($_GET['format'] ?? '') === 'prometheus') {
    header('Content-Type: text/plain; version=0.0.4; charset=utf-8');
    echo vesk_status_prometheus($snap);
    exit;
}
if (isset($_GET['json'])) {
    header('Content-Type: application/json');
    echo json_encode($snap, JSON_INVALID_UTF8_SUBSTITUTE);
    exit;
}

/* ---- the page ------------------------------------------------------------------------------- */
function h($v): string { return htmlspecialchars((string)$v, ENT_QUOTES | ENT_SUBSTITUTE, 'UTF-8'); }
function vesk_text($v): string { return $v === null ? '—' : (is_bool($v) ? ($v ? 'yes' : 'no') : (string)$v); }

/* One figure: its text is the raw value, kept current by the refresh through its path. */
function fig(array $snap, string $path): string {
    return '<span class="fig" data-figure="' . h($path) . '">' . h(vesk_text(vesk_status_at($snap, $path))) . '</span>';
}
function row(string $label, string $cell, string $note = ''): string {
    return '<tr><th>' . h($label) . '</th><td>' . $cell . ($note !== '' ? ' <small>' . $note . '</small>' : '') . '</td></tr>';
}
/* A byte count in words, kept current by the refresh through its path. */
function bytes_of(array $snap, string $path): string {
    return '<span data-bytes-of="' . h($path) . '">' . h(bytes(vesk_status_at($snap, $path))) . '</span>';
}
function bytes($n): string {
    if ($n === null) return '—';
    $n = (float)$n;
    foreach (['B', 'KiB', 'MiB', 'GiB'] as $u) {
        if ($n < 1024 || $u === 'GiB') return ($u === 'B' ? (string)(int)$n : sprintf('%.1f', $n)) . " $u";
        $n /= 1024;
    }
    return '';
}
function ago(?float $t, float $now): string {
    if (!$t) return '—';
    $d = max(0, (int)($now - $t));
    $text = $d < 90 ? "{$d}s" : ($d < 5400 ? intdiv($d, 60) . 'm' : ($d < 172800 ? intdiv($d, 3600) . 'h ' . intdiv($d % 3600, 60) . 'm' : intdiv($d, 86400) . 'd'));
    return '<span title="' . h(gmdate('Y-m-d H:i:s', (int)$t) . ' UTC') . '">' . h($text) . '</span>';
}
/* The link's user as the operator gave it: a password shows as a mark, never as the key's digest. */
function vesk_status_user(array $l): string {
    $user = $l['user'] ?? null;
    $text = $user !== null && $user !== '' ? h($user) : '<small>default</small>';
    return $text . (!empty($l['password']) ? ' <span class="tag" title="authenticates with a password">password</span>' : '');
}

$now = $snap['time'];
$st = $snap['stats'] ?? [];
$lookups = ($st['hits'] ?? 0) + ($st['misses'] ?? 0);
$rate = $lookups ? sprintf('%.1f', 100 * $st['hits'] / $lookups) : '—';
$mem = $snap['memory'] ?? [];
$cachePct = !empty($mem['cache_limit']) ? min(100, 100 * ($mem['cache'] ?? 0) / $mem['cache_limit']) : 0;
$heapPct = !empty($mem['limit']) ? min(100, 100 * ($mem['active'] ?? 0) / $mem['limit']) : 0;
/* Links down longer than the age are listed apart and left out of the count. */
$live = $dead = [];
foreach ($snap['instances'] ?? [] as $i => $l) {
    $down = ($l['state'] ?? '') !== 'connected' && isset($l['since']) && $now - $l['since'] > $VESK_STATUS_DEAD_LINK_AGE;
    if ($down) $dead[$i] = $l; else $live[$i] = $l;
}
$connected = count(array_filter($live, fn($l) => ($l['state'] ?? '') === 'connected'));
$token = $authenticated ? vesk_status_token($hash, intdiv(time(), 3600)) : null;
$nonce = base64_encode(random_bytes(12));
header("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src 'nonce-$nonce'; connect-src 'self'; img-src data:; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");

/* Key search: names only; a value on request, never one under a secret prefix. */
$search = isset($_GET['search']) ? (string)$_GET['search'] : null;
$found = null;
$shown = null;
if ($search !== null) {
    $opts = ['match' => $search === '' ? '*' : $search, 'limit' => 100];
    if (isset($_GET['link']) && $_GET['link'] !== '') $opts['link'] = (int)$_GET['link'];
    try {
        $found = Vesk\Vesk::cacheKeys($opts);
    } catch (Throwable $e) {
        $found = ['error' => $e->getMessage(), 'keys' => [], 'scanned' => 0, 'complete' => false];
    }
    if (isset($_GET['value'], $_GET['vlink'])) {
        $want = (string)$_GET['value'];
        $secret = false;
        foreach ($VESK_STATUS_SECRET_PREFIXES as $p) $secret = $secret || ($p !== '' && str_starts_with($want, $p));
        if ($secret) {
            $shown = ['key' => $want, 'refused' => 'its prefix marks it as secret (session data): the page never shows it'];
        } else {
            $pattern = addcslashes($want, '*?[]\\');
            $hit = Vesk\Vesk::cacheKeys(['match' => $pattern, 'link' => (int)$_GET['vlink'], 'limit' => 1, 'values' => true])['keys'][0] ?? null;
            $shown = $hit ? ['key' => $want] + $hit : ['key' => $want, 'refused' => 'not in the cache now'];
        }
    }
}
$settings = ini_get_all('vesk', false) ?: [];
ksort($settings);
$selfUrl = strtok($_SERVER['REQUEST_URI'] ?? '', '?') ?: '';
?>
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>vesk status</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; background: #f4f5f7; color: #1d2330; }
header { background: #1d2330; color: #fff; padding: 10px 20px; display: flex; flex-wrap: wrap; gap: 8px 24px; align-items: baseline; }
header h1 { font-size: 18px; margin: 0; }
header span { opacity: .8; }
main { display: grid; grid-template-columns: repeat(auto-fit, minmax(360px, 1fr)); gap: 16px; padding: 16px 20px; }
section { background: #fff; border-radius: 6px; padding: 12px 16px; box-shadow: 0 1px 2px rgba(0,0,0,.08); min-width: 0; }
section.wide { grid-column: 1 / -1; }
h2 { font-size: 15px; margin: 0 0 8px; }
h3 { font-size: 13px; margin: 10px 0 4px; color: #555d6e; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 3px 6px; border-bottom: 1px solid #eceef2; vertical-align: top; }
th { font-weight: 500; color: #555d6e; white-space: nowrap; }
td { font-variant-numeric: tabular-nums; }
td.num, th.num { text-align: right; }
small { color: #7a8294; }
.big { font-size: 28px; font-weight: 600; }
.bar { height: 12px; background: #eceef2; border-radius: 6px; overflow: hidden; margin: 6px 0; }
.bar div { height: 100%; background: #3b7ddd; }
.bar div.hot { background: #d9822b; }
.state-connected { color: #1b8a3a; } .state-reconnecting, .state-connecting { color: #b7791f; } .state-error { color: #c53030; }
.tag { font-size: 11px; background: #eceef2; border-radius: 3px; padding: 0 4px; color: #555d6e; }
.note { background: #fff7e0; border: 1px solid #f0d78c; border-radius: 4px; padding: 6px 10px; margin: 8px 0; }
svg.chart { width: 100%; height: 120px; display: block; }
svg.chart .grid { stroke: #eceef2; stroke-width: 1; }
svg.chart .axis { fill: #7a8294; font-size: 10px; }
svg.chart polyline { fill: none; stroke: #3b7ddd; stroke-width: 1.5; }
svg.chart polyline.second { stroke: #d9822b; }
svg.chart .now { fill: #1d2330; font-size: 11px; font-weight: 600; }
.charts { display: grid; grid-template-columns: repeat(auto-fit, minmax(300px, 1fr)); gap: 12px; }
code { font-size: 12px; word-break: break-all; }
button { font: inherit; font-size: 12px; padding: 1px 8px; }
details summary { cursor: pointer; color: #555d6e; margin-top: 8px; }
form.search input[type=text] { width: 50%; }
</style>
</head>
<body>
<header><h1>vesk status</h1>
<span>version <?= fig($snap, 'version') ?></span>
<span>master pid <?= fig($snap, 'hashes.master_pid') ?> <small>(page served by pid <?= fig($snap, 'hashes.pid') ?>)</small></span>
<span>up <span id="uptime"><?= isset($snap['hashes']['started']) ? ago((float)$snap['hashes']['started'], $now) : '—' ?></span></span>
<span>run <?= fig($snap, 'hashes.runid') ?></span>
<span>refreshed <span id="refreshed"><?= h(gmdate('H:i:s', (int)$now)) ?></span> UTC</span>
</header>
<main>
<?php if (isset($_GET['flushed'])): ?>
<section class="wide"><div class="note">Link <?= h((int)$_GET['flushed']) ?>: its cached keys were dropped (the server's data is untouched).</div></section>
<?php endif; ?>
<section>
<h2>Cache</h2>
<div class="big"><span id="hit-rate" data-rate="<?= h($rate) ?>"><?= h($rate) ?></span><?= $lookups ? '%' : '' ?> <small>hit rate</small></div>
<div class="bar" title="the cache's bytes against its share of the heap"><div id="cache-bar" class="<?= $cachePct > 90 ? 'hot' : '' ?>" style="width: <?= h(sprintf('%.1f', $cachePct)) ?>%"></div></div>
<table>
<?= row('cache bytes', fig($snap, 'memory.cache'), bytes_of($snap, 'memory.cache') . ' of ' . bytes_of($snap, 'memory.cache_limit')) ?>
<?= row('cache limit', fig($snap, 'memory.cache_limit'), 'its share of the heap') ?>
<?= row('hits', fig($snap, 'stats.hits'), '<span data-rate-of="stats.hits"></span>') ?>
<?= row('misses', fig($snap, 'stats.misses'), '<span data-rate-of="stats.misses"></span>') ?>
<?= row('lookups', fig($snap, 'stats.requests')) ?>
<?= row('cache full', fig($snap, 'stats.cache_full'), 'replies not cached, the cache at its share <span data-rate-of="stats.cache_full"></span>') ?>
<?= row('evicted', fig($snap, 'stats.evicted'), '<span data-rate-of="stats.evicted"></span>') ?>
<?= row('heap full', fig($snap, 'stats.oom'), 'entries not cached, the heap full') ?>
<?= row('errors', fig($snap, 'stats.errors'), 'sends that failed, connection errors <span data-rate-of="stats.errors"></span>') ?>
<?= row('coalesced', fig($snap, 'stats.coalesced'), 'reads that waited for an identical read in flight') ?>
<?= row('refused, no record', fig($snap, 'stats.empty')) ?>
<?= row('flushed by an operator', fig($snap, 'stats.flushes')) ?>
</table>
</section>

<section>
<h2>Shared memory</h2>
<div class="bar" title="active bytes against the heap's limit"><div id="mem-bar" style="width: <?= h(sprintf('%.1f', $heapPct)) ?>%"></div></div>
<table>
<?= row('heap size', fig($snap, 'memory.total'), bytes_of($snap, 'memory.total')) ?>
<?= row('limit', fig($snap, 'memory.limit'), bytes_of($snap, 'memory.limit')) ?>
<?= row('in use', fig($snap, 'memory.active'), bytes_of($snap, 'memory.active')) ?>
<?= row('allocated', fig($snap, 'memory.allocated'), bytes_of($snap, 'memory.allocated')) ?>
<?= row('resident', fig($snap, 'memory.resident'), bytes_of($snap, 'memory.resident')) ?>
<?= row('never carved', fig($snap, 'memory.unused'), bytes_of($snap, 'memory.unused')) ?>
</table>
<h3>Reclaimed from dead processes</h3>
<table>
<?= row('request records', fig($snap, 'usage.reclaimed_requests'), '<span data-rate-of="usage.reclaimed_requests"></span>') ?>
<?= row('reader slots', fig($snap, 'usage.reader_slots_reclaimed'), '<span data-rate-of="usage.reader_slots_reclaimed"></span>') ?>
<?= row('reply markers', fig($snap, 'usage.reclaimed_markers')) ?>
<?= row('connection slots', fig($snap, 'usage.reclaimed_connection_slots')) ?>
<?= row('invalidation queues', fig($snap, 'invalidations.queues_reclaimed')) ?>
</table>
</section>

<section class="wide">
<h2>Over time <small>the samples this page has taken, every <?= (int)$VESK_STATUS_REFRESH ?> ms</small></h2>
<div class="charts">
<div><h3>hit rate, %</h3><svg class="chart" id="chart-rate" viewBox="0 0 400 120" preserveAspectRatio="none" role="img" aria-label="hit rate over time"></svg></div>
<div><h3>lookups per second</h3><svg class="chart" id="chart-lookups" viewBox="0 0 400 120" preserveAspectRatio="none" role="img" aria-label="lookups per second"></svg></div>
<div><h3>cache bytes (blue) and its limit</h3><svg class="chart" id="chart-memory" viewBox="0 0 400 120" preserveAspectRatio="none" role="img" aria-label="cache bytes"></svg></div>
<div><h3>evictions (blue) and cache-full refusals per second</h3><svg class="chart" id="chart-evict" viewBox="0 0 400 120" preserveAspectRatio="none" role="img" aria-label="evictions per second"></svg></div>
</div>
</section>

<section class="wide">
<h2>Links <small><span id="links-connected"><?= $connected ?></span> of <span id="links-count"><?= count($live) ?></span> connected<?= $dead ? ', ' . count($dead) . ' down for over ' . h(intdiv($VESK_STATUS_DEAD_LINK_AGE, 60)) . ' min listed apart' : '' ?></small></h2>
<?php $linkRow = function (int $i, array $l, bool $flushable) use ($snap, $now, $token): string {
    ob_start(); ?>
<tr data-link="<?= $i ?>"><td><?= $i ?></td>
<td><code><?= h(($l['scheme'] ?? '') . '://' . vesk_status_server($l)) ?></code><?= !empty($l['database']) ? ' <small>db ' . h($l['database']) . '</small>' : '' ?></td>
<td><?= vesk_status_user($l) ?></td>
<td class="state-<?= h($l['state'] ?? '') ?>"><?= fig($snap, "instances.$i.state") ?></td>
<td data-since-of="instances.<?= $i ?>.since"><?= ago($l['since'] ?? null, $now) ?></td>
<td><?= fig($snap, "instances.$i.tracking") ?></td>
<td class="num"><?= fig($snap, "instances.$i.keys") ?></td>
<td><?= fig($snap, "instances.$i.version") ?></td>
<td><?= fig($snap, "instances.$i.last_error") ?></td>
<td><?php if ($flushable && $token !== null): ?><form method="post" action="?action=flush"><input type="hidden" name="link" value="<?= $i ?>"><input type="hidden" name="token" value="<?= h($token) ?>"><button type="submit" title="drop this link's cached keys; the server's data is untouched">flush cache</button></form><?php elseif ($flushable): ?><small title="flushing needs the page's password">needs password</small><?php endif; ?></td></tr>
<?php return ob_get_clean();
}; ?>
<table id="links">
<tr><th>#</th><th>server</th><th>user</th><th>state</th><th>since</th><th>tracking</th><th class="num">keys cached</th><th>server version</th><th>last error</th><th></th></tr>
<?php foreach ($live as $i => $l) echo $linkRow($i, $l, true); ?>
<?php if (!$live): ?><tr><td colspan="10"><small>no link<?= $dead ? ' up or recently down' : ' yet: no script has connected' ?></small></td></tr><?php endif; ?>
</table>
<?php if ($dead): ?>
<details id="dead-links"><summary><?= count($dead) ?> link<?= count($dead) > 1 ? 's' : '' ?> down for over <?= h(intdiv($VESK_STATUS_DEAD_LINK_AGE, 60)) ?> min</summary>
<table>
<?php foreach ($dead as $i => $l) echo $linkRow($i, $l, false); ?>
</table></details>
<?php endif; ?>
</section>

<section>
<h2>Top keys by hits <small>sampled from the stamp every hit leaves</small></h2>
<table id="top-hits">
<tr><th>key</th><th>link</th><th>type</th><th class="num">last hit</th><th class="num">hit in</th></tr>
<?php foreach (array_slice($snap['top']['hits'], 0, $VESK_STATUS_TOP_KEYS) as $k): ?>
<tr data-key="<?= h($k['link'] . ':' . $k['key']) ?>"><td><code><?= h($k['key']) ?></code></td><td><?= h($k['link']) ?></td><td><?= h($k['type']) ?></td>
<td class="num"><?= $k['idle'] === null ? '—' : h($k['idle']) . 's ago' ?></td><td class="num"><small class="hit-in">—</small></td></tr>
<?php endforeach; ?>
<?php if (!$snap['top']['hits']): ?><tr><td colspan="5"><small>the cache holds no key</small></td></tr><?php endif; ?>
</table>
<small>"hit in": refreshes of this page between which the key was among the <?= 10 * $VESK_STATUS_TOP_KEYS ?> last hit, of those the page has taken; the table ranks by it.</small>
</section>

<section>
<h2>Top keys by size</h2>
<table id="top-size">
<tr><th>key</th><th>link</th><th>type</th><th class="num">bytes</th></tr>
<?php foreach ($snap['top']['size'] as $k): ?>
<tr><td><code><?= h($k['key']) ?></code></td><td><?= h($k['link']) ?></td><td><?= h($k['type']) ?><?= isset($k['length']) ? ' <small>' . h($k['length']) . '</small>' : '' ?></td><td class="num" data-bytes="<?= h($k['bytes']) ?>"><?= h(bytes($k['bytes'])) ?></td></tr>
<?php endforeach; ?>
<?php if (!$snap['top']['size']): ?><tr><td colspan="4"><small>the cache holds no key</small></td></tr><?php endif; ?>
</table>
<?php if (!empty($snap['top']['error'])): ?><p class="note"><?= h($snap['top']['error']) ?></p><?php endif; ?>
</section>

<section class="wide" id="search">
<h2>Key search <small>names of cached keys; a value only when you ask for it</small></h2>
<form class="search" method="get" action="<?= h($selfUrl) ?>#search">
<input type="text" name="search" value="<?= h($search ?? '') ?>" placeholder="pattern, e.g. user:*:profile">
<select name="link"><option value="">every link</option><?php foreach ($snap['instances'] ?? [] as $i => $l): ?><option value="<?= $i ?>"<?= (string)($_GET['link'] ?? '') === (string)$i ? ' selected' : '' ?>><?= $i ?>: <?= h(vesk_status_server($l)) ?></option><?php endforeach; ?></select>
<button type="submit">search</button>
</form>
<?php if ($found !== null): ?>
<?php if (!empty($found['error'])): ?><p class="note"><?= h($found['error']) ?></p><?php endif; ?>
<p><small><span id="search-count"><?= count($found['keys']) ?></span> key<?= count($found['keys']) === 1 ? '' : 's' ?> matching <code><?= h($search) ?></code> among <?= h($found['scanned']) ?> looked at<?= $found['complete'] ? '' : ' (the first 100 shown)' ?></small></p>
<table id="search-results">
<tr><th>key</th><th>link</th><th>type</th><th class="num">bytes</th><th class="num">last hit</th><th></th></tr>
<?php foreach ($found['keys'] as $k): ?>
<tr><td><code><?= h($k['key']) ?></code></td><td><?= h($k['link']) ?></td><td><?= h($k['type']) ?></td><td class="num"><?= h($k['bytes']) ?></td>
<td class="num"><?= $k['idle'] === null ? '—' : h($k['idle']) . 's ago' ?></td>
<td><a href="?<?= h(http_build_query(['search' => $search, 'link' => $_GET['link'] ?? '', 'value' => $k['key'], 'vlink' => $k['link']])) ?>#value">value</a></td></tr>
<?php endforeach; ?>
</table>
<?php endif; ?>
<?php if ($shown !== null): ?>
<div id="value"><h3>value of <code><?= h($shown['key']) ?></code></h3>
<?php if (isset($shown['refused'])): ?><p class="note">not shown: <?= h($shown['refused']) ?></p>
<?php elseif (array_key_exists('value', $shown)): ?><pre><code><?= h($shown['value']) ?></code></pre><small>as the server holds it (serialized or compressed by the client's options, if any)<?= !empty($shown['value_truncated']) ? '; the first 1024 bytes' : '' ?></small>
<?php else: ?><p><small>a <?= h($shown['type']) ?><?= isset($shown['length']) ? ' of ' . h($shown['length']) : '' ?>: only strings and integers are shown</small></p><?php endif; ?>
</div>
<?php endif; ?>
</section>

<section>
<h2>Settings in force</h2>
<table id="settings">
<?php foreach ($settings as $name => $value): ?>
<tr><th><?= h($name) ?></th><td><code><?= h($value === false || $value === null ? '—' : $value) ?></code></td></tr>
<?php endforeach; ?>
</table>
</section>

<section>
<h2>Request records</h2>
<table>
<?= row('free', fig($snap, 'usage.free_requests_len') . ' / ' . fig($snap, 'usage.free_requests_capacity')) ?>
<?= row('held by processes', fig($snap, 'usage.held_requests')) ?>
<?= row('queued for the worker', fig($snap, 'usage.used_requests_len')) ?>
<?= row('on the worker', fig($snap, 'usage.inflight_requests')) ?>
<?= row('calls that found none free', fig($snap, 'usage.exhausted_requests')) ?>
<?= row('connection slots free', fig($snap, 'usage.free_connection_slots')) ?>
</table>
<h3>Reader slots</h3>
<table>
<?= row('in use', fig($snap, 'usage.reader_slots_used') . ' / ' . fig($snap, 'usage.reader_slots_capacity')) ?>
<?= row('requests that ran without the cache', fig($snap, 'usage.reader_slots_exhausted')) ?>
<?= row('retired, not yet freed', fig($snap, 'usage.retired_pending')) ?>
</table>
</section>

<section>
<h2>Invalidation queues</h2>
<table>
<?= row('in use', fig($snap, 'invalidations.queues_in_use') . ' / ' . fig($snap, 'invalidations.queues')) ?>
<?= row('entries per queue', fig($snap, 'invalidations.queue_limit')) ?>
<?= row('overflows', fig($snap, 'invalidations.overflows')) ?>
<?= row('copies dropped by overflows', fig($snap, 'invalidations.overflow_dropped')) ?>
</table>
<h3>Worker</h3>
<table>
<?= row('turns that took requests', fig($snap, 'usage.worker_takes')) ?>
<?= row('requests taken', fig($snap, 'usage.worker_taken')) ?>
<?= row('times it slept', fig($snap, 'usage.worker_sleeps')) ?>
</table>
</section>
</main>
<script nonce="<?= h($nonce) ?>">
(function () {
  "use strict";
  var refresh = <?= (int)$VESK_STATUS_REFRESH ?>, keep = 90, samples = [], hitSeen = {}, polls = 0;
  var first = <?= json_encode($snap, JSON_INVALID_UTF8_SUBSTITUTE | JSON_HEX_TAG | JSON_HEX_AMP) ?>;
  var linkCount = (first.instances || []).length;
  var SVG = "http://www.w3.org/2000/svg";
  function at(obj, path) {
    return path.split(".").reduce(function (o, k) { return o != null && typeof o === "object" && k in o ? o[k] : null; }, obj);
  }
  function num(v) { return typeof v === "number" ? v : 0; }
  function text(v) { return v === null || v === undefined ? "\u2014" : (typeof v === "boolean" ? (v ? "yes" : "no") : String(v)); }
  function short(v) {
    var a = Math.abs(v);
    if (a >= 1073741824) return (v / 1073741824).toFixed(1) + "G";
    if (a >= 1048576) return (v / 1048576).toFixed(1) + "M";
    if (a >= 10240) return (v / 1024).toFixed(0) + "k";
    return a >= 100 || a === Math.round(a) ? v.toFixed(0) : v.toFixed(1);
  }
  function el(name, attrs, content) {
    var e = document.createElementNS(SVG, name);
    for (var k in attrs) e.setAttribute(k, attrs[k]);
    if (content !== undefined) e.textContent = content;
    return e;
  }
  /* A chart with a y axis (0, half, top, labelled), an x axis (seconds back from now), the series
   * and the latest value written at its end. */
  function draw(id, series, fixedTop, unit) {
    var svg = document.getElementById(id);
    if (!svg) return;
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    var L = 44, R = 396, T = 8, B = 104, all = [];
    series.forEach(function (s) { all = all.concat(s.filter(function (v) { return v !== null; })); });
    var top = fixedTop || Math.max.apply(null, all.concat([1])) * 1.1;
    [0, 0.5, 1].forEach(function (f) {
      var y = B - (B - T) * f;
      svg.appendChild(el("line", { x1: L, x2: R, y1: y, y2: y, "class": "grid" }));
      svg.appendChild(el("text", { x: L - 4, y: y + 3, "text-anchor": "end", "class": "axis" }, short(top * f) + (unit || "")));
    });
    var n = samples.length, span = n > 1 ? samples[n - 1].t - samples[0].t : 0;
    [0, 0.5, 1].forEach(function (f) {
      var x = L + (R - L) * f, back = span * (1 - f);
      svg.appendChild(el("text", { x: x, y: 117, "text-anchor": f === 0 ? "start" : f === 1 ? "end" : "middle", "class": "axis" },
                         back < 0.5 ? "now" : "-" + back.toFixed(0) + "s"));
    });
    series.forEach(function (values, k) {
      if (!values.length) return;
      var step = (R - L) / Math.max(1, values.length - 1);
      var pts = [];
      values.forEach(function (v, i) {
        if (v !== null) pts.push((L + (values.length === 1 ? R - L : i * step)).toFixed(1) + "," + (B - (B - T) * Math.min(1, Math.max(0, v) / top)).toFixed(1));
      });
      svg.appendChild(el("polyline", { points: pts.join(" "), "class": k ? "second" : "" }));
    });
    var last = series[0][series[0].length - 1];
    if (last !== undefined && last !== null) svg.appendChild(el("text", { x: R - 2, y: T + 10, "text-anchor": "end", "class": "now" }, short(last) + (unit || "")));
  }
  function take(s) {
    var prev = samples[samples.length - 1];
    var st = s.stats || {}, mem = s.memory || {};
    var lookups = num(st.hits) + num(st.misses);
    /* Rates need two samples: the first has none (null: not drawn). */
    var sample = { t: s.time, s: s, lookups: lookups, hits: num(st.hits), cache: num(mem.cache), rate: null, perSec: null, evict: null, full: null };
    if (prev) {
      var dt = Math.max(0.001, s.time - prev.t), dl = lookups - prev.lookups;
      sample.perSec = Math.max(0, dl) / dt;
      sample.rate = dl > 0 ? 100 * (sample.hits - prev.hits) / dl : prev.rate;
      sample.evict = Math.max(0, num(st.evicted) - num(at(prev.s, "stats.evicted"))) / dt;
      sample.full = Math.max(0, num(st.cache_full) - num(at(prev.s, "stats.cache_full"))) / dt;
    }
    if (sample.rate === null) sample.rate = lookups ? 100 * sample.hits / lookups : 0;
    samples.push(sample);
    if (samples.length > keep) samples.shift();
    var pick = function (f) { return samples.map(f); };
    draw("chart-rate", [pick(function (x) { return x.rate; })], 100, "%");
    draw("chart-lookups", [pick(function (x) { return x.perSec; })], 0, "/s");
    draw("chart-memory", [pick(function (x) { return x.cache; }), pick(function () { return num(mem.cache_limit); })], num(mem.cache_limit) * 1.05 || 0, "");
    draw("chart-evict", [pick(function (x) { return x.evict; }), pick(function (x) { return x.full; })], 0, "/s");
    /* Rates of the counters, over the samples kept. */
    document.querySelectorAll("[data-rate-of]").forEach(function (e) {
      var path = e.getAttribute("data-rate-of"), o = samples[0];
      if (samples.length < 2) { e.textContent = ""; return; }
      var d = num(at(s, path)) - num(at(o.s, path)), dt = Math.max(0.001, s.time - o.t);
      e.textContent = "(" + short(Math.max(0, d) / dt) + "/s)";
    });
    /* Sampled hits: a key among the most recently hit whose stamp is younger than the time since
     * the last refresh was hit between the two; the table ranks keys by how many refreshes saw that. */
    if (prev) {
      polls++;
      var gap = Math.ceil(s.time - prev.t);
      ((s.top || {}).hits || []).forEach(function (k) {
        var id = k.link + ":" + k.key;
        var seen = hitSeen[id] || (hitSeen[id] = { n: 0, k: k });
        seen.k = k;
        seen.at = s.time;
        if (k.idle !== null && k.idle <= gap) seen.n++;
      });
      var rows = Object.keys(hitSeen).map(function (id) { return hitSeen[id]; })
        .sort(function (a, b) { return b.n - a.n || b.at - a.at || a.k.idle - b.k.idle; }).slice(0, <?= (int)$VESK_STATUS_TOP_KEYS ?>);
      fillTable("top-hits", rows.map(function (r) {
        var idle = r.k.idle === null ? "\u2014" : Math.round(r.k.idle + s.time - r.at) + "s ago";
        return [[r.k.key, "code"], [r.k.link], [r.k.type], [idle, "num"], [r.n + " of " + polls, "num hit-in"]];
      }), rows.map(function (r) { return r.k.link + ":" + r.k.key; }));
    }
    fillTable("top-size", ((s.top || {}).size || []).map(function (k) {
      return [[k.key, "code"], [k.link], [k.type + (k.length != null ? " " + k.length : "")], [bytes(k.bytes), "num", k.bytes]];
    }));
  }
  function age(d) {
    return d < 90 ? d + "s" : d < 5400 ? Math.floor(d / 60) + "m" : d < 172800 ? Math.floor(d / 3600) + "h " + Math.floor(d % 3600 / 60) + "m" : Math.floor(d / 86400) + "d";
  }
  function bytes(n) {
    var u = ["B", "KiB", "MiB", "GiB"], i = 0;
    while (n >= 1024 && i < 3) { n /= 1024; i++; }
    return (i ? n.toFixed(1) : String(n)) + " " + u[i];
  }
  /* Replaces a table's rows (its first row, the heading, stays); a cell is [text, class, bytes]. */
  function fillTable(id, rows, keys) {
    var t = document.getElementById(id);
    if (!t) return;
    var body = t.tBodies[0] || t;
    while (body.rows.length > 1) body.deleteRow(1);
    rows.forEach(function (cells, i) {
      var tr = body.insertRow();
      if (keys) tr.setAttribute("data-key", keys[i]);
      cells.forEach(function (c) {
        var td = tr.insertCell();
        if (c[1] === "code") { var code = document.createElement("code"); code.textContent = c[0]; td.appendChild(code); }
        else if (c[1] && c[1].indexOf("hit-in") >= 0) { td.className = "num"; var sm = document.createElement("small"); sm.className = "hit-in"; sm.textContent = c[0]; td.appendChild(sm); }
        else { td.textContent = c[0]; if (c[1]) td.className = c[1]; }
        if (c[2] !== undefined) td.setAttribute("data-bytes", c[2]);
      });
    });
  }
  function show(s) {
    if ((s.instances || []).length !== linkCount) { location.reload(); return; }
    document.querySelectorAll("[data-figure]").forEach(function (e) {
      e.textContent = text(at(s, e.getAttribute("data-figure")));
    });
    var st = s.stats || {}, mem = s.memory || {};
    var lookups = num(st.hits) + num(st.misses);
    var rate = document.getElementById("hit-rate");
    rate.textContent = lookups ? (100 * st.hits / lookups).toFixed(1) : "\u2014";
    rate.setAttribute("data-rate", rate.textContent);
    document.getElementById("mem-bar").style.width = (mem.limit ? Math.min(100, 100 * num(mem.active) / mem.limit) : 0).toFixed(1) + "%";
    var cachePct = mem.cache_limit ? Math.min(100, 100 * num(mem.cache) / mem.cache_limit) : 0;
    var bar = document.getElementById("cache-bar");
    bar.style.width = cachePct.toFixed(1) + "%";
    bar.className = cachePct > 90 ? "hot" : "";
    document.querySelectorAll("[data-bytes-of]").forEach(function (e) {
      var v = at(s, e.getAttribute("data-bytes-of"));
      e.textContent = typeof v === "number" ? bytes(v) : "\u2014";
    });
    document.querySelectorAll("[data-since-of]").forEach(function (e) {
      var t = at(s, e.getAttribute("data-since-of"));
      if (typeof t === "number") e.textContent = age(Math.max(0, Math.floor(s.time - t)));
    });
    var upSecs = at(s, "hashes.uptime");
    if (typeof upSecs === "number") document.getElementById("uptime").textContent = age(upSecs);
    var live = 0, up = 0;
    document.querySelectorAll("#links tr[data-link]").forEach(function (tr) {
      var l = s.instances[+tr.getAttribute("data-link")];
      if (!l) return;
      live++;
      if (l.state === "connected") up++;
      tr.children[3].className = "state-" + l.state;
    });
    document.getElementById("links-connected").textContent = up;
    document.getElementById("links-count").textContent = live;
    document.getElementById("refreshed").textContent = new Date(s.time * 1000).toISOString().substr(11, 8);
    take(s);
  }
  function poll() {
    /* From the origin and path: a page opened as http://user:pass@host/ would otherwise hand fetch
     * a URL with credentials, which it refuses; the browser resends the page's own credentials. */
    fetch(location.origin + location.pathname + "?json=1&refresh=" + refresh, { cache: "no-store", credentials: "same-origin" })
      .then(function (r) { if (!r.ok) throw new Error(r.status); return r.json(); })
      .then(show)
      .catch(function () { document.getElementById("refreshed").textContent = "refresh failed"; })
      .then(function () { setTimeout(poll, refresh); });
  }
  take(first);
  setTimeout(poll, refresh);
})();
</script>
</body>
</html>
