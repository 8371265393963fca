#!/usr/bin/env bash
# Installs the Debian packages the project needs, when they are missing.
#   scripts/setup.sh linux    what the Linux build, modhost and the demo need
#   scripts/setup.sh all      that, plus the Windows cross build, wine and the test tools
#   scripts/setup.sh bench    the Linux packages, plus what the whole-process benchmark runs
# Run as root it installs what is missing; otherwise it names what is missing and fails.
# "all" also enables Debian's source packages: the Windows build makes its libsndfile from
# Debian's source of it (cmake/ThirdPartyWindows.cmake).
set -euo pipefail

linux_packages=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev
                libsndfile1-dev libcli11-dev pkg-config librsvg2-dev)
test_packages=(g++-mingw-w64-i686 wine wine32:i386 sox sndfile-programs libxml2-utils jq clang-format
               clang libclang-rt-14-dev zip unzip dpkg-dev cmark-gfm
               lv2-dev liblilv-dev lilv-utils sordi jalv jackd2 xvfb)

bench_packages=(sox hyperfine liblilv-dev lsp-plugins-lv2 calf-plugins)

want=("${linux_packages[@]}")
case "${1:-all}" in
  linux) ;;
  all) want+=("${test_packages[@]}") ;;
  bench) want+=("${bench_packages[@]}") ;;
  *) echo "usage: $0 [linux|all|bench]" >&2; exit 1 ;;
esac

# The source entries: the binary ones' URIs, suites, components and keys, as type deb-src.
debian_sources=/etc/apt/sources.list.d/debian.sources
source_list=/etc/apt/sources.list.d/debian-src.sources
need_sources=false
if [ "${1:-all}" = all ] && [ -z "$(apt-cache showsrc --only-source libsndfile 2>/dev/null)" ]; then
  need_sources=true
fi

missing=()
for package in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && ! $need_sources && exit 0

if [ "$(id -u)" -ne 0 ]; then
  [ ${#missing[@]} -eq 0 ] || echo "missing Debian packages: ${missing[*]}" >&2
  $need_sources && echo "Debian's source packages are not enabled (no libsndfile source)" >&2
  echo "run as root (sudo $0 ${1:-all}) and run this again" >&2
  exit 1
fi

if $need_sources && [ ! -e "$source_list" ]; then
  if [ ! -f "$debian_sources" ]; then
    echo "no $debian_sources to take the source entries from: add deb-src entries by hand" >&2
    exit 1
  fi
  echo "enabling Debian's source packages: $source_list"
  sed 's/^Types: deb$/Types: deb-src/' "$debian_sources" >"$source_list"
fi
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --add-architecture i386
fi
apt-get update -q
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
