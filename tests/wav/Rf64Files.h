// Sparse WAV files of gigabytes for the RF64 tests: a header of a chosen layout,
// known frames at the start and the end, holes between; and a parser of RIFF and
// RF64 headers of its own, to check what the library wrote.
#ifndef TESTS_WAV_RF64FILES_H
#define TESTS_WAV_RF64FILES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "WavFixture.h"

namespace wavtest {

inline void PutDs64(Bytes& b, long long riff, long long data, long long frames) {
    for (long long v : {riff, data, frames})
        for (int i = 0; i < 8; ++i)
            b.push_back(static_cast<unsigned char>(static_cast<unsigned long long>(v) >> 8 * i));
    Put32(b, 0);
}

inline unsigned long long Get64(const Bytes& b, size_t at) {
    return Get32(b, at) | static_cast<unsigned long long>(Get32(b, at + 4)) << 32;
}

// Whether the folder's file system keeps holes and inserts ranges (without it, the
// change to RF64 moves every byte: gigabytes of disk and minutes for these tests),
// and has room for what the tests write.
inline bool InsertsRanges(const std::string& probe, std::string* why) {
    struct statvfs s;
    const size_t slash = probe.rfind('/');
    if (statvfs(probe.substr(0, slash).c_str(), &s) == 0 &&
        static_cast<unsigned long long>(s.f_bavail) * s.f_frsize < (256ULL << 20)) {
        *why = "less than 256 MB free for files of 4 GiB with holes";
        return false;
    }
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    bool ok = fd >= 0 && ::ftruncate(fd, 8192) == 0 && ::fallocate(fd, FALLOC_FL_INSERT_RANGE, 4096, 4096) == 0;
    ok = ok && ::ftruncate(fd, 5LL << 30) == 0;
    struct stat st;
    ok = ok && ::fstat(fd, &st) == 0 && st.st_blocks * 512LL < (1LL << 20);
    if (fd >= 0) ::close(fd);
    std::remove(probe.c_str());
    if (!ok) *why = "the file system of the temporary folder keeps no holes or inserts no ranges";
    return ok;
}

enum class Layout { Canonical, Rf64, JunkFirst, JunkAfterFmt, SmallJunk };

inline const char* LayoutName(Layout l) {
    switch (l) {
        case Layout::Canonical:
            return "canonical 44 bytes";
        case Layout::Rf64:
            return "RF64";
        case Layout::JunkFirst:
            return "JUNK of 28 bytes first, LIST before the data";
        case Layout::JunkAfterFmt:
            return "JUNK of 40 bytes after fmt";
        case Layout::SmallJunk:
            return "JUNK of 12 bytes after fmt";
    }
    return "";
}

inline Bytes Chunk(const char* id, const Bytes& body) {
    Bytes b(id, id + 4);
    Put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The header of a `layout` file, `frames` frames of `channels` x `bits`, sizes true.
inline Bytes BigHeader(Layout layout, int channels, long long frames, int bits) {
    const int align = channels * bits / 8;
    Bytes fmt = Chunk("fmt ", WavBuilder::Fmt(1, channels, 8000, align, bits));
    Bytes chunks;
    auto add = [&](const Bytes& c) { chunks.insert(chunks.end(), c.begin(), c.end()); };
    const Bytes list =
        Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 6, 0, 0, 0, 'L', 'a', 'v', 'f', 0, 0});
    switch (layout) {
        case Layout::Canonical:
            add(fmt);
            break;
        case Layout::Rf64:
            add(fmt);
            break;
        case Layout::JunkFirst:
            add(Chunk("JUNK", Bytes(28))), add(fmt), add(list);
            break;
        case Layout::JunkAfterFmt:
            add(fmt), add(Chunk("JUNK", Bytes(40)));
            break;
        case Layout::SmallJunk:
            add(fmt), add(Chunk("JUNK", Bytes(12)));
            break;
    }
    const long long data = frames * align;
    const bool rf64 = layout == Layout::Rf64;
    Bytes b{'R', 'I', 'F', 'F'};
    if (rf64) std::memcpy(b.data(), "RF64", 4);
    const long long length = 12 + (rf64 ? 36 : 0) + static_cast<long long>(chunks.size()) + 8 + data;
    Put32(b, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length - 8));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    if (rf64) {
        b.insert(b.end(), {'d', 's', '6', '4', 28, 0, 0, 0});
        PutDs64(b, length - 8, data, frames);
    }
    b.insert(b.end(), chunks.begin(), chunks.end());
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data));
    return b;
}

// Frames of 16-bit stereo a file of this layout holds with its RIFF size at most 0xFFFFFFFF.
inline long long FramesUpTo4GiB(Layout layout, int channels) {
    const long long offset = static_cast<long long>(BigHeader(layout, channels, 0, 16).size());
    return (0xFFFFFFFFLL + 8 - offset) / (2 * channels);
}

constexpr long long kMarked = 3000;  // known frames at the start and at the end

// A big file as made, with its known frames: channel 0 of frame i is Old(i), channel 1 -Old(i).
struct Big {
    std::string path;
    long long offset = 0, frames = 0;
    int channels = 1, junk = 0;     // junk: body of a JUNK chunk that can hold ds64, else 0
    std::vector<std::string> kept;  // ids of the header's chunks other than JUNK and data

    static int Old(long long i) { return static_cast<int>((i * 7919) % 30000) + 1; }
    bool Marked(long long i) const { return i < kMarked || i >= frames - kMarked; }

    short At(int fd, long long place, int channel) const {
        unsigned char b[2] = {};
        if (::pread(fd, b, 2, offset + place * 2 * channels + 2 * channel) != 2) return -32768;
        return static_cast<short>(b[0] | b[1] << 8);
    }
    // The known frames below `counted` that are old (below `oldFrames`) hold their
    // values at `offset`; the frames from `oldFrames` to `counted` hold `newValue`
    // (channel 1: its negative). Past `counted`, the known old frames are somewhere:
    // at their place or `shift` bytes later (while the tail moves).
    testing::AssertionResult Holds(long long counted, long long oldFrames, int newValue, long long shift = 0) const {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return testing::AssertionFailure() << "cannot open " << path;
        auto check = [&](long long i) -> testing::AssertionResult {
            if (i < counted && i < oldFrames) {
                if (At(fd, i, 0) != Old(i) || (channels == 2 && At(fd, i, 1) != -Old(i)))
                    return testing::AssertionFailure() << "old frame " << i << " is not at its place";
            } else if (i < counted) {
                if (At(fd, i, 0) != newValue || (channels == 2 && At(fd, i, 1) != -newValue))
                    return testing::AssertionFailure() << "new frame " << i << " is not at its place";
            } else if (i < oldFrames && At(fd, i, 0) != Old(i) && At(fd, i + shift / (2 * channels), 0) != Old(i)) {
                return testing::AssertionFailure() << "old frame " << i << " is lost";
            }
            return testing::AssertionSuccess();
        };
        std::vector<std::pair<long long, long long>> ranges = {{0, std::min(kMarked, frames)},
                                                               {std::max(kMarked, frames - kMarked), frames}};
        if (counted > oldFrames) ranges.push_back({oldFrames, counted});
        testing::AssertionResult r = testing::AssertionSuccess();
        for (const auto& range : ranges)
            for (long long i = range.first; i < range.second && r; ++i) r = check(i);
        ::close(fd);
        return r;
    }
};

inline Big MakeBig(const std::string& path, Layout layout, int channels, long long frames, int bits = 16) {
    Big f;
    f.path = path;
    f.frames = frames;
    f.channels = channels;
    const Bytes h = BigHeader(layout, channels, frames, bits);
    f.offset = static_cast<long long>(h.size());
    f.junk = layout == Layout::JunkFirst ? 28 : layout == Layout::JunkAfterFmt ? 40 : 0;
    f.kept = {"fmt "};
    if (layout == Layout::JunkFirst) f.kept.push_back("LIST");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, h.data(), h.size(), 0), static_cast<ssize_t>(h.size()));
    const long long align = channels * bits / 8;
    EXPECT_EQ(::ftruncate(fd, f.offset + frames * align), 0);
    if (bits == 16) {
        for (long long first : {0LL, frames - kMarked}) {
            Bytes b;
            for (long long i = first; i < first + kMarked; ++i)
                for (int c = 0; c < channels; ++c) Put16(b, c == 0 ? Big::Old(i) : -Big::Old(i));
            EXPECT_EQ(::pwrite(fd, b.data(), b.size(), f.offset + first * align), static_cast<ssize_t>(b.size()));
        }
    }
    ::close(fd);
    return f;
}

// What a header says, parsed here independently of the library.
struct Found {
    bool valid = false, rf64 = false;
    long long offset = 0, dataBytes = 0, length = 0;
    std::vector<std::string> kept;  // chunk ids before the data other than ds64 and JUNK
    std::string why;
};

inline Bytes ReadHead(const std::string& path, size_t bytes) {
    Bytes b(bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    const ssize_t n = fd >= 0 ? ::pread(fd, b.data(), bytes, 0) : -1;
    if (fd >= 0) ::close(fd);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}

inline Found Parse(const std::string& path) {
    Found r;
    const Bytes b = ReadHead(path, 16384);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return r.why = "no file", r;
    r.length = st.st_size;
    if (b.size() < 44) return r.why = "shorter than a header", r;
    r.rf64 = std::memcmp(b.data(), "RF64", 4) == 0;
    if ((!r.rf64 && std::memcmp(b.data(), "RIFF", 4) != 0) || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return r.why = "neither RIFF nor RF64", r;
    long long riff = Get32(b, 4);
    if (r.rf64) {
        if (std::memcmp(b.data() + 12, "ds64", 4) != 0 || Get32(b, 4) != 0xFFFFFFFFu)
            return r.why = "RF64 without ds64 first, or a RIFF size field other than 0xFFFFFFFF", r;
        riff = static_cast<long long>(Get64(b, 20));
    }
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + at, b.begin() + at + 4);
        const long long size = Get32(b, at + 4);
        if (id == "data") {
            r.offset = static_cast<long long>(at) + 8;
            r.dataBytes = r.rf64 ? static_cast<long long>(Get64(b, 28)) : size;
            if (r.rf64 && size != 0xFFFFFFFF) return r.why = "RF64 data size field other than 0xFFFFFFFF", r;
            if (r.offset + r.dataBytes > r.length) return r.why = "the header counts bytes the file does not hold", r;
            if (riff + 8 > r.length) return r.why = "the RIFF size passes the end of the file", r;
            r.valid = true;
            return r;
        }
        if (id != "ds64" && id != "JUNK") r.kept.push_back(id);
        at += 8 + size + (size & 1);
    }
    return r.why = "no data chunk", r;
}

}  // namespace wavtest

#endif
