// The change of a RIFF file into RF64 by an append past 4 GiB, stopped at every
// instant: the edit is killed (a child process ends at once) before each call of the
// file layer in turn, killed by SIGKILL at random moments, and made to fail at each
// call. Every time the file is a valid RIFF or RF64 file whose header counts only
// frames that are at their places, and the known old frames it no longer counts are
// at their old place or one page later (where the change was moving them).
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <random>

#include "Rf64Files.h"
#include "WavFixture.h"
#include "platform/FileLayer.h"

namespace wavtest {
namespace {

namespace faults = covarne::platform::faults;

constexpr int kAdded = 1000;
constexpr int kNewValue = 16380;  // 0.5 as written

long long g_stopAt = 0;
void StopBeforeCall(const char*) {
    if (faults::Calls() + 1 == g_stopAt) _exit(0);
}

class Rf64FaultTest : public WavTest {
protected:
    void SetUp() override {
        WavTest::SetUp();
        std::string why;
        if (!InsertsRanges(Path("probe"), &why)) GTEST_SKIP() << why;
    }
    void TearDown() override {
        faults::Arm(0);
        faults::Watch(nullptr);
        WavTest::TearDown();
    }
    int Append(Covarne2005& w) {
        std::vector<double> x(kAdded, 0.5), y(kAdded, -0.5);
        return w.SaveAdd(W("a.wav"), x.data(), y.data(), kAdded, 8000, 16);
    }
    // The state of the file after an edit that was stopped or failed.
    void Check(const Big& f, const std::string& when) {
        SCOPED_TRACE(when);
        const Found r = Parse(f.path);
        ASSERT_TRUE(r.valid) << r.why;
        ASSERT_EQ(r.dataBytes % 4, 0);
        const long long counted = r.dataBytes / 4;
        EXPECT_TRUE(counted == f.frames || counted == f.frames + kAdded || (!r.rf64 && counted < f.frames))
            << counted << " frames counted";
        if (r.rf64) {
            EXPECT_EQ(r.offset, f.offset + (f.junk >= 28 ? 0 : 4096));
        }
        Big now = f;
        now.offset = r.offset;
        EXPECT_TRUE(now.Holds(counted, f.frames, kNewValue, r.rf64 ? 0 : 4096));
        EXPECT_EQ(r.kept, f.kept);
    }
};

TEST_F(Rf64FaultTest, AppendPastFourGiBStoppedAtEveryCall) {
    for (Layout layout : {Layout::Canonical, Layout::JunkFirst, Layout::SmallJunk}) {
        SCOPED_TRACE(LayoutName(layout));
        const long long frames = FramesUpTo4GiB(layout, 2) - kAdded / 2;
        bool done = false;
        for (long long k = 1; !done && k < 200; ++k) {
            const Big f = MakeBig(Path("a.wav"), layout, 2, frames);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                Covarne2005 w;
                g_stopAt = k;
                faults::Arm(0);
                faults::Watch(StopBeforeCall);
                _exit(Append(w) == frames + kAdded ? 3 : 4);
            }
            int status;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_NE(WEXITSTATUS(status), 4);
            done = WEXITSTATUS(status) == 3;
            Check(f, "stopped before call " + std::to_string(k));
            if (done) {
                const Found r = Parse(f.path);
                EXPECT_TRUE(r.rf64);
                EXPECT_EQ(r.dataBytes, 4 * (frames + kAdded));
            }
        }
        EXPECT_TRUE(done);
    }
}

TEST_F(Rf64FaultTest, AppendPastFourGiBKilledAtRandom) {
    std::mt19937 random(20261213);
    for (Layout layout : {Layout::Canonical, Layout::JunkFirst}) {
        SCOPED_TRACE(LayoutName(layout));
        const long long frames = FramesUpTo4GiB(layout, 2) - kAdded / 2;
        Big f = MakeBig(Path("a.wav"), layout, 2, frames);
        timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        ASSERT_EQ(Append(m_wav), frames + kAdded);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        const long us = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;
        for (int kill = 0; kill < 20; ++kill) {
            f = MakeBig(Path("a.wav"), layout, 2, frames);
            const long delay = std::uniform_int_distribution<long>(0, us * 12 / 10)(random);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                Covarne2005 w;
                _exit(Append(w) == frames + kAdded ? 3 : 4);
            }
            usleep(static_cast<useconds_t>(delay));
            ::kill(child, SIGKILL);
            int status;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            Check(f, "killed after " + std::to_string(delay) + " us");
        }
    }
}

TEST_F(Rf64FaultTest, AppendPastFourGiBFailingAtEveryCall) {
    for (Layout layout : {Layout::Canonical, Layout::JunkFirst}) {
        SCOPED_TRACE(LayoutName(layout));
        const long long frames = FramesUpTo4GiB(layout, 2) - kAdded / 2;
        for (long long k = 1;; ++k) {
            const Big f = MakeBig(Path("a.wav"), layout, 2, frames);
            faults::Arm(k);
            const int result = Append(m_wav);
            const long long calls = faults::Calls();
            const std::string failed = faults::Failed();
            faults::Arm(0);
            Check(f, "call " + std::to_string(k) + " (" + failed + ") failed");
            if (result != -1) {
                EXPECT_EQ(result, frames + kAdded);
                EXPECT_LT(calls, k);  // no call failed: the edit is complete
                break;
            }
            ASSERT_GE(calls, k) << "the append failed with no call made to fail";
            // A failure before the change began leaves the RIFF file with every frame.
            const Found r = Parse(f.path);
            if (!r.rf64) {
                EXPECT_EQ(r.dataBytes, 4 * frames) << "after " << failed << " failed";
            }
        }
    }
}

}  // namespace
}  // namespace wavtest
