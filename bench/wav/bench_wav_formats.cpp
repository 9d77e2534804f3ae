// Covarne2005 on the wider formats, page cache warm, on files of about 200 MB of
// two-channel samples at 48000 frames/s:
//   - Load (left/right doubles) and LoadInterleaved of 16-bit, 24-bit and float32
//     files, against a plain read() of the file with the same conversion written
//     plainly (a loop over the frames);
//   - SaveAdd of one 20 ms block (960 stereo frames, 16 bits) onto a small file
//     and onto the 200 MB file: microseconds per block, and the system calls of
//     one block counted by strace between two markers (skipped without strace);
//   - the peak resident memory of each edit (Insert, Delete, a growing SaveRep,
//     SaveAdd, SaveOW, MakeSilence) on 16-bit, 24-bit, float32 and float64 files,
//     each run in a fresh child process.
// Times are the best of several rounds, each of which runs every step once (the
// machine is shared and noisy). Nothing fails because a target is missed.
//
//   bench_wav_formats [frames]     (default 50,000,000 frames: 200 MB at 16 bits)
#include <covarne/Covarne2005.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchHost.h"

namespace {

using benchhost::PeakRssKb;
using benchhost::Processor;
using benchhost::ReadAll;
using benchhost::Spawn;
using benchhost::Wide;

constexpr int kRate = 48000;
constexpr int kBlock = 960;  // 20 ms at 48000 frames/s
constexpr int kRounds = 3;
constexpr int kAppends = 500;

// The child of the memory and system-call measurements: one edit on a fresh object
// (`times` times), between two markers, then its own peak resident set on stdout.
int Child(const std::string& op, const std::string& path, int bits, int times) {
    int r = 0;
    {
        Covarne2005 wav;
        std::wstring w = Wide(path);
        std::vector<double> x(2 * 48000, 0.25);
        ::syscall(SYS_getppid);
        for (int i = 0; i < times && r >= 0; ++i) {
            if (op == "insert") r = wav.Insert(w.data(), 0, 48000);
            if (op == "delete") r = wav.Delete(w.data(), 0, 48000);
            if (op == "saverep") r = wav.SaveRep(w.data(), x.data(), x.data(), 10, 10, 4800, kRate, bits);
            if (op == "saveadd") r = wav.SaveAddInterleaved(w.c_str(), x.data(), kBlock, 2, kRate, bits);
            if (op == "saveow") r = wav.SaveOWInterleaved(w.c_str(), x.data(), 1000, 48000, 2, kRate, bits);
            if (op == "silence") r = wav.MakeSilence(w.data(), 1000, 48000, 2, kRate, bits);
        }
        ::syscall(SYS_getppid);
    }
    std::printf("%ld\n", PeakRssKb());
    return r >= 0 ? 0 : 1;
}

long ChildRss(const std::string& self, const std::string& op, const std::string& path, int bits) {
    const std::string cmd = "'" + self + "' --child " + op + " '" + path + "' " + std::to_string(bits) + " 1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    long kb = -1;
    if (std::fscanf(p, "%ld", &kb) != 1) kb = -1;
    return ::pclose(p) == 0 ? kb : -1;
}

// System calls between the child's markers, per edit; -1 without strace.
double ChildSyscalls(const std::string& self, const std::string& op, const std::string& path, int bits, int times,
                     const std::string& log) {
    if (!Spawn(
            {"strace", "-f", "-qq", "-o", log, self, "--child", op, path, std::to_string(bits), std::to_string(times)},
            true))
        return -1;
    const long calls = benchhost::SyscallsBetweenMarkers(log);
    return calls >= 0 ? static_cast<double>(calls) / times : -1;
}

// The plain conversions: a loop over the frames of a file's bytes.
void Plain16(const uint8_t* p, int frames, double* l, double* r) {
    for (int i = 0; i < frames; ++i, p += 4) {
        l[i] = int16_t(p[0] | p[1] << 8) * (1.0 / 32768);
        r[i] = int16_t(p[2] | p[3] << 8) * (1.0 / 32768);
    }
}
inline int32_t S24(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
}
void Plain24(const uint8_t* p, int frames, double* l, double* r) {
    for (int i = 0; i < frames; ++i, p += 6) {
        l[i] = S24(p) * (1.0 / 8388608);
        r[i] = S24(p + 3) * (1.0 / 8388608);
    }
}
void PlainF32(const uint8_t* p, int frames, double* l, double* r) {
    for (int i = 0; i < frames; ++i, p += 8) {
        float a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + 4, 4);
        l[i] = a;
        r[i] = b;
    }
}

struct Format {
    const char* name;
    int bits;  // the library's bits argument
    int bytes;
    void (*plain)(const uint8_t*, int, double*, double*);
};
const Format kFormats[] = {{"16-bit", 16, 2, Plain16}, {"24-bit", 24, 3, Plain24}, {"float32", -32, 4, PlainF32}};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
        return Child(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    const long long want = argc > 1 ? std::atoll(argv[1]) : 50000000LL;
    if (want < 100000 || want > 100000000LL) {
        std::fprintf(stderr, "bench_wav_formats: frames must lie between 100000 and 100000000\n");
        return 2;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_wav_formats.XXXXXX";
    if (!::mkdtemp(templ.data())) {
        std::perror("bench_wav_formats: mkdtemp");
        return 2;
    }
    const std::string dir = templ;
    std::printf("bench_wav_formats on %s\n", Processor().c_str());

    Covarne2005 wav;
    const double bytes16 = want * 4.0;  // every format's file holds about as many bytes as the 16-bit one
    std::vector<double> left, right, il;
    std::vector<uint8_t> raw;

    std::printf("\nLoad of about %.0f MB of stereo samples, seconds (best of %d interleaved rounds):\n", bytes16 / 1e6,
                kRounds);
    std::printf("  %-9s %10s %10s %16s %14s %14s\n", "format", "Load", "LoadIL", "read()+convert", "Load/plain",
                "LoadIL/plain");
    struct Row {
        std::string path;
        int frames;
        long long offset;
        double load = 1e300, interleaved = 1e300, plain = 1e300;
        bool ok = true;
    };
    std::vector<Row> rows;
    for (const Format& f : kFormats) {
        Row r;
        r.path = dir + "/" + f.name + ".wav";
        r.frames = static_cast<int>(bytes16 / (2 * f.bytes));
        il.assign(2 * size_t(r.frames), 0.0);
        uint32_t seed = 12345;
        for (auto& v : il) {
            seed = seed * 1664525u + 1013904223u;
            v = (static_cast<int32_t>(seed) >> 8) * (0.9 / (1 << 23));
        }
        if (wav.SaveInterleaved(Wide(r.path).c_str(), il.data(), r.frames, 2, f.bits, kRate) != r.frames) {
            std::fprintf(stderr, "bench_wav_formats: cannot write %s\n", r.path.c_str());
            return 2;
        }
        r.offset = wav.GetOffset(r.path.c_str());
        rows.push_back(r);
    }
    const int most = std::max_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
                         return a.frames < b.frames;
                     })->frames;
    left.assign(size_t(most), 0.0);
    right.assign(size_t(most), 0.0);
    il.assign(2 * size_t(most), 0.0);
    auto keep = [](double& best, const std::function<void()>& step) {
        const auto t0 = std::chrono::steady_clock::now();
        step();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count());
    };
    for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < rows.size(); ++k) {
            Row& r = rows[k];
            const Format& f = kFormats[k];
            const std::wstring w = Wide(r.path);
            keep(r.load, [&] {
                r.ok = wav.Load(w.c_str(), 0, r.frames, left.data(), right.data()) == r.frames * 2 * f.bytes && r.ok;
            });
            keep(r.interleaved, [&] {
                r.ok = wav.LoadInterleaved(w.c_str(), 0, r.frames, il.data()) == r.frames * 2 * f.bytes && r.ok;
            });
            keep(r.plain, [&] {
                raw.resize(size_t(r.offset) + size_t(r.frames) * 2 * f.bytes);
                ReadAll(r.path, raw);
                f.plain(raw.data() + r.offset, r.frames, left.data(), right.data());
            });
        }
    }
    bool loadsMet = true;
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        std::printf("  %-9s %10.3f %10.3f %16.3f %13.2fx %13.2fx%s\n", kFormats[k].name, r.load, r.interleaved, r.plain,
                    r.load / r.plain, r.interleaved / r.plain, r.ok ? "" : "  (a load gave a wrong count)");
        loadsMet = loadsMet && r.load <= r.plain;
    }

    // Appends of one 20 ms block: onto a small file and onto the large 16-bit one.
    const std::string small = dir + "/small.wav";
    std::vector<double> block(2 * kBlock, 0.125);
    wav.SaveInterleaved(Wide(small).c_str(), block.data(), kBlock, 2, 16, kRate);
    std::printf("\nSaveAdd of one 20 ms block (960 stereo frames, 16 bits), %d blocks a round, best of %d:\n", kAppends,
                kRounds);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    for (const std::string& path : {small, rows[0].path}) {
        const std::wstring w = Wide(path);
        double best = 1e300;
        bool ok = true;
        for (int round = 0; round < kRounds; ++round)
            keep(best, [&] {
                for (int i = 0; i < kAppends; ++i)
                    ok = wav.SaveAddInterleaved(w.c_str(), block.data(), kBlock, 2, kRate, 16) > 0 && ok;
            });
        const long long size = static_cast<long long>(std::filesystem::file_size(path));
        const double calls = ChildSyscalls(self, "saveadd", path, 16, 20, dir + "/strace.log");
        std::printf("  onto a file of %7.1f MB: %8.1f us per block, ", size / 1e6, best / kAppends * 1e6);
        if (calls >= 0)
            std::printf("%.1f system calls per block%s\n", calls, ok ? "" : "  (an append failed)");
        else
            std::printf("system calls not counted (strace is missing or may not trace)%s\n",
                        ok ? "" : "  (an append failed)");
    }

    // Peak resident memory of every edit on every format, each in a fresh child.
    const std::string f64 = dir + "/float64.wav";
    {
        std::vector<double> x(2 * 1000000, 0.5);
        wav.SaveInterleaved(Wide(f64).c_str(), x.data(), 1000000, 2, -64, kRate);
    }
    struct Edited {
        const char* name;
        std::string path;
        int bits;
    };
    const Edited files[] = {{"16-bit", rows[0].path, 16},
                            {"24-bit", rows[1].path, 24},
                            {"float32", rows[2].path, -32},
                            {"float64 (32 MB)", f64, -64}};
    const char* ops[] = {"insert", "delete", "saverep", "saveadd", "saveow", "silence"};
    const long idle = ChildRss(self, "idle", small, 16);
    std::printf("\npeak resident memory of one edit in a child process, MB (a child that edits nothing: %.1f MB):\n",
                idle / 1024.0);
    std::printf("  %-16s", "file");
    for (const char* op : ops) std::printf("%9s", op);
    std::printf("\n");
    long most_kb = 0;
    bool rssOk = idle > 0;
    for (const Edited& e : files) {
        std::printf("  %-16s", e.name);
        for (const char* op : ops) {
            const long kb = ChildRss(self, op, e.path, e.bits);
            rssOk = rssOk && kb > 0;
            most_kb = std::max(most_kb, kb);
            if (kb > 0)
                std::printf("%9.1f", kb / 1024.0);
            else
                std::printf("%9s", "failed");
        }
        std::printf("\n");
    }

    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("\ntargets:\n");
    std::printf("  Load of 16-bit, 24-bit, float32 at most 1.0x of read() + convert: %s\n", verdict(loadsMet));
    std::printf("  peak RSS of any edit, any format < 6 MB: %.1f MB %s\n", most_kb / 1024.0,
                verdict(rssOk && most_kb < 6 * 1024));

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
