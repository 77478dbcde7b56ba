#!/usr/bin/env bash
# Installs the Debian packages vesk needs, in two sets, and says which before it installs any:
#
#   scripts/install-deps.sh build   what building the module and a throwaway Redis need (demo.sh)
#   scripts/install-deps.sh         everything: the build set and what the tests, fuzzers and
#                                   benchmarks use (test.sh)
#
# Safe to run again: it only touches apt when something is missing, and then runs `apt-get update`
# once. It never stops, disables or reconfigures a service: the tests and the demo start their own
# Redis servers on ports of their own (scripts/test-servers.sh). Note that Debian starts the
# redis-server package's own service on 127.0.0.1:6379 when it installs it; vesk uses only the
# binary.
set -euo pipefail

BUILD=(
  build-essential g++ pkg-config
  php8.2-dev php8.2-cli
  libev-dev libck-dev libssl-dev liblz4-dev libzstd-dev liblzf-dev
  redis-server redis-tools openssl
)
TEST=(
  clang libclang-rt-14-dev cmake git
  # unit tests and benchmarks
  googletest libgtest-dev libbenchmark-dev
  # PHP's fpm and the peers the benchmarks compare against
  php8.2-fpm php8.2-igbinary php8.2-msgpack php8.2-redis php8.2-apcu php-nrk-predis
  # regenerating vesk_arginfo.h from vesk.stub.php (scripts/gen-arginfo.sh)
  php-parser
  libjemalloc-dev
  # php-fpm over FastCGI in the tests
  libfcgi-bin
  # the real-stack benchmark (bench/stack_bench.sh)
  nginx wrk
  # releases (pecl package/install) and the status page's browser test
  php-pear chromium
)
case "${1:-all}" in
  build) PACKAGES=("${BUILD[@]}") ;;
  all) PACKAGES=("${BUILD[@]}" "${TEST[@]}") ;;
  *) echo "usage: $0 [build]" >&2; exit 2 ;;
esac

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
  echo "install-deps: installing ${#missing[@]} Debian package(s) with apt-get${SUDO:+ (through sudo)}: ${missing[*]}"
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

echo "install-deps: all ${#PACKAGES[@]} packages present"
