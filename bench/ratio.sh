#!/usr/bin/env bash
# The i686 DLLs against the Linux libraries, per frame at block 256: frame_bench of each build,
# the Windows one under wine, in turns, pinned to one CPU. Prints each build's least and median
# of the runs' medians and the ratio i686 / Linux of both.
#
#   bench/ratio.sh [runs] [linux build] [windows build] [-- frame_bench names...]
#
# The builds need frame_bench (configure with -DMODULES_BUILD_BENCH=ON), for example
#   cmake --preset linux -B build/ratio-linux -DMODULES_BUILD_BENCH=ON
#   cmake --preset windows -B build/ratio-windows -DMODULES_BUILD_BENCH=ON
#   cmake --build build/ratio-linux --target frame_bench
#   cmake --build build/ratio-windows --target frame_bench
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
linux=${2:-build/ratio-linux}
windows=${3:-build/ratio-windows}
shift $(($# < 3 ? $# : 3))
[[ ${1:-} == -- ]] && shift
cpu=${RATIO_CPU:-5}
passes=${RATIO_PASSES:-9}

for program in "$linux/bench/frame_bench" "$windows/bench/frame_bench.exe"; do
    [[ -x $program || -f $program ]] || { echo "ratio.sh: no $program (see the comment at the top)" >&2; exit 2; }
done

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((run = 1; run <= runs; ++run)); do
    taskset -c "$cpu" "$linux/bench/frame_bench" "$passes" "$@" | tail -n +2 |
        sed 's/^/linux /' >>"$results"
    (cd "$windows/bench" && WINEDEBUG=-all taskset -c "$cpu" wine frame_bench.exe "$passes" "$@") |
        tr -d '\r' | tail -n +2 | sed 's/^/i686 /' >>"$results"
done

# Each line: build, the benchmark's name (words), least, median.
awk -v runs="$runs" '
function median(list, n,    i, j, t, v) {
    split(list, v, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
{
    build = $1; name = $2; for (i = 3; i <= NF - 2; ++i) name = name " " $i
    key = build SUBSEP name
    medians[key] = medians[key] " " $NF; count[key]++
    if (!(key in least) || $(NF - 1) < least[key]) least[key] = $(NF - 1)
    if (!(name in seen)) { seen[name] = 1; order[++names] = name }
}
END {
    printf "ns per frame, block 256, %d runs each (least / median of the runs'"'"' medians)\n", runs
    printf "%-24s %17s %17s %15s\n", "benchmark", "Linux", "i686", "i686 / Linux"
    for (k = 1; k <= names; ++k) {
        n = order[k]; l = "linux" SUBSEP n; w = "i686" SUBSEP n
        lm = median(medians[l], count[l]); wm = median(medians[w], count[w])
        printf "%-24s %8.3f /%8.3f %8.3f /%8.3f %6.2f /%6.2f\n", n, least[l], lm, least[w], wm,
            least[w] / least[l], wm / lm
    }
}' "$results"
