#!/bin/sh
# Whole-process comparison: `modhost render` of a 60-second mono file through band_equalizer
# against sox running the same five filters (bass, three equalizers, treble), and sox copying
# the file unfiltered (its file work). Prints CPU seconds (user + system, mean of the runs),
# then modhost's own account of the equalizer stage.
#
#   bench/compare.sh [build folder]      # default build/bench (cmake --preset bench)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
modhost=$build/host/modhost
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in sox hyperfine python3; do
    command -v $tool >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$modhost" ] || { echo "missing: $modhost (cmake --build --preset bench)" >&2; exit 1; }

sox -n -r 44100 -c 1 -b 16 "$work/in.wav" synth 60 whitenoise vol 0.1

# The same settings twice: pin volts for the equalizer, and sox's parameters for them
# (Cut 2^(V−5)·440 Hz, a peak's BW of V volts 0.2·V octaves, a shelf's slope V/10, 1 dB a volt).
eq="band_equalizer Low Cut=3 Low Slope=7 Low Gain=9 Mid-Lo Cut=4.2 Mid-Lo BW=2 Mid-Lo Gain=-8"
eq="$eq Mid Cut=5.5 Mid BW=1 Mid Gain=12 Mid-Hi Cut=7 Mid-Hi BW=3.5 Mid-Hi Gain=-13"
eq="$eq Hi Cut=8 Hi Slope=6 Hi Gain=6"
filters="bass 9 110 0.7s equalizer 252.71 0.4o -8 equalizer 622.25 0.2o 12"
filters="$filters equalizer 1760 0.7o -13 treble 6 3520 0.6s"

# Pin settings with spaces in their names need quoting inside the hyperfine command.
quoted=$(echo "$eq" | sed -E 's/(Low|Mid-Lo|Mid-Hi|Mid|Hi) (Cut|Slope|BW|Gain)=([^ ]+)/"\1 \2=\3"/g')

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
    -n "modhost render, band_equalizer" \
    "$modhost render -i $work/in.wav -f 16 -o $work/eq.wav $quoted" \
    -n "modhost render -b 1024, band_equalizer" \
    "$modhost render -b 1024 -i $work/in.wav -f 16 -o $work/eq.wav $quoted" \
    -n "sox, five filters" "sox -D $work/in.wav -b 16 $work/sox.wav $filters" \
    -n "sox, copy" "sox -D $work/in.wav -b 16 $work/sox_copy.wav" >/dev/null

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
samples = 60 * 44100
print(f"{'command':40} {'CPU s':>7} {'ns/sample':>10} {'wall s':>7}")
for r in results:
    cpu = r["user"] + r["system"]
    print(f"{r['command']:40} {cpu:7.3f} {cpu / samples * 1e9:10.1f} {r['median']:7.3f}")
PY
for block in "" "-b 1024"; do
    eval "\"$modhost\" render $block -i \"$work/in.wav\" -f 16 -o \"$work/eq.wav\" $quoted" | grep stage
done
