// The chunks that speak of frame positions stay true after every edit: cue points
// and sampler loops move with their frames, a labelled range grows or shrinks with
// an edit inside it, the fact count follows the frames wherever it stands, the bext
// TimeReference follows the first frame, the PEAK record is measured anew, and a
// levl envelope (no longer true) becomes a JUNK chunk of its size.
#include <functional>

#include "MetaFile.h"

namespace wavtest {
namespace {

using Edit = std::function<int(Covarne2005&, wchar_t*, double*, double*)>;
using Loops = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Peaks = std::vector<std::pair<float, std::uint32_t>>;

// Expected state after one edit: frames is both the edit's return and the fact count, cues are the
// cue positions, range is the labelled range's length, time is the bext TimeReference, and peaks
// are (value, frame) per channel.
struct Case {
    const char* name;
    Edit edit;
    std::uint32_t frames;
    std::vector<std::uint32_t> cues;
    std::uint32_t range;
    Loops loops;
    std::uint64_t time;
    Peaks peaks;
};

// Passed as the bit-depth argument, it makes the save calls write 32-bit float samples.
constexpr short F = Covarne2005::Float32;
// The unedited file has 20 frames, cues at 3, 8 and 15, and these two loops as (start, end)
// frames; the peaks are (value, frame) for left and right.
const Loops kLoops = {{4, 9}, {10, 17}};
const Peaks kPeaks = {{0.9f, 12}, {0.7f, 5}};

// New samples: 0.0625 in both channels, or 0.95 where a case says so.
std::vector<Case> Cases() {
    // Insert of 3 at 10 moves later frames by 3: cue 15 becomes 18, loop {10, 17} becomes {13,
    // 20}, the peak at 12 moves to 15, and the 6-frame range from cue 8 grows to 9. Delete of 4 at
    // 6 lands cue 8 at 6, cuts loop end 9 to 5, and shrinks the range to 4. Inserting 4 before
    // frame 0 lowers TimeReference 1000 to 996; deleting 5 from it raises it to 1005.
    return {
        {"Insert before the first frame",
         [](Covarne2005& w, wchar_t* p, double*, double*) { return w.Insert(p, 0, 4); },
         24,
         {7, 12, 19},
         6,
         {{8, 13}, {14, 21}},
         996,
         {{0.9f, 16}, {0.7f, 9}}},
        {"Insert inside a range and a loop's end",
         [](Covarne2005& w, wchar_t* p, double*, double*) { return w.Insert(p, 10, 3); },
         23,
         {3, 8, 18},
         9,
         {{4, 9}, {13, 20}},
         1000,
         {{0.9f, 15}, {0.7f, 5}}},
        {"Insert at the end",
         [](Covarne2005& w, wchar_t* p, double*, double*) { return w.Insert(p, 20, 2); },
         22,
         {3, 8, 15},
         6,
         kLoops,
         1000,
         kPeaks},
        {"Delete across a cue point and a loop's end",
         [](Covarne2005& w, wchar_t* p, double*, double*) { return w.Delete(p, 6, 4); },
         16,
         {3, 6, 11},
         4,
         {{4, 5}, {6, 13}},
         1000,
         {{0.9f, 8}, {0.7f, 5}}},
        {"Delete from the first frame",
         [](Covarne2005& w, wchar_t* p, double*, double*) { return w.Delete(p, 0, 5); },
         15,
         {0, 3, 10},
         6,
         {{0, 4}, {5, 12}},
         1005,
         {{0.9f, 7}, {0.7f, 0}}},
        {"Delete of a peak",
         [](Covarne2005& w, wchar_t* p, double*, double*) { return w.Delete(p, 11, 3); },
         17,
         {3, 8, 12},
         3,
         {{4, 9}, {10, 14}},
         1000,
         {{0.3125f, 16}, {0.7f, 5}}},
        {"Delete to the end",
         [](Covarne2005& w, wchar_t* p, double*, double*) { return w.Delete(p, 10, 100); },
         10,
         {3, 8, 10},
         2,
         {{4, 9}, {10, 10}},
         1000,
         {{0.15625f, 9}, {0.7f, 5}}},
        {"Delete nothing",
         [](Covarne2005& w, wchar_t* p, double*, double*) { return w.Delete(p, 0, 0); },
         20,
         {3, 8, 15},
         6,
         kLoops,
         1000,
         kPeaks},
        {"SaveRep longer",
         [](Covarne2005& w, wchar_t* p, double* l, double* r) { return w.SaveRep(p, l, r, 10, 2, 5, 8000, F); },
         23,
         {3, 8, 18},
         9,
         {{4, 9}, {13, 20}},
         1000,
         {{0.9f, 15}, {0.7f, 5}}},
        {"SaveRep shorter over a peak",
         [](Covarne2005& w, wchar_t* p, double* l, double* r) { return w.SaveRep(p, l, r, 2, 5, 2, 8000, F); },
         17,
         {2, 5, 12},
         6,
         {{2, 6}, {7, 14}},
         1000,
         {{0.9f, 9}, {0.15625f, 16}}},
        {"SaveRep from the first frame",
         [](Covarne2005& w, wchar_t* p, double* l, double* r) { return w.SaveRep(p, l, r, 0, 1, 3, 8000, F); },
         22,
         {5, 10, 17},
         6,
         {{6, 11}, {12, 19}},
         998,
         {{0.9f, 14}, {0.7f, 7}}},
        {"SaveAdd of higher peaks",
         [](Covarne2005& w, wchar_t* p, double* l, double* r) {
             // The appended frames of 0.95 exceed both old peaks, so each channel's peak becomes
             // 0.95 at frame 20, the first new frame.
             for (int i = 0; i < 3; ++i) l[i] = r[i] = 0.95;
             return w.SaveAdd(p, l, r, 3, 8000, F);
         },
         23,
         {3, 8, 15},
         6,
         kLoops,
         1000,
         {{0.95f, 20}, {0.95f, 20}}},
        {"AddSilence",
         [](Covarne2005& w, wchar_t* p, double*, double*) { return w.AddSilence(p, 2); },
         22,
         {3, 8, 15},
         6,
         kLoops,
         1000,
         kPeaks},
        {"SaveOW past the end",
         [](Covarne2005& w, wchar_t* p, double* l, double* r) { return w.SaveOW(p, l, r, 18, 4, 8000, F); },
         22,
         {3, 8, 15},
         6,
         kLoops,
         1000,
         kPeaks},
        {"SaveOW over a peak",
         [](Covarne2005& w, wchar_t* p, double* l, double* r) { return w.SaveOW(p, l, r, 12, 1, 8000, F); },
         20,
         {3, 8, 15},
         6,
         kLoops,
         1000,
         {{0.3125f, 19}, {0.7f, 5}}},
    };
}

// Gives the chunk order expected for each layout; the last chunk stays levl only when the frames
// are unchanged, and must otherwise be JUNK.
std::vector<std::string> Ids(Layout layout, bool levl) {
    const std::string last = levl ? "levl" : "JUNK";
    switch (layout) {
        case Layout::kBefore:
            return {"fmt ", "fact", "bext", "PEAK", "cue ", "LIST", "smpl", "data", last};
        case Layout::kAfter:
            return {"fmt ", "data", "fact", "bext", "PEAK", "cue ", "LIST", "smpl", last};
        // Covers kMixed and any other layout.
        default:
            return {"fmt ", "cue ", "smpl", "data", "fact", "LIST", "bext", "PEAK", last};
    }
}

class MetadataTest : public WavTest {
protected:
    // Source samples for the save edits, refilled with 0.0625 before every case because one case
    // overwrites its first three.
    double m_left[8], m_right[8];
};

TEST_F(MetadataTest, EveryEditLeavesTheMetadataTrue) {
    for (const Layout layout : {Layout::kBefore, Layout::kAfter, Layout::kMixed}) {
        // The unedited file is read once per layout and checked to have levl last and kLoops.
        const Meta before = ReadMeta(MetaFile(layout));
        ASSERT_EQ(before.ids, Ids(layout, true));
        ASSERT_EQ(before.loops, kLoops);
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(layout));
            std::fill(m_left, m_left + 8, 0.0625);
            std::fill(m_right, m_right + 8, 0.0625);
            // Each case edits a fresh copy of the layout's file.
            const Bytes old = MetaFile(layout);
            Write("m.wav", old);
            ASSERT_EQ(c.edit(m_wav, W("m.wav"), m_left, m_right), static_cast<int>(c.frames));
            const Bytes b = Read("m.wav");
            // The RIFF size field must equal the file size less its 8-byte header.
            EXPECT_EQ(Get32(b, 4), b.size() - 8);
            // Starting from the unedited metadata means every field not set below must survive the
            // edit unchanged.
            Meta want = before;
            // Only the delete of zero frames keeps levl.
            want.ids = Ids(layout, c.frames == 20 && std::string(c.name) == "Delete nothing");
            want.fact = c.frames;
            want.cues = c.cues;
            want.range = c.range;
            want.loops = c.loops;
            want.timeReference = c.time;
            want.peaks = c.peaks;
            EXPECT_EQ(ReadMeta(b), want);
            // The envelope's bytes stay, under the filler's name.
            const auto chunks = Chunks(b), oldChunks = Chunks(old);
            EXPECT_EQ(chunks.back().second, oldChunks.back().second);
        }
    }
}

// A levl chunk that stands before the data goes the same way; one in a file whose
// frames do not change (a new sample rate) stays.
TEST_F(MetadataTest, LevlBeforeTheDataAndAfterSaveSr) {
    Bytes levl(136, 3);
    Write("l.wav", WavBuilder()
                       .Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 2, 16))
                       .Chunk("levl", levl)
                       .Chunk("data", WavBuilder::Samples16({1, 2, 3}))
                       .Chunk("levl", levl)
                       .Build());
    // A new sample rate leaves the frames as they are, so both levl chunks stay.
    ASSERT_EQ(m_wav.SaveSr(W("l.wav"), 16000), 8000);
    EXPECT_EQ(ReadMeta(Read("l.wav")).ids, (std::vector<std::string>{"fmt ", "levl", "data", "levl"}));
    // Inserting one frame makes 4 and turns both levl chunks, before and after the data, into
    // JUNK.
    ASSERT_EQ(m_wav.Insert(W("l.wav"), 1, 1), 4);
    EXPECT_EQ(ReadMeta(Read("l.wav")).ids, (std::vector<std::string>{"fmt ", "JUNK", "data", "JUNK"}));
}

// A PEAK record of more channels than the measure decodes at once.
TEST_F(MetadataTest, PeaksOfManyChannels) {
    // The channels checked below include 4095 to 4097 and the last.
    const int channels = 4100;
    Bytes data, peak;
    // Two 32-bit words come first, then for each channel a float value and its 32-bit frame, so
    // channel c's value sits at 8 + 8c and its frame at 12 + 8c.
    Put32(peak, 1);
    Put32(peak, 0);
    for (int f = 0; f < 3; ++f)
        for (int c = 0; c < channels; ++c) PutF(data, f == c % 3 ? -0.5f : 0.125f);
    for (int c = 0; c < channels; ++c) {
        PutF(peak, 0.5f);
        Put32(peak, static_cast<std::uint32_t>(c % 3));
    }
    Write("p.wav", WavBuilder()
                       .Chunk("fmt ", WavBuilder::Fmt(3, channels, 8000, 4 * channels, 32))
                       .Chunk("PEAK", peak)
                       .Chunk("data", data)
                       .Build());
    // Deleting frame 0 leaves 2 frames, and that count is returned.
    ASSERT_EQ(m_wav.Delete(W("p.wav"), 0, 1), 2);
    const Bytes b = Read("p.wav");
    const auto chunks = Chunks(b);
    // PEAK keeps its place right after fmt.
    ASSERT_EQ(chunks[1].first, "PEAK");
    for (int c : {0, 1, 2, 4095, 4096, 4097, channels - 1}) {
        SCOPED_TRACE(c);
        // The peak of frame 0 went: every frame is looked at again.
        const float value = c % 3 == 0 ? 0.125f : 0.5f;
        const std::uint32_t frame = c % 3 == 0 ? 0 : c % 3 - 1;
        EXPECT_EQ(GetF(chunks[1].second, 8 + 8 * c), value);
        EXPECT_EQ(Get32(chunks[1].second, 12 + 8 * c), frame);
    }
}

// TimeReference: frames inserted before the first one start no earlier than midnight.
TEST_F(MetadataTest, TimeReferenceStopsAtMidnight) {
    Bytes bext(602, 0);
    // TimeReference is the little-endian value at byte 338 of the bext body, so this sets it to 2.
    bext[338] = 2;
    Write("t.wav", WavBuilder()
                       .Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 2, 16))
                       .Chunk("bext", bext)
                       .Chunk("data", WavBuilder::Samples16({1, 2, 3}))
                       .Build());
    // Inserting five frames before the first would take 2 to -3, so the value stops at 0; the file
    // now has 8 frames.
    ASSERT_EQ(m_wav.Insert(W("t.wav"), 0, 5), 8);
    EXPECT_EQ(ReadMeta(Read("t.wav")).timeReference, 0u);
}

}  // namespace
}  // namespace wavtest
