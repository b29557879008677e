#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are there.
set -euo pipefail
packages=(
  g++ cmake ninja-build clang libclang-rt-14-dev
  libboost-thread1.74-dev libboost-chrono1.74-dev libboost-filesystem1.74-dev
  libboost-program-options1.74-dev libboost-iostreams1.74-dev libboost-date-time1.74-dev
  libboost-system1.74-dev libboost-serialization1.74-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev openssl iproute2 python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
