#!/usr/bin/env bash
# The performance figures in one run, one bench after another on this build (and, with
# VESK_EXTENSION_BASE set, the write path and the real stack of a second build beside it): cache
# hits and the 16-process mix against APCu and phpredis, the worker's write path, invalidation
# delay with the machine's floor, what loading vesk costs a CLI run, and the nginx + php-fpm stack.
#
#   bench/figures.sh [seconds-per-case] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1}
rounds=${2:-7}
ext=${VESK_EXTENSION:-$PWD/modules/vesk.so}
base=${VESK_EXTENSION_BASE:-}
php=(php -d "extension=$ext" -d apc.enable_cli=1)

echo "== cache hits and the 16-process 95/5 mix"
"${php[@]}" bench/cache_bench.php "$seconds"
echo "== write path ($rounds rounds, medians)"
"${php[@]}" bench/worker_bench.php "$seconds" "$rounds"
if [ -n "$base" ]; then
  echo "== write path, base build"
  php -d "extension=$base" bench/worker_bench.php "$seconds" "$rounds"
fi
echo "== invalidation delay"
[ -x build-core/tracking_probe_bench ] || echo "(no build-core/tracking_probe_bench: the floor through our reader is skipped)"
"${php[@]}" bench/staleness_bench.php 100
echo "== CLI start-up: php -n -r 1 with and without vesk"
VESK_EXTENSION="$ext" php bench/cli_startup_bench.php 30 "$rounds"
echo "== nginx + php-fpm + wrk"
VESK_EXTENSION="$ext" bench/stack_bench.sh 5 "$(( rounds < 5 ? rounds : 5 ))"
