// The RIFF/WAVE layout: little-endian bytes, and the inspection that tells in one
// value what a file holds (its chunks in order, where the frames are, what follows).
#ifndef COVARNE_DETAIL_FORMAT_H
#define COVARNE_DETAIL_FORMAT_H

#include <climits>
#include <cstdint>
#include <vector>

#include "detail/Errors.h"

namespace covarne {
namespace platform {
class File;
}
namespace detail {

// The frames a file may hold: the interface counts them in `int`.
constexpr long long kMaxFrames = INT_MAX;
// The largest RIFF size field: a RIFF file holds at most this + 8 bytes; past it the
// sizes live in the 64-bit fields of an RF64 file's "ds64" chunk.
constexpr long long kMaxRiffSize = 0xFFFFFFFFLL;
// The bytes an in-place change from RIFF to RF64 adds in front of the data when the
// file has no JUNK chunk to give up (one page of the file system).
constexpr long long kRf64Growth = 4096;

inline std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::int16_t Le16(const unsigned char* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); }
inline void PutLe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline std::uint64_t Le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}
inline void PutLe64(unsigned char* p, std::uint64_t v) {
    PutLe32(p, static_cast<std::uint32_t>(v));
    PutLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
constexpr std::uint32_t FourCC(const char (&s)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

struct Chunk {
    std::uint32_t id = 0;    // the four characters as a little-endian word
    long long at = 0;        // position of its 8-byte header
    std::uint32_t size = 0;  // stored body size
};

// What an inspection learnt of a file.
struct Inspection {
    long long length = 0;    // file length
    long long declared = 0;  // RIFF size + 8 (from ds64 in RF64), the validity check's result (0: not valid)
    // The container: "RIFF", or "RF64"/"BW64" whose sizes stand in the 64-bit fields of
    // the "ds64" chunk right after "WAVE" (body at `ds64`, `ds64Size` bytes; the 32-bit
    // fields then say 0xFFFFFFFF).
    bool rf64 = false;
    long long ds64 = 0;
    std::uint32_t ds64Size = 0;
    // The format; `usable` when it is integer PCM or IEEE float (formats 1 and 3, or
    // extensible with either sub-format).
    bool usable = false;
    bool isFloat = false;
    long long fmtBody = 0;  // position of the fmt body
    std::uint32_t fmtSize = 0;
    int channels = 0, rate = 0, blockAlign = 0, bits = 0;
    bool layoutOk = false;  // block align is channels * bits / 8 and above 0

    // The chunks from offset 12 up to and including the data chunk.
    std::vector<Chunk> chunks;
    bool hasData = false;
    long long dataOffset = 0;    // first sample byte
    std::uint32_t stored = 0;    // the data chunk's size field
    long long declaredData = 0;  // the data size the header states (from ds64 where the field says so)
    long long dataSize = 0;      // sample bytes the file holds (stored, cut at the end of the file)
    long long frames = 0;        // whole frames
    long long factCount = -1;    // position of a fact chunk's sample count, or -1

    // What follows the data chunk: chunks from `tailAt` to the end of the file (none
    // when tailBytes is 0). Bytes after the frames that do not start a chunk (a partial
    // frame, frames whose header was never fixed up) are no chunk: edits overwrite them.
    long long tailAt = 0;
    long long tailBytes = 0;

    long long At(long long frame) const { return dataOffset + frame * blockAlign; }
    long long FramesEnd() const { return At(frames); }
    const Chunk* Find(std::uint32_t id) const;
};

// The header of a new file of `frames` frames, as peers write them: the canonical 44
// bytes for integer PCM of 8 or 16 bits in 1 or 2 channels; WAVE_FORMAT_EXTENSIBLE with
// a channel mask for more channels or wider integers; format 3 with a "fact" chunk for
// float (extensible beyond 2 channels). Its size is the data offset.
struct NewHeader {
    unsigned char bytes[128];
    int size = 0;
};
// With `rf64` the file is RF64: a "ds64" chunk after "WAVE" holds the sizes, which the
// 32-bit fields then leave at 0xFFFFFFFF (for files past 4 GiB: see PastRiff).
NewHeader MakeNewHeader(int channels, int rate, int bits, bool isFloat, long long frames, bool rf64 = false);
// Whether a file of `length` bytes is too long for a RIFF size field.
inline bool PastRiff(long long length) { return length - 8 > kMaxRiffSize; }
// The body of a ds64 chunk: RIFF size, data size and sample count (64 bits each), and
// an empty table of other chunk sizes.
constexpr int kDs64Body = 28;
void PutDs64(unsigned char* body, long long riffSize, long long dataSize, long long frames);
// Whether the header of a new file of that format is the canonical 44-byte record.
inline bool CanonicalLayout(int channels, int bits, bool isFloat) {
    return !isFloat && (bits == 8 || bits == 16) && (channels == 1 || channels == 2);
}

// The validity check: length at least 44, "RIFF" at 0 and "WAVE" at 8. Fills
// `length` and `declared`; false (with a reason) when the file is not valid.
bool CheckWave(platform::File* file, Inspection* out, LastError* error);

// Check and format inspection in one pass over the header. False with a reason when
// the file is not valid or not usable (`out->declared` then still tells validity).
bool Inspect(platform::File* file, Inspection* out, LastError* error);

// Walks the chunks after the data chunk; `at` is where the first one would begin.
// The bytes from `at` to `length` when they start with a well-formed chunk header, else 0;
// -1 when the header cannot be read.
long long ChunksFrom(platform::File* file, long long at, long long length);

}  // namespace detail
}  // namespace covarne

#endif
