#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer) and runs them.
#
#   scripts/fuzz.sh                      the repeatable run of the test command: each target
#                                        replays its seeds (tests/fuzz_corpus/) and regression
#                                        cases (tests/fuzz_regressions/reproducers/), then
#                                        fuzzes a fixed number of inputs from a fixed seed, so
#                                        one commit gives the same result on every machine
#   scripts/fuzz.sh --explore [seconds]  exploratory fuzzing: fresh random seeds, every target
#                                        at once with several workers each, for `seconds` per
#                                        target (600 by default); the grown corpus is kept
#
# Exits non-zero when a target crashes, hangs, runs out of memory, leaks or makes a sanitizer
# report. Each target's log and reproducer (crash-*, leak-*, timeout-*, oom-*) stay in
# build/fuzz/findings/<target>/ (build/fuzz/explore/<target>/ with its kept corpus for
# --explore, so that the two can run at once); a reproducer belongs in
# tests/fuzz_regressions/reproducers/
# <target>/, where the normal test suite replays it.
set -uo pipefail
cd "$(dirname "$0")/.."

targets=(wave_file soft_distortion wave_player band_equalizer)
# Inputs fuzzed per target in the repeatable run: about half a minute each on one core.
declare -A runs=([wave_file]=100000 [soft_distortion]=300000 [wave_player]=60000
                 [band_equalizer]=200000)
seed=20261224

mode=repeatable
seconds=600
case "${1:-}" in
  "") ;;
  --explore) mode=explore; seconds=${2:-600} ;;
  *) echo "usage: $0 [--explore [seconds]]" >&2; exit 1 ;;
esac

scripts/setup.sh all || exit 1
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz --target "${targets[@]/%/_fuzz}" || exit 1

# The targets write their input files here, in memory where the system offers it.
scratch=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

# Prints a target's figures and, when it failed, the lines that say why.
report() {
  local target=$1 status=$2 log=$3
  # A single run ends with DONE and its statistics, a run with workers with its last line.
  { grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' "$log" ||
    grep -E '^#[0-9]+: cov' "$log" | tail -n 1; } | sed "s/^/$target: /"
  if [ "$status" -ne 0 ]; then
    grep -E -m 5 'ERROR: |runtime error|SUMMARY|Test unit written' "$log" | sed "s/^/$target: /"
  fi
}

results=build/fuzz/findings
[ "$mode" = explore ] && results=build/fuzz/explore
failed=()
for target in "${targets[@]}"; do
  findings=$results/$target
  rm -rf "$findings"/{crash,leak,timeout,oom}-*
  mkdir -p "$findings/corpus"
done

if [ "$mode" = repeatable ]; then
  fixed_addresses="setarch $(uname -m) --addr-no-randomize"
  $fixed_addresses true 2>/dev/null || fixed_addresses=""
  for target in "${targets[@]}"; do
    findings=$results/$target
    fuzzer=build/fuzz/fuzzers/${target}_fuzz
    known=("tests/fuzz_corpus/$target")
    [ -d "tests/fuzz_regressions/reproducers/$target" ] &&
      known+=("tests/fuzz_regressions/reproducers/$target")
    echo "=== fuzz $target: replay ${known[*]}, then ${runs[$target]} inputs from seed $seed"
    TMPDIR=$scratch "$fuzzer" -runs=0 -timeout=10 -artifact_prefix="$findings/" "${known[@]}" \
      >"$findings/replay.txt" 2>&1
    status=$?
    if [ $status -ne 0 ]; then
      failed+=("$target")
      report "$target" $status "$findings/replay.txt"
      continue
    fi
    # What makes two runs differ is left out: a corpus of this run's own, no reloading of it
    # by the clock, no compared values fed back into the inputs (they include addresses), no
    # address randomisation where the system lets it be turned off, and an environment of
    # fixed size, since its size moves the stack and with it the addresses of what lives there.
    fresh=$(mktemp -d -p "$scratch") || exit 1
    env -i PATH=/usr/bin:/bin TMPDIR="$scratch" $fixed_addresses "$fuzzer" -seed=$seed \
      -runs="${runs[$target]}" -reload=0 -use_cmp=0 -use_memmem=0 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$fresh" "${known[@]}" \
      >"$findings/log.txt" 2>&1
    status=$?
    [ $status -ne 0 ] && failed+=("$target")
    report "$target" $status "$findings/log.txt"
  done
else
  workers=$(( $(nproc) / ${#targets[@]} ))
  [ "$workers" -lt 1 ] && workers=1
  echo "=== fuzz every target for ${seconds}s, $workers worker(s) each, fresh seeds"
  pids=()
  for target in "${targets[@]}"; do
    findings=$results/$target
    TMPDIR=$scratch "build/fuzz/fuzzers/${target}_fuzz" \
      -fork="$workers" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
      -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$findings/corpus" "tests/fuzz_corpus/$target" \
      >"$findings/log.txt" 2>&1 &
    pids+=($!)
  done
  for k in "${!targets[@]}"; do
    wait "${pids[$k]}"
    status=$?
    target=${targets[$k]}
    findings=$results/$target
    found=$(ls "$findings" | grep -E '^(crash|leak|timeout|oom)-')
    [ -n "$found" ] && status=1
    [ $status -ne 0 ] && failed+=("$target")
    report "$target" $status "$findings/log.txt"
    [ -n "$found" ] && echo "$found" | sed "s|^|$target: finding $findings/|"
  done
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED fuzz targets: ${failed[*]} (reproducers and logs in $results/)"
  exit 1
fi
echo "fuzz targets without a finding: ${targets[*]}"
