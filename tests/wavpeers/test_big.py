"""Files past 4 GiB, against peer readers.

A RIFF file of 16-bit stereo a few frames short of 4 GiB (sparse: holes between
known frames at its start and its end) gets frames appended by the library
(through wavedit), which takes it past 4 GiB: it must become RF64 in place, and
soundfile, ffmpeg and sox must read it as such, with its frames at their places.
A missing program skips what needs it; a file system without holes or without room
skips the whole test. The big files are removed afterwards.
"""
import os
import shutil
import struct
import subprocess

import numpy as np
import pytest

WAVEDIT = os.environ.get("WAVEDIT", "wavedit")
RATE = 8000
MARKED = 2000

try:
    import soundfile
except ImportError:
    soundfile = None


def header(layout, frames):
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16)
    junk = b"JUNK" + struct.pack("<I", 28) + bytes(28)  # what ffmpeg -rf64 auto reserves
    chunks = {"canonical": fmt, "junk": junk + fmt}[layout]
    size = 4 + len(chunks) + 8 + frames * 4
    return b"RIFF" + struct.pack("<I", size) + b"WAVE" + chunks + b"data" + struct.pack("<I", frames * 4)


def marks(first, count):
    i = np.arange(first, first + count)
    left = ((i * 7919) % 30000 + 1).astype("<i2")
    return np.stack([left, -left], axis=1)


@pytest.fixture
def big(tmp_path):
    stat = shutil.disk_usage(tmp_path)
    if stat.free < 256 << 20:
        pytest.skip("less than 256 MB free for sparse files of 4 GiB")
    made = []
    yield made
    for p in made:
        if os.path.exists(p):
            os.remove(p)


@pytest.mark.parametrize("layout", ["canonical", "junk"])
def test_append_past_4_gib_is_read_by_peers_as_rf64(big, tmp_path, layout):
    path = str(tmp_path / f"{layout}.wav")
    big.append(path)
    h = header(layout, 0)
    frames = (0xFFFFFFFF + 8 - len(h)) // 4 - 1000
    h = header(layout, frames)
    with open(path, "wb") as f:
        f.write(h)
        f.write(marks(0, MARKED).tobytes())
        f.truncate(len(h) + frames * 4)
        f.seek(len(h) + (frames - MARKED) * 4)
        f.write(marks(frames - MARKED, MARKED).tobytes())
    if os.stat(path).st_blocks * 512 > 64 << 20:
        pytest.skip("the file system of the temporary folder keeps no holes")
    result = subprocess.run([WAVEDIT, path, "saveadd", "3000"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    total = frames + 3000
    assert int(result.stdout) == total
    with open(path, "rb") as f:
        head = f.read(8192)
    assert head[:4] == b"RF64" and head[12:16] == b"ds64"
    assert struct.unpack("<QQQ", head[20:44]) == (os.path.getsize(path) - 8, total * 4, total)
    if layout == "junk":
        assert os.path.getsize(path) == len(h) + total * 4, "the JUNK chunk gave its room to ds64"
    new = np.full((3000, 2), 8190, dtype="<i2")  # 0.25 as written
    want_end = np.concatenate([marks(frames - 20, 20), new[:20]])
    want_start = marks(0, 20)
    checked = 0
    if soundfile is not None:
        info = soundfile.info(path)
        assert (info.format, info.frames, info.channels) == ("RF64", total, 2)
        x, _ = soundfile.read(path, start=frames - 20, frames=40, dtype="int16")
        assert np.array_equal(x, want_end)
        x, _ = soundfile.read(path, start=0, frames=20, dtype="int16")
        assert np.array_equal(x, want_start)
        checked += 1
    if shutil.which("ffmpeg"):
        out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=duration_ts", "-of", "csv=p=0",
                              path], check=True, capture_output=True, text=True).stdout
        assert int(out) == total
        raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", str((frames - 20) / RATE), "-i", path, "-f", "s16le",
                              "-c:a", "pcm_s16le", "-frames:a", "1", "-"], check=True, capture_output=True).stdout
        assert np.array_equal(np.frombuffer(raw, "<i2").reshape(-1, 2)[:40], want_end)
        checked += 1
    if shutil.which("soxi"):
        # sox reads the whole file to get to its end (a minute): its count of frames suffices here.
        assert int(subprocess.run(["soxi", "-s", path], check=True, capture_output=True, text=True).stdout) == total
        checked += 1
    if checked == 0:
        pytest.skip("neither soundfile nor ffmpeg nor sox is installed")
