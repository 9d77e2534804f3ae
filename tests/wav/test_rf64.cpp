// RF64 and BW64 files (sizes in a ds64 chunk), files past 2 and 4 GiB (sparse, so
// that each takes a moment and little disk), and the change of a RIFF file that an
// edit takes past 4 GiB into RF64 in place.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>

#include "Rf64Files.h"
#include "WavFixture.h"

namespace wavtest {
namespace {

int Code(Covarne2005& w) {
    wchar_t text[300];
    return w.GetLastError(text, 300);
}

std::wstring Reason(Covarne2005& w) {
    wchar_t text[300];
    w.GetLastError(text, 300);
    return text;
}

class Rf64Test : public WavTest {};

// An RF64 file of 10 frames of 16-bit mono: 100 * (i + 1).
Bytes SmallRf64(const char* id, bool dataFieldSaysDs64) {
    std::vector<int> v;
    for (int i = 0; i < 10; ++i) v.push_back(100 * (i + 1));
    const Bytes fmt = WavBuilder::Fmt(1, 1, 8000, 2, 16);
    Bytes b(id, id + 4);
    Put32(b, 0xFFFFFFFFu);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'd', 's', '6', '4'});
    Put32(b, 28);
    const long long length = 12 + 36 + 8 + 16 + 8 + 20;
    PutDs64(b, length - 8, 20, 10);
    b.insert(b.end(), {'f', 'm', 't', ' '});
    Put32(b, 16);
    b.insert(b.end(), fmt.begin(), fmt.end());
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, dataFieldSaysDs64 ? 0xFFFFFFFFu : 20u);
    const Bytes s = WavBuilder::Samples16(v);
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

TEST_F(Rf64Test, SizesComeFromDs64) {
    struct Case {
        const char* id;
        bool ds64Data;
    };
    for (const Case& c : {Case{"RF64", true}, Case{"BW64", true}, Case{"RF64", false}}) {
        SCOPED_TRACE(std::string(c.id) + (c.ds64Data ? " data size in ds64" : " data size in its field"));
        Write("a.wav", SmallRf64(c.id, c.ds64Data));
        EXPECT_EQ(m_wav.CheckFile(W("a.wav")), 12 + 36 + 24 + 8 + 20);
        EXPECT_EQ(m_wav.GetN(W("a.wav")), 10);
        EXPECT_EQ(m_wav.GetOffset(Path("a.wav").c_str()), 80);
        short got[10] = {};
        EXPECT_EQ(m_wav.Load(W("a.wav"), 0, 10, got, nullptr), 20);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], 100 * (i + 1));
    }
}

TEST_F(Rf64Test, WithoutDs64FirstIsRefusedWithAReason) {
    Bytes b = SmallRf64("RF64", true);
    std::memcpy(b.data() + 12, "JUNK", 4);
    Write("a.wav", b);
    EXPECT_EQ(m_wav.GetN(W("a.wav")), 0);
    EXPECT_EQ(Code(m_wav), 4);
    EXPECT_NE(Reason(m_wav).find(L"ds64"), std::wstring::npos);
}

// A RIFF size the int result cannot hold (here a pipe's 0xFFFFFFFF) is refused by
// CheckFile with its own code; the file is read as usual.
TEST_F(Rf64Test, CheckFilePastAnIntIsRefusedNotWrapped) {
    Write("a.wav", WavBuilder()
                       .Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 2, 16))
                       .Chunk("data", WavBuilder::Samples16({1, 2, 3}))
                       .RiffSize(0xFFFFFFFFu)
                       .Build());
    EXPECT_EQ(m_wav.CheckFile(W("a.wav")), 0);
    EXPECT_EQ(Code(m_wav), 17);
    EXPECT_EQ(m_wav.GetN(W("a.wav")), 3);
}

// Every edit keeps the file RF64, with ds64 telling the truth and the 32-bit fields 0xFFFFFFFF.
TEST_F(Rf64Test, EditsKeepItRf64) {
    struct Case {
        const char* name;
        int frames;
        std::function<int(Covarne2005&, wchar_t*)> run;
        std::vector<int> want;
    };
    std::vector<double> x(5, 0.5);
    const std::vector<Case> cases = {
        {"SaveAdd",
         15,
         [&](Covarne2005& w, wchar_t* p) { return w.SaveAdd(p, x.data(), 5, 8000, 16); },
         {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 16380, 16380, 16380, 16380, 16380}},
        {"Insert",
         13,
         [](Covarne2005& w, wchar_t* p) { return w.Insert(p, 2, 3); },
         {100, 200, 0, 0, 0, 300, 400, 500, 600, 700, 800, 900, 1000}},
        {"Delete", 6, [](Covarne2005& w, wchar_t* p) { return w.Delete(p, 0, 4); }, {500, 600, 700, 800, 900, 1000}},
        {"SaveRep",
         8,
         [&](Covarne2005& w, wchar_t* p) { return w.SaveRep(p, x.data(), 1, 4, 2, 8000, 16); },
         {100, 16380, 16380, 600, 700, 800, 900, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("a.wav", SmallRf64("RF64", true));
        ASSERT_EQ(c.run(m_wav, W("a.wav")), c.frames);
        const Bytes b = Read("a.wav");
        ASSERT_EQ(std::memcmp(b.data(), "RF64", 4), 0);
        EXPECT_EQ(Get32(b, 4), 0xFFFFFFFFu);
        EXPECT_EQ(Get64(b, 20), b.size() - 8);
        EXPECT_EQ(Get64(b, 28), 2u * c.frames);
        EXPECT_EQ(Get64(b, 36), static_cast<unsigned long long>(c.frames));
        EXPECT_EQ(Get32(b, 76), 0xFFFFFFFFu);
        EXPECT_EQ(b.size(), 80u + 2 * c.frames);
        EXPECT_EQ(Data16(b, 80), c.want);
    }
}

// ---- files past 2 and 4 GiB, sparse ----

class BigFileTest : public WavTest {
protected:
    void SetUp() override {
        WavTest::SetUp();
        if (!InsertsRanges(Path("probe"), &m_why)) GTEST_SKIP() << m_why;
    }
    std::string m_why;
};

TEST_F(BigFileTest, FramesPastTwoGiBWorkWhereTheResultsCanSayIt) {
    // 2^30 frames of 16-bit mono (2 GiB of data): a RIFF file.
    const long long frames = 1LL << 30;
    Big f = MakeBig(Path("a.wav"), Layout::Canonical, 1, frames);
    EXPECT_EQ(m_wav.GetN(W("a.wav")), frames);
    EXPECT_EQ(m_wav.CheckFile(W("a.wav")), 0);
    EXPECT_EQ(Code(m_wav), 17);
    EXPECT_EQ(m_wav.GetImgSz(Path("a.wav").c_str()), 0);
    EXPECT_EQ(Code(m_wav), 17);
    EXPECT_NE(Reason(m_wav).find(L"GetN"), std::wstring::npos);
    short got[4] = {};
    EXPECT_EQ(m_wav.Load(W("a.wav"), frames - 4, 4, got, nullptr), 8);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], f.Old(frames - 4 + i)) << i;
    // A load whose byte count passes the result is refused before it touches the array.
    double one = 7;
    EXPECT_EQ(m_wav.Load(W("a.wav"), 0, INT_MAX, &one, nullptr), 0);
    EXPECT_EQ(Code(m_wav), 17);
    EXPECT_EQ(one, 7);
    EXPECT_EQ(m_wav.AddSilence(W("a.wav"), 3), frames + 3);
    ASSERT_TRUE(m_wav.Mount(W("a.wav")));
    EXPECT_EQ(m_wav.GetValue(static_cast<int>(frames - 1), 0), f.Old(frames - 1) / 32768.0);
    m_wav.UnMount();
}

TEST_F(BigFileTest, MoreFramesThanAnIntCountsIsRefused) {
    MakeBig(Path("a.wav"), Layout::Canonical, 1, 1LL << 31, 8);  // 8-bit mono
    EXPECT_EQ(m_wav.GetN(W("a.wav")), 0);
    EXPECT_EQ(Code(m_wav), 13);
    EXPECT_EQ(m_wav.AddSilence(W("a.wav"), 1), -1);
}

TEST_F(BigFileTest, Rf64PastFourGiBIsReadAtItsEnd) {
    const long long frames = (1LL << 30) + 100;  // 16-bit stereo: 4 GiB + 400 bytes
    Big f = MakeBig(Path("a.wav"), Layout::Rf64, 2, frames);
    EXPECT_EQ(m_wav.GetN(W("a.wav")), frames);
    short left[10], right[10];
    EXPECT_EQ(m_wav.Load(W("a.wav"), static_cast<int>(frames - 10), 10, left, right), 40);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(left[i], f.Old(frames - 10 + i));
        EXPECT_EQ(right[i], -f.Old(frames - 10 + i));
    }
    tagWAVEFILEHEADER2005 h;
    EXPECT_EQ(m_wav.GetWaveInfo(W("a.wav"), &h), 80);
    EXPECT_EQ(h.dataSize, -1);  // past the 32-bit field, as RF64 writes it
    EXPECT_EQ(h.riffSize, -1);
}

// A file at the largest RIFF size stays RIFF with its 44-byte header; one frame more
// makes it RF64. Every layout: the canonical header, a JUNK chunk kept for ds64 first
// (ffmpeg's -rf64 auto), a JUNK chunk after fmt, and a header with no JUNK of room.
TEST_F(BigFileTest, AppendPastFourGiBTurnsTheFileRf64InPlace) {
    for (Layout layout : {Layout::Canonical, Layout::JunkFirst, Layout::JunkAfterFmt, Layout::SmallJunk}) {
        SCOPED_TRACE(LayoutName(layout));
        const long long frames = FramesUpTo4GiB(layout, 2) - 1000;
        Big f = MakeBig(Path("a.wav"), layout, 2, frames);
        std::vector<double> x(2000, 0.5), y(2000, -0.5);
        // Up to the last byte a RIFF size can count: still RIFF, header unchanged.
        ASSERT_EQ(m_wav.SaveAdd(W("a.wav"), x.data(), y.data(), 1000, 8000, 16), frames + 1000);
        Found r = Parse(Path("a.wav"));
        EXPECT_TRUE(r.valid && !r.rf64) << r.why;
        EXPECT_EQ(r.offset, f.offset);
        EXPECT_GT(r.length, 0xFFFFFFFFLL + 8 - 4);
        // One frame more.
        ASSERT_EQ(m_wav.SaveAdd(W("a.wav"), x.data(), y.data(), 1, 8000, 16), frames + 1001);
        r = Parse(Path("a.wav"));
        ASSERT_TRUE(r.valid && r.rf64) << r.why;
        EXPECT_EQ(r.dataBytes, 4 * (frames + 1001));
        EXPECT_EQ(r.offset, f.offset + (f.junk >= 28 ? 0 : 4096));
        EXPECT_EQ(r.length, r.offset + r.dataBytes);
        EXPECT_EQ(r.kept, f.kept) << "the other chunks are kept, in order";
        EXPECT_EQ(m_wav.GetN(W("a.wav")), frames + 1001);
        f.offset = r.offset;
        EXPECT_TRUE(f.Holds(frames + 1001, frames, 16380));
        std::remove(Path("a.wav").c_str());
    }
}

TEST_F(BigFileTest, InsertAndOverwritePastFourGiB) {
    struct Case {
        const char* name;
        std::function<int(Covarne2005&, wchar_t*, long long)> run;
        long long added;
    };
    std::vector<double> x(3000, 0.5);
    const std::vector<Case> cases = {
        {"Insert near the end", [](Covarne2005& w, wchar_t* p, long long n) { return w.Insert(p, int(n - 10), 3000); },
         3000},
        {"SaveOW past the end",
         [&](Covarne2005& w, wchar_t* p, long long n) {
             return w.SaveOW(p, x.data(), x.data(), int(n - 10), 3000, 8000, 16);
         },
         2990},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long long frames = FramesUpTo4GiB(Layout::Canonical, 2) - 1000;
        Big f = MakeBig(Path("a.wav"), Layout::Canonical, 2, frames);
        ASSERT_EQ(c.run(m_wav, W("a.wav"), frames), frames + c.added);
        const Found r = Parse(Path("a.wav"));
        ASSERT_TRUE(r.valid && r.rf64) << r.why;
        EXPECT_EQ(r.dataBytes, 4 * (frames + c.added));
        f.offset = r.offset;
        EXPECT_TRUE(f.Holds(frames - 10, frames - 10, 0));
        short got[4];
        ASSERT_EQ(m_wav.Load(W("a.wav"), int(frames + c.added - 4), 4, got, nullptr), 16);
        EXPECT_EQ(got[3], c.added == 3000 ? f.Old(frames - 1) : 16380);
        std::remove(Path("a.wav").c_str());
    }
}

}  // namespace
}  // namespace wavtest
