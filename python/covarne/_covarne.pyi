"""Reads, writes and edits WAV files of integer PCM (8 to 32 bits) and IEEE float (the Covarne library)."""
import mmap
import os
from typing import Any, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# A writeable contiguous buffer of bytes: bytearray, numpy.ndarray of uint8, memoryview of one, mmap.
_Bytes = Union[bytearray, memoryview, mmap.mmap, npt.NDArray[np.uint8]]
_Samples = npt.ArrayLike

class tagWAVEFILEHEADER2005:
    """The canonical 44-byte RIFF/WAVE header record; bytes(header) is its on-disk form."""

    riffId: int
    riffSize: int
    waveId: int
    fmtId: int
    fmtSize: int
    formatTag: int
    channels: int
    sampleRate: int
    byteRate: int
    blockAlign: int
    bitsPerSample: int
    dataId: int
    dataSize: int
    def __init__(self) -> None: ...
    def __bytes__(self) -> bytes: ...
    def __eq__(self, other: object) -> bool: ...
    def __copy__(self) -> tagWAVEFILEHEADER2005: ...
    def __deepcopy__(self, memo: Any) -> tagWAVEFILEHEADER2005: ...

class Covarne2005:
    """A WAV file object: every member opens and closes its file; queries give 0 and edits -1 on failure."""

    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, other: Covarne2005) -> None: ...
    def __copy__(self) -> Covarne2005: ...
    def __deepcopy__(self, memo: Any) -> Covarne2005: ...
    def GetVersion(self, numeric: bool) -> str: ...
    def GetLastError(self) -> Tuple[int, str]: ...
    # Format queries
    def CheckFile(self, path: _Path) -> int: ...
    def GetWaveInfo(self, path: _Path, header: Optional[tagWAVEFILEHEADER2005] = None) -> int: ...
    def GetSr(self, path: _Path) -> int: ...
    def GetCh(self, path: _Path) -> int: ...
    def GetBits(self, path: _Path) -> int: ...
    def GetN(self, path: _Path) -> int: ...
    def MakeHeader(
        self, header: tagWAVEFILEHEADER2005, frames: int, channels: int, bits: int, sampleRate: int
    ) -> None: ...
    def ResetHeader(self, header: tagWAVEFILEHEADER2005) -> None: ...
    # Loading
    @overload
    def Load(
        self,
        path: _Path,
        start: int,
        count: int,
        left: Optional[npt.NDArray[np.float64]],
        right: Optional[npt.NDArray[np.float64]] = None,
    ) -> int: ...
    @overload
    def Load(
        self,
        path: _Path,
        start: int,
        count: int,
        left: Optional[npt.NDArray[np.int16]],
        right: Optional[npt.NDArray[np.int16]] = None,
    ) -> int: ...
    def Mount(self, path: _Path) -> bool: ...
    def UnMount(self) -> None: ...
    def GetValue(self, index: int, channel: int) -> float: ...
    # Writing new files
    @overload
    def MakeImage(
        self, image: _Bytes, left: _Samples, right: Optional[_Samples], frames: int, header: tagWAVEFILEHEADER2005
    ) -> None: ...
    @overload
    def MakeImage(self, image: _Bytes, samples: _Samples, frames: int, header: tagWAVEFILEHEADER2005) -> None: ...
    @overload
    def Save(
        self, path: _Path, left: _Samples, right: Optional[_Samples], frames: int, bits: int, sampleRate: int
    ) -> None: ...
    @overload
    def Save(self, path: _Path, left: _Samples, right: Optional[_Samples], frames: int, sampleRate: int) -> None: ...
    @overload
    def Save(self, path: _Path, samples: _Samples, frames: int, bits: int, sampleRate: int) -> None: ...
    @overload
    def Save(self, path: _Path, samples: _Samples, frames: int, sampleRate: int) -> None: ...
    # Edits in place: the frame count afterwards, or -1
    @overload
    def SaveAdd(
        self, path: _Path, left: _Samples, right: Optional[_Samples], frames: int, sampleRate: int, bits: int
    ) -> int: ...
    @overload
    def SaveAdd(self, path: _Path, samples: _Samples, frames: int, sampleRate: int, bits: int) -> int: ...
    def AddSilence(self, path: _Path, frames: int) -> int: ...
    @overload
    def SaveOW(
        self,
        path: _Path,
        left: _Samples,
        right: Optional[_Samples],
        start: int,
        count: int,
        sampleRate: int,
        bits: int,
    ) -> int: ...
    @overload
    def SaveOW(self, path: _Path, samples: _Samples, start: int, count: int, sampleRate: int, bits: int) -> int: ...
    def MakeSilence(self, path: _Path, start: int, count: int, channels: int, sampleRate: int, bits: int) -> int: ...
    def SaveSr(self, path: _Path, sampleRate: int) -> int: ...
    def Insert(self, path: _Path, start: int, count: int) -> int: ...
    def Delete(self, path: _Path, start: int, count: int) -> int: ...
    @overload
    def SaveRep(
        self,
        path: _Path,
        left: _Samples,
        right: Optional[_Samples],
        start: int,
        oldFrames: int,
        newFrames: int,
        sampleRate: int,
        bits: int,
    ) -> int: ...
    @overload
    def SaveRep(
        self,
        path: _Path,
        samples: _Samples,
        start: int,
        oldFrames: int,
        newFrames: int,
        sampleRate: int,
        bits: int,
    ) -> int: ...
    # Raw bytes as stored
    def GetOffset(self, path: _Path) -> int: ...
    def GetHeaderSz(self, path: _Path) -> int: ...
    def GetImgSz(self, path: _Path) -> int: ...
    def GetHeader(self, path: _Path, dst: _Bytes, size: Optional[int] = None) -> None: ...
    def GetImg(self, path: _Path, dst: _Bytes, size: Optional[int] = None) -> None: ...

class _Reader:
    """An open WAV file for covarne.read and covarne.blocks."""

    # hold: the shared lock kept from the inspection until close(), else taken for each read.
    def __init__(self, wav: Covarne2005, path: _Path, hold: bool) -> None: ...
    # (rate, channels, frames, bits, is float), or (None, code, text).
    def format(self) -> Tuple[Any, ...]: ...
    # kind 0: float64, 1: float32, 2: int32, 3: int16; out: a C-contiguous (count, channels) array of that type.
    def read(
        self, wav: Covarne2005, first: int, count: int, kind: int, out: Optional[npt.NDArray[Any]] = None
    ) -> Tuple[Optional[npt.NDArray[Any]], int, str]: ...
    def close(self) -> None: ...

def _write(
    self: Covarne2005,
    path: _Path,
    samples: npt.NDArray[Any],
    bits: int,  # 8, 16, 24, 32; -32 and -64 for float
    rate: int,
) -> Tuple[int, str]: ...
