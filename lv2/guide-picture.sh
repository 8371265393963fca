#!/bin/bash
# Draws the user's guide's picture of a host showing a plugin's controls: jalv.gtk3 with the
# player, a file loaded from a saved state, on a virtual screen (Xvfb) and a JACK server of its
# own (the dummy driver), its window cropped from the screen's frame buffer into a PNG.
#
#   lv2/guide-picture.sh BUNDLES [OUT.png]    (build/linux/lv2/bundles, docs/images/lv2-jalv-player.png)
set -eu
bundles=$(cd "$1" && pwd)
out=${2:-docs/images/lv2-jalv-player.png}
work=$(mktemp -d)
pids=()
# Last started, first ended: jalv before its JACK server, so that JACK's list of servers is left
# clean, and the screen last.
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

export LV2_PATH=$bundles JACK_DEFAULT_SERVER=audio_modules_picture_$$ JACK_NO_AUDIO_RESERVATION=1
display=:$((100 + $$ % 800))
Xvfb "$display" -screen 0 1000x800x24 -fbdir "$work" -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 -s "$JACK_DEFAULT_SERVER" >/dev/null
mkdir "$work/state"
sox -n -r 48000 -c 2 -b 16 "$work/state/drum-loop.wav" synth 2 sine 220 gain -6
cat >"$work/state/state.ttl" <<TURTLE
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
    a pset:Preset ;
    lv2:appliesTo <urn:audio-modules:wave_player> ;
    state:state [ <urn:audio-modules:wave_player#wave_file_in> <drum-loop.wav> ] .
TURTLE
DISPLAY=$display jalv.gtk3 -n picture -x -l "$work/state" -c gate=5 -c pitch=6 \
    urn:audio-modules:wave_player >"$work/jalv.log" 2>&1 &
pids+=($!)
sleep 4
cp "$work/Xvfb_screen0" "$work/screen.xwd"

# The frame buffer is an XWD file of 32-bit pixels; the window is what is not black.
python3 - "$work/screen.xwd" "$out" <<'PYTHON'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
fields = struct.unpack(">25I", data[:100])
header, width, height, order, line, colours = fields[0], fields[4], fields[5], fields[7], fields[12], fields[19]
start = header + colours * 12
pixels = []
for y in range(height):
    row = data[start + y * line:start + y * line + width * 4]
    pixels.append([tuple(row[x * 4:x * 4 + 3][::-1] if order == 0 else row[x * 4 + 1:x * 4 + 4])
                   for x in range(width)])
lit = [(x, y) for y in range(height) for x in range(width) if pixels[y][x] != (0, 0, 0)]
right = max(x for x, _ in lit) + 1
bottom = max(y for _, y in lit) + 1
raw = b"".join(b"\0" + bytes(c for pixel in pixels[y][:right] for c in pixel) for y in range(bottom))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
open(sys.argv[2], "wb").write(b"\x89PNG\r\n\x1a\n" +
    chunk(b"IHDR", struct.pack(">IIBBBBB", right, bottom, 8, 2, 0, 0, 0)) +
    chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
PYTHON
echo "wrote $out"
