// Sample conversion: one entry per sample format (width and integer or float), each
// with its reading and writing directions. Nothing else in the library knows how a
// sample is laid out; a format without an entry is refused by the caller.
#ifndef COVARNE_DETAIL_CONVERT_H
#define COVARNE_DETAIL_CONVERT_H

namespace covarne {
namespace detail {

struct Codec {
    int bits;
    bool isFloat;
    // Two channels: frame i at byte i * blockAlign, channel 1 one sample after
    // channel 0. Null arrays are skipped (reading) or mean one channel (writing, `right` only).
    void (*readDouble)(const unsigned char* in, long long frames, int blockAlign, double* left, double* right);
    void (*readShort)(const unsigned char* in, long long frames, int blockAlign, short* left, short* right);
    void (*write)(unsigned char* out, const double* left, const double* right, long long frames, int blockAlign);
    // Every channel: `samples` samples one after the other (frames x channels, interleaved).
    void (*readAll)(const unsigned char* in, long long samples, double* out);
    void (*writeAll)(unsigned char* out, const double* in, long long samples);
};

// The conversion of `bits`-bit integer or float samples, or null.
const Codec* CodecFor(int bits, bool isFloat);

// The `bits` argument of the writing members: a width of 8, 16, 24 or 32 asks for
// integer PCM, -32 and -64 (Covarne2005::Float32, Float64) for IEEE float; 64 alone
// also means float, there being no 64-bit integer format.
struct Request {
    int bits;
    bool isFloat;
};
inline Request RequestOf(int bits) {
    if (bits == -32 || bits == -64) return {-bits, true};
    return {bits, bits == 64};
}
// The conversion a `bits` argument asks for, or null.
inline const Codec* CodecOf(int bits) {
    const Request r = RequestOf(bits);
    return CodecFor(r.bits, r.isFloat);
}

}  // namespace detail
}  // namespace covarne

#endif
