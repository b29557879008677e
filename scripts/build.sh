#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds one tree under build/DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$root/build/$dir" -G Ninja "$@" >/dev/null
cmake --build "$root/build/$dir" -j "$(nproc)"
