#!/usr/bin/env bash
# Builds the two fuzz targets with clang (libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer)
# in build/fuzz and runs each for a minute, starting from the committed corpus: every request
# decoder, then the request handlers with the real library loaded. Any crash, sanitizer report,
# time-out or, for the decoders, leak fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/fuzz"
seconds=60

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTQR_BUILD_FUZZ=ON -DTQR_BUILD_TESTS=OFF -DTQR_BUILD_BENCH=OFF \
  -DTQR_SANITIZE=fuzzer-no-link,address,undefined -DTQR_WERROR=ON
cmake --build "$dir" --target packets_fuzz handlers_fuzz -j "$(nproc)"

# New inputs go to a scratch directory; the committed corpus stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dir/artifacts"

# A calculator request within its bound (10^8 node updates per right) runs for tens of seconds
# under the sanitizers: the handlers' time-out is a hang detector, not a speed limit. Their leak
# check is off: LeakSanitizer's stop-the-world tracer can crash on the library's running
# processing threads; the sanitizer test build checks the handlers for leaks instead.
for target in packets_fuzz:10:1 handlers_fuzz:180:0; do
  IFS=: read -r target timeout leaks <<<"$target"
  mkdir -p "$work/$target"
  # The fuzzer's progress lines go to a log; its tail is shown when the run fails.
  log="$dir/$target.log"
  if ! ASAN_OPTIONS=detect_leaks=$leaks:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/bin/$target" -max_total_time="$seconds" -timeout="$timeout" -detect_leaks="$leaks" -rss_limit_mb=4096 -max_len=16384 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" "$work/$target" "$root/fuzz/corpus" \
      >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz run of $target failed"
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
done
echo "fuzz runs passed"
