"""covarne.read and covarne.write beside soundfile and Python's wave, on the same data."""
import errno
import os
import pathlib
import wave

import numpy as np
import pytest

import covarne
from covarne_data import loaded, pcm, signal

FORMATS = [(8, 1), (8, 2), (16, 1), (16, 2)]


def peer_values(frames, channels, bits, seed=2):
    """Stored values over the whole range, (frames,) or (frames, channels)."""
    rng = np.random.default_rng(seed)
    shape = (frames,) if channels == 1 else (frames, channels)
    if bits == 16:
        v = rng.integers(-32768, 32768, shape).astype("<i2")
        v.flat[:2] = [-32768, 32767]
    else:
        v = rng.integers(0, 256, shape).astype(np.uint8)
        v.flat[:2] = [0, 255]
    return v


def wave_write(path, values, channels, bits, rate):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(values.tobytes())


@pytest.mark.parametrize("bits,channels", FORMATS)
def test_written_file_reads_the_same_in_wave_and_soundfile(tmp_path, sf, bits, channels):
    path = tmp_path / "a.wav"
    x = signal(1000, channels)
    covarne.write(path, x, 22050, bits)
    want = pcm(x, bits)
    with wave.open(str(path)) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) == (channels, bits // 8, 22050, 1000)
        assert w.readframes(1000) == want.astype("<i2" if bits == 16 else np.uint8).tobytes()
    data, rate = sf.read(path, dtype="float64")
    assert rate == 22050
    np.testing.assert_array_equal(data, loaded(want, bits))
    got, rate = covarne.read(path)
    assert rate == 22050 and got.shape == data.shape
    np.testing.assert_array_equal(got, data)


@pytest.mark.parametrize("writer", ["wave", "soundfile"])
@pytest.mark.parametrize("bits,channels", FORMATS)
def test_reads_files_written_by_peers(tmp_path, sf, writer, bits, channels):
    path = tmp_path / "peer.wav"
    values = peer_values(777, channels, bits)
    if writer == "wave":
        wave_write(path, values, channels, bits, 11025)
    elif bits == 16:
        sf.write(path, values, 11025, subtype="PCM_16")
    else:  # libsndfile stores the high byte of 16-bit values, offset to unsigned
        sf.write(path, ((values.astype(np.int16) - 128) * 256), 11025, subtype="PCM_U8")
    got, rate = covarne.read(path)
    assert rate == 11025
    assert got.dtype == np.float64 and got.shape == values.shape and got.flags.c_contiguous
    np.testing.assert_array_equal(got, loaded(values, bits))
    np.testing.assert_array_equal(got, sf.read(path, dtype="float64")[0])


@pytest.mark.parametrize("channels", [1, 2])
def test_read_gives_what_load_gives_over_any_range(tmp_path, channels):
    # Long enough for a stereo read to take several loads.
    path = tmp_path / "long.wav"
    n = 70001
    covarne.write(path, signal(n, channels), 8000)
    w = covarne.Covarne2005()
    left, right = np.empty(n), np.empty(n)
    assert w.Load(path, 0, n, left, right) == n * 2 * channels
    full = left if channels == 1 else np.stack([left, right], axis=1)
    for start, frames, want in [
        (0, None, full),
        (5, 65536, full[5:65541]),
        (69990, 50, full[69990:]),
        (n, None, full[:0]),
        (n + 10, 3, full[:0]),
        (7, 0, full[:0]),
    ]:
        got, rate = covarne.read(path, frames, start)
        assert rate == 8000 and got.shape == want.shape
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize(
    "samples",
    [
        [0.5, -0.5, 1.0, -1.0],
        np.array([0.5, -0.5, 1.0, -1.0], dtype=np.float32),
        np.array([0, 16384, -32768, 32767], dtype=np.int16),  # PCM values, stored as they are
        np.array([[0.5], [-0.5], [1.0], [-1.0]]),  # (frames, 1): one channel
        np.array([0.5, 9, -0.5, 9, 1.0, 9, -1.0, 9])[::2],  # a strided view
        [],
    ],
    ids=["list", "float32", "int", "column", "strided", "empty"],
)
def test_write_takes_array_likes_of_one_channel(tmp_path, samples):
    path = tmp_path / "m.wav"
    covarne.write(path, samples, 16000)
    got, _ = covarne.read(path)
    a = np.asarray(samples).reshape(-1)
    want = loaded(a, 16) if a.dtype == np.int16 else loaded(pcm(a, 16), 16)
    assert got.shape == want.shape
    np.testing.assert_array_equal(got, want)


def test_write_takes_a_fortran_ordered_stereo_array(tmp_path):
    x = np.asfortranarray(signal(300, 2))
    covarne.write(tmp_path / "f.wav", x, 16000, 8)
    got, _ = covarne.read(tmp_path / "f.wav")
    np.testing.assert_array_equal(got, loaded(pcm(x, 8), 8))


@pytest.mark.parametrize("writer", ["wave", "soundfile"])
@pytest.mark.parametrize("bits,channels", FORMATS)
def test_what_read_gives_write_stores_back_bit_for_bit(tmp_path, sf, writer, bits, channels):
    path, copy = tmp_path / "peer.wav", tmp_path / "copy.wav"
    values = peer_values(3000, channels, bits)
    if writer == "wave":
        wave_write(path, values, channels, bits, 11025)
    else:
        sf.write(path, values.astype(np.int16) if bits == 16 else (values.astype(np.int16) - 128) * 256, 11025,
                 subtype="PCM_16" if bits == 16 else "PCM_U8")
    x, rate = covarne.read(path)
    covarne.write(copy, x, rate, bits)
    with wave.open(str(copy)) as w:
        assert w.readframes(3000) == values.tobytes()
    with wave.open(str(path)) as w:  # the same file, but for the chunks a peer may add
        assert (w.getparams(), w.readframes(3000)) == (wave.open(str(copy)).getparams(), values.tobytes())
    # float32, as soundfile.read(dtype="float32") gives them, as well.
    covarne.write(copy, x.astype(np.float32), rate, bits)
    np.testing.assert_array_equal(covarne.read(copy)[0], x)


# Integer arrays hold PCM values of their own width, as in soundfile: int16 at 16
# bits is stored as it is, and every narrowing shifts (the lowest bits go).
INT16 = np.array([-32768, -257, -256, -129, -1, 0, 1, 127, 128, 255, 256, 32767], dtype=np.int16)


@pytest.mark.parametrize("bits", [16, 8])
@pytest.mark.parametrize("dtype", [np.int16, np.int32])
def test_integer_arrays_are_pcm_values_as_in_soundfile(tmp_path, sf, bits, dtype):
    values = INT16.astype(dtype) * (65536 if dtype == np.int32 else 1) + (12345 if dtype == np.int32 else 0)
    stereo = np.stack([values, values[::-1]], axis=1)
    for samples in (values, stereo):
        covarne.write(tmp_path / "ours.wav", samples, 8000, bits)
        sf.write(tmp_path / "theirs.wav", samples, 8000, subtype="PCM_16" if bits == 16 else "PCM_U8")
        with wave.open(str(tmp_path / "ours.wav")) as ours, wave.open(str(tmp_path / "theirs.wav")) as theirs:
            assert ours.readframes(100) == theirs.readframes(100)
    covarne.write(tmp_path / "ours.wav", INT16, 8000)
    np.testing.assert_array_equal(covarne.read(tmp_path / "ours.wav")[0], INT16 / 32768)


def test_uint8_arrays_are_the_bytes_of_8_bit_files(tmp_path):
    b = np.arange(256, dtype=np.uint8)
    covarne.write(tmp_path / "8.wav", b, 8000, 8)
    covarne.write(tmp_path / "16.wav", b, 8000, 16)
    with wave.open(str(tmp_path / "8.wav")) as w8, wave.open(str(tmp_path / "16.wav")) as w16:
        assert w8.readframes(256) == b.tobytes()
        assert w16.readframes(256) == ((b.astype(np.int16) - 128) * 256).astype("<i2").tobytes()


def test_floats_are_rounded_to_the_nearest_step_and_limited(tmp_path):
    steps = np.array([0.4, 0.5, 0.6, 1.5, 2.5, -0.4, -0.5, -0.6, -1.5, 32766.5, 32767.4, 32767.6, 40000, -32768.6])
    x = np.concatenate([steps / 32768, [1.0, -1.0, np.inf, -np.inf, np.nan]])
    for bits, scale in [(16, 32768), (8, 128)]:
        covarne.write(tmp_path / "r.wav", x, 8000, bits)
        with wave.open(str(tmp_path / "r.wav")) as w:
            got = np.frombuffer(w.readframes(100), "<i2" if bits == 16 else np.uint8)
        np.testing.assert_array_equal(got, pcm(x, bits))
    np.testing.assert_array_equal(pcm(steps / 32768, 16)[:9], [0, 0, 1, 2, 2, 0, 0, -1, -2])


def test_members_keep_the_library_rule(tmp_path):
    covarne.Covarne2005().Save(tmp_path / "m.wav", np.array([1.0, -1.0, 0.99999]), 3, 16, 8000)
    with wave.open(str(tmp_path / "m.wav")) as w:
        assert np.frombuffer(w.readframes(3), "<i2").tolist() == [32760, -32760, 32759]


def test_a_write_killed_part_way_counts_no_frame_it_does_not_hold(tmp_path):
    import signal
    import subprocess
    import sys

    path = tmp_path / "k.wav"
    frames = 20_000_000  # 80 MB: the kill lands while the frames are written
    child = subprocess.Popen(
        [sys.executable, "-c", f"import covarne, numpy; covarne.write({str(path)!r}, numpy.full(({frames}, 2), 0.5), 8000)"]
    )
    try:
        while child.poll() is None and not (path.exists() and path.stat().st_size > 44):
            pass
        child.send_signal(signal.SIGKILL)
    finally:
        child.wait()
    x, _ = covarne.read(path)
    assert len(x) in (0, frames)
    assert (x == 0.5).all()


@pytest.mark.parametrize("existed", [False, True])
def test_a_failed_write_leaves_no_half_file(tmp_path, existed):
    # A file system of 64 kB: the frames do not fit.
    small = tmp_path / "small"
    small.mkdir()
    if os.geteuid() != 0 or os.system(f"mount -t tmpfs -o size=64k tmpfs {small} 2>/dev/null") != 0:
        pytest.skip("mounting a small file system needs root and a tmpfs")
    try:
        path = small / "w.wav"
        if existed:
            covarne.write(path, np.full(100, 0.5), 8000)
        with pytest.raises(covarne.Error) as caught:
            covarne.write(path, np.zeros(100000), 8000)
        assert (caught.value.code, caught.value.errno) == (15, errno.ENOSPC)
        if existed:  # the old file stays, as the library's Save leaves it
            np.testing.assert_array_equal(covarne.read(path)[0], np.full(100, 0.5))
        else:
            assert not path.exists()
            assert sum(f.stat().st_size for f in small.iterdir()) == 0
    finally:
        os.system(f"umount {small}")


@pytest.mark.parametrize("kind", [str, os.fsencode, pathlib.Path], ids=["str", "bytes", "Path"])
def test_paths_as_str_bytes_and_pathlike(tmp_path, kind):
    # A name outside ASCII: the wide and the narrow members must meet the same file.
    path = kind(tmp_path / "ünï.wav")
    covarne.write(path, [0.25, -0.25], 44100)
    assert covarne.read(path)[1] == 44100
    w = covarne.Covarne2005()
    assert (w.GetSr(path), w.GetOffset(path), w.Insert(path, 1, 1)) == (44100, 44, 3)
    np.testing.assert_array_equal(covarne.read(path)[0], [0.25, 0, -0.25])


def test_path_with_a_nul_or_of_another_type_is_refused(tmp_path):
    with pytest.raises(ValueError, match="NUL"):
        covarne.read(str(tmp_path) + "/a\0b.wav")
    with pytest.raises(TypeError):
        covarne.read(3)
    with pytest.raises(TypeError):
        covarne.Covarne2005().GetOffset(3.5)


def make_case(tmp_path, sf, kind):
    path = tmp_path / "x.wav"
    if kind == "missing":
        return path
    if kind == "directory":
        return tmp_path
    if kind == "text":
        path.write_text("not a wave file, only some text that runs past forty-four bytes\n")
    elif kind == "float":
        sf.write(path, np.zeros(10), 8000, subtype="FLOAT")
    elif kind == "24-bit":
        sf.write(path, np.zeros(10), 8000, subtype="PCM_24")
    elif kind == "a-law":
        sf.write(path, np.zeros(10), 8000, subtype="ALAW")
    return path


@pytest.mark.parametrize(
    "kind,code,number",
    [
        ("missing", 2, errno.ENOENT),
        ("directory", 3, errno.EISDIR),
        ("text", 4, None),
        ("a-law", 5, None),
    ],
)
def test_read_failure_raises_error_with_the_library_code_and_text(tmp_path, sf, kind, code, number):
    path = make_case(tmp_path, sf, kind)
    with pytest.raises(covarne.Error) as caught:
        covarne.read(path)
    e = caught.value
    assert isinstance(e, OSError)
    assert (e.code, e.errno, e.filename) == (code, number, os.fspath(path))
    assert str(e) == f"{e.strerror}: {os.fspath(path)!r}"
    w = covarne.Covarne2005()
    assert w.Load(path, 0, 1, np.empty(1)) == 0
    assert w.GetLastError() == (code, f"{os.fspath(path)}: {e.strerror}")


@pytest.mark.parametrize("kind", ["float", "24-bit"])
def test_read_gives_float_and_24_bit_files(tmp_path, sf, kind):
    path = make_case(tmp_path, sf, kind)
    data, rate = covarne.read(path)
    assert rate == 8000 and np.array_equal(data, np.zeros(10))


def test_write_failure_raises_error(tmp_path):
    with pytest.raises(covarne.Error) as caught:
        covarne.write(tmp_path, [0.0], 8000)
    assert (caught.value.code, caught.value.errno) == (3, errno.EISDIR)
    # A system error: the errno is taken from the system's text.
    with pytest.raises(covarne.Error) as caught:
        covarne.write(tmp_path / "no" / "such.wav", [0.0], 8000)
    assert (caught.value.code, caught.value.errno) == (16, errno.ENOENT)
    assert "cannot open the file: " in caught.value.strerror


@pytest.mark.parametrize(
    "samples,rate,bits,error",
    [
        (np.zeros(4, complex), 8000, 16, TypeError),
        (["a", "b"], 8000, 16, TypeError),
        (np.zeros((4, 0)), 8000, 16, ValueError),
        (np.zeros((2, 2, 2)), 8000, 16, ValueError),
        (np.zeros(4), 0, 16, ValueError),
        (np.zeros(4), 8000.0, 16, TypeError),
        (np.zeros(4), 8000, 12, ValueError),
        (np.zeros(4), 8000, "PCM_S8", ValueError),
        (np.zeros(4), 8000, 16.0, TypeError),
        ([0, 1, -1], 8000, 16, TypeError),  # int64: PCM values of which width?
        (np.zeros(4, np.int8), 8000, 8, TypeError),
        (np.zeros(4, bool), 8000, 16, TypeError),
    ],
    ids=["complex", "strings", "no channels", "3-D", "rate 0", "float rate", "12 bits", "PCM_S8", "float bits", "int64",
         "int8",
         "bool"],
)
def test_write_refuses_arguments_it_does_not_take(tmp_path, samples, rate, bits, error):
    with pytest.raises(error):
        covarne.write(tmp_path / "w.wav", samples, rate, bits)
    assert not (tmp_path / "w.wav").exists()


@pytest.mark.parametrize(
    "arguments,error",
    [
        (dict(start=1.5), TypeError),
        (dict(frames="2"), TypeError),
        (dict(frames=1, stop=2), TypeError),  # only one of them, as in soundfile
        (dict(dtype="int8"), ValueError),
        (dict(dtype="complex128"), ValueError),
    ],
)
def test_read_refuses_what_it_does_not_take(tmp_path, arguments, error):
    covarne.write(tmp_path / "r.wav", [0.0], 8000)
    with pytest.raises(error):
        covarne.read(tmp_path / "r.wav", **arguments)


def test_error_pickles_with_its_code():
    import pickle

    e = pickle.loads(pickle.dumps(covarne.Error(2, "no such file", "a.wav")))
    assert (type(e), e.code, e.errno, e.strerror, e.filename) == (covarne.Error, 2, errno.ENOENT, "no such file", "a.wav")
