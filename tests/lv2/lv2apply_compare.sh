#!/bin/bash
# lilv's lv2apply renders a file through the bundle's distortion and then its equalizer, with
# controls on its command line in the plugins' units; modhost render runs the same chain with
# the same settings in volts. The two outputs must be the same sample for sample.
#
#   lv2apply_compare.sh MODHOST BUNDLES PROJECT_URI WORK_FOLDER
set -eu
modhost=$1
export LV2_PATH=$2
project=$3
work=$4

rm -rf "$work" && mkdir -p "$work"
cd "$work"
# A sweep through the whole band in 32-bit float, so that neither side rounds its output.
sox -n -r 44100 -c 1 -e floating-point -b 32 in.wav synth 2 sine 40-16000 gain -2

lv2apply -i in.wav -o distorted.wav -c shape 7.5 -c limit 4 "$project:soft_distortion"
# 110 Hz is 3 V, 880 Hz 6 V and 3520 Hz 8 V at one volt per octave.
lv2apply -i distorted.wav -o lv2apply.wav -c low_cut 110 -c low_gain 6 -c mid_cut 880 \
    -c mid_gain -9 -c mid_bw 1.5 -c hi_cut 3520 -c hi_gain 4 -c hi_slope 10 \
    "$project:band_equalizer"
"$modhost" render -i in.wav -o modhost.wav -f float soft_distortion Shape=7.5 Limit=4 \
    band_equalizer "Low Cut=3" "Low Gain=6" "Mid Cut=6" "Mid Gain=-9" "Mid BW=1.5" \
    "Hi Cut=8" "Hi Gain=4" "Hi Slope=10" >modhost.log 2>&1 || { cat modhost.log; exit 1; }

sox -V1 lv2apply.wav -t f32 lv2apply.f32
sox -V1 modhost.wav -t f32 modhost.f32
frames=$(($(stat -c %s modhost.f32) / 4))
if [ "$frames" -ne 88200 ] || ! cmp lv2apply.f32 modhost.f32; then
    echo "FAIL: lv2apply and modhost render differ ($frames frames from modhost)"
    exit 1
fi
echo "ok: lv2apply through soft_distortion and band_equalizer gives modhost render's $frames samples bit for bit"
