"""Covarne: reads, writes and edits WAV files, with numpy: integer PCM of 8, 16,
24 and 32 bits and IEEE float of 32 and 64 bits, any number of channels.

``Covarne2005`` mirrors the C++ class member for member (same names, argument
order and results: queries give 0 and edits -1 on failure, ``GetLastError()``
tells why); ``tagWAVEFILEHEADER2005`` is its 44-byte header record.

``read``, ``write``, ``info`` and ``blocks`` are the short way, in the
conventions of ``soundfile`` (the same arguments, shapes, subtype names and
scaling), raising ``covarne.Error`` on failure. One channel is a 1-D array
``(frames,)``, more a ``(frames, channels)`` array. An integer sample s reads as
s / 2^(bits-1) (8 bits: (b - 128) / 128), a float sample as stored, and
``write`` stores what ``read`` gave back bit for bit at the same subtype:
round(x * 2^(bits-1)) limited, floats as given. The members of ``Covarne2005``
keep the library's rule for writing 8 and 16 bits: x * 32760 (16 bits) or
x * 127 + 128 (8 bits), truncated toward zero and limited.

Paths are ``str``, ``bytes`` or ``os.PathLike``. Members release the GIL while
they run.
"""
from __future__ import annotations

import contextlib
import errno as _errno
import operator
import os
import struct
import threading
from typing import Iterator, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from ._covarne import Covarne2005, tagWAVEFILEHEADER2005, _Reader, _write

__all__ = ["Covarne2005", "tagWAVEFILEHEADER2005", "Error", "Info", "SUBTYPES", "blocks", "info", "read", "write"]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# Library codes that stand for a file system error of their own.
_CODE_ERRNO = {2: _errno.ENOENT, 3: _errno.EISDIR, 15: _errno.ENOSPC}
_SYSTEM = 16  # another system error: its text ends with the system's own


def _errno_of(code: int, text: str) -> Optional[int]:
    if code in _CODE_ERRNO:
        return _CODE_ERRNO[code]
    if code == _SYSTEM:
        for number in _errno.errorcode:
            if text.endswith(": " + os.strerror(number)):
                return number
    return None


class Error(OSError):
    """A failure the library reports: ``code`` is its code (``Covarne2005.GetLastError``),
    the message its text. ``errno`` and ``filename`` are set as ``OSError`` sets them
    where the failure is one of the file system (no such file, a directory, ...)."""

    code: int

    def __init__(self, code: int, text: str, filename: Optional[PathLike] = None) -> None:
        number = _errno_of(code, text)
        if filename is not None:
            # The library's text names the file; here the name has a field of its own.
            named = os.fsdecode(filename) + ": "
            if text.startswith(named):
                text = text[len(named) :]
        if filename is None:
            super().__init__(number, text)
        else:
            super().__init__(number, text, os.fspath(filename))
        self.code = code

    def __str__(self) -> str:
        if self.filename is None:
            return str(self.strerror)
        return f"{self.strerror}: {self.filename!r}"

    def __reduce__(self):
        return (type(self), (self.code, self.strerror, self.filename))


_objects = threading.local()


def _object() -> Covarne2005:
    # One object a thread, kept: building one costs more than a short read, and
    # the objects of different threads work at the same time.
    obj = getattr(_objects, "obj", None)
    if obj is None:
        obj = _objects.obj = Covarne2005()
    return obj


_DTYPES = {"float64": 0, "float32": 1, "int32": 2, "int16": 3}

# soundfile's subtype names, and the `bits` argument of the library for each.
SUBTYPES = {"PCM_U8": 8, "PCM_16": 16, "PCM_24": 24, "PCM_32": 32, "FLOAT": -32, "DOUBLE": -64}
# The `bits` of write's former signature.
_BITS = {8: "PCM_U8", 16: "PCM_16", 24: "PCM_24", 32: "PCM_32"}


def _subtype_of(bits: int, is_float: bool) -> str:
    if is_float:
        return {32: "FLOAT", 64: "DOUBLE"}.get(bits, f"FLOAT_{bits}")
    return {8: "PCM_U8"}.get(bits, f"PCM_{bits}")


def _kind_of(dtype) -> int:
    try:
        name = np.dtype(dtype).name
    except TypeError:
        name = None
    if name not in _DTYPES:
        raise ValueError(f"dtype must be one of {sorted(_DTYPES)}, not {dtype!r}")
    return _DTYPES[name]


def _open(path: PathLike, hold: bool = True):
    """The file open for reading, and its (rate, channels, frames, bits, is float). `hold`:
    under its shared lock until closed (one read), else for each range read (blocks)."""
    reader = _Reader(_object(), path, hold)
    fmt = reader.format()
    if fmt[0] is None:
        reader.close()
        raise Error(fmt[1], fmt[2], path)
    return reader, fmt


def _range(total: int, frames: int, start: int, stop: Optional[int]) -> Tuple[int, int]:
    """soundfile's reading of frames, start and stop: the first frame and the count."""
    frames = operator.index(frames if frames is not None else -1)
    start = operator.index(start)
    if stop is not None:
        stop = operator.index(stop)
        if frames >= 0:
            raise TypeError("Only one of {frames, stop} may be used")
    first, end, _ = slice(start, stop).indices(total)
    end = max(end, first)
    count = end - first if frames < 0 else min(frames, total - first)
    return first, count


def _shaped(samples: np.ndarray, always_2d: bool) -> np.ndarray:
    return samples if always_2d or samples.shape[1] != 1 else samples[:, 0]


def read(
    path: PathLike,
    frames: int = -1,
    start: int = 0,
    stop: Optional[int] = None,
    dtype: str = "float64",
    always_2d: bool = False,
    fill_value: Optional[float] = None,
    out: Optional[np.ndarray] = None,
) -> Tuple[np.ndarray, int]:
    """Reads a WAV file as ``soundfile.read`` does: returns ``(data, samplerate)``.

    Integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits, any
    number of channels. ``data`` is ``(frames,)`` for one channel (unless
    ``always_2d``) and ``(frames, channels)`` otherwise. ``frames`` is the number
    wanted (-1 or None: up to ``stop`` or the end), ``start`` and ``stop`` frame
    indexes as in a slice (negative ones count from the end; only one of
    ``frames`` and ``stop``). A range past the end gives the frames that exist,
    or, with ``fill_value``, ``frames`` frames filled up with it. ``out``, a
    C-contiguous array of a dtype below, receives the frames (its length is then
    the frames wanted, and ``dtype`` and ``always_2d`` are its own); ``data`` is
    ``out`` or, where the file has fewer frames, the part of it that holds them.

    ``dtype``: ``float64`` and ``float32`` give integer samples as s / 2^(bits-1)
    (8 bits: (b - 128) / 128) and float samples as stored; ``int32`` and
    ``int16`` give integer samples moved to that width (shifted, as soundfile
    does) and float samples times 2^31 or 2^15, rounded and limited (not
    soundfile's unscaled integer read of float files, where 0.5 reads as 0).

    Raises ``covarne.Error`` when the file is missing, a directory or not a WAV
    file the library reads; ``TypeError``/``ValueError`` for arguments it does not take.
    """
    if out is not None:
        if not isinstance(out, np.ndarray):
            raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
        dtype = out.dtype
        frames = len(out) if frames is None or frames < 0 or frames > len(out) else frames
    kind = _kind_of(dtype)
    reader, (rate, channels, total, _bits, _float) = _open(path)
    try:
        first, count = _range(total, frames, start, stop)
        into = None
        if out is not None:
            view = out.reshape(len(out), -1) if out.ndim == 1 else out
            if view.ndim != 2 or view.shape[1] != channels:
                raise ValueError(f"out must have {channels} channel(s), not the shape {out.shape}")
            into = view[:count]
        samples, code, text = reader.read(_object(), first, count, kind, into)
    finally:
        reader.close()
    if samples is None:
        raise Error(code, text, path)
    wanted = frames if fill_value is not None and frames is not None and frames >= 0 and stop is None else count
    if out is not None:
        got = samples.shape[0]
        if fill_value is not None:
            out[got:] = fill_value
            return out, rate
        return (out if got == len(out) else out[:got]), rate
    if wanted > samples.shape[0]:
        filled = np.full((wanted, samples.shape[1]), fill_value, dtype=samples.dtype)
        filled[: samples.shape[0]] = samples
        samples = filled
    return _shaped(samples, always_2d), rate


def blocks(
    path: PathLike,
    blocksize: Optional[int] = None,
    overlap: int = 0,
    frames: int = -1,
    start: int = 0,
    stop: Optional[int] = None,
    dtype: str = "float64",
    always_2d: bool = False,
    fill_value: Optional[float] = None,
    out: Optional[np.ndarray] = None,
) -> Iterator[np.ndarray]:
    """The frames of a WAV file in blocks of ``blocksize`` frames, as ``soundfile.blocks`` gives them.

    Consecutive blocks share ``overlap`` frames. The last block is shorter, or,
    with ``fill_value``, filled up to ``blocksize`` with it. ``out``, where
    given, receives each block (and sets ``blocksize``). ``frames``, ``start``,
    ``stop``, ``dtype`` and ``always_2d`` are read's. The file is opened once;
    only a block's worth of frames is in memory at a time, so files larger than
    memory are read whole. Each block is read under the file's shared lock.
    """
    kind = _kind_of(dtype if out is None else out.dtype)
    if blocksize is None:
        if out is None:
            raise TypeError("One of {blocksize, out} must be specified")
        blocksize = len(out)
    elif out is not None and operator.index(blocksize) != len(out):
        raise ValueError(f"blocksize must match len(out) ({len(out)})")
    blocksize = operator.index(blocksize)
    overlap = operator.index(overlap)
    if blocksize <= 0:
        raise ValueError(f"blocksize must be 1 or more, not {blocksize}")
    if not 0 <= overlap < blocksize:
        raise ValueError(f"overlap must be 0 to blocksize - 1, not {overlap}")
    reader, (_rate, channels, total, _bits, _float) = _open(path, hold=False)
    return _blocks(reader, path, kind, channels, total, blocksize, overlap, frames, start, stop, always_2d,
                   fill_value, out)


def _blocks(reader, path, kind, channels, total, blocksize, overlap, frames, start, stop, always_2d, fill_value, out):
    with contextlib.closing(reader):
        first, left = _range(total, frames, start, stop)
        if fill_value is not None:
            left = frames if frames is not None and frames >= 0 and stop is None else left
        while left > 0:
            n = min(blocksize, left)
            available = max(0, min(n, total - first))
            samples, code, text = reader.read(_object(), first, available, kind)
            if samples is None:
                raise Error(code, text, path)
            got = samples.shape[0]
            if fill_value is not None and got < blocksize:
                full = np.full((blocksize, channels), fill_value, dtype=samples.dtype)
                full[:got] = samples
                samples = full
            if out is not None:
                target = out if out.ndim == 2 else out[:, np.newaxis]
                target[: samples.shape[0]] = samples
                block = out if samples.shape[0] == len(out) else out[: samples.shape[0]]
            else:
                block = _shaped(samples, always_2d)
            left -= n
            first += n
            if overlap and left > 0:
                first -= overlap
                left += overlap
            yield block
            if got < available:
                return  # the file has become shorter


class Info(NamedTuple):
    """What ``covarne.info`` tells of a file (the fields soundfile's ``info`` has, and the container)."""

    name: str
    samplerate: int
    channels: int
    frames: int
    duration: float
    format: str
    subtype: str
    container: str  # "RIFF" or "RF64"
    chunks: Tuple[Tuple[str, int], ...]  # (id, size) of each chunk in file order, the data chunk among them


def _chunks(path: PathLike) -> Tuple[str, Tuple[Tuple[str, int], ...]]:
    """The container and the chunks of a RIFF or RF64 file, in order."""
    chunks = []
    with open(os.fspath(path), "rb") as f:
        head = f.read(12)
        container = head[:4].decode("latin-1")
        if container == "BW64":
            container = "RF64"
        length = os.fstat(f.fileno()).st_size
        at = 12
        data64 = None
        while at + 8 <= length:
            f.seek(at)
            h = f.read(8)
            ident = h[:4].decode("latin-1")
            size = struct.unpack("<I", h[4:])[0]
            if ident == "ds64" and size >= 16:
                data64 = struct.unpack("<Q", f.read(16)[8:16])[0]
            if ident == "data" and size == 0xFFFFFFFF and data64 is not None:
                size = data64
            chunks.append((ident, size))
            at += 8 + size + (size & 1)
    return container, tuple(chunks)


def info(path: PathLike) -> Info:
    """The format of a WAV file: rate, channels, frames, duration, subtype
    (soundfile's names: ``PCM_U8``, ``PCM_16``, ``PCM_24``, ``PCM_32``, ``FLOAT``,
    ``DOUBLE``), the container (``RIFF`` or ``RF64``, a BW64 file counting as
    RF64) and its chunks in file order as (id, size).

    Raises ``covarne.Error`` for a file the library does not read.
    """
    reader, (rate, channels, frames, bits, is_float) = _open(path)
    reader.close()
    try:
        container, chunks = _chunks(path)
    except OSError as e:
        raise Error(16, f"cannot read the file: {e.strerror}", path) from None
    return Info(
        name=os.fsdecode(path),
        samplerate=rate,
        channels=channels,
        frames=frames,
        duration=frames / rate if rate else 0.0,
        format="WAV",
        subtype=_subtype_of(bits, is_float),
        container=container,
        chunks=chunks,
    )


_MAX_FRAMES = 2**31 - 1


# The sample types write takes as they are; integer ones hold PCM values of their own width.
_PCM_TYPES = (np.float64, np.float32, np.int16, np.int32, np.uint8)


def write(
    path: PathLike,
    data: npt.ArrayLike,
    rate: int,
    subtype: Union[str, int, None] = "PCM_16",
    *,
    bits: Optional[int] = None,
) -> None:
    """Writes a new WAV file (replacing any file of that name), as ``soundfile.write`` does.

    ``data`` is 1-D for one channel and ``(frames, channels)`` for any number.
    ``subtype`` is one of soundfile's names: ``PCM_U8``, ``PCM_16`` (the
    default), ``PCM_24``, ``PCM_32``, ``FLOAT``, ``DOUBLE``; the bit depth of
    earlier versions (8, 16, 24, 32, as ``subtype`` or ``bits=``) is taken too.
    What ``read`` gives, ``write`` stores back bit for bit at the same subtype:

    - for integer subtypes, floats have full scale 1.0: x is stored as
      round(x * 2^(bits-1)) (8 bits: round(x * 128) + 128; half to even),
      limited to the depth's range; NaN is stored as silence;
    - ``int16`` and ``int32`` arrays hold PCM values of their own width, and
      ``uint8`` arrays the bytes of 8-bit files (zero level 128); they are
      moved to the depth by shifting, as soundfile moves them. Other integer
      types (``int64`` of a list of ints, ...) are refused: their scale is not known;
    - ``FLOAT`` and ``DOUBLE`` store floats as given (float64 to float32 rounded
      to nearest) and integer arrays scaled to full scale 1.0.

    ``rate`` is in frames per second. (The members of ``Covarne2005`` keep the
    library's own rule for 8 and 16 bits: x * 32760 or x * 127 + 128, truncated.)

    Raises ``covarne.Error`` when the file cannot be written (the library's
    code and text; a file system without room for the new file leaves the old
    one as it was (code 15); a failure part-way removes the file the call made,
    or leaves an emptied one where a file was); ``TypeError``/``ValueError`` for
    data, a rate or subtype it does not take.
    """
    if bits is not None:
        if subtype not in ("PCM_16", None):
            raise TypeError("give subtype or bits, not both")
        subtype = bits
    if subtype is None:
        subtype = "PCM_16"
    if not isinstance(subtype, str):
        depth = operator.index(subtype)
        if depth not in _BITS:
            raise ValueError(f"bits must be 8, 16, 24 or 32, not {depth}")
        subtype = _BITS[depth]
    code = SUBTYPES.get(subtype.upper())
    if code is None:
        raise ValueError(f"subtype must be one of {', '.join(SUBTYPES)}, not {subtype!r}")
    a = np.asarray(data)
    if a.dtype.kind not in "iuf":
        raise TypeError(f"samples must hold real numbers, not {a.dtype}")
    if not a.dtype.isnative:
        a = a.astype(a.dtype.newbyteorder("="))
    if a.dtype.kind == "f":
        if not any(a.dtype == t for t in _PCM_TYPES):
            a = a.astype(np.float64)  # float16, longdouble: exact in float64, or nearly
    elif not any(a.dtype == t for t in _PCM_TYPES):
        raise TypeError(
            f"integer samples are PCM values of int16, int32 or uint8 (8-bit bytes), not of {a.dtype}: "
            "convert them with astype, or give floats (full scale 1.0)"
        )
    if a.ndim == 1:
        a = a[:, np.newaxis]
    if not (a.ndim == 2 and 1 <= a.shape[1] <= 0xFFFF):
        raise ValueError(f"samples must be 1-D (one channel) or (frames, channels), not of shape {np.shape(data)}")
    a = np.ascontiguousarray(a)
    rate = operator.index(rate)
    if not 0 < rate <= _MAX_FRAMES:
        raise ValueError(f"rate must be 1 to {_MAX_FRAMES} frames per second, not {rate}")
    if a.shape[0] > _MAX_FRAMES:
        raise ValueError(f"{a.shape[0]} frames are more than a WAV file holds")
    code, text = _write(_object(), path, a, code, rate)
    if code != 0:
        raise Error(code, text, path)
