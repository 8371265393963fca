#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its seed corpus in
# tests/fuzz_corpus/.
#   scripts/fuzz.sh [seconds]    seconds per target: the argument, else $FUZZ_SECONDS, else 60
# Exits non-zero when a target crashes, hangs, runs out of memory, leaks or makes a sanitizer
# report. Each target's log, reproducer (crash-*, leak-*, timeout-*, oom-*) and grown corpus
# stay in build/fuzz/findings/<target>/.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-60}}
targets=(wave_file soft_distortion wave_player band_equalizer)

scripts/setup.sh all || exit 1
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz --target "${targets[@]/%/_fuzz}" || exit 1

# The targets write their input files here, in memory where the system offers it.
scratch=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

failed=()
for target in "${targets[@]}"; do
  findings=build/fuzz/findings/$target
  rm -rf "$findings"/{crash,leak,timeout,oom}-*
  mkdir -p "$findings/corpus"
  echo "=== fuzz $target for ${seconds}s"
  TMPDIR=$scratch "build/fuzz/fuzzers/${target}_fuzz" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$findings/corpus" "tests/fuzz_corpus/$target" \
    >"$findings/log.txt" 2>&1
  status=$?
  grep -E '^stat::number_of_executed_units' "$findings/log.txt"
  if [ $status -ne 0 ]; then
    failed+=("$target")
    grep -E -m 5 'ERROR: |runtime error|SUMMARY|Test unit written' "$findings/log.txt"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED fuzz targets: ${failed[*]} (reproducers and logs in build/fuzz/findings/)"
  exit 1
fi
echo "all fuzz targets ran ${seconds}s without a finding: ${targets[*]}"
