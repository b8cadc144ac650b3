#!/usr/bin/env python3
"""Writes SECONDS of CD audio (44.1 kHz, 16-bit stereo, little-endian) to standard output, the
same bytes on every run and machine: steady tones, notes with an envelope over filtered noise,
and a chirp. Steady tones make the encoder's linear prediction ill-conditioned, where any
difference in floating-point rounding shows in the stream.
Usage: make_audio.py SECONDS"""
import array
import math
import sys

RATE = 44100
# One period of a sine in 4096 steps; phases are 32-bit fixed point, 12 bits of which index it.
SINE = [int(round(32767 * math.sin(2 * math.pi * i / 4096))) for i in range(4096)]


def step(hertz):
    return int(hertz * 4096 * (1 << 20) / RATE)


def clip(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def tones(out, start, end):
    # Two steady sines a channel, at full precision: a predictor of order four or more is
    # almost singular here.
    w = [2 * math.pi * f / RATE for f in (441.3, 3312.1, 1003.7, 97.1)]
    for t in range(start, end):
        out[2 * t] = clip(round(20000 * math.sin(w[0] * t) + 10000 * math.sin(w[1] * t)))
        out[2 * t + 1] = clip(round(25000 * math.sin(w[2] * t + 0.5) + 5000 * math.sin(w[3] * t)))


def notes(out, start, end):
    scale = [220, 247, 262, 294, 330, 349, 392, 440, 494, 523]
    length = RATE // 2
    state = 1
    phase = [0] * 4
    low = [0, 0]
    for first in range(start, end, length):
        f0 = scale[((first - start) // length * 7) % len(scale)]
        steps = [step(f) for f in (f0, f0 * 1.25, f0 * 1.5, f0 * 2)]
        for t in range(first, min(end, first + length)):
            age = t - first
            env = 4096 - age * 3072 // length if age > 400 else age * 4096 // 400
            s = 0
            for j in range(4):
                phase[j] = (phase[j] + steps[j]) & 0xFFFFFFFF
                s += SINE[phase[j] >> 20] >> (j + 1)
            s = s * env >> 13
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (state >> 12) - 262144
            low[0] += (noise - low[0]) >> 3
            low[1] += ((noise >> 1) - low[1]) >> 2
            out[2 * t] = clip(s + (low[0] >> 6))
            out[2 * t + 1] = clip((s * 3 >> 2) + (SINE[phase[1] >> 21] >> 4) + (low[1] >> 5))


def chirp(out, start, end):
    phase = 0
    for t in range(start, end):
        phase = (phase + step(60 + 8000.0 * (t - start) / (end - start))) & 0xFFFFFFFF
        v = SINE[phase >> 20] >> 1
        out[2 * t] = v
        out[2 * t + 1] = -v >> 1


def main():
    frames = int(sys.argv[1]) * RATE
    out = array.array("h", bytes(4 * frames))
    parts = [tones, notes, chirp]
    for k, part in enumerate(parts):
        part(out, frames * k // len(parts), frames * (k + 1) // len(parts))
    if sys.byteorder != "little":
        out.byteswap()
    sys.stdout.buffer.write(out.tobytes())


main()
