"""Metadata that peers write, edited by the library, read back by the peers.

libsndfile (through soundfile and its sf_command) writes cue points, sampler loops
(smpl), a bext chunk with a TimeReference and the PEAK record of a float file; the
test adds a labelled range (LIST/adtl ltxt) and makes a second file with all of it
after the data. ffmpeg writes bext (-write_bext 1) and its levl peak envelope
(-write_peak on). After each edit libsndfile must read the cue points, loops,
TimeReference and peaks that the frames now have, ffprobe the TimeReference, and
the levl chunk must have become a JUNK chunk. A missing program skips what needs it.
"""
import os
import shutil
import struct
import subprocess

import numpy as np
import pytest

WAVEDIT = os.environ.get("WAVEDIT", "wavedit")
RATE = 8000
N = 400

try:
    import soundfile
    from soundfile import _ffi, _snd
except ImportError:
    soundfile = None

SFC_GET_CUE, SFC_SET_CUE = 0x10CE, 0x10CF
SFC_GET_INSTRUMENT, SFC_SET_INSTRUMENT = 0x10D0, 0x10D1
SFC_GET_BROADCAST_INFO, SFC_SET_BROADCAST_INFO = 0x10F0, 0x10F1
SFC_GET_MAX_ALL_CHANNELS = 0x1045
CUE_POINT = 6 * 4 + 256  # SF_CUE_POINT
INSTRUMENT = 16 + 16 * 16  # SF_INSTRUMENT: gain, six chars, loop count, 16 loops
BEXT = 864  # SF_BROADCAST_INFO; the 64-bit time reference at 340 (aligned)
LOOP_FORWARD = 801

CUES = [20, 100, 300]
LOOPS = [(50, 150), (200, 350)]  # libsndfile's convention: the end is one past the last frame
TIME = 123456
RANGE = (100, 60)  # the ltxt of cue 2: frames 100 to 159


def command(f, cmd, buf):
    return _snd.sf_command(f._file, cmd, buf, len(buf))


def signal():
    x = np.stack([np.linspace(-0.5, 0.45, N), np.linspace(-0.3, 0.6, N)], axis=1)
    x[100, 0] = 0.9
    return x


def chunks(b):
    out, at = [], 12
    while at + 8 <= len(b):
        n = struct.unpack("<I", b[at + 4:at + 8])[0]
        out.append((b[at:at + 4], b[at + 8:at + 8 + n]))
        at += 8 + n + (n & 1)
    return out


def riff(cs):
    body = b"WAVE" + b"".join(c + struct.pack("<I", len(d)) + d + b"\0" * (len(d) & 1) for c, d in cs)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def adtl(cue, length):
    labl = struct.pack("<I", 1) + b"one\0"
    ltxt = struct.pack("<II4sHHHH", cue, length, b"rgn ", 0, 0, 0, 0) + b"two\0"
    return (b"LIST", b"adtl" + b"labl" + struct.pack("<I", len(labl)) + labl +
            b"ltxt" + struct.pack("<I", len(ltxt)) + ltxt)


def sndfile(path, after):
    with soundfile.SoundFile(path, "w", RATE, 2, "FLOAT") as f:
        b = _ffi.new("char[]", 4 + CUE_POINT * 100)
        mem = _ffi.buffer(b)
        mem[0:4] = struct.pack("<I", len(CUES))
        for i, p in enumerate(CUES):
            mem[4 + CUE_POINT * i:4 + CUE_POINT * i + 24] = struct.pack("<iI4siiI", i + 1, p, b"data", 0, 0, p)
        assert command(f, SFC_SET_CUE, b)
        b = _ffi.new("char[]", INSTRUMENT)
        mem = _ffi.buffer(b)
        mem[0:16] = struct.pack("<ibbbbbbxxi", 0, 60, 0, 1, 127, 0, 127, len(LOOPS))
        for i, (s, e) in enumerate(LOOPS):
            mem[16 + 16 * i:32 + 16 * i] = struct.pack("<iIII", LOOP_FORWARD, s, e, 0)
        assert command(f, SFC_SET_INSTRUMENT, b)
        b = _ffi.new("char[]", BEXT)
        mem = _ffi.buffer(b)
        mem[0:4] = b"take"
        mem[340:348] = struct.pack("<Q", TIME)
        assert command(f, SFC_SET_BROADCAST_INFO, b)
        f.write(signal())
    with open(path, "rb") as f:
        cs = chunks(f.read())
    cs.append(adtl(2, RANGE[1]))
    if after:  # everything but the format after the data
        cs = [c for c in cs if c[0] in (b"fmt ", b"data")] + [c for c in cs if c[0] not in (b"fmt ", b"data")]
    with open(path, "wb") as f:
        f.write(riff(cs))


def ffmpeg(path):
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"sine=f=440:d=0.05:r={RATE}", "-ac", "2",
                    "-c:a", "pcm_s16le", "-write_bext", "1", "-metadata", f"time_reference={TIME}",
                    "-write_peak", "on", path], check=True, capture_output=True)


# ---- the edits and what they do to positions ----

# (wavedit arguments, at, removed, added, shift): old frames [at, at + removed) are
# replaced by `added` new ones; points move as `shift` frames inserted at `at` (> 0)
# or removed from it (< 0), as the library moves cue points.
EDITS = {
    "insert_first": (["insert", "0", "30"], 0, 0, 30, 30),
    "insert_inside": (["insert", "120", "30"], 120, 0, 30, 30),
    "delete_first": (["delete", "0", "30"], 0, 30, 0, -30),
    "delete_peak": (["delete", "90", "20"], 90, 20, 0, -20),
    "saverep_longer": (["saverep", "10", "5", "50"], 10, 5, 50, 45),
    "saverep_shorter": (["saverep", "280", "40", "10"], 280, 40, 10, -30),
    "saveadd": (["saveadd", "50"], N, 0, 50, 0),
    "saveow_past_end": (["saveow", str(N - 5), "10"], N - 5, 5, 10, 0),
}


def point(p, at, shift):
    if shift > 0:
        return p + shift if p >= at else p
    if p >= at - shift:
        return p + shift
    return at if p >= at else p


def end(e, at, shift):
    """The end (one past the last frame) of a range."""
    if e <= at:
        return e
    if shift > 0:
        return e + shift
    return e + shift if e >= at - shift else at


def frames_after(x, at, removed, added, new):
    return np.concatenate([x[:at], np.full((added, x.shape[1]), new), x[at + removed:]])


def read_sndfile(path):
    with soundfile.SoundFile(path) as f:
        b = _ffi.new("char[]", 4 + CUE_POINT * 100)
        assert command(f, SFC_GET_CUE, b)
        mem = _ffi.buffer(b)
        cues = [struct.unpack("<iI4siiI", mem[4 + CUE_POINT * i:28 + CUE_POINT * i])
                for i in range(struct.unpack("<I", mem[0:4])[0])]
        b = _ffi.new("char[]", INSTRUMENT)
        assert command(f, SFC_GET_INSTRUMENT, b)
        mem = _ffi.buffer(b)
        loops = [struct.unpack("<iIII", mem[16 + 16 * i:32 + 16 * i])[1:3]
                 for i in range(struct.unpack("<i", mem[12:16])[0])]
        b = _ffi.new("char[]", BEXT)
        assert command(f, SFC_GET_BROADCAST_INFO, b)
        time = struct.unpack("<Q", _ffi.buffer(b)[340:348])[0]
        b = _ffi.new("double[]", f.channels)
        assert _snd.sf_command(f._file, SFC_GET_MAX_ALL_CHANNELS, b, 8 * f.channels)
        return cues, loops, time, list(b)


def ffprobe_time(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=time_reference", "-of",
                          "default=nw=1:nk=1", path], check=True, capture_output=True, text=True).stdout
    return int(out.strip())


def wavedit(path, args):
    r = subprocess.run([WAVEDIT, path, *args], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return int(r.stdout)


@pytest.mark.parametrize("after", [False, True], ids=["before_data", "after_data"])
@pytest.mark.parametrize("edit", list(EDITS))
def test_sndfile_metadata_true_after_edit(tmp_path, edit, after):
    if soundfile is None:
        pytest.skip("python3-soundfile is not installed")
    path = str(tmp_path / "m.wav")
    sndfile(path, after)
    assert read_sndfile(path)[:3] == ([(i + 1, p, b"data", 0, 0, p) for i, p in enumerate(CUES)], LOOPS, TIME)
    args, at, removed, added, shift = EDITS[edit]
    frames = wavedit(path, args)
    x = frames_after(signal(), at, removed, added, 0.0 if args[0] == "insert" else 0.25)
    assert frames == len(x)
    y, _ = soundfile.read(path, always_2d=True)
    assert np.array_equal(y, x.astype(np.float32))

    cues, loops, time, peaks = read_sndfile(path)
    want = [point(p, at, shift) for p in CUES]
    assert [(c[1], c[5]) for c in cues] == [(p, p) for p in want]
    want_loops = []
    for s, e in LOOPS:
        s2 = point(s, at, shift)
        want_loops.append((s2, s2 + max(end(e, at, shift) - s2, 1)))
    assert loops == want_loops
    assert time == (max(TIME - shift, 0) if at == 0 else TIME)
    # The peaks libsndfile reads are those of the frames, and the PEAK chunk says where
    # they stand as libsndfile itself would write them.
    y32 = np.abs(y.astype(np.float32))
    assert peaks == [float(v) for v in y32.max(axis=0)]
    with open(path, "rb") as f:
        found = dict(chunks(f.read()))
    fresh = str(tmp_path / "fresh.wav")
    soundfile.write(fresh, y, RATE, "FLOAT")
    with open(fresh, "rb") as f:
        assert found[b"PEAK"][8:] == dict(chunks(f.read()))[b"PEAK"][8:]
    # The labelled range of cue 2 grows or shrinks with an edit inside it.
    start = point(RANGE[0], at, shift)
    ltxt = found[b"LIST"][found[b"LIST"].index(b"ltxt") + 8:]
    assert struct.unpack("<II", ltxt[:8]) == (2, max(end(sum(RANGE), at, shift) - start, 0))
    assert struct.unpack("<I", found[b"fact"][:4])[0] == frames


@pytest.mark.parametrize("edit", list(EDITS))
def test_ffmpeg_bext_and_levl_after_edit(tmp_path, edit):
    if shutil.which("ffmpeg") is None or shutil.which("ffprobe") is None:
        pytest.skip("ffmpeg is not installed")
    path = str(tmp_path / "f.wav")
    ffmpeg(path)
    with open(path, "rb") as f:
        before = chunks(f.read())
    assert b"levl" in [c[0] for c in before] and ffprobe_time(path) == TIME
    args, at, removed, added, shift = EDITS[edit]
    wavedit(path, args)
    assert ffprobe_time(path) == (max(TIME - shift, 0) if at == 0 else TIME)
    with open(path, "rb") as f:
        after = chunks(f.read())
    # The envelope of the old frames is kept as filler that every reader skips.
    rename = {b"levl": b"JUNK"}
    assert [(rename.get(c, c), len(d)) for c, d in before if c != b"data"] == \
        [(c, len(d)) for c, d in after if c != b"data"]
    assert [d for c, d in before if c == b"levl"] == [d for c, d in after if c == b"JUNK"]
