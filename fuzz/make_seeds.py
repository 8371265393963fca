#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz_corpus/<target>/.

wave_file: small RIFF/WAVE files, valid and broken (every chunk kind, odd sizes, forged
sizes, truncations), each followed by the same seek-and-read steps (see fuzz/WaveScript.h).
The module targets: short host scripts (see fuzz/HostScript.cpp) that open the module, set
its inputs streaming, process, and for the player load files of each kind.
"""
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fuzz_corpus")
PCM_SUBFORMAT = bytes.fromhex("0100000000001000800000aa00389b71")
FLOAT_SUBFORMAT = bytes.fromhex("0300000000001000800000aa00389b71")


def chunk(cid, body, size=None):
    declared = len(body) if size is None else size
    return cid + struct.pack("<i", declared) + body + (b"\0" if len(body) % 2 else b"")


def fmt(tag=1, channels=2, rate=44100, bits=16, align=None, valid=None, sub=PCM_SUBFORMAT):
    align = channels * bits // 8 if align is None else align
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if tag == 0xFFFE:
        body += struct.pack("<HHI", 22, bits if valid is None else valid, 3) + sub
    return chunk(b"fmt ", body)


def smpl(loops, start, end):
    body = struct.pack("<7iii", 0, 0, 22675, 60, 0, 0, 0, loops, 0)
    for n in range(max(loops, 1)):
        body += struct.pack("<6i", n, 0, start, end, 0, 0)
    return chunk(b"smpl", body)


def pcm(frames, channels=2, bits=16):
    out = bytearray()
    for i in range(frames * channels):
        value = (i * 2731) % 65536 - 32768 if bits == 16 else (i * 699053) % 16777216 - 8388608
        out += struct.pack("<i", value)[: bits // 8]
    return bytes(out)


def riff(*chunks, form=b"WAVE"):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wave_steps():
    """Seek and read as the player's cache does; shorten and lengthen the file meanwhile."""
    steps = [
        (0, 0, 1024, 0),        # read from the start
        (1, 0, 64, -40),        # back
        (0, 0, 1024, 90),       # near the end
        (2, 0, 16, 5),          # past the end
        (3, 0, 0, 0),           # count again
        (4, 0, 0, 60),          # the file shrinks
        (0, 0, 512, 0),
        (5, 7, 300, 0),         # and grows
        (3, 0, 0, 0),
        (0, 0, 2048, -3),
    ]
    return b"".join(struct.pack("<BBHi", *step) for step in steps) + bytes([len(steps)])


def wave_seeds():
    data16 = chunk(b"data", pcm(100))
    return {
        "pcm16_stereo": riff(fmt(), data16),
        "pcm16_mono": riff(fmt(channels=1), chunk(b"data", pcm(100, 1))),
        "pcm24_stereo": riff(fmt(bits=24), chunk(b"data", pcm(100, 2, 24))),
        "pcm24_mono_odd": riff(fmt(channels=1, bits=24), chunk(b"data", pcm(33, 1, 24))),
        "extensible24": riff(fmt(0xFFFE, bits=24), chunk(b"data", pcm(50, 2, 24))),
        "extensible_valid20": riff(fmt(0xFFFE, bits=24, valid=20), data16),
        "extensible_float": riff(fmt(0xFFFE, bits=24, sub=FLOAT_SUBFORMAT), data16),
        "tag3_float": riff(fmt(3, bits=32), data16),
        "bits8": riff(fmt(bits=8), data16),
        "bits32": riff(fmt(bits=32), data16),
        "channels3": riff(fmt(channels=3), data16),
        "data_before_fmt": riff(data16, fmt()),
        "fmt_no_data": riff(fmt()),
        "not_riff": riff(fmt(), data16, form=b"AVI "),
        "short": b"RIFF\x04\0\0\0WA",
        "smpl_first": riff(smpl(1, 10, 90), fmt(), data16),
        "smpl_last_three_loops": riff(fmt(), data16, smpl(3, 20, 80)),
        "smpl_no_loops": riff(fmt(), smpl(0, 5, 6), data16),
        "list_odd_before_data": riff(fmt(), chunk(b"LIST", b"INFOISFT" + b"x" * 17), data16),
        "data_size_forged": riff(fmt(), chunk(b"data", pcm(20), 0x7FFFFFF0)),
        "data_size_negative": riff(fmt(), chunk(b"data", pcm(20), -8)),
        "other_size_huge": riff(fmt(), chunk(b"junk", b"abcd", 0x7FFFFFFF), data16),
        "fmt_short_body": riff(chunk(b"fmt ", struct.pack("<HHIIH", 1, 2, 44100, 176400, 4)),
                               data16),
        "fmt_odd_size": riff(chunk(b"fmt ", fmt()[8:] + b"\x01"), data16),
        "truncated_data": riff(fmt(), data16)[:200],
        "truncated_header": riff(fmt(), data16)[:40],
        "align_zero": riff(fmt(align=0), data16),
        "align_huge": riff(fmt(align=65535), data16),
        "data_odd_size": riff(fmt(channels=1), chunk(b"data", b"\x01\x02\x03")),
        "zero_size_chunk": riff(fmt(), chunk(b"pad ", b""), data16),
        "data_then_junk": riff(fmt(), chunk(b"data", pcm(30)), chunk(b"junk", b"\x7f" * 64)),
    }


def sample(index):
    """A ScriptBytes sample from its table: 2 is 1.0, 4 is 0.5, 6 NaN, 8 infinity."""
    return bytes([index])


def host_seed(block, body):
    return bytes([0]) + struct.pack("<H", block - 1) + body


def fill(pin, value):
    return bytes([0, pin]) + sample(value)


def status(pin, code):
    return bytes([3, pin, code])


def run(count, events=()):
    out = bytes([4]) + struct.pack("<H", count) + bytes([len(events)])
    for offset, pin, code in events:
        out += struct.pack("<H", offset) + bytes([pin, code])
    return out


def choice(pin, value):
    return bytes([2, pin]) + struct.pack("<h", value)


def write_wave(slot, form, samples, rate=None, size=None, loops=None):
    out = bytes([7, slot, form])
    if form & 8:
        out += struct.pack("<I", rate)
    out += struct.pack("<H", len(samples)) + samples
    if form & 16:
        out += struct.pack("<I", size)
    if form & 32:
        out += bytes([loops[0]]) + struct.pack("<ii", loops[1], loops[2])
    return out


def load(slot, code=1):
    return bytes([8, slot, code])


def module_seeds():
    streams = fill(0, 2) + status(0, 2) + status(1, 2) + status(2, 2)
    gate, direction, repeat, use_loop = 0, 7, 8, 9
    player = (
        write_wave(0, 2, pcm(200))
        + write_wave(1, 4 | 32, pcm(300, 1, 24), loops=(1, 20, 250))
        + write_wave(2, 2 | 8 | 16, pcm(100), rate=8000, size=0x7FFFFF00)
        + load(0) + fill(gate, 2) + status(gate, 2) + run(256) + run(256)
        + load(1) + choice(direction, 1) + status(direction, 1) + run(256, [(100, 6, 2)])
        + choice(use_loop, 1) + status(use_loop, 1) + run(256)
        + load(2) + choice(repeat, 0) + status(repeat, 1) + run(256)
        + load(3) + run(256) + load(4) + run(64)
        + write_wave(0, 1, riff(fmt(), chunk(b"data", pcm(40)))) + load(0) + run(256)
    )
    equalizer = fill(0, 2) + fill(3, 4) + status(0, 2) + status(3, 2) + run(256, [(10, 9, 2)])
    return {
        "soft_distortion": {"streaming": host_seed(256, streams + run(256) + run(256))},
        "wave_player": {"loads": host_seed(256, player)},
        "band_equalizer": {"streaming": host_seed(256, equalizer + run(256) + fill(0, 6)
                                                 + run(128))},
    }


def write(folder, name, content):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(content)


def main():
    steps = wave_steps()
    for name, content in wave_seeds().items():
        write(os.path.join(ROOT, "wave_file"), name + ".wav", content + steps)
    for target, seeds in module_seeds().items():
        for name, content in seeds.items():
            write(os.path.join(ROOT, target), name, content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
