#!/usr/bin/env bash
# Builds and runs every test suite: the formatting check, Linux, Linux under AddressSanitizer
# and UndefinedBehaviorSanitizer, Linux under ThreadSanitizer, the Windows i686 build under
# wine, the release, and the repeatable fuzz run (scripts/fuzz.sh). The same commit gives the
# same result on every machine. The release suite builds the archives twice from the same
# sources in two folders, compares them byte for byte (scripts/release.sh --check) and checks
# them unpacked (scripts/check-release.sh).
# Exits non-zero when any suite fails to build or fails a test.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh all || exit 1

export WINEDEBUG=-all
jobs=$(nproc)
failed=()
suites=0

echo "=== format: every C++ file as .clang-format lays it out"
suites=$((suites + 1))
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
  echo "run: git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i"
  failed+=("format")
fi

for preset in linux linux-sanitize linux-tsan windows; do
  suites=$((suites + 1))
  echo "=== $preset: configure and build"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; }; then
    failed+=("$preset (build)")
    continue
  fi
  echo "=== $preset: test"
  # A first wine run makes its prefix; tests that start together would race to make it.
  if [ "$preset" = windows ]; then wine cmd /c exit >/dev/null 2>&1; fi
  ctest --preset "$preset" --parallel "$jobs" || failed+=("$preset")
done

echo "=== release: archives built twice and compared, then checked unpacked"
suites=$((suites + 1))
if [[ " ${failed[*]} " == *" windows (build) "* ]]; then
  failed+=("release (needs the windows build)")
else
  { scripts/release.sh --check && scripts/check-release.sh; } || failed+=("release")
fi
command -v wineserver >/dev/null && wineserver -k 2>/dev/null

echo "=== fuzz: seeds, regression cases and a fixed run of each target"
suites=$((suites + 1))
scripts/fuzz.sh || failed+=("fuzz")

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  echo "suites: $((suites - ${#failed[@]})) passed, ${#failed[@]} failed"
  exit 1
fi
echo "all suites passed: format, linux, linux-sanitize, linux-tsan, windows, release, fuzz"
echo "suites: $suites passed, 0 failed"
