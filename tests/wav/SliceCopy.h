// The copy of one slice that a short move toward the end keeps past the new end of
// the file while the slice moves: a 40-byte record (the tag "WAVSLICE", the
// slice's old offset, its new offset and its length, 64-bit little-endian, and the
// tag again), then the slice. An edit stopped during such a move leaves it there.
#ifndef TESTS_WAV_SLICECOPY_H
#define TESTS_WAV_SLICECOPY_H

#include <cstring>

#include "WavFixture.h"

namespace wavtest {

struct SliceCopy {
    long long from = -1, to = -1, bytes = 0;
    const unsigned char* data = nullptr;

    // Reads the copy at `at` of `b`; none when the record is not whole there.
    SliceCopy(const Bytes& b, long long at) {
        if (at < 0 || at + 40 > static_cast<long long>(b.size())) return;
        const unsigned char* r = b.data() + at;
        if (std::memcmp(r, "WAVSLICE", 8) != 0 || std::memcmp(r + 32, "WAVSLICE", 8) != 0) return;
        auto le64 = [](const unsigned char* p) {
            unsigned long long v = 0;
            for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
            return static_cast<long long>(v);
        };
        const long long n = le64(r + 24);
        if (n < 0 || at + 40 + n > static_cast<long long>(b.size())) return;
        from = le64(r + 8);
        to = le64(r + 16);
        bytes = n;
        data = r + 40;
    }
    // True when the `n` bytes `want` that stood at `oldAt` of the file are in the copy.
    bool Holds(long long oldAt, const unsigned char* want, long long n) const {
        return data != nullptr && oldAt >= from && oldAt + n <= from + bytes &&
               std::memcmp(data + (oldAt - from), want, static_cast<size_t>(n)) == 0;
    }
};

}  // namespace wavtest

#endif
