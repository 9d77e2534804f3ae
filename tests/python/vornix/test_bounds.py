"""No call lets the library touch memory outside the caller's arrays.

Every array a member reads or writes is placed against a page that cannot be
read or written (PROT_NONE), once ending right before it and once starting
right after one, at the shortest length the binding accepts for the count.
If the binding's bound is below what the C++ touches, the process dies with
SIGSEGV, so each member runs in a child process of its own.
"""
import subprocess
import sys

import pytest

CHILD = r"""
import ctypes, mmap, sys
import numpy as np
import vornix

PAGE = mmap.PAGESIZE
libc = ctypes.CDLL(None, use_errno=True)
libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
rng = np.random.default_rng(7)
keep = []


def guarded(values, at_end):
    # `values` doubles between two PROT_NONE pages: ending at the second
    # (at_end) or starting right after the first.
    pages = -(-values * 8 // PAGE) + 2
    m = mmap.mmap(-1, pages * PAGE)
    base = ctypes.addressof(ctypes.c_char.from_buffer(m))
    for page in (0, pages - 1):
        if libc.mprotect(base + page * PAGE, PAGE, 0) != 0:
            raise OSError(ctypes.get_errno(), "mprotect")
    keep.append(m)
    a = np.frombuffer(m, np.float64, values, (pages - 1) * PAGE - values * 8 if at_end else PAGE)
    a[:] = rng.standard_normal(values)
    return a


V = vornix.CVornix()
FS = 16000.0
COUNTS = [None, -1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 64, 100, 1000, 1024]
BIG = [65536, 65537, 70000]
FIR = [None, -1, 0, 1, 2, 3, 4, 5, 8, 9, 16, 100]


def fir_cases():
    for n in FIR:
        m = 16 if n is None else max(n, 0)
        for taps in sorted({-1, 0, 1, 2, m // 2 + 1, m + 1, m + 2, 2 * m, 2 * m + 3}):
            yield (n, taps)


# member: (arrays, cases, call(arrays, case))
MEMBERS = {
    "Fft": (("re", "im"), COUNTS + BIG, lambda a, n: V.Fft(a["re"], a["im"], n, True)),
    "Ifft": (("re", "im"), COUNTS + BIG, lambda a, n: V.Ifft(a["re"], a["im"], n)),
    "CalcSpectrum": (("re", "im"), COUNTS, lambda a, n: V.CalcSpectrum(a["re"], a["im"], n, False)),
    "Preemphasis": (("x",), COUNTS, lambda a, n: V.Preemphasis(a["x"], n, 0.9)),
    "Normalize": (("x",), COUNTS, lambda a, n: V.Normalize(a["x"], n)),
    "GetFirCoef": (("h",), FIR, lambda a, t: V.GetFirCoef(a["h"], t, 1000, 3000, FS, 60, vornix.band_stop)),
    "FirFilter": (("x",), list(fir_cases()),
                  lambda a, c: V.FirFilter(a["x"], c[0], c[1], 1000, 0, FS, 60, vornix.low_pass)),
    "Hilbert": (("re", "im"), COUNTS + BIG, lambda a, n: V.Hilbert(a["re"], a["im"], n)),
    "CalcHilbertPower": (("re", "im", "power"), COUNTS,
                         lambda a, n: V.CalcHilbertPower(a["re"], a["im"], n, a["power"])),
    "CalcHilbertSpectrum": (("re", "im", "dphase"), COUNTS,
                            lambda a, n: V.CalcHilbertSpectrum(a["re"], a["im"], n, a["dphase"])),
}
for name in ("Hamming", "Ham", "Hanning", "Han"):
    MEMBERS[name] = (("x",), COUNTS, lambda a, n, name=name: getattr(V, name)(a["x"], n))


def count_of(case):
    n = case[0] if isinstance(case, tuple) else case
    return 16 if n is None else max(n, 0)


def accepted(arrays, call, case, probe, length, at_end):
    given = {name: guarded(length, at_end) if name == probe else np.ones(count_of(case) + 8) for name in arrays}
    print(probe, "of", length, "at_end" if at_end else "at_start", "case", case, flush=True)
    try:
        call(given, case)
    except (ValueError, TypeError, MemoryError):
        return False
    return True


def probe_member(name):
    arrays, cases, call = MEMBERS[name]
    for case in cases:
        for probe in arrays:
            for at_end in (True, False):
                # the shortest length accepted: acceptance grows with the length
                lo, hi = 0, count_of(case) + 8
                if not accepted(arrays, call, case, probe, hi, at_end):
                    continue
                while lo < hi:
                    mid = (lo + hi) // 2
                    if accepted(arrays, call, case, probe, mid, at_end):
                        hi = mid
                    else:
                        lo = mid + 1
                accepted(arrays, call, case, probe, lo, at_end)


def probe_functions():
    calls = {
        "fft": vornix.fft,
        "ifft": vornix.ifft,
        "spectrum": vornix.spectrum,
        "hilbert": vornix.hilbert,
        "envelope": vornix.envelope,
        "fir_filter": lambda x: vornix.fir_filter(x, 9, 1000, fs=FS, att=60),
    }
    for name, call in calls.items():
        for length in (0, 1, 2, 3, 4, 8, 9, 16, 1024):
            for at_end in (True, False):
                print(name, "of", length, "at_end" if at_end else "at_start", flush=True)
                try:
                    call(guarded(length, at_end))
                except ValueError:
                    pass


if sys.argv[1] == "functions":
    probe_functions()
else:
    probe_member(sys.argv[1])
print("done", flush=True)
"""

MEMBERS = [
    "Fft",
    "Ifft",
    "CalcSpectrum",
    "Hamming",
    "Ham",
    "Hanning",
    "Han",
    "Preemphasis",
    "Normalize",
    "GetFirCoef",
    "FirFilter",
    "Hilbert",
    "CalcHilbertPower",
    "CalcHilbertSpectrum",
    "functions",
]


@pytest.mark.parametrize("member", MEMBERS)
def test_arrays_against_unreadable_pages(member):
    run = subprocess.run([sys.executable, "-c", CHILD, member], capture_output=True, text=True, timeout=240)
    lines = run.stdout.splitlines()
    last = lines[-1] if lines else "(nothing)"
    if run.returncode != 0 or last != "done":
        pytest.fail(f"{member} ended with status {run.returncode} at: {last}\n{run.stderr[-2000:]}")
