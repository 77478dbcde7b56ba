#!/usr/bin/env bash
# Installs every Debian package needed to build, test and benchmark vesk: compilers, the core's
# libraries, PHP with its peer extensions, Redis and the tools the test scripts use. Safe to run
# again: it only touches apt when something is missing, and then runs `apt-get update` once.
#
# Tests start their own Redis servers (scripts/test-servers.sh); the distribution's redis-server
# service is stopped and disabled here so that nothing passes by accident against port 6379.
set -euo pipefail

PACKAGES=(
  # toolchains and build
  build-essential g++ clang libclang-rt-14-dev cmake pkg-config git
  # unit tests and benchmarks
  googletest libgtest-dev libbenchmark-dev
  # PHP and the peers the benchmarks compare against
  php8.2-dev php8.2-cli php8.2-fpm php8.2-igbinary php8.2-msgpack php8.2-redis php8.2-apcu
  php-nrk-predis
  # regenerating vesk_arginfo.h from vesk.stub.php (scripts/gen-arginfo.sh)
  php-parser
  # core libraries
  libev-dev libck-dev libssl-dev liblz4-dev libzstd-dev liblzf-dev libjemalloc-dev
  # servers and tools for the tests
  redis-server redis-tools libfcgi-bin openssl
  # the real-stack benchmark (bench/stack_bench.sh)
  nginx wrk
  # releases (pecl package/install) and the status page's browser test
  php-pear chromium
  # the drop-in mode's framework checks (tests/phpt/dropin_symfony.phpt, dropin_laravel.phpt)
  php-symfony-cache php-laravel-framework
)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: not root and sudo is not available" >&2
    exit 1
  fi
  SUDO=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  "${SUDO[@]}" apt-get update -qq
  # A name without a candidate means the distribution changed; say which rather than letting
  # apt-get fail on the whole list.
  for p in "${missing[@]}"; do
    # Captured first: grep -q closing the pipe early would fail the pipeline under pipefail.
    policy=$(apt-cache policy "$p" 2>/dev/null || true)
    if ! grep -q 'Candidate: [^(]' <<<"$policy"; then
      echo "install-deps: package '$p' is not available from the configured sources" >&2
      exit 1
    fi
  done
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq -o Dpkg::Use-Pty=0 "${missing[@]}" >/dev/null
  for p in "${missing[@]}"; do
    if ! installed "$p"; then
      echo "install-deps: '$p' did not install" >&2
      exit 1
    fi
  done
fi

# Best effort: the packaged service may not exist, may not be running, or there may be no init.
if [ -e /etc/init.d/redis-server ] || [ -e /lib/systemd/system/redis-server.service ]; then
  if [ -d /run/systemd/system ]; then
    "${SUDO[@]}" systemctl disable --now redis-server >/dev/null 2>&1 || true
  else
    "${SUDO[@]}" service redis-server stop >/dev/null 2>&1 || true
    "${SUDO[@]}" update-rc.d redis-server disable >/dev/null 2>&1 || true
  fi
fi

echo "install-deps: all ${#PACKAGES[@]} packages present"
