#!/usr/bin/env bash
# Installs the Debian packages the project needs, when they are missing.
#   scripts/setup.sh linux    what the Linux build, modhost and the demo need
#   scripts/setup.sh all      that, plus the Windows cross build, wine and the test tools
#   scripts/setup.sh bench    the Linux packages, plus what the whole-process benchmark runs
# Run as root it installs what is missing; otherwise it names what is missing and fails.
set -euo pipefail

linux_packages=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev
                libsndfile1-dev libcli11-dev pkg-config)
test_packages=(g++-mingw-w64-i686 wine wine32:i386 sox sndfile-programs libxml2-utils jq clang-format
               clang libclang-rt-14-dev zip unzip)

bench_packages=(sox hyperfine)

want=("${linux_packages[@]}")
case "${1:-all}" in
  linux) ;;
  all) want+=("${test_packages[@]}") ;;
  bench) want+=("${bench_packages[@]}") ;;
  *) echo "usage: $0 [linux|all|bench]" >&2; exit 1 ;;
esac

missing=()
for package in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them as root (sudo $0 ${1:-all}) and run this again" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --add-architecture i386
fi
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
