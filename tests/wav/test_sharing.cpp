// What the library shares with its host and with other processes: the process
// locale (untouched), and files that several processes read and edit at once
// (the library's calls see each other's edits whole).
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <set>
#include <string>
#include <vector>

#include "WavFixture.h"

namespace wavtest {
namespace {

constexpr int kSkip = 77;

// Runs `body` in a child process; its exit code.
template <typename F>
int InChild(F body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A host in a comma-decimal locale keeps its number formatting when it constructs an
// object: the library leaves the process locale alone.
TEST_F(WavTest, TheHostsLocaleStays) {
    // A private German locale, so that the test needs nothing of the machine's own set.
    const std::string dir = Path("locales");
    const std::string make =
        "mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1 || test -d " + dir + "/de_DE.UTF-8";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 (Debian: locales)";
    const int r = InChild([&] {
        setenv("LOCPATH", dir.c_str(), 1);
        setenv("LANG", "de_DE.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_NUMERIC");
        char text[32];
        // The locale works here: as the user's default it writes a comma.
        if (std::setlocale(LC_ALL, "") == nullptr) return kSkip;
        std::snprintf(text, sizeof text, "%.2f", 0.5);
        if (std::strcmp(text, "0,50") != 0) return kSkip;
        std::setlocale(LC_ALL, "C");
        Covarne2005 wav;
        Covarne2005 copy(wav);
        std::snprintf(text, sizeof text, "%.2f", 0.5);
        if (std::strcmp(text, "0.50") != 0) return 1;
        if (std::strtod("0.75", nullptr) != 0.75) return 2;
        if (std::locale().name() != "C") return 3;
        if (std::strcmp(std::setlocale(LC_ALL, nullptr), "C") != 0) return 4;
        return 0;
    });
    if (r == kSkip) GTEST_SKIP() << "the private de_DE.UTF-8 locale does not load";
    EXPECT_EQ(r, 0) << "1: printf, 2: strtod, 3: std::locale, 4: the C locale changed";
}

// Linux names are bytes: a name that is no UTF-8 (Latin-1 here) reaches the file system
// as those bytes through the escapes U+DC80..U+DCFF, and the texts show it the same way.
TEST_F(WavTest, NamesThatAreNoUtf8) {
    Write16("caf\xe9.wav", {1, 2, 3});
    std::wstring name = W("caf.wav");
    name.insert(name.size() - 4, 1, static_cast<wchar_t>(0xDCE9));
    wchar_t* p = &name[0];
    EXPECT_EQ(m_wav.GetN(p), 3);
    double x[] = {0.5, 0.25};
    EXPECT_EQ(m_wav.SaveAdd(p, x, 2, 8000, 16), 5);
    EXPECT_EQ(m_wav.Insert(p, 1, 1), 6);
    std::vector<double> l(6);
    EXPECT_EQ(m_wav.Load(p, 0, 6, l.data(), nullptr), 12);
    EXPECT_EQ(l[2], 2 / 32768.0);
    EXPECT_EQ(m_wav.GetN(W("caf.wav")), 0);
    EXPECT_FALSE(Exists("caf.wav"));
    EXPECT_EQ(m_wav.SaveSr(p, 0), -1);
    wchar_t text[300];
    m_wav.GetLastError(text, 300);
    EXPECT_EQ(std::wstring(text), name + L": the rate must be above 0");
}

// One 64-frame block of a writer: every frame holds the writer's number and the block's.
constexpr int kBlock = 64;
int Tag(int writer, int block) { return writer * 4000 + block + 1; }

// Two processes appending to one file at once (it does not exist yet): every block of
// both is there, whole, each writer's in its own order.
TEST_F(WavTest, AppendsFromTwoProcessesAllLand) {
    constexpr int kBlocks = 1000;
    const std::string path = Path("log.wav");
    pid_t writers[2];
    for (int k = 0; k < 2; ++k) {
        std::fflush(nullptr);
        writers[k] = fork();
        ASSERT_GE(writers[k], 0);
        if (writers[k] == 0) {
            Covarne2005 wav;
            std::wstring w(path.begin(), path.end());
            std::vector<double> x(kBlock);
            for (int b = 0; b < kBlocks; ++b) {
                std::fill(x.begin(), x.end(), (Tag(k, b) + 0.5) / 32760.0);
                if (wav.SaveAdd(&w[0], x.data(), kBlock, 8000, 16) < 0) _exit(1);
            }
            _exit(0);
        }
    }
    for (pid_t w : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(w, &status, 0), w);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(m_wav.GetN(W("log.wav")), 2 * kBlocks * kBlock);
    const std::vector<int> v = Data16(Read("log.wav"));
    int next[2] = {0, 0};
    for (size_t i = 0; i < v.size(); i += kBlock) {
        const int writer = (v[i] - 1) / 4000;
        ASSERT_TRUE(writer == 0 || writer == 1) << "frame " << i << " holds " << v[i];
        ASSERT_EQ(v[i], Tag(writer, next[writer])) << "frame " << i;
        for (int f = 1; f < kBlock; ++f) ASSERT_EQ(v[i + f], v[i]) << "block torn at frame " << i + f;
        ++next[writer];
    }
    EXPECT_EQ(next[0], kBlocks);
    EXPECT_EQ(next[1], kBlocks);
}

// A reader beside a process that inserts and deletes frames again and again sees the file
// before an edit or after it, never a mixture.
TEST_F(WavTest, AReaderSeesEachEditWholeOrNotAtAll) {
    constexpr int kFrames = 1000000, kAt = 5000, kGap = 3000;
    std::vector<int> ramp(kFrames);
    for (int i = 0; i < kFrames; ++i) ramp[i] = i % 30000 + 1;
    Write16("a.wav", ramp);
    const std::string path = Path("a.wav");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::fflush(nullptr);
    const pid_t editor = fork();
    ASSERT_GE(editor, 0);
    if (editor == 0) {
        close(go[0]);
        Covarne2005 wav;
        std::wstring w(path.begin(), path.end());
        for (int k = 0; k < 100; ++k) {
            if (wav.Insert(&w[0], kAt, kGap) < 0 || wav.Delete(&w[0], kAt, kGap) < 0) _exit(1);
            if (k == 0) close(go[1]);  // the reader starts once the edits run
        }
        _exit(0);
    }
    close(go[1]);
    char c;
    (void)!read(go[0], &c, 1);
    close(go[0]);
    std::vector<int> with(ramp.begin(), ramp.begin() + kAt);
    with.insert(with.end(), kGap, 0);
    with.insert(with.end(), ramp.begin() + kAt, ramp.end());
    std::vector<short> s(kFrames + kGap);
    int loads = 0, mixed = 0, status = 0;
    for (; waitpid(editor, &status, WNOHANG) == 0; ++loads) {
        const int got = m_wav.Load(W("a.wav"), 0, kFrames + kGap, s.data(), nullptr);
        const std::vector<int> seen(s.begin(), s.begin() + got / 2);
        if (seen != ramp && seen != with) ++mixed;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the editor failed";
    EXPECT_EQ(mixed, 0) << "of " << loads << " loads";
    EXPECT_EQ(Data16(Read("a.wav")), ramp);
}

}  // namespace
}  // namespace wavtest
