#!/usr/bin/env bash
# Installs what is missing (scripts/setup.sh), then builds and runs every test: a normal build
# and one smoke run of every benchmark at its shortest setting; a clang build of everything, whose
# unit tests run once; an AddressSanitizer + UndefinedBehaviorSanitizer build; a ThreadSanitizer
# build, whose suites labelled "threaded" run four more times (the readers' soaks at full length
# in its first run only, a few seconds elsewhere); then the two fuzz runs
# (scripts/fuzz.sh). Every build treats warnings as errors; the "layering" test of every build
# with tests holds each include to the layers. Where it can (as root, with unshare) it runs the
# end-to-end tests and the smoke runs, which start the service on its fixed port, in a private
# network namespace. Any failing test, sanitizer report or fuzz finding fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

# Runs a command in a private network namespace with only loopback up where this can be done (as
# root, with unshare), so that nothing else on the machine holds or reaches the service's fixed
# port; elsewhere as it is.
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  private_net() { unshare -n bash -c 'ip link set lo up && exec "$@"' private_net "$@"; }
else
  private_net() { "$@"; }
fi

ctest_in() {
  local dir=$1; shift
  ctest --test-dir "$root/build/$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}
# The end-to-end tests drive the service on its fixed port.
run_tests() {
  ctest_in "$@" -LE e2e
  private_net ctest --test-dir "$root/build/$1" --output-on-failure --no-tests=error -L e2e
}

echo "== normal build"
"$root/scripts/build.sh" normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQR_BUILD_TESTS=ON -DTQR_BUILD_BENCH=ON -DTQR_WERROR=ON
run_tests normal
# Every benchmark once, at its shortest setting: the code must run; no figure is judged.
for bench in "$root"/build/normal/*_bench; do
  if [ -x "$bench" ]; then
    echo "== smoke run of $(basename "$bench")"
    private_net "$bench" --benchmark_min_time=0.000001 >/dev/null
  fi
done

# Everything again under clang, for its warnings; its unit tests once.
echo "== clang build"
"$root/scripts/build.sh" clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTQR_BUILD_TESTS=ON -DTQR_BUILD_BENCH=ON -DTQR_WERROR=ON
ctest_in clang -LE 'e2e|threaded'

echo "== address + undefined behaviour sanitizers"
"$root/scripts/build.sh" asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DTQR_SANITIZE=address,undefined -DTQR_BUILD_TESTS=ON -DTQR_BUILD_BENCH=OFF -DTQR_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests asan

echo "== thread sanitizer"
"$root/scripts/build.sh" tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DTQR_SANITIZE=thread -DTQR_BUILD_TESTS=ON -DTQR_BUILD_BENCH=OFF -DTQR_WERROR=ON
# The readers' soaks at full length here only: this build finds the races they look for.
TQR_READER_RACE_SECONDS=30 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_tests tsan
# The suites labelled "threaded" again, a few times, to shake out races.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest_in tsan -L threaded --repeat until-fail:4

echo "== fuzz"
"$root/scripts/fuzz.sh"
echo "all test runs passed"
