// A 32-bit float stereo file with every chunk that speaks of frame positions (cue
// points, their labels and a labelled range in LIST/adtl, sampler loops, fact, the
// bext TimeReference, the PEAK record, ffmpeg's levl envelope), and what its chunks
// say, parsed back.
#ifndef TESTS_WAV_METAFILE_H
#define TESTS_WAV_METAFILE_H

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "WavFixture.h"

namespace wavtest {

// What the chunks of a file say.
struct Meta {
    std::vector<std::string> ids;  // chunk ids in order
    std::uint32_t fact = 0;
    std::vector<std::uint32_t> cues;                             // sample offsets (the positions agree with them)
    std::uint32_t range = 0;                                     // the length of the range labelled at cue 2
    std::vector<std::pair<std::uint32_t, std::uint32_t>> loops;  // first and last frame
    std::uint64_t timeReference = 0;
    std::vector<std::pair<float, std::uint32_t>> peaks;  // value and frame, per channel
    std::string label;                                   // the labl text of cue 1 (kept)

    bool operator==(const Meta& o) const {
        return ids == o.ids && fact == o.fact && cues == o.cues && range == o.range && loops == o.loops &&
               timeReference == o.timeReference && peaks == o.peaks && label == o.label;
    }
};

inline std::ostream& operator<<(std::ostream& s, const Meta& m) {
    for (const std::string& id : m.ids) s << id << ",";
    s << " fact " << m.fact << " cues";
    for (auto c : m.cues) s << " " << c;
    s << " range " << m.range << " loops";
    for (auto l : m.loops) s << " [" << l.first << "," << l.second << "]";
    s << " time " << m.timeReference << " peaks";
    for (auto p : m.peaks) s << " " << p.first << "@" << p.second;
    return s << " label " << m.label;
}

enum class Layout { kBefore, kAfter, kMixed };

inline const char* Name(Layout l) {
    return l == Layout::kBefore  ? "chunks before the data"
           : l == Layout::kAfter ? "chunks after the data"
                                 : "cue before, labels after";
}

inline void PutF(Bytes& b, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    Put32(b, u);
}

// Frame i: left (i % 50 + 1) / 64 but -0.9 at frame 12, right -(i % 50 + 1) / 128 but 0.7 at
// frame 5.
inline Bytes MetaFile(Layout layout, int frames = 20) {
    Bytes data;
    for (int i = 0; i < frames; ++i) {
        PutF(data, i == 12 ? -0.9f : static_cast<float>(i % 50 + 1) / 64);
        PutF(data, i == 5 ? 0.7f : -static_cast<float>(i % 50 + 1) / 128);
    }
    Bytes fact;
    Put32(fact, static_cast<std::uint32_t>(frames));
    Bytes cue;
    const std::uint32_t points[] = {3, 8, 15};
    Put32(cue, 3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        Put32(cue, i + 1);
        Put32(cue, points[i]);
        cue.insert(cue.end(), {'d', 'a', 't', 'a'});
        Put32(cue, 0);
        Put32(cue, 0);
        Put32(cue, points[i]);
    }
    Bytes list = {'a', 'd', 't', 'l', 'l', 'a', 'b', 'l'};
    Put32(list, 8);
    Put32(list, 1);
    list.insert(list.end(), {'o', 'n', 'e', 0});
    list.insert(list.end(), {'l', 't', 'x', 't'});
    Put32(list, 24);
    Put32(list, 2);
    Put32(list, 6);  // frames 8 to 13
    list.insert(list.end(), {'r', 'g', 'n', ' '});
    Put32(list, 0);
    Put32(list, 0);
    list.insert(list.end(), {'t', 'w', 'o', 0});
    Bytes smpl;
    for (std::uint32_t v : {0u, 0u, 125000u, 60u, 0u, 0u, 0u, 2u, 0u}) Put32(smpl, v);
    for (auto loop : {std::pair<std::uint32_t, std::uint32_t>{4, 9}, {10, 17}}) {
        for (std::uint32_t v : {loop.first, 0u, loop.first, loop.second, 0u, 0u}) Put32(smpl, v);
    }
    Bytes bext(602, 0);
    bext[338] = 0xE8;  // 1000
    bext[339] = 0x03;
    bext[346] = 1;
    Bytes peak;
    Put32(peak, 1);
    Put32(peak, 0);
    PutF(peak, 0.9f);
    Put32(peak, 12);
    PutF(peak, 0.7f);
    Put32(peak, 5);
    Bytes levl;
    for (std::uint32_t v : {1u, 2u, 2u, 256u, 2u, 1u, 0u, 128u}) Put32(levl, v);
    levl.resize(128 + 8, 7);

    WavBuilder b;
    b.Chunk("fmt ", WavBuilder::Fmt(3, 2, 8000, 8, 32));
    switch (layout) {
        case Layout::kBefore:
            b.Chunk("fact", fact).Chunk("bext", bext).Chunk("PEAK", peak).Chunk("cue ", cue).Chunk("LIST", list);
            b.Chunk("smpl", smpl).Chunk("data", data).Chunk("levl", levl);
            break;
        case Layout::kAfter:
            b.Chunk("data", data).Chunk("fact", fact).Chunk("bext", bext).Chunk("PEAK", peak).Chunk("cue ", cue);
            b.Chunk("LIST", list).Chunk("smpl", smpl).Chunk("levl", levl);
            break;
        case Layout::kMixed:
            b.Chunk("cue ", cue).Chunk("smpl", smpl).Chunk("data", data).Chunk("fact", fact).Chunk("LIST", list);
            b.Chunk("bext", bext).Chunk("PEAK", peak).Chunk("levl", levl);
            break;
    }
    return b.Build();
}

// The body of each chunk, walked from offset 12 up to the end the RIFF size gives.
inline std::vector<std::pair<std::string, Bytes>> Chunks(const Bytes& b) {
    std::vector<std::pair<std::string, Bytes>> out;
    const size_t end = std::min<size_t>(b.size(), 8 + static_cast<size_t>(Get32(b, 4)));
    for (size_t at = 12; at + 8 <= end;) {
        const std::uint32_t n = Get32(b, at + 4);
        out.emplace_back(std::string(b.begin() + at, b.begin() + at + 4),
                         Bytes(b.begin() + at + 8, b.begin() + std::min(end, at + 8 + n)));
        at += 8 + n + (n & 1);
    }
    return out;
}

inline float GetF(const Bytes& b, size_t at) {
    const std::uint32_t u = Get32(b, at);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

inline Meta ReadMeta(const Bytes& file) {
    Meta m;
    for (const auto& [id, body] : Chunks(file)) {
        m.ids.push_back(id);
        if (id == "fact") {
            m.fact = Get32(body, 0);
        } else if (id == "cue ") {
            for (std::uint32_t i = 0; i < Get32(body, 0); ++i) {
                EXPECT_EQ(Get32(body, 4 + 24 * i + 4), Get32(body, 4 + 24 * i + 20));
                m.cues.push_back(Get32(body, 4 + 24 * i + 20));
            }
        } else if (id == "LIST") {
            m.label = std::string(body.begin() + 16, body.begin() + 19);
            m.range = Get32(body, 32);
        } else if (id == "smpl") {
            for (std::uint32_t i = 0; i < Get32(body, 28); ++i)
                m.loops.emplace_back(Get32(body, 36 + 24 * i + 8), Get32(body, 36 + 24 * i + 12));
        } else if (id == "bext") {
            m.timeReference = Get32(body, 338) | static_cast<std::uint64_t>(Get32(body, 342)) << 32;
        } else if (id == "PEAK") {
            for (size_t c = 0; c < 2; ++c) m.peaks.emplace_back(GetF(body, 8 + 8 * c), Get32(body, 12 + 8 * c));
        }
    }
    return m;
}

// A file caught part-way through an edit from `old` to `done`: its chunks walk to
// the end its RIFF size gives, and each (the data chunk's frames aside) is as
// before the edit or as after it. After the data chunk come all the chunks, or
// (while the header counts only the frames before the edit point) none.
inline void ExpectOldOrNewChunks(const Bytes& b, const Bytes& old, const Bytes& done) {
    ASSERT_GE(b.size(), 12u);
    const size_t end = 8 + static_cast<size_t>(Get32(b, 4));
    ASSERT_LE(end, b.size());
    const auto now = Chunks(b), was = Chunks(old), will = Chunks(done);
    size_t at = 12;
    for (const auto& c : now) at += 8 + c.second.size() + (c.second.size() & 1);
    EXPECT_EQ(at, end) << "the chunks do not walk to the end of the file";
    ASSERT_EQ(was.size(), will.size());
    size_t data = 0;
    while (data < was.size() && was[data].first != "data") ++data;
    EXPECT_TRUE(now.size() == was.size() || now.size() == data + 1) << now.size();
    for (size_t i = 0; i < now.size() && i < was.size(); ++i) {
        if (i == data) {
            EXPECT_EQ(now[i].first, "data");
            continue;
        }
        EXPECT_TRUE(now[i] == was[i] || now[i] == will[i]) << "chunk " << i << " " << now[i].first << " is torn";
    }
}

}  // namespace wavtest

#endif
