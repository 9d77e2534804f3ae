"""Every sample format in 1 to 8 channels, against peer programs.

Files made at test time by sox, ffmpeg, libsndfile (through soundfile) and Python's
wave module, in 8-, 16-, 24- and 32-bit integer and 32- and 64-bit float, are read
by every reading member of the library (through wavformats) and must give exactly
what soundfile reads; Load then SaveOW of a range leaves each file of 24 bits or
more byte for byte as it was (but for a PEAK record, measured anew). Files written by every writing member in every format
and channel count are read back by the peer named by $READER (soundfile, sox or
ffmpeg) to exactly the values the writing rule stores. A missing program skips what
needs it.
"""
import os
import shutil
import struct
import subprocess
import wave

import numpy as np
import pytest

WAVFORMATS = os.environ.get("WAVFORMATS", "wavformats")
READER = os.environ.get("READER", "soundfile")
RATE = 8000
FRAMES = 400

try:
    import soundfile
except ImportError:
    soundfile = None


def have(tool):
    return shutil.which(tool) is not None


def run(*args):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True)


def need(tool):
    if tool == "soundfile":
        if soundfile is None:
            pytest.skip("python3-soundfile is not installed")
    elif not have(tool):
        pytest.skip(f"{tool} is not installed")


# ---- the corpus: files each peer writes, in every format it has ----

def sox_file(path, bits, floating, channels):
    kinds = ["whitenoise", "sine 440", "square 300", "sine 1000", "whitenoise", "sawtooth 200"]
    encoding = ["-e", "floating-point"] if floating else []
    run("sox", "-R", "-n", "-r", RATE, "-c", channels, "-b", bits, *encoding, path, "synth", "0.05",
        *" ".join(kinds[:channels]).split())


def ffmpeg_file(path, codec, channels, *options):
    exprs = ["0.99*(2*random(0)-1)"] + [f"0.9*sin({200 + 150 * c}*2*PI*t)" for c in range(1, channels)]
    run("ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"aevalsrc=exprs={'|'.join(exprs)}:s={RATE}:d=0.05",
        "-c:a", codec, *options, "-y", path)


def soundfile_file(path, subtype, channels, fmt="WAV"):
    rng = np.random.default_rng(channels * 7 + len(subtype))
    x = rng.uniform(-1, 1, (FRAMES, channels))
    if subtype in ("FLOAT", "DOUBLE"):
        x[:8, 0] = [np.nan, np.inf, -np.inf, 1.5, -0.0, 5e-324 if subtype == "DOUBLE" else 1e-45, -3.25, 1e30]
    soundfile.write(path, x, RATE, subtype=subtype, format=fmt)


def wave_24(path):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(3)
        w.setframerate(RATE)
        rng = np.random.default_rng(24)
        w.writeframes(rng.integers(0, 256, FRAMES * 6, dtype=np.uint8).tobytes())


def corpus_table():
    table = {}
    for bits, floating in [(8, False), (16, False), (24, False), (32, False), (32, True), (64, True)]:
        for channels in (1, 2, 4, 6):
            name = f"sox_{'f' if floating else 'i'}{bits}_{channels}ch.wav"
            table[name] = ((lambda p, b=bits, f=floating, c=channels: sox_file(p, b, f, c)), "sox")
    for codec in ["pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le"]:
        for channels in (1, 2, 6):
            table[f"ffmpeg_{codec}_{channels}ch.wav"] = ((lambda p, k=codec, c=channels: ffmpeg_file(p, k, c)),
                                                         "ffmpeg")
    for subtype in ["PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE"]:
        for channels in (1, 2, 3, 8):
            table[f"sndfile_{subtype}_{channels}ch.wav"] = (
                (lambda p, s=subtype, c=channels: soundfile_file(p, s, c)), "soundfile")
        table[f"sndfile_{subtype}_wavex.wav"] = ((lambda p, s=subtype: soundfile_file(p, s, 2, "WAVEX")), "soundfile")
    table["wave_24bit.wav"] = (wave_24, None)
    # RF64: sizes in a ds64 chunk (always), or a JUNK chunk kept for one (auto, below 4 GiB).
    for mode in ("always", "auto"):
        for codec, channels in (("pcm_s16le", 2), ("pcm_s24le", 6), ("pcm_f32le", 1)):
            table[f"ffmpeg_rf64_{mode}_{codec}_{channels}ch.wav"] = (
                (lambda p, k=codec, c=channels, m=mode: ffmpeg_file(p, k, c, "-rf64", m)), "ffmpeg")
    for subtype, channels in (("PCM_16", 2), ("PCM_24", 1), ("DOUBLE", 3)):
        table[f"sndfile_rf64_{subtype}_{channels}ch.wav"] = (
            (lambda p, s=subtype, c=channels: soundfile_file(p, s, c, "RF64")), "soundfile")
    return table


CORPUS = corpus_table()


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    folder = tmp_path_factory.mktemp("corpus")
    made = {}
    for name, (make, tool) in CORPUS.items():
        if tool is None or (soundfile is not None if tool == "soundfile" else have(tool)):
            make(str(folder / name))
            made[name] = str(folder / name)
    return made


def from_corpus(corpus, name):
    if name not in corpus:
        pytest.skip(f"{CORPUS[name][1]} is not installed")
    return corpus[name]


def data_chunk(path):
    with open(path, "rb") as f:
        b = f.read()
    at = 12
    while at + 8 <= len(b):
        cid, size = b[at:at + 4], struct.unpack("<I", b[at + 4:at + 8])[0]
        if cid == b"data":
            return b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


def as_shorts(reference, bits, is_float, sf_int16):
    """What the short overload of Load must give."""
    if is_float:  # scaled by 2^15, rounded (ties to even) and limited; NaN gives 0
        return np.clip(np.rint(np.nan_to_num(reference, nan=0.0, posinf=1.0, neginf=-1.0) * 32768), -32768,
                       32767).astype(np.int16)
    if bits == 8:  # the stored byte, as for 8-bit files since the beginning
        return ((sf_int16.astype(np.int32) >> 8) + 128).astype(np.int16)
    return sf_int16


# ---- reading: every member gives what soundfile reads ----

READ_NAMES = list(CORPUS)


@pytest.mark.parametrize("name", READ_NAMES)
def test_every_reading_member_gives_what_soundfile_reads(corpus, tmp_path, name):
    need("soundfile")
    path = from_corpus(corpus, name)
    out = str(tmp_path / "out")
    n, channels, bits, tag, offset = map(int, run(WAVFORMATS, "read", path, out).stdout.split())
    reference = soundfile.read(path, dtype="float64", always_2d=True)[0]
    sf_int16 = soundfile.read(path, dtype="int16", always_2d=True)[0]
    assert reference.shape == (n, channels)
    assert (tag == 3) == (soundfile.info(path).subtype in ("FLOAT", "DOUBLE"))
    pair = reference[:, :2] if channels == 2 else reference[:, :1]
    shorts = as_shorts(reference, bits, tag == 3, sf_int16)
    shorts = shorts[:, :2] if channels == 2 else shorts[:, :1]
    read = lambda suffix, dtype: np.fromfile(out + suffix, dtype=dtype)
    assert np.array_equal(read(".load.f64", "<f8"), pair.ravel(), equal_nan=True), "Load (double)"
    assert np.array_equal(read(".load.i16", "<i2"), shorts.ravel()), "Load (short)"
    assert np.array_equal(read(".il.f64", "<f8"), reference.ravel(), equal_nan=True), "LoadInterleaved"
    assert np.array_equal(read(".value.f64", "<f8"), pair.ravel(), equal_nan=True), "GetValue"
    tail = np.concatenate([pair[n // 3:], np.zeros((n // 3, pair.shape[1]))])
    assert np.array_equal(read(".range.f64", "<f8"), tail.ravel(), equal_nan=True), "Load past the end"
    block = channels * bits // 8
    assert read(".img", "u1").tobytes() == data_chunk(path)[:n * block], "GetImg"


ROUND_TRIP_NAMES = [n for n in READ_NAMES if not any(k in n for k in ("8_", "16_", "_u8", "s16", "U8", "PCM_16"))]


@pytest.mark.parametrize("name", ROUND_TRIP_NAMES)
def test_load_then_saveow_leaves_the_file_byte_for_byte(corpus, tmp_path, name):
    path = str(tmp_path / name)
    shutil.copy(from_corpus(corpus, name), path)
    with open(path, "rb") as f:
        before = f.read()
    run(WAVFORMATS, "roundtrip", path, FRAMES // 4, FRAMES // 2)
    with open(path, "rb") as f:
        after = f.read()
    # The edit keeps a PEAK record true: measured anew where the frames changed (here
    # from the same values), kept where they did not; the rest is byte for byte as it
    # was. (libsndfile's own record of a file with NaN or infinities is not true.)
    peak = chunk_span(before, b"PEAK")
    if peak is not None:
        at, size = peak
        assert after[:at] + after[at + size:] == before[:at] + before[at + size:]
        if peak_record(before[at:at + size]) == true_peaks(before):
            assert peak_record(after[at:at + size]) == true_peaks(after)
    else:
        assert after == before


def chunk_span(b, cid):
    """(offset, size) of the body of the first chunk `cid`, or None."""
    at = 12
    while at + 8 <= len(b):
        size = struct.unpack("<I", b[at + 4:at + 8])[0]
        if b[at:at + 4] == cid:
            return at + 8, size
        at += 8 + size + (size & 1)
    return None


def peak_record(body):
    return [struct.unpack("<fI", body[p:p + 8]) for p in range(8, len(body) - 7, 8)]


def true_peaks(file):
    """Each channel's largest magnitude (NaN aside) and the first frame with it."""
    at, _ = chunk_span(file, b"fmt ")
    channels = struct.unpack("<H", file[at + 2:at + 4])[0]
    bits = struct.unpack("<H", file[at + 14:at + 16])[0]
    at, size = chunk_span(file, b"data")
    x = np.abs(np.frombuffer(file[at:at + size], dtype="<f4" if bits == 32 else "<f8").reshape(-1, channels))
    x = np.nan_to_num(x.astype(np.float32), nan=-1.0, posinf=np.inf)
    return [(float(x[:, c].max()), int(np.argmax(x[:, c]))) for c in range(channels)]


# ---- writing: every member's file, read back by the peer ----

FORMATS = {"PCM_U8": 8, "PCM_16": 16, "PCM_24": 24, "PCM_32": 32, "FLOAT": -32, "DOUBLE": -64}
PAIR_MEMBERS = ["save", "saveadd", "saveow", "saverep", "silence"]
ALL_MEMBERS = ["saveil", "saveaddil", "saveowil"]
N = 300


def signal(channels, bits):
    """Values on a grid of 2^-23, which every peer reads exactly; beyond full scale for integers."""
    rng = np.random.default_rng(channels * 100 + abs(bits))
    top = 0.99 if bits < 0 else 1.2
    x = np.round(rng.uniform(-top, top, (N, channels)) * 2.0 ** 23) / 2.0 ** 23
    if bits > 0:
        x[:8, 0] = [1.0, -1.0, 0.5, -0.5, 0.99999, -0.99999, 1.5, -7.0]
    return x


def stored(x, bits):
    """The value the writing rule stores, as a reader gives it back."""
    if bits == 8:
        return np.clip(np.trunc(x * 127), -127, 127) / 128
    if bits == 16:
        return np.clip(np.trunc(x * 32760), -32760, 32760) / 32768
    if bits in (24, 32):
        scale = 2.0 ** (bits - 1)
        return np.rint(np.clip(x * scale, -scale, scale - 1)) / scale
    if bits == -32:
        return x.astype(np.float32).astype(np.float64)
    return x


def expected(member, x, bits):
    n, channels = x.shape
    if member == "saverep":
        return stored(x[:n - 3], bits)
    if member == "silence":  # zero bytes: 0 in every format, the byte 0 (-1.0) for 8 bits
        zero = -1.0 if bits == 8 else 0.0
        return np.concatenate([stored(x[:n // 2], bits), np.full((n - n // 2 + 2, channels), zero)])
    return stored(x, bits)


def read_back(paths, channels):
    """Each file's frames as the peer reads them into doubles."""
    if READER == "soundfile":
        return [soundfile.read(p, dtype="float64", always_2d=True)[0] for p in paths]
    if READER == "sox":
        raws = [run("sox", "-V1", p, "-t", "raw", "-e", "floating-point", "-b", "64", "-L", "-").stdout for p in paths]
    else:
        raws = []
        for first in range(0, len(paths), 40):  # one ffmpeg for many files: it takes a while to start
            group = paths[first:first + 40]
            args = ["ffmpeg", "-v", "error"]
            for p in group:
                args += ["-i", p]
            for i, p in enumerate(group):
                args += ["-map", f"{i}:a", "-f", "f64le", "-c:a", "pcm_f64le", "-y", p + ".raw"]
            run(*args)
            for p in group:
                with open(p + ".raw", "rb") as f:
                    raws.append(f.read())
    return [np.frombuffer(r, dtype="<f8").reshape(-1, c) for r, c in zip(raws, channels)]


@pytest.mark.parametrize("subtype", list(FORMATS))
def test_every_writing_member_is_read_back_by_the_peer(tmp_path, subtype):
    need(READER)
    bits = FORMATS[subtype]
    made = []
    for channels in (1, 2, 3, 6, 8):
        x = signal(channels, bits)
        source = str(tmp_path / f"in_{channels}.f64")
        x.astype("<f8").tofile(source)
        for member in (PAIR_MEMBERS if channels <= 2 else []) + ALL_MEMBERS:
            path = str(tmp_path / f"{member}_{channels}ch.wav")
            result = subprocess.run([WAVFORMATS, "write", member, path, str(bits), str(channels), str(RATE), source],
                                    capture_output=True, text=True)
            assert result.returncode == 0, f"{member} {channels} ch: {result.stderr}"
            want = expected(member, x, bits)
            assert int(result.stdout) == len(want), member
            made.append((path, member, channels, want))
    reads = read_back([m[0] for m in made], [m[2] for m in made])
    for (path, member, channels, want), got in zip(made, reads):
        assert got.shape == want.shape, f"{member} {channels} ch"
        assert np.array_equal(got, want), \
            f"{member} {channels} ch: first difference at frame {np.argmax((got != want).any(axis=1))}"
        if soundfile is not None:
            info = soundfile.info(path)
            assert (info.samplerate, info.channels, info.subtype) == (RATE, channels, subtype)
