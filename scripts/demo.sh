#!/usr/bin/env bash
# The main job for a newcomer: installs what the build and a throwaway Redis need (and nothing
# else; no system service is touched), builds the module, starts a throwaway
# Redis on loopback (unless VESK_REDIS_HOST and VESK_REDIS_PORT name one) and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
if [ ! -f modules/vesk.so ] || [ -n "$(find src config.m4 vesk_arginfo.h -newer modules/vesk.so | head -n 1)" ]; then
  echo "building the module..."
  (phpize >/dev/null && ./configure -q >/dev/null && make -j"$(nproc)" >/dev/null) 2>&1 |
    grep -vE '^libtool: |^configure.ac:|^build/libtool.m4:|autoupdate|the top level' || true
fi
if [ -z "${VESK_REDIS_HOST:-}" ]; then
  export VESK_TEST_DIR=${VESK_TEST_DIR:-$PWD/.demo-servers}
  scripts/test-servers.sh start >/dev/null
  trap 'scripts/test-servers.sh stop >/dev/null 2>&1' EXIT
  eval "$(scripts/test-servers.sh env)"
fi
export VESK_REDIS_HOST VESK_REDIS_PORT="${VESK_REDIS_PORT:-6379}"
php -d extension="$PWD/modules/vesk.so" examples/demo.php
