#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_wav_read into corpus/wav_read/.

Each seed is a small WAV file, or a near miss, that leads the reader down one
of its paths: the canonical layout, the odd fmt sizes, a fact chunk, chunks
before the data that need a walk, sizes that lie. The files are committed;
run this again only to change them.
"""
import os
import struct
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "wav_read")


def chunk(cid, body, size=None):
    return cid + struct.pack("<I", len(body) if size is None else size) + body


def fmt(tag=1, channels=1, rate=8000, bits=16, align=None, extra=b""):
    if align is None:
        align = channels * bits // 8
    return struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits) + extra


def riff(*chunks, size=None, form=b"WAVE", magic=b"RIFF"):
    body = form + b"".join(chunks)
    return magic + struct.pack("<I", len(body) if size is None else size) + body


def pcm16(*values):
    return struct.pack("<%dh" % len(values), *values)


def extensible(subformat_tag):
    guid_tail = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    ext = struct.pack("<HHI", 22, 16, 3) + struct.pack("<H", subformat_tag) + guid_tail
    return fmt(tag=0xFFFE, channels=2, bits=16, extra=ext)


def extensible_of(subformat_tag, channels, bits, mask):
    guid_tail = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    ext = struct.pack("<HHI", 22, bits, mask) + struct.pack("<H", subformat_tag) + guid_tail
    return fmt(tag=0xFFFE, channels=channels, bits=bits, extra=ext)


def int24(*values):
    return b"".join(struct.pack("<i", v)[:3] for v in values)


def rf64(*chunks, data_size, frames, riff_size=None, magic=b"RF64", ds64_size=28):
    """RF64 (or BW64): ds64 first with the 64-bit sizes; the 32-bit fields say 0xFFFFFFFF."""
    rest = b"".join(chunks)
    length = 12 + 8 + ds64_size + len(rest)
    body = struct.pack("<QQQI", length - 8 if riff_size is None else riff_size, data_size, frames, 0)
    body = (body + b"\0" * ds64_size)[:ds64_size]
    return magic + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + chunk(b"ds64", body) + rest


def seeds():
    mono = pcm16(0, 16384, -32768, 32767, -1, 1, 100, -100)
    stereo = pcm16(1, -1, 2, -2, 3, -3, 4, -4)
    return {
        "canonical_16bit_mono.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", mono)),
        "canonical_16bit_stereo.wav": riff(chunk(b"fmt ", fmt(channels=2)),
                                           chunk(b"data", stereo)),
        "canonical_8bit_mono.wav": riff(chunk(b"fmt ", fmt(bits=8)),
                                        chunk(b"data", bytes([0, 128, 255, 1, 127]))),
        "canonical_8bit_stereo.wav": riff(chunk(b"fmt ", fmt(channels=2, bits=8)),
                                          chunk(b"data", bytes([0, 255, 128, 128, 10, 250]))),
        "empty_data.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", b"")),
        "fmt18.wav": riff(chunk(b"fmt ", fmt(extra=b"\x00\x00")), chunk(b"data", mono)),
        "fmt17_unpadded.wav": riff(chunk(b"fmt ", fmt(extra=b"\x00")), chunk(b"data", mono)),
        "fact.wav": riff(chunk(b"fmt ", fmt()), chunk(b"fact", struct.pack("<I", 8)),
                         chunk(b"data", mono)),
        "fact_size0.wav": riff(chunk(b"fmt ", fmt()), chunk(b"fact", b""), chunk(b"data", mono)),
        "list_before_data.wav": riff(chunk(b"fmt ", fmt()),
                                     chunk(b"LIST", b"INFOISFT\x05\x00\x00\x00kit\x00\x00\x00"),
                                     chunk(b"data", mono)),
        "junk_before_fmt.wav": riff(chunk(b"JUNK", b"\x00" * 7 + b"\x00"), chunk(b"fmt ", fmt()),
                                    chunk(b"data", mono)),
        "odd_chunk_padded.wav": riff(chunk(b"fmt ", fmt()), chunk(b"abcd", b"xyz") + b"\x00",
                                     chunk(b"data", mono)),
        "trailing_chunk.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", mono),
                                   chunk(b"LIST", b"INFO")),
        "data_beyond_file.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", mono, size=1000)),
        "data_ffffffff.wav": riff(chunk(b"fmt ", fmt(channels=2)),
                                  chunk(b"data", stereo, size=0xFFFFFFFF), size=0xFFFFFFFF),
        "data_partial_frame.wav": riff(chunk(b"fmt ", fmt(channels=2)),
                                       chunk(b"data", stereo + b"\x01")),
        "extensible_pcm.wav": riff(chunk(b"fmt ", extensible(1)), chunk(b"data", stereo)),
        "extensible_float.wav": riff(chunk(b"fmt ", extensible(3)), chunk(b"data", stereo)),
        "float_tag3.wav": riff(chunk(b"fmt ", fmt(tag=3, bits=32)),
                               chunk(b"data", struct.pack("<2f", 0.5, -0.5))),
        "pcm24.wav": riff(chunk(b"fmt ", fmt(channels=2, bits=24)),
                          chunk(b"data", bytes(range(12)))),
        "pcm24_mono_values.wav": riff(chunk(b"fmt ", fmt(bits=24)),
                                      chunk(b"data", int24(0, 1, -1, 8388607, -8388608, 74565))),
        "pcm32_stereo.wav": riff(chunk(b"fmt ", fmt(channels=2, bits=32)),
                                 chunk(b"data", struct.pack("<6i", 0, -1, 2147483647, -2147483648, 65536, -65537))),
        "float32_specials.wav": riff(chunk(b"fmt ", fmt(tag=3, bits=32, extra=b"\x00\x00")),
                                     chunk(b"fact", struct.pack("<I", 6)),
                                     chunk(b"data", struct.pack("<6I", 0x7F800001, 0xFFC00123, 0x7F800000,
                                                                0x00000001, 0x80000000, 0x3F000000))),
        "float64_stereo.wav": riff(chunk(b"fmt ", fmt(tag=3, channels=2, bits=64)),
                                   chunk(b"data", struct.pack("<4d", 0.5, float("nan"), float("-inf"), 1e300))),
        "extensible_float64_6ch.wav": riff(chunk(b"fmt ", extensible_of(3, 6, 64, 0x3F)),
                                           chunk(b"fact", struct.pack("<I", 1)),
                                           chunk(b"data", struct.pack("<6d", 0.1, -0.1, 1.0, -1.0, 0.0, 2.0))),
        "extensible_pcm24_4ch.wav": riff(chunk(b"fmt ", extensible_of(1, 4, 24, 0x33)),
                                         chunk(b"data", int24(*range(-4, 8)))),
        "float_bits16.wav": riff(chunk(b"fmt ", fmt(tag=3, bits=16)), chunk(b"data", mono)),
        "pcm20_in_24.wav": riff(chunk(b"fmt ", fmt(bits=20, align=3)), chunk(b"data", int24(1, 2, 3))),
        "eight_channels_8bit.wav": riff(chunk(b"fmt ", fmt(channels=8, bits=8)), chunk(b"data", bytes(range(24)))),
        "three_channels.wav": riff(chunk(b"fmt ", fmt(channels=3)),
                                   chunk(b"data", pcm16(1, 2, 3, 4, 5, 6))),
        "bad_block_align.wav": riff(chunk(b"fmt ", fmt(channels=2, align=3)),
                                    chunk(b"data", stereo)),
        "zero_block_align.wav": riff(chunk(b"fmt ", fmt(bits=4, align=0)),
                                     chunk(b"data", mono)),
        "riff_size_minus8.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", mono),
                                     size=0xFFFFFFF8),
        "negative_fmt_size.wav": riff(chunk(b"fmt ", fmt(), size=0xFFFFFFF0),
                                      chunk(b"data", mono)),
        "no_data_chunk.wav": riff(chunk(b"fmt ", fmt()), chunk(b"abcd", mono)),
        "rifx.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", mono), magic=b"RIFX"),
        "not_wave.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", mono), form=b"AVI "),
        "short_43_bytes.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", b""))[:43],
        "rf64_16bit_stereo.wav": rf64(chunk(b"fmt ", fmt(channels=2)),
                                      chunk(b"data", stereo, size=0xFFFFFFFF), data_size=16, frames=4),
        "rf64_data_field_real.wav": rf64(chunk(b"fmt ", fmt()), chunk(b"data", mono), data_size=1 << 40, frames=8),
        "bw64_float32_fact.wav": rf64(chunk(b"fmt ", fmt(tag=3, bits=32, extra=b"\x00\x00")),
                                      chunk(b"fact", struct.pack("<I", 0xFFFFFFFF)),
                                      chunk(b"data", struct.pack("<3f", 0.5, -0.5, 1.0), size=0xFFFFFFFF),
                                      data_size=12, frames=3, magic=b"BW64"),
        "rf64_trailing_chunk.wav": rf64(chunk(b"fmt ", fmt()), chunk(b"data", mono, size=0xFFFFFFFF),
                                        chunk(b"LIST", b"INFO"), data_size=16, frames=8),
        "rf64_data_beyond_file.wav": rf64(chunk(b"fmt ", fmt()), chunk(b"data", mono, size=0xFFFFFFFF),
                                          data_size=(1 << 63) - 1, frames=1 << 40, riff_size=(1 << 64) - 1),
        "rf64_ds64_short.wav": rf64(chunk(b"fmt ", fmt()), chunk(b"data", mono, size=0xFFFFFFFF),
                                    data_size=16, frames=8, ds64_size=16),
        "rf64_without_ds64.wav": riff(chunk(b"JUNK", b"\x00" * 28), chunk(b"fmt ", fmt()),
                                      chunk(b"data", mono), magic=b"RF64"),
        "cut_in_header.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", mono))[:40] + b"\x00" * 4,
    }


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in sorted(seeds().items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("wrote %d seeds to %s" % (len(seeds()), OUT), file=sys.stderr)


if __name__ == "__main__":
    main()
