// Insert of 1 frame and of 48,000 frames at the start of a 500 MB file (16-bit
// stereo, 48000 frames/s), each beside one cp of the same file. Every round runs
// cp, Insert(1), Delete(1), Insert(48000), Delete(48000) in turn (each Delete
// undoes its Insert, so every round sees the same file), with the dirty pages
// written back before each step and outside its timing (as is the removal of
// cp's copy, which a user's cp does not pay for). The ratio to cp is taken
// within each round, and the median of the rounds is the figure of the targets;
// the ratio of the best times is shown beside it (cp's time varies most). The
// file and its copy need about 1.1 GB in $TMPDIR (else /tmp); with less room the
// benchmark says so and skips.
//
//   bench_wav_insert [frames]     (default 125,000,000 frames, 500 MB of samples)
#include <covarne/Covarne2005.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
using benchhost::Spawn;
using benchhost::Wide;

constexpr int kRate = 48000;
constexpr int kRounds = 7;
constexpr int kChunk = 1 << 20;  // frames per SaveAdd while the file is built

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const long long want = argc > 1 ? std::atoll(argv[1]) : 125000000LL;
    if (want <= 48000 || want > 500000000LL) {
        std::fprintf(stderr, "bench_wav_insert: frames must lie between 48001 and 500000000\n");
        return 2;
    }
    const long long frames = want;
    const long long fileBytes = 44 + 4 * frames;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    std::printf("bench_wav_insert on %s\n", Processor().c_str());

    // Room for the file, its copy and the frames an Insert adds, with 10% to spare.
    struct statvfs fs;
    const long long need = 2 * fileBytes + fileBytes / 5;
    const long long free =
        statvfs(base.c_str(), &fs) == 0 ? static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize) : 0;
    if (free < need) {
        std::printf("SKIPPED: %s has %lld MB free, the benchmark needs %lld MB\n", base.c_str(), free / 1000000,
                    need / 1000000);
        return 0;
    }
    std::string templ = base + "/bench_wav_insert.XXXXXX";
    if (!::mkdtemp(templ.data())) {
        std::perror("bench_wav_insert: mkdtemp");
        return 2;
    }
    const std::string dir = templ, path = dir + "/big.wav", copy = dir + "/copy.wav";
    std::wstring wPath = Wide(path);

    // The file, built a chunk at a time: two tones and a little noise.
    Covarne2005 wav;
    {
        std::vector<double> left(kChunk), right(kChunk);
        uint32_t seed = 12345;
        for (long long done = 0; done < frames;) {
            const int n = static_cast<int>(std::min<long long>(kChunk, frames - done));
            for (int i = 0; i < n; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const double noise = (static_cast<int32_t>(seed) >> 8) * (0.01 / (1 << 23));
                left[i] = 0.5 * std::sin(2 * M_PI * 440.0 * (done + i) / kRate) + noise;
                right[i] = 0.5 * std::sin(2 * M_PI * 660.0 * (done + i) / kRate) - noise;
            }
            if (wav.SaveAdd(wPath.data(), left.data(), right.data(), n, kRate, 16) != done + n) {
                std::fprintf(stderr, "bench_wav_insert: building the file failed\n");
                std::filesystem::remove_all(dir);
                return 2;
            }
            done += n;
        }
    }
    std::printf("%lld frames, 16-bit stereo at %d frames/s: a file of %.0f MB in %s\n\n", frames, kRate,
                fileBytes / 1e6, dir.c_str());

    struct Step {
        const char* name;
        std::function<bool()> run;
        std::vector<double> times;
    };
    const int n = static_cast<int>(frames);
    std::vector<Step> steps = {
        {"cp of the file",
         [&] {
             return Spawn({"cp", path, copy});
         },
         {}},
        {"Insert(path, 0, 1)", [&] { return wav.Insert(wPath.data(), 0, 1) == n + 1; }, {}},
        {"Delete(path, 0, 1)", [&] { return wav.Delete(wPath.data(), 0, 1) == n; }, {}},
        {"Insert(path, 0, 48000)", [&] { return wav.Insert(wPath.data(), 0, 48000) == n + 48000; }, {}},
        {"Delete(path, 0, 48000)", [&] { return wav.Delete(wPath.data(), 0, 48000) == n; }, {}},
    };
    bool ok = true;
    for (int round = 0; round < kRounds; ++round) {
        for (Step& s : steps) {
            ::sync();
            const auto t0 = std::chrono::steady_clock::now();
            ok = s.run() && ok;
            const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
            s.times.push_back(dt.count());
            ::unlink(copy.c_str());  // cp's copy goes outside the timing
        }
    }

    std::printf("%-24s %9s %9s   %s\n", "step", "median", "best", "ratio to cp: median of the rounds, best to best");
    const std::vector<double>& cp = steps[0].times;
    std::vector<double> ratios[5];
    for (size_t k = 0; k < steps.size(); ++k) {
        for (int r = 0; r < kRounds; ++r) ratios[k].push_back(steps[k].times[r] / cp[r]);
        const double best = *std::min_element(steps[k].times.begin(), steps[k].times.end());
        std::printf("%-24s %8.3fs %8.3fs   %5.2fx %5.2fx\n", steps[k].name, Median(steps[k].times), best,
                    Median(ratios[k]), best / *std::min_element(cp.begin(), cp.end()));
    }
    std::printf("\nevery round (s):\n");
    for (const Step& s : steps) {
        std::printf("  %-22s", s.name);
        for (double t : s.times) std::printf(" %6.3f", t);
        std::printf("\n");
    }
    auto verdict = [](double r) { return r <= 1.0 ? "met" : "MISSED"; };
    std::printf("\ntargets:\n");
    std::printf("  Insert of 1 frame at most 1.0x cp:      %.2fx  %s\n", Median(ratios[1]), verdict(Median(ratios[1])));
    std::printf("  Insert of 48000 frames at most 1.0x cp: %.2fx  %s\n", Median(ratios[3]), verdict(Median(ratios[3])));
    if (!ok) std::printf("warning: a step failed or gave a wrong frame count\n");

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
