#!/bin/bash
# Each plugin of the bundle live in jalv on a JACK server of its own (the dummy driver, no sound
# card): a click from jack_metro into its signal input, its output recorded by jack_rec, a few
# seconds each. Fails on an xrun, an unclean end or a silent recording; exits 77 (skipped)
# where JACK cannot start.
#
#   live_run.sh BUNDLES PROJECT_URI WORK_FOLDER
set -u
bundles=$1
project=$2
work=$3

rm -rf "$work" && mkdir -p "$work" || exit 1
export LV2_PATH=$bundles
# A server name of this build folder's run: runs from other folders in parallel do not meet,
# and JACK clears what a run that was killed left under the same name.
export JACK_DEFAULT_SERVER=audio_modules_lv2_$(printf %s "$work" | cksum | cut -d' ' -f1)
export JACK_NO_AUDIO_RESERVATION=1

# Clients end first and the server last, so that it leaves JACK's list of servers clean.
jackd=
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    if [ -n "$jackd" ]; then
        kill "$jackd" 2>/dev/null
        wait "$jackd" 2>/dev/null
    fi
}
trap cleanup EXIT

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 2048 >"$work/jackd.log" 2>&1 &
jackd=$!
if ! jack_wait -w -t 10 -s "$JACK_DEFAULT_SERVER" >/dev/null 2>&1; then
    echo "skipped: jackd -d dummy did not start here:"
    cat "$work/jackd.log"
    exit 77
fi
jack_metro -n click -b 240 -A 0.5 >"$work/metro.log" 2>&1 &
pids+=($!)

# Waits until the client's ports are there; prints their names.
ports_of() {
    for _ in $(seq 100); do
        if jack_lsp 2>/dev/null | grep -q "^$1:"; then
            jack_lsp 2>/dev/null | grep "^$1:"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# A state for the player: its file, as a host saves it.
sox -n -r 48000 -c 2 -b 16 "$work/loop.wav" synth 1 sine 220 gain -6 || exit 1
mkdir -p "$work/player_state"
cp "$work/loop.wav" "$work/player_state/"
cat >"$work/player_state/state.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
    a pset:Preset ;
    lv2:appliesTo <$project:wave_player> ;
    state:state [
        <$project:wave_player#wave_file_in> <loop.wav>
    ] .
EOF

click=$(ports_of click | head -1)
if [ -z "$click" ]; then
    echo "FAIL: jack_metro made no port"
    cat "$work/metro.log"
    exit 1
fi

status=0
run_plugin() {
    local module=$1 input=$2 output=$3
    shift 3
    local log="$work/$module.jalv.log" recording="$work/$module.wav"
    # jalv ends when its standard input does.
    (sleep 3) | jalv -n "$module" -x "$@" "$project:$module" >"$log" 2>&1 &
    local jalv=$!
    pids+=($jalv)
    if ! ports_of "$module" >/dev/null; then
        echo "FAIL $module: jalv made no JACK ports"
        cat "$log"
        status=1
        return
    fi
    if [ -n "$input" ] && ! jack_connect "$click" "$module:$input"; then
        echo "FAIL $module: cannot connect $click to $module:$input"
        status=1
    fi
    jack_rec -f "$recording" -d 1 "$module:$output" >"$work/$module.rec.log" 2>&1
    wait "$jalv"
    local end=$?
    if [ "$end" -ne 0 ]; then
        echo "FAIL $module: jalv ended with $end"
        cat "$log"
        status=1
    fi
    if grep -qi xrun "$log"; then
        echo "FAIL $module: jalv reported an xrun"
        status=1
    fi
    local peak
    peak=$(sox "$recording" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
    if ! awk -v peak="${peak:-0}" 'BEGIN { exit !(peak > 0) }'; then
        echo "FAIL $module: its output through JACK was silent (peak ${peak:-none})"
        status=1
    else
        echo "ok $module: jalv ran and ended cleanly; recorded peak $peak"
    fi
}

run_plugin soft_distortion signal_in signal_out -c shape=8 -c limit=4
run_plugin band_equalizer input output -c low_gain=12 -c low_cut=880
run_plugin wave_player "" output_l -l "$work/player_state" -c gate=5

if grep -qi xrun "$work/jackd.log"; then
    echo "FAIL: jackd reported an xrun:"
    grep -i xrun "$work/jackd.log"
    status=1
fi
exit $status
