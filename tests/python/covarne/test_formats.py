"""covarne.read, write, info and blocks on every format beside soundfile: files made by
sox, ffmpeg and libsndfile (through soundfile) in 1 to 8 channels."""
import shutil
import struct
import subprocess
import sys

import numpy as np
import pytest

import covarne

RATE = 16000
FRAMES = 700
SUBTYPES = ["PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE"]
FLOATS = ("FLOAT", "DOUBLE")


def run(*args):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True)


def need(tool):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed")


def soundfile_file(sf, path, subtype, channels, fmt="WAV"):
    x = np.random.default_rng(channels * 7 + len(subtype)).uniform(-1, 1, (FRAMES, channels))
    if subtype in FLOATS:
        x[:6, 0] = [np.nan, np.inf, -np.inf, 1.5, -0.0, -3.25]
    sf.write(path, x, RATE, subtype=subtype, format=fmt)


def sox_file(path, subtype, channels):
    need("sox")
    bits = {"PCM_U8": "8", "PCM_16": "16", "PCM_24": "24", "PCM_32": "32", "FLOAT": "32", "DOUBLE": "64"}[subtype]
    encoding = ["-e", "floating-point"] if subtype in FLOATS else []
    kinds = ["whitenoise", "sine 440", "square 300", "sine 1000", "whitenoise", "sawtooth 200", "sine 50", "square 9"]
    run("sox", "-R", "-n", "-r", RATE, "-c", channels, "-b", bits, *encoding, path, "synth", "0.04",
        *" ".join(kinds[:channels]).split())


def ffmpeg_file(path, subtype, channels, *extra):
    need("ffmpeg")
    codec = {"PCM_U8": "pcm_u8", "PCM_16": "pcm_s16le", "PCM_24": "pcm_s24le", "PCM_32": "pcm_s32le",
             "FLOAT": "pcm_f32le", "DOUBLE": "pcm_f64le"}[subtype]
    exprs = ["0.99*(2*random(0)-1)"] + [f"0.9*sin({200 + 150 * c}*2*PI*t)" for c in range(1, channels)]
    run("ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"aevalsrc=exprs={'|'.join(exprs)}:s={RATE}:d=0.04",
        "-c:a", codec, *extra, "-y", path)


# (maker, subtype, channels): every subtype from each writer, 1 to 8 channels among them.
CASES = (
    [("soundfile", s, c) for s in SUBTYPES for c in (1, 2, 3, 8)]
    + [("sox", s, c) for s in SUBTYPES for c in (1, 4, 6)]
    + [("ffmpeg", s, c) for s in SUBTYPES for c in (2, 6)]
    + [("soundfile-wavex", "PCM_16", 7)]
)


def make(sf, folder, maker, subtype, channels):
    path = folder / f"{maker}_{subtype}_{channels}.wav"
    if maker == "soundfile":
        soundfile_file(sf, path, subtype, channels)
    elif maker == "soundfile-rf64":
        soundfile_file(sf, path, subtype, channels, "RF64")
    elif maker == "soundfile-wavex":
        soundfile_file(sf, path, subtype, channels, "WAVEX")
    elif maker == "sox":
        sox_file(path, subtype, channels)
    elif maker == "ffmpeg":
        ffmpeg_file(path, subtype, channels)
    else:
        ffmpeg_file(path, subtype, channels, "-rf64", "always")
    return path


def case_id(case):
    return "-".join(map(str, case))


def data_chunk(path):
    """The bytes of the data chunk (an RF64 file's size from its ds64 chunk)."""
    raw = open(path, "rb").read()
    at, size64 = 12, None
    while at + 8 <= len(raw):
        ident, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        if ident == b"ds64":
            size64 = struct.unpack("<Q", raw[at + 16:at + 24])[0]
        if ident == b"data":
            if size == 0xFFFFFFFF and size64 is not None:
                size = size64
            return raw[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


def info_or_skip(path):
    """covarne.info, or a skip where the library of this build does not read RF64 files yet."""
    try:
        return covarne.info(path)
    except covarne.Error as e:
        if open(path, "rb").read(4) in (b"RF64", b"BW64") and "not a RIFF/WAVE file" in e.strerror:
            pytest.skip("this build's library does not read RF64 files")
        raise


def scaled(x, bits):
    """A float file's values as covarne.read(dtype=int16/int32) gives them: x * 2^(bits-1),
    rounded to nearest (ties to even) and limited, NaN 0."""
    top = 2.0 ** (bits - 1)
    v = np.clip(np.nan_to_num(np.asarray(x, np.float64) * top, nan=0.0, posinf=top, neginf=-top), -top, top - 1)
    return np.rint(v).astype(np.int16 if bits == 16 else np.int32)


def check_read_and_info(tmp_path, sf, case):
    maker, subtype, channels = case
    path = make(sf, tmp_path, *case)
    ref = sf.info(path)
    i = info_or_skip(path)
    assert (i.samplerate, i.channels, i.frames, i.subtype) == (ref.samplerate, ref.channels, ref.frames, ref.subtype)
    assert i.container == ("RF64" if "rf64" in maker else "RIFF")
    assert "data" in [c[0] for c in i.chunks]
    for dtype in ["float64", "float32", "int32", "int16"]:
        got, rate = covarne.read(path, dtype=dtype)
        assert rate == RATE and got.dtype == np.dtype(dtype)
        if dtype.startswith("int") and subtype in FLOATS:
            # soundfile reads float files into integers unscaled; the read here scales them.
            want = scaled(sf.read(path, dtype="float64")[0], 16 if dtype == "int16" else 32)
        else:
            want = sf.read(path, dtype=dtype)[0]
        assert got.shape == want.shape == ((ref.frames,) if channels == 1 else (ref.frames, channels))
        np.testing.assert_array_equal(got, want, err_msg=dtype)
    # always_2d, and a range of frames, as soundfile gives them.
    for kw in [dict(always_2d=True), dict(start=10, frames=33), dict(start=-50, stop=-5), dict(start=5, stop=2),
               dict(frames=10**6, start=100), dict(start=10**6)]:
        want = sf.read(path, **kw)[0]
        got = covarne.read(path, **kw)[0]
        assert got.shape == want.shape, kw
        np.testing.assert_array_equal(got, want, err_msg=str(kw))


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_read_and_info_give_what_soundfile_gives(tmp_path, sf, case):
    check_read_and_info(tmp_path, sf, case)


@pytest.mark.parametrize("subtype", SUBTYPES)
@pytest.mark.parametrize("channels", [1, 2, 5, 8])
def test_what_read_gives_write_stores_back_bit_for_bit(tmp_path, sf, subtype, channels):
    original = tmp_path / "original.wav"
    soundfile_file(sf, original, subtype, channels)
    stored = data_chunk(original)
    dtypes = ["float64"]
    if subtype not in ("PCM_32", "DOUBLE"):
        dtypes.append("float32")  # 32-bit integers and doubles do not fit a float32
    if subtype.startswith("PCM"):
        dtypes.append("int32")
        if subtype in ("PCM_U8", "PCM_16"):
            dtypes.append("int16")
    for dtype in dtypes:
        x, rate = covarne.read(original, dtype=dtype)
        copy = tmp_path / f"copy_{dtype}.wav"
        covarne.write(copy, x, rate, subtype)
        assert data_chunk(copy) == stored, dtype
        assert sf.info(copy).subtype == subtype and sf.info(copy).channels == channels
        # soundfile reads the copy to the same values.
        np.testing.assert_array_equal(sf.read(copy, dtype="float64", always_2d=True)[0],
                                      sf.read(original, dtype="float64", always_2d=True)[0])


def test_write_takes_the_bits_of_earlier_versions(tmp_path):
    x = np.linspace(-1, 1, 101)
    for bits, subtype in [(8, "PCM_U8"), (16, "PCM_16"), (24, "PCM_24"), (32, "PCM_32")]:
        covarne.write(tmp_path / "a.wav", x, 8000, bits)
        covarne.write(tmp_path / "b.wav", x, 8000, bits=bits)
        covarne.write(tmp_path / "c.wav", x, 8000, subtype)
        assert covarne.info(tmp_path / "a.wav").subtype == subtype
        assert (tmp_path / "a.wav").read_bytes() == (tmp_path / "b.wav").read_bytes() == (tmp_path / "c.wav").read_bytes()
    with pytest.raises(TypeError):
        covarne.write(tmp_path / "a.wav", x, 8000, "PCM_24", bits=16)


@pytest.mark.parametrize("subtype,bits", [("PCM_24", 24), ("PCM_32", 32)])
def test_write_rounds_wide_integers_to_nearest_and_limits_them(tmp_path, subtype, bits):
    top = 2 ** (bits - 1)
    x = np.array([0.0, 0.5 / top, 1.5 / top, -0.5 / top, -2.5 / top, 1.0, -1.0, 2.0, -2.0, np.nan, 0.25])
    covarne.write(tmp_path / "w.wav", x, 8000, subtype)
    raw = data_chunk(tmp_path / "w.wav")
    if bits == 24:
        got = [int.from_bytes(raw[i:i + 3], "little", signed=True) for i in range(0, len(raw), 3)]
    else:
        got = list(np.frombuffer(raw, "<i4"))
    assert got == [0, 0, 2, 0, -2, top - 1, -top, top - 1, -top, 0, top // 4]


@pytest.mark.parametrize("subtype", FLOATS)
def test_float_files_read_into_integers_are_scaled_rounded_and_limited(tmp_path, sf, subtype):
    # soundfile's own integer read of a float file is unscaled (0.5 reads as 0): not followed here.
    x = np.array([0.5, -0.5, 1.0, -1.0, 1.5, -1.5, np.nan, 2.0**-16, 3 * 2.0**-16, -(2.0**-16), 1e-12, 0.0,
                  np.inf, -np.inf, 2.0**-32, 3 * 2.0**-32])
    path = tmp_path / "f.wav"
    sf.write(path, x, 8000, subtype=subtype)
    as_stored = sf.read(path)[0]
    int16, _ = covarne.read(path, dtype="int16")
    int32, _ = covarne.read(path, dtype="int32")
    assert list(int16[:12]) == [16384, -16384, 32767, -32768, 32767, -32768, 0, 0, 2, 0, 0, 0]
    np.testing.assert_array_equal(int16, scaled(as_stored, 16))
    np.testing.assert_array_equal(int32, scaled(as_stored, 32))
    assert int32[0] == 2**30 and int32[2] == 2**31 - 1 and int32[3] == -(2**31)


@pytest.mark.parametrize(
    "kw",
    [
        dict(frames=150, fill_value=0.5),
        dict(frames=50, fill_value=0.5),
        dict(start=90, frames=20, fill_value=-1.0),
        dict(out=np.empty((40, 3))),
        dict(out=np.empty((140, 3)), start=10),
        dict(out=np.empty((140, 3), np.float32), fill_value=2.0),
        dict(out=np.empty((140, 3), np.int16), start=-30),
    ],
    ids=lambda kw: ",".join(f"{k}={v.shape, v.dtype.name}" if k == "out" else f"{k}={v}" for k, v in kw.items()),
)
def test_read_fills_and_reads_into_out_as_soundfile_does(tmp_path, sf, kw):
    path = tmp_path / "o.wav"
    sf.write(path, np.random.default_rng(0).uniform(-1, 1, (100, 3)), 8000, subtype="PCM_24")
    fresh = lambda: {k: v.copy() if isinstance(v, np.ndarray) else v for k, v in kw.items()}
    want = sf.read(path, **fresh())[0]
    args = fresh()
    got = covarne.read(path, **args)[0]
    assert got.dtype == want.dtype and got.shape == want.shape
    np.testing.assert_array_equal(got, want)
    if "out" in args:
        assert np.shares_memory(got, args["out"])


BLOCK_CASES = [
    dict(blocksize=100),
    dict(blocksize=100, overlap=30),
    dict(blocksize=64, overlap=63),
    dict(blocksize=1000),  # one block, shorter than asked
    dict(blocksize=128, overlap=16, start=50, stop=-20),
    dict(blocksize=128, overlap=16, frames=300),
    dict(blocksize=128, overlap=16, fill_value=0.25),
    dict(blocksize=128, frames=1000, fill_value=-1.0),  # past the end, filled
    dict(blocksize=77, overlap=7, dtype="int16", always_2d=True),
    dict(blocksize=77, dtype="float32", start=-100),
]


@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("kw", BLOCK_CASES, ids=lambda kw: ",".join(f"{k}={v}" for k, v in kw.items()))
def test_blocks_give_what_soundfile_blocks_give(tmp_path, sf, kw, channels):
    path = tmp_path / "b.wav"
    soundfile_file(sf, path, "PCM_24", channels)
    want = list(sf.blocks(path, **kw))
    got = list(covarne.blocks(path, **kw))
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g.dtype == w.dtype and g.shape == w.shape
        np.testing.assert_array_equal(g, w)


def test_blocks_into_out_and_refusals(tmp_path, sf):
    path = tmp_path / "b.wav"
    soundfile_file(sf, path, "PCM_16", 2)
    out = np.empty((128, 2), np.int16)
    got = [b.copy() for b in covarne.blocks(path, out=out, overlap=8)]
    want = [b.copy() for b in sf.blocks(path, out=np.empty((128, 2), np.int16), overlap=8)]
    assert len(got) == len(want)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)
    for kw, error in [(dict(), TypeError), (dict(blocksize=0), ValueError), (dict(blocksize=10, overlap=10), ValueError),
                      (dict(blocksize=10, dtype="int8"), ValueError)]:
        with pytest.raises(error):
            next(covarne.blocks(path, **kw))
    with pytest.raises(covarne.Error) as caught:
        covarne.blocks(tmp_path / "missing.wav", 10)
    assert caught.value.code == 2


def test_info_lists_the_chunks_in_order(tmp_path, sf):
    path = tmp_path / "tagged.wav"
    with sf.SoundFile(path, "w", 8000, 2, "FLOAT") as f:
        f.title = "a title"
        f.write(np.zeros((10, 2)))
    i = covarne.info(path)
    ids = [c[0] for c in i.chunks]
    assert ids[0] == "fmt " and "data" in ids and "LIST" in ids, ids
    assert dict(i.chunks)["data"] == 80 and i.subtype == "FLOAT" and i.duration == 10 / 8000
    # The order is the file's, whatever it is.
    raw = path.read_bytes()
    order, at = [], 12
    while at + 8 <= len(raw):
        size = struct.unpack("<I", raw[at + 4:at + 8])[0]
        order.append(raw[at:at + 4].decode("latin-1"))
        at += 8 + size + (size & 1)
    assert ids == order


def test_a_long_stereo_read_opens_the_file_a_few_times_only(tmp_path):
    # The stereo read went through a load per 65536 frames, each opening the file again.
    need("strace")
    path = tmp_path / "long.wav"
    covarne.write(path, np.zeros((1_000_000, 2)), 48000)
    script = f"import covarne; covarne.read({str(path)!r})"
    out = subprocess.run(["strace", "-f", "-e", "trace=open,openat", sys.executable, "-c", script],
                         capture_output=True, text=True, check=True)
    opens = [line for line in out.stderr.splitlines() if "/proc/self/fd/" in line or str(path) in line]
    assert len(opens) <= 4, opens


def test_blocks_refuse_a_file_whose_format_changed_between_blocks(tmp_path):
    # A file rewritten in place with more channels between two blocks: its frames no
    # longer fit the blocks' arrays, and the next block says so instead of loading them.
    path = tmp_path / "b.wav"
    covarne.write(path, np.zeros((5000, 2)), 8000)
    inode = path.stat().st_ino
    blocks = covarne.blocks(path, 1000)
    assert next(blocks).shape == (1000, 2)
    covarne.write(path, np.full((5000, 8), 0.5), 8000)
    assert path.stat().st_ino == inode
    with pytest.raises(covarne.Error) as caught:
        next(blocks)
    assert caught.value.code == 16 and "changed" in caught.value.strerror
