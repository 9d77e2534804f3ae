// Edits killed (SIGKILL) at random instants on a file of tens of megabytes: the
// header never counts a frame that is not at its place (old or new), and every
// old frame the edit keeps is in the file, at its old or its new place, or (while
// a short move toward the end copies it) in the copy of its slice past the new
// end of the file. No edit leaves a temporary file.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <random>

#include "MetaFile.h"
#include "SliceCopy.h"
#include "WavFixture.h"

namespace wavtest {
namespace {

constexpr int kFrames = 8000000;  // one channel, 16 bits: 16 MB of samples
constexpr int kKills = 6;         // per edit
constexpr int kShortKills = 40;   // per short insertion, whose 16 MB move takes 64 slices
constexpr int kMidMove = 3;       // kills that must land while frames move (more are made till then)

struct KillCase {
    const char* name;
    int at, removed, added;  // frames from `at`: `removed` go, `added` new ones come
    bool moves;              // frames after the edit point move
    int kills;
    std::function<void(Covarne2005&, wchar_t*, std::vector<double>&)> run;
};

std::vector<KillCase> Cases() {
    const int n = kFrames, m = 1000000;
    return {
        {"Save", 0, n, n + m, false, kKills,
         [=](Covarne2005& w, wchar_t* p, std::vector<double>& x) { w.Save(p, x.data(), n + m, 16, 8000); }},
        {"SaveAdd", n, 0, m, false, kKills,
         [=](Covarne2005& w, wchar_t* p, std::vector<double>& x) { w.SaveAdd(p, x.data(), m, 8000, 16); }},
        {"AddSilence", n, 0, m, false, kKills,
         [=](Covarne2005& w, wchar_t* p, std::vector<double>&) { w.AddSilence(p, m); }},
        {"SaveOW", 100, m, m, false, kKills,
         [=](Covarne2005& w, wchar_t* p, std::vector<double>& x) { w.SaveOW(p, x.data(), 100, m, 8000, 16); }},
        {"Insert", 100, 0, 48000, true, kKills,
         [](Covarne2005& w, wchar_t* p, std::vector<double>&) { w.Insert(p, 100, 48000); }},
        {"short Insert", 100, 0, 7, true, kShortKills,
         [](Covarne2005& w, wchar_t* p, std::vector<double>&) { w.Insert(p, 100, 7); }},
        {"Insert of 1 frame", 100, 0, 1, true, kShortKills,
         [](Covarne2005& w, wchar_t* p, std::vector<double>&) { w.Insert(p, 100, 1); }},
        {"Delete", 100, 48000, 0, true, kKills,
         [](Covarne2005& w, wchar_t* p, std::vector<double>&) { w.Delete(p, 100, 48000); }},
        {"SaveRep longer", 100, 10, 48000, true, kKills,
         [](Covarne2005& w, wchar_t* p, std::vector<double>& x) { w.SaveRep(p, x.data(), 100, 10, 48000, 8000, 16); }},
        {"SaveRep shorter", 100, 48000, 10, true, kKills,
         [](Covarne2005& w, wchar_t* p, std::vector<double>& x) { w.SaveRep(p, x.data(), 100, 48000, 10, 8000, 16); }},
    };
}

class KillTest : public TempDirTest {};

double Seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Runs `edit` in a child process (on an object of its own) and kills it with SIGKILL
// after `delay` microseconds, or after it ended by itself.
void KillDuring(const std::function<void(Covarne2005&)>& edit, long delay) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Covarne2005 w;
        edit(w);
        _exit(0);
    }
    usleep(static_cast<useconds_t>(delay));
    kill(child, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
}

TEST_F(KillTest, KilledEditsLeaveOnlyTrueHeaders) {
    std::vector<int> v(kFrames);
    for (int i = 0; i < kFrames; ++i) v[i] = static_cast<std::int16_t>(i * 7 + 1);
    Write16("orig.wav", v, 1, 8000);
    const Bytes orig = Read("orig.wav");
    std::vector<double> x(kFrames + 1000000, -0.25);
    std::mt19937 random(12345);
    for (const KillCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The finished edit, and how long it takes.
        Write("a.wav", orig);
        double t = Seconds();
        c.run(m_wav, W("a.wav"), x);
        t = Seconds() - t;
        const Bytes done = Read("a.wav");
        const int total = kFrames - c.removed + c.added;
        ASSERT_EQ(Get32(done, 40), 2u * total);
        int midMove = 0;
        for (int k = 0; k < c.kills || (c.kills == kShortKills && midMove < kMidMove && k < 10 * c.kills); ++k) {
            Write("a.wav", orig);
            const long delay = std::uniform_int_distribution<long>(0, static_cast<long>(t * 1.2e6))(random);
            ASSERT_NO_FATAL_FAILURE(KillDuring([&](Covarne2005& w) { c.run(w, W("a.wav"), x); }, delay));

            const Bytes b = Read("a.wav");
            EXPECT_TRUE(TempFiles().empty());
            const SliceCopy copy(b, static_cast<long long>(done.size()));
            SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
            // An unfinished new file (no RIFF yet) counts nothing.
            if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0) {
                EXPECT_EQ(std::string(c.name), "Save");
                continue;
            }
            const long long count = Get32(b, 40) / 2;
            ASSERT_LE(44 + 2 * count, static_cast<long long>(b.size()));
            EXPECT_TRUE(count == kFrames || count == total || (c.moves && count == c.at) || count == 0) << count;
            if (count == c.at && count != total) ++midMove;
            // Every counted frame is the old one or the new one at its place.
            auto same = [&](const Bytes& ref, long long frame, long long frames) {
                return 44 + 2 * (frame + frames) <= static_cast<long long>(ref.size()) &&
                       std::memcmp(b.data() + 44 + 2 * frame, ref.data() + 44 + 2 * frame, 2 * frames) == 0;
            };
            for (long long p = 0; p < count;) {
                const long long run = std::min<long long>(65536, count - p);
                if (same(orig, p, run) || same(done, p, run)) {
                    p += run;
                    continue;
                }
                ASSERT_TRUE(same(orig, p, 1) || same(done, p, 1)) << "frame " << p << " is neither old nor new";
                ++p;
            }
            // Every old frame the edit keeps is somewhere: at its old place, its new one, or in the kept file.
            if (!c.moves || c.name == std::string("Save")) continue;
            const long long from = c.at + c.removed, shift = c.added - c.removed;
            for (long long i = from; i < kFrames;) {
                const long long run = std::min<long long>(65536, kFrames - i);
                auto at = [&](long long place, long long frames) {
                    return 44 + 2 * (place + frames) <= static_cast<long long>(b.size()) &&
                           std::memcmp(b.data() + 44 + 2 * place, orig.data() + 44 + 2 * i, 2 * frames) == 0;
                };
                auto inCopy = [&](long long frames) {
                    return copy.Holds(44 + 2 * i, orig.data() + 44 + 2 * i, 2 * frames);
                };
                if (at(i, run) || at(i + shift, run) || inCopy(run)) {
                    i += run;
                    continue;
                }
                ASSERT_TRUE(at(i, 1) || at(i + shift, 1) || inCopy(1)) << "old frame " << i << " is lost";
                ++i;
            }
        }
        // The short insertions were stopped while their frames moved, not only before or after.
        if (c.kills == kShortKills) {
            EXPECT_GE(midMove, kMidMove);
        }
    }
}

// Edits of a file whose metadata stands after the data, killed at random instants:
// every chunk is as before the edit or as after it, and the header counts the old
// frames, the new ones, or those before the edit point.
TEST_F(KillTest, KilledEditsLeaveTheMetadataOldOrNew) {
    constexpr int n = 2000000;  // 32-bit float stereo: 16 MB of samples
    struct Case {
        const char* name;
        int at, total;
        std::function<void(Covarne2005&, wchar_t*, std::vector<double>&)> run;
    };
    const std::vector<Case> cases = {
        {"short Insert", 100, n + 7, [](Covarne2005& w, wchar_t* p, std::vector<double>&) { w.Insert(p, 100, 7); }},
        {"Insert", 0, n + 48000, [](Covarne2005& w, wchar_t* p, std::vector<double>&) { w.Insert(p, 0, 48000); }},
        {"Delete of a peak", 10, n - 48000,
         [](Covarne2005& w, wchar_t* p, std::vector<double>&) { w.Delete(p, 10, 48000); }},
        {"SaveAdd", n, n + 48000,
         [](Covarne2005& w, wchar_t* p, std::vector<double>& x) {
             w.SaveAdd(p, x.data(), x.data(), 48000, 8000, Covarne2005::Float32);
         }},
        {"SaveOW over a peak", 12, n,
         [](Covarne2005& w, wchar_t* p, std::vector<double>& x) {
             w.SaveOW(p, x.data(), x.data(), 12, 1, 8000, Covarne2005::Float32);
         }},
    };
    const Bytes orig = MetaFile(Layout::kAfter, n);
    std::vector<double> x(48000, -0.25);
    std::mt19937 random(777);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("m.wav", orig);
        double t = Seconds();
        c.run(m_wav, W("m.wav"), x);
        t = Seconds() - t;
        const Bytes done = Read("m.wav");
        ASSERT_EQ(Get32(done, 40), 8u * c.total);
        for (int k = 0; k < kKills; ++k) {
            Write("m.wav", orig);
            const long delay = std::uniform_int_distribution<long>(0, static_cast<long>(t * 1.2e6))(random);
            ASSERT_NO_FATAL_FAILURE(KillDuring([&](Covarne2005& w) { c.run(w, W("m.wav"), x); }, delay));
            SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
            const Bytes b = Read("m.wav");
            EXPECT_TRUE(TempFiles().empty());
            const long long count = Get32(b, 40) / 8;
            EXPECT_TRUE(count == n || count == c.total || count == c.at) << count;
            ExpectOldOrNewChunks(b, orig, done);
        }
    }
}

}  // namespace
}  // namespace wavtest
