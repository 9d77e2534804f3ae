"""The covarne module's cost over the C++ it wraps, and covarne.read beside soundfile.read.

- Per-call overhead: GetSr on a small file, Load of 256 frames, and Load of a
  large range (1,000,000 two-channel frames into two arrays), each timed from
  Python and by the C++ reference program ref_covarne on the same files
  (ratio = Python / C++).
- covarne.read beside soundfile.read(dtype="float64") and covarne.write beside
  soundfile.write, on files of about 200 MB of samples: 16-bit, 24-bit and
  float32, two and eight channels (ratio = covarne / soundfile).

Times are the best of several rounds (the machine is shared and noisy); page
cache warm. Nothing fails because a figure is high.

    bench_covarne.py [bytes]      (default 200,000,000 bytes of samples a file)
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import covarne

SMALL_FRAMES = 256
LARGE_FRAMES = 1_000_000


def best(calls, call, rounds=9):
    """Nanoseconds per call: the best of `rounds` rounds of `calls` calls."""
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter_ns()
        for _ in range(calls):
            call()
        times.append((time.perf_counter_ns() - t0) / calls)
    return min(times)


def reference_program():
    """The C++ reference program of the bench build, or None."""
    build = os.environ.get("KIT_BENCH_BUILD", "")
    ref = os.path.join(build, "bench", "python", "covarne", "ref_covarne")
    if build and os.access(ref, os.X_OK):
        return ref
    print(f"  (no C++ reference: {ref} not built; set KIT_BENCH_BUILD)")
    return None


def reference(ref, small, large):
    if ref is None:
        return {}
    out = subprocess.run([ref, small, large, str(LARGE_FRAMES)], check=True, capture_output=True, text=True).stdout
    return {name: float(ns) for name, ns in (line.split() for line in out.splitlines())}


def overhead(folder):
    small = os.path.join(folder, "small.wav")
    large = os.path.join(folder, "large.wav")
    rng = np.random.default_rng(1)
    covarne.write(small, rng.uniform(-1, 1, SMALL_FRAMES), 48000)
    covarne.write(large, rng.uniform(-1, 1, (LARGE_FRAMES, 2)), 48000)
    w = covarne.Covarne2005()
    a256 = np.empty(SMALL_FRAMES)
    left, right = np.empty(LARGE_FRAMES), np.empty(LARGE_FRAMES)
    ref = reference_program()
    py, cpp = {}, {}
    # Python and C++ in turns, the best of each kept: the machine's load changes.
    for _ in range(3):
        for key, ns in reference(ref, small, large).items():
            cpp[key] = min(ns, cpp.get(key, ns))
        # The same rounds as ref_covarne's.
        for key, ns in {
            "GetSr": best(10000, lambda: w.GetSr(small)),
            "Load256": best(10000, lambda: w.Load(small, 0, SMALL_FRAMES, a256)),
            "LoadLarge": best(3, lambda: w.Load(large, 0, LARGE_FRAMES, left, right), rounds=15),
        }.items():
            py[key] = min(ns, py.get(key, ns))
    print("Per-call overhead (ns per call, best of 3 turns of 9 rounds; 15 for the large Load):")
    print(f"  {'call':<44}{'Python':>12}{'C++':>12}{'extra':>10}{'ratio':>8}")
    labels = {
        "GetSr": "GetSr, 256-frame file",
        "Load256": "Load 256 frames into float64",
        "LoadLarge": f"Load {LARGE_FRAMES:,} stereo frames into float64",
    }
    for key, label in labels.items():
        if key in cpp:
            print(f"  {label:<44}{py[key]:>12.0f}{cpp[key]:>12.0f}{py[key] - cpp[key]:>10.0f}{py[key] / cpp[key]:>8.2f}")
        else:
            print(f"  {label:<44}{py[key]:>12.0f}{'-':>12}")
    try:
        import soundfile
    except ImportError:
        return
    r = best(3000, lambda: covarne.read(small))
    s = best(3000, lambda: soundfile.read(small))
    print(f"  {'covarne.read / soundfile.read, 256 frames':<44}{r:>12.0f}{s:>12.0f}{'':>10}{r / s:>8.2f}")


def processor():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


# The large files: (subtype, bytes per sample), each in two and eight channels.
LARGE = [("PCM_16", 2), ("PCM_24", 3), ("FLOAT", 4)]


def large_files(folder, size):
    """covarne.read and covarne.write beside soundfile on files of `size` bytes of samples."""
    try:
        import soundfile
    except ImportError:
        print("soundfile not installed: no comparison of read and write")
        return
    ours = os.path.join(folder, "covarne.wav")
    theirs = os.path.join(folder, "soundfile.wav")
    rounds = 3
    print(f"Files of {size / 1e6:.0f} MB of samples at 48000 frames/s, seconds, best of {rounds} interleaved rounds;")
    print("read: to a new float64 array (soundfile.read's default); into: read(out=) into an array in memory")
    print("already, without the kernel's zeroing of a new array's pages; write: from float64, at the file's subtype:")
    print(f"  {'subtype':<8}{'ch':>3}{'read':>8}{'sf.read':>8}{'ratio':>6}{'into':>8}{'sf into':>8}{'ratio':>6}"
          f"{'write':>8}{'sf.write':>9}{'ratio':>6}  same")
    worst_read = worst_into = worst_write = 0.0
    for subtype, width in LARGE:
        for channels in (2, 8):
            frames = size // (width * channels)
            x = np.random.default_rng(2).uniform(-1, 1, (frames, channels))
            soundfile.write(ours, x, 48000, subtype=subtype)
            reads, sreads, intos, sintos, writes, swrites = [], [], [], [], [], []
            buffer = np.ones((frames, channels))

            def timed(times, call):
                # Dirty pages are written back first, outside the timing: no step pays
                # for the writes of the one before.
                os.sync()
                t0 = time.perf_counter()
                result = call()
                times.append(time.perf_counter() - t0)
                return result

            covarne.read(ours)  # the file's pages in memory, and the first large allocations made
            soundfile.read(ours)
            for _ in range(rounds):
                timed(reads, lambda: covarne.read(ours))
                timed(sreads, lambda: soundfile.read(ours, dtype="float64"))
                timed(intos, lambda: covarne.read(ours, out=buffer))
                timed(sintos, lambda: soundfile.read(ours, out=buffer))
                timed(swrites, lambda: soundfile.write(theirs, x, 48000, subtype=subtype))
                os.unlink(theirs)
                timed(writes, lambda: covarne.write(theirs, x, 48000, subtype))
                os.unlink(theirs)
            del x, buffer
            got = covarne.read(ours)[0]
            same = np.array_equal(got, soundfile.read(ours, dtype="float64")[0])
            del got
            r, sr, i, si, w, sw = (min(t) for t in (reads, sreads, intos, sintos, writes, swrites))
            worst_read, worst_into, worst_write = max(worst_read, r / sr), max(worst_into, i / si), max(worst_write, w / sw)
            print(f"  {subtype:<8}{channels:>3}{r:>8.3f}{sr:>8.3f}{r / sr:>6.2f}{i:>8.3f}{si:>8.3f}{i / si:>6.2f}"
                  f"{w:>8.3f}{sw:>9.3f}{w / sw:>6.2f}  {same}")
            os.unlink(ours)
    met = lambda ok: "met" if ok else "MISSED"
    print(f"targets: covarne.read / soundfile.read <= 0.7: worst {worst_read:.2f} {met(worst_read <= 0.7)} "
          f"(into an array in memory: worst {worst_into:.2f}); "
          f"covarne.write / soundfile.write <= 0.5: worst {worst_write:.2f} {met(worst_write <= 0.5)}")


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000_000
    print(f"bench_covarne on {processor()}")
    with tempfile.TemporaryDirectory(prefix="bench_covarne") as folder:
        overhead(folder)
        large_files(folder, size)


if __name__ == "__main__":
    main()
