#!/bin/sh
# The Linux modhost's renders that modhost_exe_test compares the Windows one with: the demo's
# source and files, then the demo's chain (demo_chain.txt, one word a line) over that source in
# 32-bit float, whole and without its last stage, band_equalizer.
# Usage: linux_reference.sh MODHOST FOLDER
set -eu
modhost=$1
folder=$2
chain=$(dirname "$0")/demo_chain.txt
if [ ! -x "$modhost" ]; then
  echo "no Linux modhost at $modhost: build the linux preset first (scripts/test.sh does)" >&2
  exit 1
fi
rm -rf "$folder"
mkdir -p "$folder"
"$modhost" demo -o "$folder" >/dev/null

# render OUTPUT LAST_STAGE: the chain up to the stage before LAST_STAGE, or whole when empty.
render() {
  output=$1
  stop=$2
  set --
  while IFS= read -r word; do
    [ "$word" = "$stop" ] && break
    set -- "$@" "$(printf '%s' "$word" | sed "s|@SOURCE@|$folder/source.wav|")"
  done <"$chain"
  "$modhost" render -l 8 -f float -o "$output" "$@" >/dev/null
}
render "$folder/chain.wav" ""
render "$folder/chain-without-equalizer.wav" band_equalizer
