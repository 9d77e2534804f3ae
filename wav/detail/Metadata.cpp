#include "detail/Metadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "detail/Convert.h"
#include "detail/Edit.h"
#include "platform/FileLayer.h"

namespace covarne {
namespace detail {

using platform::File;

namespace {

constexpr long long kCueRecord = 24;       // one point of a cue chunk
constexpr long long kSmplHeader = 36;      // the smpl fields before its loops
constexpr long long kLoopRecord = 24;      // one loop of a smpl chunk
constexpr long long kTimeReference = 338;  // in a bext body: 64-bit samples since midnight

std::uint64_t Le64(const unsigned char* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }
void PutLe64(unsigned char* p, std::uint64_t v) {
    PutLe32(p, static_cast<std::uint32_t>(v));
    PutLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t Clamp32(long long v) { return static_cast<std::uint32_t>(std::clamp(v, 0LL, 0xFFFFFFFFLL)); }

// Where a point moves: with inserted frames if it stands at or after `at`; a point
// in a deleted range goes to its start.
long long MovePoint(long long p, const Metadata& m) {
    if (m.shift > 0) return p >= m.at ? p + m.shift : p;
    if (p >= m.at - m.shift) return p + m.shift;
    return p >= m.at ? m.at : p;
}

// Where the end of a range (the frame after its last) moves: frames inserted at
// `at` fall inside the range only when frames of it follow them; a deletion cuts
// the range to what remains.
long long MoveEnd(long long e, const Metadata& m) {
    if (e <= m.at) return e;
    if (m.shift > 0) return e + m.shift;
    return e >= m.at - m.shift ? e + m.shift : m.at;
}

// A range [start, end): its new start and its new length (0 when nothing of it remains).
std::pair<long long, long long> MoveRange(long long start, long long end, const Metadata& m) {
    const long long s = MovePoint(start, m);
    return {s, std::max(0LL, MoveEnd(end, m) - s)};
}

bool Is(const unsigned char* chunk, const char (&id)[5]) { return std::memcmp(chunk, id, 4) == 0; }

bool Set32(unsigned char* p, std::uint32_t v) {
    if (Le32(p) == v) return false;
    PutLe32(p, v);
    return true;
}

bool UpdateCue(unsigned char* body, long long size, const Metadata& m) {
    if (m.shift == 0 || size < 4) return false;
    bool changed = false;
    const long long count = Le32(body);
    for (long long i = 0; i < count && 4 + kCueRecord * (i + 1) <= size; ++i) {
        unsigned char* point = body + 4 + kCueRecord * i;
        for (int field : {4, 20}) changed |= Set32(point + field, Clamp32(MovePoint(Le32(point + field), m)));
    }
    return changed;
}

// Loops hold their first and last frame; a loop of which nothing remains keeps one
// frame at the place of the deleted range.
bool UpdateSmpl(unsigned char* body, long long size, const Metadata& m) {
    if (m.shift == 0 || size < kSmplHeader) return false;
    bool changed = false;
    const long long count = Le32(body + 28);
    for (long long i = 0; i < count && kSmplHeader + kLoopRecord * (i + 1) <= size; ++i) {
        unsigned char* loop = body + kSmplHeader + kLoopRecord * i;
        const long long first = Le32(loop + 8), last = Le32(loop + 12);
        if (last < first) continue;  // not a range: left as it is
        const auto [s, n] = MoveRange(first, last + 1, m);
        changed |= Set32(loop + 8, Clamp32(s));
        changed |= Set32(loop + 12, Clamp32(s + std::max(n, 1LL) - 1));
    }
    return changed;
}

// The ltxt records of an associated-data list: each gives a cue id and the length
// of the range that starts at that cue point.
bool UpdateAdtl(unsigned char* body, long long size, const Metadata& m) {
    if (m.shift == 0 || size < 4 || std::memcmp(body, "adtl", 4) != 0) return false;
    bool changed = false;
    for (long long p = 4; p + 8 <= size;) {
        const long long n = Le32(body + p + 4);
        if (p + 8 + n > size) break;
        if (Is(body + p, "ltxt") && n >= 8) {
            unsigned char* rec = body + p + 8;
            const std::uint32_t id = Le32(rec);
            const auto cue = std::find_if(m.cues.begin(), m.cues.end(), [&](const auto& c) { return c.first == id; });
            if (cue != m.cues.end()) {
                const long long start = cue->second;
                changed |= Set32(rec + 4, Clamp32(MoveRange(start, start + Le32(rec + 4), m).second));
            }
        }
        p += 8 + n + (n & 1);
    }
    return changed;
}

// The TimeReference is the time of day of the first frame: the frames that stay
// keep their time, so frames inserted before the first one start earlier (not
// before midnight) and a deletion from the first frame on starts later.
bool UpdateBext(unsigned char* body, long long size, const Metadata& m) {
    if (m.shift == 0 || m.at != 0 || size < kTimeReference + 8) return false;
    const std::uint64_t t = Le64(body + kTimeReference);
    std::uint64_t moved;
    if (m.shift > 0)
        moved = t > static_cast<std::uint64_t>(m.shift) ? t - static_cast<std::uint64_t>(m.shift) : 0;
    else
        moved = t + static_cast<std::uint64_t>(-m.shift);
    PutLe64(body + kTimeReference, moved);
    return moved != t;
}

bool UpdatePeak(unsigned char* body, long long size, const Metadata& m, int channels) {
    if (!m.hasPeak || size < 8 + 8LL * channels || static_cast<int>(m.peak.size()) != channels) return false;
    bool changed = false;
    for (int c = 0; c < channels; ++c) {
        std::uint32_t bits;
        std::memcpy(&bits, &m.peak[c], 4);
        changed |= Set32(body + 8 + 8 * c, bits);
        changed |= Set32(body + 12 + 8 * c, m.peakAt[c]);
    }
    return changed;
}

// Reads the body of a chunk at `at` into `out` when it is no larger than the work block.
bool ReadBody(File& file, long long at, std::uint32_t size, const Work& work, std::vector<unsigned char>* out) {
    out->clear();
    if (size > work.size) return true;
    out->resize(size);
    return file.ReadAt(at + 8, out->data(), size) == size;
}

void KeepCues(const std::vector<unsigned char>& body, Metadata* m) {
    if (body.size() < 4) return;
    const long long count = Le32(body.data());
    for (long long i = 0; i < count && 4 + kCueRecord * (i + 1) <= static_cast<long long>(body.size()); ++i) {
        const unsigned char* point = body.data() + 4 + kCueRecord * i;
        m->cues.emplace_back(Le32(point), Le32(point + 20));
    }
}

void KeepPeak(const std::vector<unsigned char>& body, int channels, Metadata* m) {
    if (static_cast<long long>(body.size()) < 8 + 8LL * channels || m->hasPeak) return;
    m->hasPeak = true;
    m->peak.resize(channels);
    m->peakAt.resize(channels);
    for (int c = 0; c < channels; ++c) {
        const std::uint32_t bits = Le32(body.data() + 8 + 8 * c);
        std::memcpy(&m->peak[c], &bits, 4);
        m->peakAt[c] = Le32(body.data() + 12 + 8 * c);
    }
}

}  // namespace

bool GatherMetadata(File& file, const Inspection& in, const Change& c, long long total, const Work& work, Metadata* m) {
    m->at = c.at;
    m->removed = c.removed;
    m->added = c.silence + c.frames;
    m->shift = c.cueShift;
    m->total = total;
    if (!m->FramesChange()) return true;
    std::vector<unsigned char> body;
    auto keep = [&](std::uint32_t id, long long at, std::uint32_t size) {
        if (id == FourCC("cue ") && m->shift != 0) {
            if (!ReadBody(file, at, size, work, &body)) return false;
            KeepCues(body, m);
        } else if (id == FourCC("PEAK") && in.channels > 0) {
            if (!ReadBody(file, at, size, work, &body)) return false;
            KeepPeak(body, in.channels, m);
        }
        return true;
    };
    for (const Chunk& ch : in.chunks)
        if (ch.at + 8 + static_cast<long long>(ch.size) <= in.dataOffset - 8 && !keep(ch.id, ch.at, ch.size))
            return false;
    unsigned char h[8];
    for (long long p = in.tailAt; in.tailBytes > 0 && p + 8 <= in.tailAt + in.tailBytes;) {
        if (file.ReadAt(p, h, 8) != 8) return false;
        const std::uint32_t size = Le32(h + 4);
        if (p + 8 + size <= in.tailAt + in.tailBytes && !keep(Le32(h), p, size)) return false;
        p += 8 + static_cast<long long>(size) + (size & 1);
    }
    return true;
}

bool MeasurePeaks(File& file, const Inspection& in, const Work& work, Metadata* m) {
    if (!m->hasPeak || !m->FramesChange()) return true;
    const Codec* codec = CodecFor(in.bits, in.isFloat);
    const int channels = in.channels;
    if (codec == nullptr || channels <= 0 || in.blockAlign != channels * (in.bits / 8)) {
        m->hasPeak = false;  // samples it cannot read: the record stays as it was
        return true;
    }
    // The old peaks that stay move with their frames; a replaced one means a new look at every frame.
    bool all = false;
    std::vector<float> best(channels, -1.0f);
    std::vector<long long> bestAt(channels, 0);
    for (int c = 0; c < channels; ++c) {
        const long long p = m->peakAt[c];
        if (p >= m->at && p < m->at + m->removed) {
            all = true;
        } else {
            best[c] = std::fabs(m->peak[c]);
            bestAt[c] = p < m->at ? p : p - m->removed + m->added;
        }
    }
    if (all) std::fill(best.begin(), best.end(), -1.0f);
    const long long from = all ? 0 : std::min(m->at, m->total);
    const long long to = all ? m->total : std::min(m->at + m->added, m->total);

    constexpr long long kSamples = 4096;  // decoded at a time (one frame at least)
    std::vector<double> x(static_cast<size_t>(std::max<long long>(kSamples, channels)));
    const long long perRead = std::max(1LL, work.size / in.blockAlign);
    for (long long f = from; f < to;) {
        const long long n = std::min(perRead, to - f);
        if (file.ReadAt(in.At(f), work.copy, n * in.blockAlign) != n * in.blockAlign) return false;
        for (long long done = 0; done < n;) {
            const long long k = std::min(n - done, std::max(1LL, kSamples / channels));
            codec->readAll(work.copy + done * in.blockAlign, k * channels, x.data());
            for (long long i = 0; i < k; ++i)
                for (int c = 0; c < channels; ++c) {
                    const float v = static_cast<float>(std::fabs(x[i * channels + c]));
                    const long long at = f + done + i;
                    if (v > best[c] || (v == best[c] && at < bestAt[c])) {
                        best[c] = v;
                        bestAt[c] = at;
                    }
                }
            done += k;
        }
        f += n;
    }
    for (int c = 0; c < channels; ++c) {
        m->peak[c] = std::max(best[c], 0.0f);
        m->peakAt[c] = Clamp32(bestAt[c]);
    }
    return true;
}

bool UpdateChunk(unsigned char* chunk, const Metadata& m, int channels, bool fact) {
    if (!m.FramesChange()) return false;
    const long long size = Le32(chunk + 4);
    unsigned char* body = chunk + 8;
    if (Is(chunk, "cue ")) return UpdateCue(body, size, m);
    if (Is(chunk, "smpl")) return UpdateSmpl(body, size, m);
    if (Is(chunk, "LIST")) return UpdateAdtl(body, size, m);
    if (Is(chunk, "bext")) return UpdateBext(body, size, m);
    if (Is(chunk, "PEAK")) return UpdatePeak(body, size, m, channels);
    if (Is(chunk, "fact") && fact && size >= 4) return Set32(body, Clamp32(m.total));
    if (Is(chunk, "levl")) {
        // The envelope of the old frames, true no more: the standard filler takes its place.
        std::memcpy(chunk, "JUNK", 4);
        return true;
    }
    return false;
}

bool UpdateTailChunks(File& file, long long at, long long bytes, const Metadata& m, int channels, const Work& work) {
    if (!m.FramesChange()) return true;
    unsigned char h[8];
    for (long long p = at; p + 8 <= at + bytes;) {
        if (file.ReadAt(p, h, 8) != 8) return false;
        const long long size = Le32(h + 4);
        if (p + 8 + size <= at + bytes) {
            if (Is(h, "levl")) {
                if (UpdateChunk(h, m, channels, true) && !file.WriteAt(p, h, 4)) return false;
            } else if (8 + size <= work.size && (Is(h, "cue ") || Is(h, "smpl") || Is(h, "LIST") || Is(h, "bext") ||
                                                 Is(h, "PEAK") || Is(h, "fact"))) {
                std::memcpy(work.copy, h, 8);
                if (file.ReadAt(p + 8, work.copy + 8, size) != size) return false;
                if (UpdateChunk(work.copy, m, channels, true) && !file.WriteAt(p + 8, work.copy + 8, size))
                    return false;
            }
        }
        p += 8 + size + (size & 1);
    }
    return true;
}

}  // namespace detail
}  // namespace covarne
