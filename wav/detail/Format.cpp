#include "detail/Format.h"

#include <algorithm>
#include <cstring>

#include "platform/FileLayer.h"

namespace covarne {
namespace detail {

namespace {

using platform::File;

// The sub-format of an extensible fmt chunk: the format tag (1 PCM, 3 IEEE float) in
// its first two bytes, then this fixed tail.
const unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The speakers of the usual layouts of 1 to 8 channels (mono is front centre, then
// stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1); beyond them no channel is given a speaker.
std::uint32_t ChannelMask(int channels) {
    static const std::uint32_t kMasks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels >= 1 && channels <= 8 ? kMasks[channels - 1] : 0;
}

void PutLe16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The first bytes of the file, read once; reads beyond them go to the file.
class Head {
public:
    explicit Head(File* file) : m_file(file) {}
    bool Load(long long length) {
        m_size = m_file->ReadAt(0, m_bytes, std::min<long long>(length, sizeof m_bytes));
        return m_size >= 0;
    }
    // 1 when all `n` bytes at `at` were had, 0 when the file ends first, -1 on an error.
    int Get(long long at, unsigned char* out, long long n) {
        if (at + n <= m_size) {
            std::memcpy(out, m_bytes + at, static_cast<size_t>(n));
            return 1;
        }
        const long long got = m_file->ReadAt(at, out, n);
        return got < 0 ? -1 : got == n ? 1 : 0;
    }

private:
    File* m_file;
    unsigned char m_bytes[4096];
    long long m_size = 0;
};

bool Printable(const unsigned char* id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

bool ReadFailed(LastError* error) { return error->System("cannot read the file", errno), false; }

}  // namespace

const Chunk* Inspection::Find(std::uint32_t id) const {
    for (const Chunk& c : chunks)
        if (c.id == id) return &c;
    return nullptr;
}

bool CheckWave(File* file, Inspection* out, LastError* error) {
    out->declared = 0;
    out->rf64 = false;
    out->length = file->Length();
    if (out->length < 0) return error->System("cannot read the file", errno), false;
    unsigned char h[12 + 8 + 24];
    if (out->length < 44) return error->Set(kNotWave, "not a RIFF/WAVE file: shorter than a header"), false;
    if (file->ReadAt(0, h, sizeof h) != static_cast<long long>(sizeof h)) return ReadFailed(error);
    const bool rf64 = std::memcmp(h, "RF64", 4) == 0 || std::memcmp(h, "BW64", 4) == 0;
    if ((std::memcmp(h, "RIFF", 4) != 0 && !rf64) || std::memcmp(h + 8, "WAVE", 4) != 0)
        return error->Set(kNotWave, "not a RIFF/WAVE file"), false;
    if (rf64) {
        // The sizes stand in the ds64 chunk, which comes first; its table of other
        // chunks' sizes (for chunks past 4 GiB other than the data) is not needed.
        if (std::memcmp(h + 12, "ds64", 4) != 0 || Le32(h + 16) < 24)
            return error->Set(kNotWave, "not a RIFF/WAVE file: an RF64 file without a ds64 chunk first"), false;
        const std::uint64_t riff = Le64(h + 20);
        if (riff > static_cast<std::uint64_t>(LLONG_MAX - 8))
            return error->Set(kNotWave, "not a RIFF/WAVE file: its ds64 RIFF size is out of range"), false;
        out->rf64 = true;
        out->ds64 = 20;
        out->ds64Size = Le32(h + 16);
        out->declared = static_cast<long long>(riff) + 8;
        return true;
    }
    // A size field of 0xFFFFFFF8 declares a length of 0 in 32 bits: no file.
    if (Le32(h + 4) == 0xFFFFFFF8u) return error->Set(kNotWave, "not a RIFF/WAVE file: its RIFF size is -8"), false;
    out->declared = static_cast<long long>(Le32(h + 4)) + 8;
    return true;
}

void PutDs64(unsigned char* body, long long riffSize, long long dataSize, long long frames) {
    PutLe64(body, static_cast<std::uint64_t>(riffSize));
    PutLe64(body + 8, static_cast<std::uint64_t>(dataSize));
    PutLe64(body + 16, static_cast<std::uint64_t>(frames));
    PutLe32(body + 24, 0);
}

NewHeader MakeNewHeader(int channels, int rate, int bits, bool isFloat, long long frames, bool rf64) {
    NewHeader h;
    unsigned char* b = h.bytes;
    const int align = bits / 8 * channels;
    const long long dataSize = frames * align;
    const bool extensible = channels > 2 || (!isFloat && bits > 16);
    const bool fact = isFloat;
    const int fmtSize = extensible ? 40 : isFloat ? 18 : 16;
    const int ds64 = rf64 ? 8 + kDs64Body : 0;
    h.size = 12 + ds64 + 8 + fmtSize + (fact ? 12 : 0) + 8;
    std::memset(b, 0, sizeof h.bytes);
    std::memcpy(b, rf64 ? "RF64" : "RIFF", 4);
    PutLe32(b + 4, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(h.size - 8 + dataSize));
    std::memcpy(b + 8, "WAVE", 4);
    if (rf64) {
        std::memcpy(b + 12, "ds64", 4);
        PutLe32(b + 16, kDs64Body);
        PutDs64(b + 20, h.size - 8 + dataSize, dataSize, frames);
        b += ds64;  // the fmt chunk and what follows stand that much later
    }
    std::memcpy(b + 12, "fmt ", 4);
    PutLe32(b + 16, static_cast<std::uint32_t>(fmtSize));
    const unsigned tag = isFloat ? 3 : 1;
    PutLe16(b + 20, extensible ? 0xFFFE : tag);
    PutLe16(b + 22, static_cast<unsigned>(channels));
    PutLe32(b + 24, static_cast<std::uint32_t>(rate));
    PutLe32(b + 28, static_cast<std::uint32_t>(rate) * static_cast<std::uint32_t>(align));
    PutLe16(b + 32, static_cast<unsigned>(align));
    PutLe16(b + 34, static_cast<unsigned>(bits));
    if (fmtSize > 16) PutLe16(b + 36, static_cast<unsigned>(fmtSize - 18));  // extension size
    if (extensible) {
        PutLe16(b + 38, static_cast<unsigned>(bits));  // valid bits
        PutLe32(b + 40, ChannelMask(channels));
        PutLe16(b + 44, tag);
        std::memcpy(b + 46, kSubFormatTail, 14);
    }
    unsigned char* p = b + 20 + fmtSize;
    if (fact) {
        std::memcpy(p, "fact", 4);
        PutLe32(p + 4, 4);
        PutLe32(p + 8, static_cast<std::uint32_t>(frames));
        p += 12;
    }
    std::memcpy(p, "data", 4);
    PutLe32(p + 4, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(dataSize));
    return h;
}

long long ChunksFrom(File* file, long long at, long long length) {
    unsigned char h[8];
    if (at < 0 || at + 8 > length) return 0;
    if (file->ReadAt(at, h, 8) != 8) return -1;
    if (!Printable(h)) return 0;
    if (at + 8 + static_cast<long long>(Le32(h + 4)) > length) return 0;
    return length - at;
}

bool Inspect(File* file, Inspection* out, LastError* error) {
    Inspection& r = *out;
    r = Inspection();
    if (!CheckWave(file, &r, error)) return false;
    const long long length = r.length;
    Head head(file);
    if (!head.Load(length)) return ReadFailed(error);

    // The chunk list from offset 12, up to the data chunk (id, size, body padded to
    // an even length); a size that runs past the file ends the walk.
    long long dataHeader = -1;
    unsigned char h[8];
    for (long long at = 12; at + 8 <= length;) {
        const int got = head.Get(at, h, 8);
        if (got < 0) return ReadFailed(error);
        if (got == 0) break;
        Chunk c;
        std::memcpy(&c.id, h, 4);
        c.size = Le32(h + 4);
        c.at = at;
        r.chunks.push_back(c);
        if (c.id == FourCC("data")) {
            dataHeader = at;
            break;
        }
        at += 8 + static_cast<long long>(c.size) + (c.size & 1);
    }

    // The fmt chunk stands at offset 12 in nearly every file; elsewhere it is taken from the walk.
    const Chunk* fmtChunk = r.Find(FourCC("fmt "));
    const bool fixed = !r.chunks.empty() && r.chunks[0].id == FourCC("fmt ");
    if (fmtChunk == nullptr || fmtChunk->size < 16)
        return error->Set(kNotWave, "not a RIFF/WAVE file: no fmt chunk"), false;
    r.fmtBody = fmtChunk->at + 8;
    r.fmtSize = fmtChunk->size;
    unsigned char fmt[16];
    if (head.Get(r.fmtBody, fmt, 16) != 1) return ReadFailed(error);
    auto tag = static_cast<std::uint16_t>(Le16(fmt));
    if (tag == 0xFFFE) {
        unsigned char sub[16];
        if (r.fmtSize < 40 || head.Get(r.fmtBody + 24, sub, 16) != 1 || std::memcmp(sub + 2, kSubFormatTail, 14) != 0 ||
            (Le16(sub) != 1 && Le16(sub) != 3))
            return error->Set(kNotPcm,
                              "the samples are neither PCM nor IEEE float (an extensible format of another kind)"),
                   false;
        tag = static_cast<std::uint16_t>(Le16(sub));
    } else if (tag != 1 && tag != 3) {
        return error->Set(kNotPcm, Format("the samples are neither PCM nor IEEE float (format tag %u)", tag)), false;
    }
    r.isFloat = tag == 3;
    r.channels = Le16(fmt + 2);
    r.rate = static_cast<int>(Le32(fmt + 4));
    r.blockAlign = Le16(fmt + 12);
    r.bits = Le16(fmt + 14);

    // The data chunk header right after fmt (and a "fact" chunk), as the stored sizes
    // place it without pad bytes; else wherever the walk found it.
    if (fixed) {
        long long place = r.fmtBody + r.fmtSize;
        int got = head.Get(place, h, 8);
        if (got < 0) return ReadFailed(error);
        if (got == 1 && std::memcmp(h, "fact", 4) == 0 && Le32(h + 4) != 0)
            place = 28 + static_cast<long long>(r.fmtSize) + Le32(h + 4);
        got = head.Get(place, h, 8);
        if (got < 0) return ReadFailed(error);
        if (got == 1 && std::memcmp(h, "data", 4) == 0 && place != dataHeader) {
            // An odd chunk before the data without its pad byte: the walk missed it.
            dataHeader = place;
            while (!r.chunks.empty() && r.chunks.back().at >= place) r.chunks.pop_back();
            Chunk c;
            c.id = FourCC("data");
            c.at = place;
            c.size = Le32(h + 4);
            r.chunks.push_back(c);
        }
        if (dataHeader < 0) r.dataOffset = place + 8;
    }
    if (dataHeader >= 0) {
        r.hasData = true;
        r.stored = r.chunks.back().size;
        r.dataOffset = dataHeader + 8;
        r.declaredData = r.stored;
        // RF64 states the data size in ds64 where the field says 0xFFFFFFFF.
        if (r.rf64 && r.stored == 0xFFFFFFFFu) {
            unsigned char d[8];
            if (head.Get(r.ds64 + 8, d, 8) != 1) return ReadFailed(error);
            r.declaredData = static_cast<long long>(std::min<std::uint64_t>(Le64(d), LLONG_MAX / 2));
        }
    } else {
        // Without a data chunk the file has no frames.
        if (!fixed) r.dataOffset = r.fmtBody + r.fmtSize + 8;
    }
    if (r.dataOffset > INT_MAX)
        return error->Set(kTooLarge, "the data starts beyond 2 GiB, a data offset the interface cannot give"), false;
    if (const Chunk* fact = r.Find(FourCC("fact")))
        if (fact->size >= 4 && fact->at + 12 <= r.dataOffset - 8) r.factCount = fact->at + 8;

    // Only the bytes the file holds count (a truncated file, or the 0xFFFFFFFF of a
    // writer that streamed to a pipe).
    const long long held = std::max(0LL, length - r.dataOffset);
    r.dataSize = std::min(r.declaredData, held);
    r.frames = r.blockAlign > 0 ? r.dataSize / r.blockAlign : 0;
    // The record's block align is (bits / 8) x channels; a format where that is negative
    // or does not fit its 16 bits would give records with negative sizes: not usable.
    const int canonicalAlign = (r.bits / 8) * r.channels;
    if (canonicalAlign < 0 || canonicalAlign > SHRT_MAX)
        return error->Set(kBadLayout,
                          Format("the frames do not fit the format: %d channels of %d bits", r.channels, r.bits)),
               false;
    if (r.frames > kMaxFrames)
        return error->Set(kTooLarge,
                          Format("the file holds %lld frames; the interface counts at most 2^31 - 1", r.frames)),
               false;
    r.layoutOk = r.blockAlign > 0 && r.blockAlign == canonicalAlign;

    // What follows the data chunk: chunks after its (padded) end, if the bytes there start one.
    if (r.hasData && r.declaredData <= held) {
        const long long end = r.dataOffset + r.declaredData;
        long long tail = 0, at = end + (r.declaredData & 1);
        if (at <= length) tail = ChunksFrom(file, at, length);
        // A writer that left out the pad byte.
        if (tail == 0 && (r.declaredData & 1) != 0) tail = ChunksFrom(file, at = end, length);
        // Chunks that could not be read would be taken for stray bytes and written over.
        if (tail < 0) return ReadFailed(error);
        if (tail > 0) {
            r.tailAt = at;
            r.tailBytes = tail;
        }
    }
    r.usable = true;
    error->Clear();
    return true;
}

}  // namespace detail
}  // namespace covarne
