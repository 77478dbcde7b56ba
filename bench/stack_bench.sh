#!/usr/bin/env bash
# The real stack: nginx in front of one php-fpm pool, a private redis-server, and wrk driving the
# same page three ways: vesk, phpredis (persistent connection) and APCu (local memory, no server:
# the limit). A page reads 20 hot keys and writes one in 5% of requests (VESK_BENCH_WRITE_PCT). Rounds rotate the order;
# the medians and their ratios are printed, with Redis's CPU per page. Everything listens on
# loopback and is stopped at the end. With VESK_EXTENSION_BASE naming a second build of the module,
# a second pool runs the vesk page with it ("base"), in the same rounds.
#
#   bench/stack_bench.sh [seconds-per-run] [rounds]     (needs nginx, wrk, php8.2-fpm)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-5}
rounds=${2:-3}
ext=${VESK_EXTENSION:-$root/modules/vesk.so}
base=${VESK_EXTENSION_BASE:-}
children=${VESK_BENCH_CHILDREN:-8}
writePct=${VESK_BENCH_WRITE_PCT:-5}
for tool in nginx wrk redis-server redis-cli; do
  command -v "$tool" >/dev/null || { echo "stack_bench: $tool not found (scripts/install-deps.sh)" >&2; exit 1; }
done
fpm=$(command -v php-fpm8.2 || command -v php-fpm || echo /usr/sbin/php-fpm8.2)
[ -x "$fpm" ] || { echo "stack_bench: php-fpm not found" >&2; exit 1; }
[ -f "$ext" ] || { echo "stack_bench: build the module first ($ext)" >&2; exit 1; }

dir=$(mktemp -d /tmp/vesk-stack-XXXXXX)
port=$((20000 + RANDOM % 20000))
cleanup() {
  [ -f "$dir/nginx.pid" ] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
  [ -f "$dir/fpm.pid" ] && kill -QUIT "$(cat "$dir/fpm.pid")" 2>/dev/null || true
  [ -f "$dir/fpm-base.pid" ] && kill -QUIT "$(cat "$dir/fpm-base.pid")" 2>/dev/null || true
  redis-cli -s "$dir/redis.sock" SHUTDOWN NOSAVE >/dev/null 2>&1 || true
  sleep 0.5
  rm -rf "$dir"
}
trap cleanup EXIT

redis-server --port 0 --unixsocket "$dir/redis.sock" --unixsocketperm 777 --save '' --appendonly no \
  --dir "$dir" --daemonize yes --pidfile "$dir/redis.pid" --logfile "$dir/redis.log"
for _ in $(seq 50); do redis-cli -s "$dir/redis.sock" PING >/dev/null 2>&1 && break; sleep 0.1; done

mkdir -p "$dir/www"
cat >"$dir/www/common.php" <<EOF
<?php
\$sock = '$dir/redis.sock';
\$keys = [];
for (\$i = 0; \$i < 20; \$i++) \$keys[] = "page:\$i";
\$write = mt_rand(1, 100) <= $writePct;
\$value = str_repeat('v', 100);
EOF
cat >"$dir/www/vesk.php" <<'EOF'
<?php
require __DIR__ . '/common.php';
$r = new Vesk\Vesk('unix:' . $sock);
$n = 0;
foreach ($keys as $k) $n += strlen((string)$r->get($k));
if ($write) $r->set($keys[mt_rand(0, 19)], $value);
echo $n;
EOF
cat >"$dir/www/phpredis.php" <<'EOF'
<?php
require __DIR__ . '/common.php';
$r = new Redis();
$r->pconnect($sock);
$n = 0;
foreach ($keys as $k) $n += strlen((string)$r->get($k));
if ($write) $r->set($keys[mt_rand(0, 19)], $value);
echo $n;
EOF
cat >"$dir/www/apcu.php" <<'EOF'
<?php
require __DIR__ . '/common.php';
$n = 0;
foreach ($keys as $k) {
    $v = apcu_fetch($k);
    if ($v === false) apcu_store($k, $v = $value);
    $n += strlen($v);
}
if ($write) apcu_store($keys[mt_rand(0, 19)], $value);
echo $n;
EOF
for i in $(seq 0 19); do redis-cli -s "$dir/redis.sock" SET "page:$i" "$(printf 'v%.0s' $(seq 100))" >/dev/null; done

cat >"$dir/fpm.conf" <<EOF
[global]
pid = $dir/fpm.pid
error_log = $dir/fpm.log
daemonize = yes
[www]
user = $(id -un)
listen = $dir/fpm.sock
pm = static
pm.max_children = $children
EOF
"$fpm" -R -y "$dir/fpm.conf" -d "extension=$ext" -d apc.enabled=1
for _ in $(seq 50); do [ -S "$dir/fpm.sock" ] && break; sleep 0.1; done
baseLocation=
if [ -n "$base" ]; then
  [ -f "$base" ] || { echo "stack_bench: no such build: $base" >&2; exit 1; }
  sed -e "s|$dir/fpm.pid|$dir/fpm-base.pid|; s|$dir/fpm.log|$dir/fpm-base.log|; s|$dir/fpm.sock|$dir/fpm-base.sock|" \
    "$dir/fpm.conf" >"$dir/fpm-base.conf"
  "$fpm" -R -y "$dir/fpm-base.conf" -d "extension=$base" -d apc.enabled=1
  for _ in $(seq 50); do [ -S "$dir/fpm-base.sock" ] && break; sleep 0.1; done
  baseLocation="location = /base.php { fastcgi_pass unix:$dir/fpm-base.sock; include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root/vesk.php; fastcgi_keep_conn on; }"
fi

cat >"$dir/nginx.conf" <<EOF
worker_processes 2;
user $(id -un);
pid $dir/nginx.pid;
error_log $dir/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$port;
    root $dir/www;
    $baseLocation
    location ~ \.php\$ {
      fastcgi_pass unix:$dir/fpm.sock;
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_keep_conn on;
    }
  }
}
EOF
nginx -c "$dir/nginx.conf" -p "$dir"
sleep 0.3
pages=(vesk phpredis apcu)
[ -n "$base" ] && pages+=(base)
for page in "${pages[@]}"; do wrk -t2 -c8 -d1s "http://127.0.0.1:$port/$page.php" >/dev/null; done

redis_cpu() { redis-cli -s "$dir/redis.sock" INFO cpu | awk -F: '/used_cpu_(sys|user):/ { s += $2 } END { printf "%.6f", s }'; }
declare -A rates cpu
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < ${#pages[@]}; k++)); do
    page=${pages[$(((r + k) % ${#pages[@]}))]}
    before=$(redis_cpu)
    out=$(wrk -t4 -c32 -d"${seconds}s" "http://127.0.0.1:$port/$page.php")
    after=$(redis_cpu)
    rps=$(awk '/Requests\/sec/ { print $2 }' <<<"$out")
    reqs=$(awk '/requests in/ { print $1 }' <<<"$out")
    rates[$page]+="$rps "
    cpu[$page]+="$(awk -v a="$after" -v b="$before" -v n="$reqs" 'BEGIN { printf "%.2f", n ? (a - b) * 1e6 / n : 0 }') "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf "%-10s %14s %22s   (%d rounds of %ss, %d fpm children)\n" page 'pages/s (median)' 'Redis CPU us/page' "$rounds" "$seconds" "$children"
for page in "${pages[@]}"; do
  printf "%-10s %14s %22s\n" "$page" "$(median "${rates[$page]}")" "$(median "${cpu[$page]}")"
done
v=$(median "${rates[vesk]}"); p=$(median "${rates[phpredis]}"); a=$(median "${rates[apcu]}")
awk -v v="$v" -v p="$p" -v a="$a" 'BEGIN { printf "vesk / phpredis %.2fx   vesk / apcu %.2fx\n", v / p, v / a }'
if [ -n "$base" ]; then
  b=$(median "${rates[base]}")
  awk -v v="$v" -v b="$b" 'BEGIN { printf "vesk / base build %.2fx\n", v / b }'
fi
