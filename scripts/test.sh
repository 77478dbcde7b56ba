#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the module and the engine-free core,
# starts throwaway Redis servers on loopback, and runs the GoogleTest units, the PHPT tests, both
# again under AddressSanitizer/UBSan, and each fuzzer for a bounded time. Ends with one line
# "N passed, N failed" and a non-zero exit on any failure.
#
#   VESK_FUZZ_SECONDS   seconds per fuzzer (default 60)
#   VESK_SKIP_ASAN=1    skip the sanitizer pass
#   VESK_JOBS           parallel build jobs (default: cores)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${VESK_JOBS:-$(nproc)}
fuzz_seconds=${VESK_FUZZ_SECONDS:-60}
passed=0
failed=0
failures=()

step() { printf '\n==> %s\n' "$*"; }
count() { # name passed failed
  passed=$((passed + $2))
  failed=$((failed + $3))
  [ "$3" -eq 0 ] || failures+=("$1: $3 failed")
  echo "--- $1: $2 passed, $3 failed"
}
fatal() {
  echo "test: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

scripts/install-deps.sh || fatal "could not install the packages"

# The module, in the tree (the README's phpize && ./configure && make).
build_module() { # dir extra-configure-args...
  local dir=$1
  shift
  (cd "$dir" && phpize >/dev/null && ./configure -q "$@" >/dev/null && make -j"$jobs" >/dev/null) 2>&1 |
    grep -vE '^libtool: |^configure.ac:|^build/libtool.m4:|autoupdate|the top level' || true
  [ -f "$dir/modules/vesk.so" ]
}
step "building the module"
export VESK_GIT_SHA=$(git rev-parse HEAD 2>/dev/null || true)
# The fault tests park processes at chosen points: the suite's builds carry those hooks.
build_module "$root" --enable-vesk-test-hooks || fatal "module build failed"

step "building the core units"
cmake -S . -B build-core -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build build-core -j"$jobs" >/dev/null || fatal "core build failed"

step "starting test servers"
export VESK_TEST_DIR=$root/.test-servers
scripts/test-servers.sh start || fatal "test servers did not start"
trap 'scripts/test-servers.sh stop >/dev/null 2>&1' EXIT
eval "$(scripts/test-servers.sh env)"

run_units() { # name binary
  local log
  log=$(mktemp)
  "$2" --gtest_brief=1 >"$log" 2>&1
  local rc=$?
  local p f
  p=$(grep -oE '\[  PASSED  \] [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  f=$(grep -oE '\[  FAILED  \] [0-9]+ test' "$log" | grep -oE '[0-9]+' | head -n 1 || echo 0)
  p=${p:-0}
  f=${f:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  # A binary that ends before its summary (an exit or abort inside a test) has failed.
  if ! grep -qE '^\[==========\] [0-9]+ tests? from .* ran' "$log" && [ "$f" -eq 0 ]; then f=1; fi
  [ "$f" -eq 0 ] || cat "$log"
  rm -f "$log"
  count "$1" "$p" "$f"
}

run_phpt() { # name module-path [env...]
  local name=$1 module=$2
  shift 2
  local log
  log=$(mktemp)
  env "$@" VESK_EXTENSION="$module" TEST_PHP_EXECUTABLE="$(command -v php)" \
    php run-tests.php -q --show-diff -d extension="$module" tests/phpt >"$log" 2>&1
  local p f
  p=$(grep -E '^Tests passed' "$log" | grep -oE '[0-9]+' | head -n 1)
  f=$(grep -E '^Tests failed' "$log" | grep -oE '[0-9]+' | head -n 1)
  p=${p:-0}
  f=${f:-1}
  [ "$f" -eq 0 ] || grep -vE '^(TEST [0-9]+/[0-9]+ .*PASS|PASS )' "$log"
  grep -E '^(SKIP|TEST .*SKIP)' "$log" || true
  rm -f "$log"
  count "$name" "$p" "$f"
}

step "packaging (pecl package, pecl install into a scratch prefix)"
if scripts/package-test.sh; then count "packaging" 1 0; else count "packaging" 0 1; fi

step "layers (each source folder includes only those below it, no include circle)"
if php scripts/include-graph.php --check; then count "layers" 1 0; else count "layers" 0 1; fi

step "unit tests"
run_units "unit" build-core/vesk_unit

step "PHPT tests"
run_phpt "phpt" "$root/modules/vesk.so"

if [ "${VESK_SKIP_ASAN:-0}" != 1 ]; then
  step "AddressSanitizer/UBSan build"
  asan=$root/build-asan-module
  rm -rf "$asan" && mkdir -p "$asan"
  # Sources only: objects of the plain build in the tree must not be linked into this one.
  tar -cf - --exclude='*.lo' --exclude='*.o' --exclude='*.dep' --exclude='.libs' \
    config.m4 vesk.stub.php vesk_arginfo.h src tests | tar -C "$asan" -xf -
  build_module "$asan" --enable-vesk-debug --enable-vesk-test-hooks || fatal "sanitizer module build failed"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BENCH=OFF >/dev/null &&
    cmake --build build-asan -j"$jobs" >/dev/null || fatal "sanitizer core build failed"
  # PHP opens extensions with RTLD_DEEPBIND, which the sanitizer runtime refuses: a shim ahead of
  # it drops the flag.
  gcc -shared -fPIC -O2 -o "$asan/nodeepbind.so" tests/asan/nodeepbind.c -ldl || fatal "shim build failed"
  san_env=(ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:verify_asan_link_order=0
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    LD_PRELOAD="$asan/nodeepbind.so:$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
    USE_ZEND_ALLOC=0
    # The kill storms look for memory errors here, not for the kill rate: fewer kills keep them
    # inside the runner's minute without output.
    VESK_STORM_KILLS=2000)
  run_units "unit (asan)" build-asan/vesk_unit
  run_phpt "phpt (asan)" "$asan/modules/vesk.so" "${san_env[@]}"
fi

if [ "$fuzz_seconds" -gt 0 ]; then
  step "fuzzers, ${fuzz_seconds}s each"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON -DVESK_BENCH=OFF >/dev/null &&
    cmake --build build-fuzz -j"$jobs" >/dev/null || fatal "fuzzer build failed"
  for src in tests/fuzz/*_fuzz.cc; do
    name=$(basename "$src" .cc)
    corpus=$root/fuzz-corpus/$name
    mkdir -p "$corpus"
    seeds=tests/fuzz/corpus/${name%_fuzz}
    [ -d "$seeds" ] || seeds=
    if build-fuzz/"$name" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" $seeds >"$corpus.log" 2>&1; then
      count "fuzz $name" 1 0
    else
      tail -n 40 "$corpus.log"
      count "fuzz $name" 0 1
    fi
  done
fi

echo
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
