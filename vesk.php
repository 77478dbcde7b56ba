<?php
/* vesk status page: drop this file into a pool of the PHP server whose cache it should show (the
 * figures are that server's shared memory, so it must run under the same php-fpm master). It
 * renders Vesk\Vesk::stats() as tables and small inline charts, and refreshes itself from
 * ?json=1 every few seconds; the charts keep the samples this page has seen. No external assets.
 *
 * Access: served to a loopback client it needs no password; from anywhere else it answers only
 * with HTTP basic auth, and only once a password is configured. The password is never stored in
 * the clear: put a password_hash() of it in VESK_STATUS_PASSWORD_HASH (environment, e.g. a pool's
 * env[...]) or in $VESK_STATUS_PASSWORD_HASH in vesk.conf.php next to this file. With a hash set,
 * loopback clients must authenticate too. */

$VESK_STATUS_USER = 'vesk';
$VESK_STATUS_PASSWORD_HASH = (string)getenv('VESK_STATUS_PASSWORD_HASH');
$VESK_STATUS_REFRESH = 2000; /* milliseconds between refreshes; ?refresh=N overrides, 200..60000 */
if (is_file(__DIR__ . '/vesk.conf.php')) include __DIR__ . '/vesk.conf.php';
if (isset($_GET['refresh'])) $VESK_STATUS_REFRESH = max(200, min(60000, (int)$_GET['refresh']));

/* A request that came through a proxy is not a loopback client, whatever the proxy's address. */
function vesk_status_from_loopback(): bool {
    foreach (['HTTP_X_FORWARDED_FOR', 'HTTP_FORWARDED', 'HTTP_X_REAL_IP'] as $h) {
        if (!empty($_SERVER[$h])) return false;
    }
    $addr = $_SERVER['REMOTE_ADDR'] ?? '';
    return $addr === '::1' || str_starts_with($addr, '127.') || $addr === '::ffff:127.0.0.1';
}

function vesk_status_deny(int $code, string $text, bool $challenge): never {
    http_response_code($code);
    if ($challenge) header('WWW-Authenticate: Basic realm="vesk status", charset="UTF-8"');
    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    echo $text, "\n";
    exit;
}

if ($VESK_STATUS_PASSWORD_HASH !== '') {
    $user = (string)($_SERVER['PHP_AUTH_USER'] ?? '');
    $pass = (string)($_SERVER['PHP_AUTH_PW'] ?? '');
    if (!hash_equals($VESK_STATUS_USER, $user) || !password_verify($pass, $VESK_STATUS_PASSWORD_HASH)) {
        vesk_status_deny(401, 'vesk status: authentication required', true);
    }
} elseif (!vesk_status_from_loopback()) {
    vesk_status_deny(403, 'vesk status: served beyond loopback only with a password (set VESK_STATUS_PASSWORD_HASH)', false);
}

header('Cache-Control: no-store');
header('X-Content-Type-Options: nosniff');
header('X-Frame-Options: DENY');

if (!extension_loaded('vesk')) {
    http_response_code(503);
    header('Content-Type: text/plain; charset=utf-8');
    echo "vesk status: the vesk extension is not loaded in this PHP\n";
    exit;
}

/* What the page shows: stats() without the instance's salt, plus the time it was taken. */
function vesk_status_snapshot(): array {
    $s = Vesk\Vesk::stats();
    unset($s['hashes']['salt']);
    $s['time'] = microtime(true);
    $s['version'] = phpversion('vesk');
    return $s;
}

$snap = vesk_status_snapshot();
if (isset($_GET['json'])) {
    header('Content-Type: application/json');
    echo json_encode($snap);
    exit;
}

function h($v): string { return htmlspecialchars((string)$v, ENT_QUOTES | ENT_SUBSTITUTE, 'UTF-8'); }

/* One figure: its text is the raw value, kept current by the refresh through its path. */
function fig(array $snap, string $path): string {
    $v = $snap;
    foreach (explode('.', $path) as $p) $v = is_array($v) && array_key_exists($p, $v) ? $v[$p] : null;
    $text = $v === null ? 'n/a' : (is_bool($v) ? ($v ? 'yes' : 'no') : $v);
    return '<span class="fig" data-figure="' . h($path) . '">' . h($text) . '</span>';
}

function row(string $label, string $cell, string $note = ''): string {
    return '<tr><th>' . h($label) . '</th><td>' . $cell . ($note !== '' ? ' <small>' . h($note) . '</small>' : '') . '</td></tr>';
}

function bytes($n): string {
    $n = (float)$n;
    foreach (['B', 'KiB', 'MiB', 'GiB'] as $u) {
        if ($n < 1024 || $u === 'GiB') return ($u === 'B' ? (string)(int)$n : sprintf('%.1f', $n)) . " $u";
        $n /= 1024;
    }
    return '';
}

$st = $snap['stats'];
$lookups = $st['hits'] + $st['misses'];
$rate = $lookups ? sprintf('%.1f', 100 * $st['hits'] / $lookups) : 'n/a';
$mem = $snap['memory'];
$used = $mem['active'];
$pct = $mem['limit'] ? min(100, 100 * $used / $mem['limit']) : 0;
$usage = $snap['usage'];
$inv = $snap['invalidations'] ?? [];
$links = $snap['instances'];
$connected = count(array_filter($links, fn($l) => ($l['state'] ?? '') === 'connected'));
?>
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>vesk status</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; background: #f4f5f7; color: #1d2330; }
header { background: #1d2330; color: #fff; padding: 10px 20px; display: flex; gap: 24px; align-items: baseline; }
header h1 { font-size: 18px; margin: 0; }
header span { opacity: .75; }
main { display: grid; grid-template-columns: repeat(auto-fit, minmax(330px, 1fr)); gap: 16px; padding: 16px 20px; }
section { background: #fff; border-radius: 6px; padding: 12px 16px; box-shadow: 0 1px 2px rgba(0,0,0,.08); }
section.wide { grid-column: 1 / -1; }
h2 { font-size: 15px; margin: 0 0 8px; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 3px 6px; border-bottom: 1px solid #eceef2; vertical-align: top; }
th { font-weight: 500; color: #555d6e; white-space: nowrap; }
td { font-variant-numeric: tabular-nums; }
small { color: #7a8294; }
.big { font-size: 28px; font-weight: 600; }
.bar { height: 12px; background: #eceef2; border-radius: 6px; overflow: hidden; margin: 6px 0; }
.bar div { height: 100%; background: #3b7ddd; }
.state-connected { color: #1b8a3a; } .state-reconnecting, .state-connecting { color: #b7791f; } .state-error { color: #c53030; }
svg { width: 100%; height: 70px; background: #fafbfc; border: 1px solid #eceef2; border-radius: 4px; }
svg polyline { fill: none; stroke: #3b7ddd; stroke-width: 1.5; }
code { font-size: 12px; word-break: break-all; }
</style>
</head>
<body>
<header><h1>vesk status</h1>
<span>version <?= fig($snap, 'version') ?></span>
<span>pid <?= fig($snap, 'hashes.pid') ?></span>
<span>run <?= fig($snap, 'hashes.runid') ?></span>
<span>refreshed <span id="refreshed"><?= h(gmdate('H:i:s', (int)$snap['time'])) ?></span> UTC</span>
</header>
<main>
<section>
<h2>Cache lookups</h2>
<div class="big"><span id="hit-rate" data-rate="<?= h($rate) ?>"><?= h($rate) ?></span><?= $lookups ? '%' : '' ?> <small>hit rate</small></div>
<svg id="chart-rate" viewBox="0 0 300 70" preserveAspectRatio="none" aria-label="hit rate over time"><polyline points=""/></svg>
<table>
<?= row('hits', fig($snap, 'stats.hits')) ?>
<?= row('misses', fig($snap, 'stats.misses')) ?>
<?= row('lookups', fig($snap, 'stats.requests')) ?>
<?= row('errors', fig($snap, 'stats.errors'), 'sends that failed, connection errors') ?>
<?= row('out of memory', fig($snap, 'stats.oom'), 'heap full: an entry not cached') ?>
<?= row('refused, no record', fig($snap, 'stats.empty')) ?>
<?= row('evicted', fig($snap, 'stats.evicted')) ?>
</table>
</section>

<section>
<h2>Lookups per second</h2>
<svg id="chart-lookups" viewBox="0 0 300 70" preserveAspectRatio="none" aria-label="lookups per second"><polyline points=""/></svg>
<h2 style="margin-top:12px">Shared memory</h2>
<div class="bar"><div id="mem-bar" style="width: <?= h(sprintf('%.1f', $pct)) ?>%"></div></div>
<svg id="chart-memory" viewBox="0 0 300 70" preserveAspectRatio="none" aria-label="memory in use"><polyline points=""/></svg>
<table>
<?= row('in use', fig($snap, 'memory.active'), bytes($used)) ?>
<?= row('limit', fig($snap, 'memory.limit'), bytes($mem['limit'])) ?>
<?= row('allocated', fig($snap, 'memory.allocated')) ?>
<?= row('resident', fig($snap, 'memory.resident')) ?>
<?= row('never carved', fig($snap, 'memory.unused')) ?>
</table>
</section>

<section class="wide">
<h2>Links <small><span id="links-connected"><?= $connected ?></span> of <span id="links-count"><?= count($links) ?></span> connected</small></h2>
<table id="links">
<tr><th>#</th><th>link</th><th>state</th><th>tracking</th><th>keys cached</th><th>server</th><th>last error</th></tr>
<?php foreach ($links as $i => $l): ?>
<tr data-link="<?= $i ?>"><td><?= $i ?></td><td><code><?= fig($snap, "instances.$i.key") ?></code></td>
<td class="state-<?= h($l['state'] ?? '') ?>"><?= fig($snap, "instances.$i.state") ?></td>
<td><?= fig($snap, "instances.$i.tracking") ?></td>
<td><?= fig($snap, "instances.$i.keys") ?></td>
<td><?= fig($snap, "instances.$i.version") ?></td>
<td><?= fig($snap, "instances.$i.last_error") ?></td></tr>
<?php endforeach; ?>
<?php if (!$links): ?><tr><td colspan="7"><small>no link yet: no script has connected</small></td></tr><?php endif; ?>
</table>
</section>

<section>
<h2>Request records</h2>
<table>
<?= row('free', fig($snap, 'usage.free_requests_len') . ' / ' . fig($snap, 'usage.free_requests_capacity')) ?>
<?= row('held by processes', fig($snap, 'usage.held_requests')) ?>
<?= row('queued for the worker', fig($snap, 'usage.used_requests_len')) ?>
<?= row('on the worker', fig($snap, 'usage.inflight_requests')) ?>
<?= row('reclaimed from dead processes', fig($snap, 'usage.reclaimed_requests')) ?>
<?= row('calls that found none free', fig($snap, 'usage.exhausted_requests')) ?>
<?= row('reply markers reclaimed', fig($snap, 'usage.reclaimed_markers')) ?>
<?= row('connection slots free', fig($snap, 'usage.free_connection_slots')) ?>
<?= row('connection slots reclaimed', fig($snap, 'usage.reclaimed_connection_slots')) ?>
</table>
</section>

<section>
<h2>Reader slots</h2>
<table>
<?= row('in use', fig($snap, 'usage.reader_slots_used') . ' / ' . fig($snap, 'usage.reader_slots_capacity')) ?>
<?= row('reclaimed from dead processes', fig($snap, 'usage.reader_slots_reclaimed')) ?>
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
<?= row('reclaimed from dead processes', fig($snap, 'invalidations.queues_reclaimed')) ?>
</table>
</section>
</main>
<script>
(function () {
  "use strict";
  var refresh = <?= (int)$VESK_STATUS_REFRESH ?>, keep = 90, samples = [];
  var first = <?= json_encode($snap) ?>;
  var linkCount = first.instances.length;
  function at(obj, path) {
    return path.split(".").reduce(function (o, k) { return o != null && k in o ? o[k] : null; }, obj);
  }
  function text(v) { return v === null ? "n/a" : (typeof v === "boolean" ? (v ? "yes" : "no") : String(v)); }
  function draw(id, values, max) {
    var el = document.querySelector("#" + id + " polyline");
    if (!el || !values.length) return;
    var top = max || Math.max.apply(null, values.concat([1]));
    var step = 300 / Math.max(1, values.length - 1);
    el.setAttribute("points", values.map(function (v, i) {
      return (i * step).toFixed(1) + "," + (68 - 66 * Math.min(1, v / top)).toFixed(1);
    }).join(" "));
  }
  function take(s) {
    var prev = samples[samples.length - 1];
    var lookups = s.stats.hits + s.stats.misses;
    var sample = { t: s.time, lookups: lookups, hits: s.stats.hits, mem: s.memory.active, rate: null, perSec: 0 };
    if (prev) {
      var dl = lookups - prev.lookups, dt = Math.max(0.001, s.time - prev.t);
      sample.perSec = Math.max(0, dl) / dt;
      sample.rate = dl > 0 ? 100 * (s.stats.hits - prev.hits) / dl : prev.rate;
    }
    if (sample.rate === null) sample.rate = lookups ? 100 * s.stats.hits / lookups : 0;
    samples.push(sample);
    if (samples.length > keep) samples.shift();
    draw("chart-rate", samples.map(function (x) { return x.rate; }), 100);
    draw("chart-lookups", samples.map(function (x) { return x.perSec; }));
    draw("chart-memory", samples.map(function (x) { return x.mem; }), s.memory.limit);
  }
  function show(s) {
    if (s.instances.length !== linkCount) { location.reload(); return; }
    document.querySelectorAll("[data-figure]").forEach(function (el) {
      el.textContent = text(at(s, el.getAttribute("data-figure")));
    });
    var lookups = s.stats.hits + s.stats.misses;
    var rate = document.getElementById("hit-rate");
    rate.textContent = lookups ? (100 * s.stats.hits / lookups).toFixed(1) : "n/a";
    rate.setAttribute("data-rate", rate.textContent);
    document.getElementById("mem-bar").style.width = (s.memory.limit ? Math.min(100, 100 * s.memory.active / s.memory.limit) : 0).toFixed(1) + "%";
    document.getElementById("links-connected").textContent =
      s.instances.filter(function (l) { return l.state === "connected"; }).length;
    document.querySelectorAll("tr[data-link]").forEach(function (tr) {
      var l = s.instances[+tr.getAttribute("data-link")];
      if (l) tr.children[2].className = "state-" + l.state;
    });
    document.getElementById("refreshed").textContent = new Date(s.time * 1000).toISOString().substr(11, 8);
    take(s);
  }
  function poll() {
    fetch("?json=1&refresh=" + refresh, { cache: "no-store", credentials: "same-origin" })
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
