#!/usr/bin/env bash
# Starts and stops the throwaway servers the test suites talk to, all on loopback and all kept in
# one state directory (default ./.test-servers, or $VESK_TEST_DIR) that `stop` removes again.
# `env` prints the export lines the tests read; `start` also writes them to <dir>/env.
#
#   test-servers.sh start             stop whatever an earlier start left, then start every service
#   test-servers.sh stop              stop every service and remove the state directory
#   test-servers.sh env               print the export lines
#   test-servers.sh restart SERVICE   restart one service (for tests that kill the spare server)
#
# Services: "redis" (TCP, Unix socket and TLS on one server, ACL user vesk), "spare" (a plain
# server tests may kill), "cluster" (a Redis Cluster of 3 masters and 3 replicas on ports
# $VESK_CLUSTER_PORT_BASE..+5, bus ports +10000; `restart cluster` builds a fresh healthy one with
# masters on the first three ports, for tests that kill nodes or move slots) and "fpm" (a static pool of 4 php-fpm children on a Unix socket, loading
# the module built in this tree: $VESK_EXTENSION, else modules/vesk.so). A service is four functions, svc_NAME_{start,stop,wait,env}, plus its
# name in SERVICES; start, stop and env walk that list.
set -euo pipefail

SERVICES=(redis spare cluster fpm)

HOST=127.0.0.1
REDIS_PORT=${VESK_REDIS_PORT:-16379}
TLS_PORT=${VESK_REDIS_TLS_PORT:-16380}
SPARE_PORT=${VESK_REDIS_SPARE_PORT:-16381}
CLUSTER_PORT_BASE=${VESK_CLUSTER_PORT_BASE:-37000}
CLUSTER_NODES=6
# VESK_CLUSTER_UNLISTED_REPLICAS=1: the replicas stay out of CLUSTER SLOTS for their first ~10 s
# (a replica is listed once its replication offset moves, at the master's first replication ping),
# so clients that start meanwhile learn a map without them; for tests of that case.
if [ "${VESK_CLUSTER_UNLISTED_REPLICAS:-0}" = 1 ]; then CLUSTER_REPL_PING=10 CLUSTER_LISTED=3; else CLUSTER_REPL_PING=1 CLUSTER_LISTED=6; fi
ACL_USER=vesk
ACL_PASS=vesk-secret
WAIT_SECONDS=10
MARKER=.vesk-test-servers
FPM_CHILDREN=4
ROOT=$(cd "$(dirname "$0")/.." && pwd)

STATE_DIR=${VESK_TEST_DIR:-./.test-servers}
# Absolute, so the paths in the config files and the env lines do not depend on the caller's cwd.
case $STATE_DIR in
  /*) ;;
  *) STATE_DIR=$PWD/${STATE_DIR#./} ;;
esac
STATE_DIR=${STATE_DIR%/}

die() {
  echo "test-servers: $*" >&2
  exit 1
}

need() {
  command -v "$1" >/dev/null 2>&1 || die "'$1' not found (run scripts/install-deps.sh)"
}

# ---- helpers shared by the Redis services ----------------------------------------------------

# True while process $1 exists and has not exited; a zombie waiting for its reaper (daemonized
# servers are reparented to whatever init the machine has) counts as gone.
proc_running() {
  local state
  kill -0 "$1" 2>/dev/null || return 1
  [ -r "/proc/$1/stat" ] || return 0
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# True while the pid in $1 (a pidfile) is alive and is a redis-server; a recycled pid that now
# belongs to something else is never signalled.
pidfile_alive() {
  local pid
  [ -s "$1" ] || return 1
  pid=$(cat "$1" 2>/dev/null) || return 1
  [ -n "$pid" ] && proc_running "$pid" || return 1
  grep -q '^redis-server' "/proc/$pid/comm" 2>/dev/null || [ ! -d /proc ]
}

port_answers() {
  redis-cli -h "$HOST" -p "$1" --no-auth-warning PING >/dev/null 2>&1
}

port_busy() {
  # bash's /dev/tcp connect; a refused connection means the port is free.
  (exec 3<>"/dev/tcp/$HOST/$1") 2>/dev/null
}

redis_stop_instance() { # name
  local name=$1 pidf="$STATE_DIR/$1.pid" pid port i
  pidfile_alive "$pidf" || { rm -f "$pidf"; return 0; }
  pid=$(cat "$pidf")
  # The port it was started with, not today's environment: another instance may own that one.
  port=$(awk '$1 == "port" { print $2 }' "$STATE_DIR/$name.conf" 2>/dev/null)
  if [ -n "$port" ]; then
    redis-cli -h "$HOST" -p "$port" SHUTDOWN NOSAVE >/dev/null 2>&1 || true
  fi
  for ((i = 0; i < 50; i++)); do
    proc_running "$pid" || break
    [ "$i" -eq 20 ] && kill -TERM "$pid" 2>/dev/null
    sleep 0.1
  done
  if proc_running "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
    sleep 0.2
  fi
  proc_running "$pid" && die "$name (pid $pid) did not stop"
  rm -f "$pidf"
}

redis_launch() { # name port conf
  local name=$1 port=$2
  port_busy "$port" && die "$name: port $port on $HOST is already in use by another process"
  redis-server "$3" >/dev/null 2>"$STATE_DIR/$name.stderr" ||
    die "$name: redis-server failed to start: $(tail -n 5 "$STATE_DIR/$name.log" "$STATE_DIR/$name.stderr" 2>/dev/null)"
}

# Bounded wait for "$@" (a redis-cli argument list) to answer PONG.
redis_wait_pong() { # name cli-args...
  local name=$1 i
  shift
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    if [ "$(redis-cli --no-auth-warning "$@" PING 2>/dev/null)" = PONG ]; then
      return 0
    fi
    sleep 0.1
  done
  die "$name: no PONG from redis-cli $* within ${WAIT_SECONDS}s; log: $(tail -n 5 "$STATE_DIR/$name.log" 2>/dev/null)"
}

redis_common_conf() { # name port
  cat <<EOF
bind $HOST
port $2
daemonize yes
pidfile $STATE_DIR/$1.pid
logfile $STATE_DIR/$1.log
dir $STATE_DIR
dbfilename $1.rdb
save ""
appendonly no
# Tests use DEBUG SLEEP and the like to provoke timeouts; loopback only.
enable-debug-command local
EOF
}

# ---- TLS material -----------------------------------------------------------------------------

make_certs() {
  local d=$STATE_DIR/tls
  mkdir -p "$d"
  (
    cd "$d"
    # EC keys: generated in milliseconds, so a fresh set each start costs nothing.
    openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
      -keyout ca.key -out ca.crt -days 30 -subj "/CN=vesk test CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
    openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
      -keyout server.key -out server.csr -subj "/CN=localhost"
    printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "extendedKeyUsage=serverAuth" \
      "basicConstraints=CA:FALSE" >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
      -out server.crt -days 30 -extfile server.ext
    openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
      -keyout client.key -out client.csr -subj "/CN=vesk test client"
    printf '%s\n' "extendedKeyUsage=clientAuth" "basicConstraints=CA:FALSE" >client.ext
    openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
      -out client.crt -days 30 -extfile client.ext
    rm -f ./*.csr ./*.ext ca.srl
    # Tests may run as another user than the one who started the servers.
    chmod 644 ./*.crt ./*.key
  ) >"$STATE_DIR/openssl.log" 2>&1 || die "openssl failed: $(tail -n 5 "$STATE_DIR/openssl.log")"
}

# ---- service: redis (TCP + Unix socket + TLS, ACL user) --------------------------------------

svc_redis_start() {
  local sock=$STATE_DIR/redis.sock
  # sun_path holds 108 bytes including the terminator.
  [ ${#sock} -lt 108 ] || die "socket path too long (${#sock} bytes): $sock; set VESK_TEST_DIR shorter"
  make_certs
  {
    redis_common_conf redis "$REDIS_PORT"
    cat <<EOF
unixsocket $sock
unixsocketperm 777
tls-port $TLS_PORT
tls-cert-file $STATE_DIR/tls/server.crt
tls-key-file $STATE_DIR/tls/server.key
tls-ca-cert-file $STATE_DIR/tls/ca.crt
tls-auth-clients optional
EOF
  } >"$STATE_DIR/redis.conf"
  port_busy "$TLS_PORT" && die "redis: TLS port $TLS_PORT on $HOST is already in use by another process"
  redis_launch redis "$REDIS_PORT" "$STATE_DIR/redis.conf"
}

svc_redis_wait() {
  redis_wait_pong redis -h "$HOST" -p "$REDIS_PORT"
  redis_wait_pong redis -s "$STATE_DIR/redis.sock"
  redis_wait_pong redis --tls --cacert "$STATE_DIR/tls/ca.crt" -h "$HOST" -p "$TLS_PORT"
  # The default user keeps no password; the ACL user covers every key, channel and command.
  local r
  r=$(redis-cli -h "$HOST" -p "$REDIS_PORT" ACL SETUSER "$ACL_USER" reset on ">$ACL_PASS" '~*' '&*' '+@all' 2>&1)
  [ "$r" = OK ] || die "redis: ACL SETUSER $ACL_USER failed: $r"
  redis_wait_pong redis -h "$HOST" -p "$REDIS_PORT" --user "$ACL_USER" --pass "$ACL_PASS"
}

svc_redis_stop() {
  redis_stop_instance redis
}

svc_redis_env() {
  emit VESK_REDIS_HOST "$HOST"
  emit VESK_REDIS_PORT "$REDIS_PORT"
  emit VESK_REDIS_SOCK "$STATE_DIR/redis.sock"
  emit VESK_REDIS_TLS_PORT "$TLS_PORT"
  emit VESK_TLS_CA "$STATE_DIR/tls/ca.crt"
  emit VESK_TLS_CERT "$STATE_DIR/tls/client.crt"
  emit VESK_TLS_KEY "$STATE_DIR/tls/client.key"
  emit VESK_REDIS_USER "$ACL_USER"
  emit VESK_REDIS_PASS "$ACL_PASS"
}

# ---- service: spare (plain server that tests may kill and restart) ---------------------------

svc_spare_start() {
  redis_common_conf spare "$SPARE_PORT" >"$STATE_DIR/spare.conf"
  redis_launch spare "$SPARE_PORT" "$STATE_DIR/spare.conf"
}

svc_spare_wait() {
  redis_wait_pong spare -h "$HOST" -p "$SPARE_PORT"
}

svc_spare_stop() {
  redis_stop_instance spare
}

svc_spare_env() {
  emit VESK_REDIS_SPARE_PORT "$SPARE_PORT"
}

# ---- service: cluster (3 masters, 3 replicas, cluster bus on port + 10000) -------------------

cluster_ports() {
  local i
  for ((i = 0; i < CLUSTER_NODES; i++)); do echo $((CLUSTER_PORT_BASE + i)); done
}

svc_cluster_start() {
  local i port
  for ((i = 0; i < CLUSTER_NODES; i++)); do
    port=$((CLUSTER_PORT_BASE + i))
    port_busy $((port + 10000)) && die "cluster: bus port $((port + 10000)) on $HOST is already in use by another process"
    # Every start is a new cluster: no node remembers an earlier one.
    rm -f "$STATE_DIR/cluster-$i.nodes" "$STATE_DIR/cluster-$i.rdb"
    {
      redis_common_conf "cluster-$i" "$port"
      # A short node timeout makes a killed master's replica take over within a few seconds;
      # a replica may always be promoted, however long it was cut off; diskless sync without
      # delay brings replicas up at once, and a ping a second gets them into CLUSTER SLOTS.
      cat <<EOF
cluster-enabled yes
cluster-config-file $STATE_DIR/cluster-$i.nodes
cluster-node-timeout 1000
cluster-replica-validity-factor 0
repl-diskless-sync yes
repl-diskless-sync-delay 0
repl-ping-replica-period $CLUSTER_REPL_PING
EOF
    } >"$STATE_DIR/cluster-$i.conf"
    redis_launch "cluster-$i" "$port" "$STATE_DIR/cluster-$i.conf"
  done
  for ((i = 0; i < CLUSTER_NODES; i++)); do
    redis_wait_pong "cluster-$i" -h "$HOST" -p $((CLUSTER_PORT_BASE + i))
  done
  # The first three addresses become the masters, slots in thirds: 0-5460, 5461-10922, 10923-16383.
  local addrs=()
  for port in $(cluster_ports); do addrs+=("$HOST:$port"); done
  redis-cli --cluster create "${addrs[@]}" --cluster-replicas 1 --cluster-yes >"$STATE_DIR/cluster-create.log" 2>&1 ||
    die "cluster: redis-cli --cluster create failed: $(tail -n 5 "$STATE_DIR/cluster-create.log")"
}

# Healthy means: every node reports cluster_state:ok with all 16384 slots assigned and ok, knows
# all six nodes and lists them all in CLUSTER SLOTS, and every replica's link to its master is up (a
# manual failover needs it).
cluster_healthy() {
  local port info role
  for port in $(cluster_ports); do
    info=$(redis-cli -h "$HOST" -p "$port" CLUSTER INFO 2>/dev/null | tr -d '\r') || return 1
    grep -qx 'cluster_state:ok' <<<"$info" || return 1
    grep -qx 'cluster_slots_ok:16384' <<<"$info" || return 1
    grep -qx "cluster_known_nodes:$CLUSTER_NODES" <<<"$info" || return 1
    # What clients learn: CLUSTER SLOTS names all six nodes (a replica is left out of it until its
    # replication offset has moved, hence the short replica ping period).
    [ "$(redis-cli -h "$HOST" -p "$port" CLUSTER SLOTS 2>/dev/null | grep -cE '^[0-9a-f]{40}$')" = "$CLUSTER_LISTED" ] || return 1
    role=$(redis-cli -h "$HOST" -p "$port" INFO replication 2>/dev/null | tr -d '\r') || return 1
    if grep -qx 'role:slave' <<<"$role"; then
      grep -qx 'master_link_status:up' <<<"$role" || return 1
    fi
  done
}

svc_cluster_wait() {
  local i
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    cluster_healthy && return 0
    sleep 0.1
  done
  die "cluster: not healthy within ${WAIT_SECONDS}s: $(redis-cli -h "$HOST" -p "$CLUSTER_PORT_BASE" CLUSTER INFO 2>&1 | head -n 3 | tr '\r\n' '  ')"
}

svc_cluster_stop() {
  local i
  for ((i = 0; i < CLUSTER_NODES; i++)); do
    redis_stop_instance "cluster-$i"
    rm -f "$STATE_DIR/cluster-$i.nodes" "$STATE_DIR/cluster-$i.rdb"
  done
}

svc_cluster_env() {
  local seeds= port
  for port in $(cluster_ports); do seeds=${seeds:+$seeds,}$HOST:$port; done
  emit VESK_CLUSTER_SEEDS "$seeds"
  emit VESK_CLUSTER_PORT_BASE "$CLUSTER_PORT_BASE"
}

# ---- service: fpm (php-fpm pool of 4 with this module, Unix socket) --------------------------

fpm_binary() {
  local v c
  v=$(php -r 'echo PHP_MAJOR_VERSION, ".", PHP_MINOR_VERSION;' 2>/dev/null) || v=
  for c in "php-fpm$v" php-fpm "/usr/sbin/php-fpm$v" /usr/sbin/php-fpm; do
    command -v "$c" >/dev/null 2>&1 && { command -v "$c"; return 0; }
  done
  return 1
}

svc_fpm_start() {
  local fpm module=${VESK_EXTENSION:-$ROOT/modules/vesk.so}
  fpm=$(fpm_binary) || die "fpm: php-fpm not found (apt-get install php-fpm)"
  [ -f "$module" ] || die "fpm: module $module not built (phpize && ./configure && make)"
  # The master loads the module, so its children share one cache; -n keeps the system's ini
  # (and any other copy of the module) out. It runs in the foreground, detached here, so that its
  # stderr stays in the state directory (the daemonized start is tested on its own).
  cat >"$STATE_DIR/fpm.conf" <<EOF
[global]
pid = $STATE_DIR/fpm.pid
error_log = $STATE_DIR/fpm.log
daemonize = no
[www]
listen = $STATE_DIR/fpm.sock
listen.mode = 0666
pm = static
pm.max_children = $FPM_CHILDREN
catch_workers_output = yes
clear_env = no
php_admin_value[error_log] = $STATE_DIR/fpm-php.log
php_admin_flag[log_errors] = on
EOF
  setsid "$fpm" -n -R -F -y "$STATE_DIR/fpm.conf" -d "extension=$module" </dev/null >"$STATE_DIR/fpm.stderr" 2>&1 &
}

svc_fpm_wait() {
  local i
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    [ -S "$STATE_DIR/fpm.sock" ] && [ -s "$STATE_DIR/fpm.pid" ] && return 0
    sleep 0.1
  done
  die "fpm: no socket within ${WAIT_SECONDS}s; log: $(tail -n 5 "$STATE_DIR/fpm.stderr" "$STATE_DIR/fpm.log" 2>/dev/null)"
}

svc_fpm_stop() {
  local pidf=$STATE_DIR/fpm.pid pid i
  [ -s "$pidf" ] || return 0
  pid=$(cat "$pidf")
  if proc_running "$pid" && grep -q '^php-fpm' "/proc/$pid/comm" 2>/dev/null; then
    # QUIT is graceful: the master's module shutdown stops the cache worker.
    kill -QUIT "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
      proc_running "$pid" || break
      [ "$i" -eq 30 ] && kill -TERM "$pid" 2>/dev/null
      sleep 0.1
    done
    proc_running "$pid" && kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$pidf" "$STATE_DIR/fpm.sock"
}

svc_fpm_env() {
  emit VESK_FPM_SOCK "$STATE_DIR/fpm.sock"
  emit VESK_FPM_CHILDREN "$FPM_CHILDREN"
}

# ---- commands ---------------------------------------------------------------------------------

emit() {
  # %q leaves plain paths bare and quotes anything a shell would split.
  printf 'export %s=%q\n' "$1" "$2"
}

all_env() {
  local s
  for s in "${SERVICES[@]}"; do "svc_${s}_env"; done
}

stop_all() {
  local i
  [ -d "$STATE_DIR" ] || return 0
  # Never delete a directory this script did not create (VESK_TEST_DIR may point anywhere).
  [ -e "$STATE_DIR/$MARKER" ] || die "$STATE_DIR exists but was not made by this script; not touching it"
  # Reverse order, so a later service that depends on an earlier one goes first.
  for ((i = ${#SERVICES[@]} - 1; i >= 0; i--)); do "svc_${SERVICES[i]}_stop"; done
  rm -rf "$STATE_DIR"
}

start_all() {
  local s
  stop_all
  mkdir -p "$STATE_DIR"
  : >"$STATE_DIR/$MARKER"
  # On any failure take down what did start, so a failed start leaves nothing behind.
  trap 'trap - EXIT; stop_all >/dev/null 2>&1 || true' EXIT
  for s in "${SERVICES[@]}"; do
    "svc_${s}_start"
    "svc_${s}_wait"
  done
  all_env >"$STATE_DIR/env.tmp"
  mv "$STATE_DIR/env.tmp" "$STATE_DIR/env"
  trap - EXIT
  cat "$STATE_DIR/env"
}

restart_one() {
  local s=$1 known=
  for k in "${SERVICES[@]}"; do [ "$k" = "$s" ] && known=1; done
  [ -n "$known" ] || die "unknown service '$s' (known: ${SERVICES[*]})"
  [ -e "$STATE_DIR/$MARKER" ] || die "not started (no $STATE_DIR)"
  "svc_${s}_stop"
  "svc_${s}_start"
  "svc_${s}_wait"
}

need redis-server
need redis-cli

case ${1:-} in
  start)
    need openssl
    start_all
    ;;
  stop)
    stop_all
    ;;
  env)
    if [ -s "$STATE_DIR/env" ]; then cat "$STATE_DIR/env"; else all_env; fi
    ;;
  restart)
    [ $# -eq 2 ] || die "usage: $0 restart SERVICE"
    need openssl
    restart_one "$2"
    ;;
  *)
    echo "usage: $0 start|stop|env|restart SERVICE" >&2
    exit 2
    ;;
esac
