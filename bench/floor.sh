#!/bin/sh
# Whole process: what modhost's own file and chain work costs, a render through a module that
# copies its input (bench_copy), against sox copying the same file. Four files: 60 s of noise
# as mono 16-bit, stereo 16-bit and stereo 24-bit, and 600 s of stereo 16-bit, at 44.1 kHz.
# The commands run in turn, modhost then sox, each run's CPU time (user + system) read from
# the system's account of the finished process; prints the medians and the median of the
# ratios pair by pair.
#
#   bench/floor.sh [build folder]      # default build/bench (cmake --preset bench)
#   RUNS=15 CPU=5 bench/floor.sh       # runs per command (default 11); the CPU to pin both to
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
modhost=$build/host/modhost
copy=$build/bench/modules/bench_copy.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in sox python3; do
    command -v $tool >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
for file in "$modhost" "$copy"; do
    [ -e "$file" ] || { echo "missing: $file (cmake --build --preset bench)" >&2; exit 1; }
done

sox -n -r 44100 -c 1 -b 16 "$work/mono16.wav" synth 60 whitenoise vol 0.1
sox -n -r 44100 -c 2 -b 16 "$work/stereo16.wav" synth 60 whitenoise vol 0.1
sox -n -r 44100 -c 2 -b 24 "$work/stereo24.wav" synth 60 whitenoise vol 0.1
sox -n -r 44100 -c 2 -b 16 "$work/long16.wav" synth 600 whitenoise vol 0.1

python3 - "$modhost" "$copy" "$work" "${RUNS:-11}" "${CPU:-}" <<'PY'
import os, statistics, subprocess, sys

modhost, copy, work, runs, cpu = sys.argv[1:6]
pin = ["taskset", "-c", cpu] if cpu else []

def cpu_seconds(command):
    child = subprocess.Popen(pin + command, stdout=subprocess.DEVNULL, cwd=work)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return usage.ru_utime + usage.ru_stime

print(f"{'file':14} {'modhost render':22} {'CPU s':>7} {'sox copy':>9} {'ratio':>6}")
for name in ["mono16", "stereo16", "stereo24", "long16"]:
    source = f"{name}.wav"
    variants = [("through bench_copy", [])]
    if "16" in name:
        variants.append(("--no-dither", ["--no-dither"]))
    for label, options in variants:
        render = [modhost, "render", *options, "-i", source, "-o", "out.wav", copy]
        sox = ["sox", source, "sox.wav"]
        cpu_seconds(render), cpu_seconds(sox)  # warm-up
        pairs = [(cpu_seconds(render), cpu_seconds(sox)) for _ in range(int(runs))]
        ours = statistics.median(a for a, _ in pairs)
        theirs = statistics.median(b for _, b in pairs)
        ratio = statistics.median(a / b for a, b in pairs)
        print(f"{name:14} {label:22} {ours:7.4f} {theirs:9.4f} {ratio:6.2f}")
PY
