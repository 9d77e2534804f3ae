"""Names that are not UTF-8: Linux names are bytes, and every path argument takes them.

bytes go to the library as os.fsdecode gives them (the bytes that are no UTF-8 as
the surrogate escapes U+DC80..U+DCFF), and the library turns the escapes back into
those bytes, so that every member meets the same file as open() does.
"""
import os
import pathlib
import wave

import numpy as np
import pytest

import covarne

LATIN1 = b"caf\xe9.wav"  # "café.wav" in Latin-1: not UTF-8


@pytest.fixture
def name(tmp_path):
    """A 16-bit stereo file of 10 frames under a Latin-1 name, written by Python's wave."""
    path = os.fsencode(tmp_path) + b"/" + LATIN1
    with open(path, "wb") as f, wave.open(f, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes((np.arange(20, dtype="<i2") * 100).tobytes())
    return path


@pytest.mark.parametrize(
    "kind", [bytes, os.fsdecode, lambda b: pathlib.Path(os.fsdecode(b))], ids=["bytes", "fsdecode", "Path"]
)
def test_every_member_meets_the_file_that_open_meets(name, kind):
    path = kind(name)
    x, rate = covarne.read(path)
    assert rate == 8000 and x.shape == (10, 2)
    np.testing.assert_array_equal(x.reshape(-1), np.arange(20) * 100 / 32768)
    w = covarne.Covarne2005()
    assert (w.CheckFile(path), w.GetSr(path), w.GetCh(path), w.GetBits(path), w.GetN(path)) == (84, 8000, 2, 16, 10)
    assert (w.GetWaveInfo(path), w.GetOffset(path)) == (44, 44)
    left, right = np.empty(10), np.empty(10)
    assert w.Load(path, 0, 10, left, right) == 40
    assert w.Mount(path) and w.GetValue(9, 1) == 1900 / 32768
    w.UnMount()
    assert w.Insert(path, 0, 2) == 12
    assert w.Delete(path, 0, 2) == 10
    assert w.SaveAdd(path, left, right, 10, 8000, 16) == 20
    assert w.GetLastError() == (0, "")
    covarne.write(path, x, rate)
    with open(name, "rb") as f, wave.open(f) as back:
        assert back.readframes(10) == (np.arange(20, dtype="<i2") * 100).tobytes()
    assert sorted(os.listdir(os.path.dirname(name))) == [LATIN1]
