#!/usr/bin/env bash
# Builds and runs every test suite: Linux, Linux under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows i686 build under wine, and a bounded run of each
# fuzz target (scripts/fuzz.sh; FUZZ_SECONDS sets the time per target, 60 by default).
# Exits non-zero when any suite fails to build or fails a test.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh all || exit 1

export WINEDEBUG=-all
failed=()
for preset in linux linux-sanitize windows; do
  echo "=== $preset: configure and build"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; }; then
    failed+=("$preset (build)")
    continue
  fi
  echo "=== $preset: test"
  ctest --preset "$preset" || failed+=("$preset")
done
command -v wineserver >/dev/null && wineserver -k 2>/dev/null

echo "=== fuzz: bounded run of each target"
scripts/fuzz.sh || failed+=("fuzz")

suites=4
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  echo "suites: $((suites - ${#failed[@]})) passed, ${#failed[@]} failed"
  exit 1
fi
echo "all suites passed: linux, linux-sanitize, windows, fuzz"
echo "suites: $suites passed, 0 failed"
