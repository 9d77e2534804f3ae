#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_wav_edit into corpus/wav_edit/.

A seed is 8 control bytes (flags, start, counts: see fuzz_wav_edit.cpp) and then
a small WAV file of the kinds the WAV tests build: canonical 8- and 16-bit files,
a fact chunk, an 18-byte fmt body, LIST before the data, a trailing chunk, a data
size beyond the file, a partial last frame, metadata chunks before and after the data. The files are committed; run this
again only to change them.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "wav_edit")


def chunk(cid, body, size=None):
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack("<I", len(body) if size is None else size) + body + pad


def fmt(channels=1, bits=16, rate=8000, size=16, tag=1):
    align = channels * bits // 8
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    return body + b"\0" * (size - 16)


def extensible(channels, bits, tag):
    ext = struct.pack("<HHIH", 22, bits, 0, tag) + b"\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71"
    return fmt(channels, bits, tag=0xFFFE, size=18)[:16] + ext


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def rf64(*chunks):
    """RF64 whose data chunk comes last: ds64 holds the sizes, the 32-bit fields say 0xFFFFFFFF."""
    rest = b"".join(chunks)
    data = rest[rest.index(b"data") + 4:]
    size = struct.unpack("<I", data[:4])[0]
    rest = rest.replace(b"data" + data[:4], b"data" + struct.pack("<I", 0xFFFFFFFF))
    length = 12 + 36 + len(rest)
    return (b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"ds64" + struct.pack("<I", 28) +
            struct.pack("<QQQI", length - 8, size, size // 2, 0) + rest)


def pcm16(n, channels=1):
    return struct.pack("<%dh" % (n * channels), *[(i * 1237) % 30000 - 15000 for i in range(n * channels)])


def metadata():
    """fact, cue points with a labelled range, sampler loops, bext, PEAK and levl."""
    cue = struct.pack("<I", 2) + b"".join(struct.pack("<II4sIII", i + 1, p, b"data", 0, 0, p)
                                          for i, p in enumerate((1, 5)))
    adtl = b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"a\0") + \
        chunk(b"ltxt", struct.pack("<IIIHHHH", 2, 3, 0x206E6772, 0, 0, 0, 0))
    smpl = struct.pack("<9I", 0, 0, 125000, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 1, 0, 2, 6, 0, 0)
    bext = bytearray(602)
    bext[338:346] = struct.pack("<Q", 7)
    peak = struct.pack("<IIfIfI", 1, 0, 15, 7, 1, 0)
    levl = struct.pack("<8I", 1, 2, 2, 256, 2, 1, 0, 128) + bytes(4)
    return [chunk(b"fact", struct.pack("<I", 8)), chunk(b"cue ", cue), chunk(b"LIST", adtl), chunk(b"smpl", smpl),
            chunk(b"bext", bytes(bext)), chunk(b"PEAK", peak), chunk(b"levl", levl)]


def ctl(flags, start, count, count2, count3, new):
    return bytes([flags, 0]) + struct.pack("<H", start) + bytes([count, count2, count3, new])


SEEDS = {
    "mono16": (ctl(0, 3, 2, 5, 1, 4), riff(chunk(b"fmt ", fmt()), chunk(b"data", pcm16(10)))),
    "stereo16": (ctl(0, 5, 3, 0, 7, 1), riff(chunk(b"fmt ", fmt(2)), chunk(b"data", pcm16(12, 2)))),
    "mono8_odd": (ctl(0, 2, 1, 4, 2, 6), riff(chunk(b"fmt ", fmt(1, 8)), chunk(b"data", bytes(range(100, 109))))),
    "stereo8": (ctl(0, 0, 4, 2, 9, 3), riff(chunk(b"fmt ", fmt(2, 8)), chunk(b"data", bytes(range(60, 80))))),
    "fact": (ctl(0, 1, 2, 3, 4, 5),
             riff(chunk(b"fmt ", fmt()), chunk(b"fact", struct.pack("<I", 6)), chunk(b"data", pcm16(6)))),
    "fmt18": (ctl(0, 4, 6, 1, 2, 0), riff(chunk(b"fmt ", fmt(size=18)), chunk(b"data", pcm16(8)))),
    "list": (ctl(0, 2, 3, 3, 3, 1),
             riff(chunk(b"fmt ", fmt()), chunk(b"LIST", b"INFOISFT\x05\0\0\0kit\0\0\0"), chunk(b"data", pcm16(9)))),
    "trailing": (ctl(0, 1, 0, 2, 3, 2),
                 riff(chunk(b"fmt ", fmt()), chunk(b"data", pcm16(7)), chunk(b"LIST", b"INFOjunk"))),
    "beyond": (ctl(0, 6, 2, 1, 0, 8),
               riff(chunk(b"fmt ", fmt()), chunk(b"data", pcm16(8), size=1000))),
    "partial": (ctl(0, 2, 5, 0, 1, 2), riff(chunk(b"fmt ", fmt(2)), chunk(b"data", pcm16(5, 2) + b"\1\2\3"))),
    "pcm24_stereo": (ctl(0, 3, 2, 5, 1, 4), riff(chunk(b"fmt ", fmt(2, 24)), chunk(b"data", bytes(range(60))))),
    "pcm32_mono": (ctl(0, 1, 4, 2, 3, 2), riff(chunk(b"fmt ", fmt(1, 32)), chunk(b"data", bytes(range(7, 47))))),
    "float32_fact": (ctl(0, 2, 3, 1, 5, 3),
                     riff(chunk(b"fmt ", fmt(1, 32, size=18, tag=3)), chunk(b"fact", struct.pack("<I", 8)),
                          chunk(b"data", struct.pack("<8f", 0.5, -0.5, 1, -1, 0.25, 2, -3, 0)))),
    "float64_stereo": (ctl(0, 0, 2, 3, 1, 6),
                       riff(chunk(b"fmt ", fmt(2, 64, tag=3)), chunk(b"data", struct.pack("<10d", *range(10))))),
    "extensible_24_4ch": (ctl(0, 1, 2, 2, 2, 1),
                          riff(chunk(b"fmt ", extensible(4, 24, 1)), chunk(b"data", bytes(range(72))),
                               chunk(b"LIST", b"INFOjunk"))),
    "extensible_float_3ch": (ctl(0, 2, 1, 3, 4, 2),
                             riff(chunk(b"fmt ", extensible(3, 32, 3)), chunk(b"fact", struct.pack("<I", 5)),
                                  chunk(b"data", struct.pack("<15f", *range(15))))),
    "metadata_after": (ctl(0, 0, 3, 2, 4, 2),
                       riff(chunk(b"fmt ", fmt(2, 32, tag=3)), chunk(b"data", struct.pack("<16f", *range(16))),
                            *metadata())),
    "metadata_before": (ctl(0, 3, 2, 6, 1, 3), riff(chunk(b"fmt ", fmt()), *metadata(), chunk(b"data", pcm16(8)))),
    "rf64_mono16": (ctl(0, 3, 2, 5, 1, 4), rf64(chunk(b"fmt ", fmt()), chunk(b"data", pcm16(10)))),
    "rf64_junk_first": (ctl(0, 2, 3, 1, 2, 3),
                        riff(chunk(b"JUNK", bytes(28)), chunk(b"fmt ", fmt()), chunk(b"data", pcm16(9)))),
    "missing": (ctl(0x0F, 2, 3, 1, 4, 2), b""),
    "mismatch": (ctl(0xF0, 2, 3, 3, 1, 5), riff(chunk(b"fmt ", fmt()), chunk(b"data", pcm16(10)))),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (control, body) in SEEDS.items():
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(control + body)


if __name__ == "__main__":
    main()
