#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds one tree under build/DIR, showing the
# configure's output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$root/build/$dir" -G Ninja "$@"
cmake --build "$root/build/$dir" -j "$(nproc)"
