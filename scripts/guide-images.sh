#!/usr/bin/env bash
# Draws the equalizer's response plots of the user's guide (docs/images/equalizer-*.svg) with
# the build's modhost. Run it after a change to the equalizer or to `modhost plot`, and commit
# the pictures. (The player's picture, player-gate-rewind-repeat.svg, is drawn by hand.)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null && cmake --build --preset linux --target modhost band_equalizer
modhost=build/linux/host/modhost
images=docs/images

# The two shelves: Slope from gentle (default) to steep, boost and cut.
"$modhost" plot band_equalizer -o "$images/equalizer-shelves.svg" \
  "Low Gain=12" + "Low Gain=12" "Low Slope=10" + \
  "Hi Gain=-12" "Hi Cut=8" + "Hi Gain=-12" "Hi Cut=8" "Hi Slope=10"
# A mid band at 880 Hz (Cut 6 V) with three bandwidths, and a cut.
"$modhost" plot band_equalizer -o "$images/equalizer-peaks.svg" \
  "Mid Cut=6" "Mid Gain=12" "Mid BW=0.5" + "Mid Cut=6" "Mid Gain=12" "Mid BW=1" + \
  "Mid Cut=6" "Mid Gain=12" "Mid BW=2.5" + "Mid Cut=6" "Mid Gain=-12" "Mid BW=2.5"
# The guide's worked example: less rumble and boom, more presence and air.
"$modhost" plot band_equalizer -o "$images/equalizer-vocal.svg" \
  "Low Cut=2.86" "Low Gain=-6" "Low Slope=10" \
  "Mid-Lo Cut=4.45" "Mid-Lo Gain=-3" "Mid-Lo BW=2.5" \
  "Mid-Hi Cut=7.77" "Mid-Hi Gain=4" "Mid-Hi BW=2.5" \
  "Hi Cut=9.5" "Hi Gain=3" "Hi Slope=10"
