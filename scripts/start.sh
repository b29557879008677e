#!/usr/bin/env bash
# Installs what the build needs (scripts/setup.sh), builds the service and the pricing library,
# then runs the service in the foreground (127.0.0.1:9999, log on standard output).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=Release -DTQR_BUILD_TESTS=OFF -DTQR_BUILD_BENCH=OFF
exec "$root/build/release/bin/TqrLocalSvc"
