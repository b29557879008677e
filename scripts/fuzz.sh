#!/usr/bin/env bash
# Builds the packet-decoder fuzz target with clang (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) in build/fuzz and runs it for a bounded time, starting from the
# committed corpus. Any crash, sanitizer report or leak fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/fuzz"
seconds=60

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTQR_BUILD_FUZZ=ON -DTQR_BUILD_TESTS=OFF -DTQR_BUILD_BENCH=OFF \
  -DTQR_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$dir" --target packets_fuzz -j "$(nproc)"

# New inputs go to a scratch directory; the committed corpus stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/new" "$dir/artifacts"

# The fuzzer's progress lines go to a log; its tail is shown when the run fails.
log="$dir/fuzz.log"
if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/bin/packets_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$work/new" "$root/fuzz/corpus" >"$log" 2>&1; then
  tail -n 80 "$log"
  echo "fuzz run failed"
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
echo "fuzz run passed"
