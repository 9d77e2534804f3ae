#include "detail/Convert.h"

#include <cstdint>
#include <cstring>

// The loops are built for AVX2 as well as for the baseline processor; the loader
// picks the version the machine runs. The common layouts get loops of their own,
// which the compiler vectorises.
#define COVARNE_CLONES __attribute__((target_clones("avx2", "default")))

namespace covarne {
namespace detail {

namespace {

// ---- the samples of each format ----
//
// Reading: integers become s * 2^-(bits-1) (8 bits: (b - 128) * 2^-7), floats their
// stored value, NaN and infinities included. The short overload gets the stored value
// for 8 and 16 bits, the upper 16 bits for 24 and 32 (the sample shifted down, as
// libsndfile reads them), and for floats the value * 2^15, rounded and limited.
// Writing: 8 and 16 bits keep their rule, x * 127 + 128 and x * 32760 truncated and
// limited; 24 and 32 bits take x * 2^(bits-1) rounded to nearest and limited, so that
// what was read is written back unchanged; floats are stored as given (a double
// rounded to the nearest float). NaN is written as silence in integer formats.

// Rounds to nearest, ties to even, without a call: valid for |v| <= 2^51.
inline double RoundEven(double v) {
    constexpr double kShift = 6755399441055744.0;  // 1.5 x 2^52
    return (v + kShift) - kShift;
}

// Writing convention of 8 and 16 bits: truncated toward zero and limited. Without
// branches, so that the loops vectorise.
inline int Limit(double x, double scale) {
    double v = x * scale;
    v = v == v ? v : 0.0;
    v = v < -scale ? -scale : v;
    v = v > scale ? scale : v;
    return static_cast<int>(v);
}

// Wider integers: x * 2^(bits-1), limited to the type's range, rounded to nearest.
inline long long Scaled(double x, double scale) {
    double v = x * scale;
    v = v == v ? v : 0.0;
    v = v < -scale ? -scale : v;
    v = v > scale - 1 ? scale - 1 : v;
    return static_cast<long long>(RoundEven(v));
}

// A float's value as a short: x * 2^15, limited, rounded to nearest.
inline short FloatToShort(double x) {
    double v = x * 32768.0;
    v = v == v ? v : 0.0;
    v = v < -32768.0 ? -32768.0 : v;
    v = v > 32767.0 ? 32767.0 : v;
    return static_cast<short>(RoundEven(v));
}

inline std::int16_t Get16(const unsigned char* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); }
inline std::int32_t Get24(const unsigned char* p) {
    // The three bytes in the upper part of a word, shifted down with their sign.
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                            static_cast<std::uint32_t>(p[2]) << 24;
    return static_cast<std::int32_t>(u) >> 8;
}
inline std::int32_t Get32(const unsigned char* p) {
    std::int32_t s;
    std::memcpy(&s, p, 4);
    return s;
}

inline void Put16(unsigned char* p, int v) {
    const auto s = static_cast<std::int16_t>(v);
    std::memcpy(p, &s, 2);
}

// float <-> double keeping a NaN's payload and its signalling bit, so that a NaN read
// and written back is the same four bytes.
inline double FromFloat(const unsigned char* p) {
    std::uint32_t u;
    std::memcpy(&u, p, 4);
    float f;
    std::memcpy(&f, &u, 4);
    double d = f;
    if (f != f) {
        const std::uint64_t b = static_cast<std::uint64_t>(u & 0x80000000u) << 32 | 0x7FF0000000000000ULL |
                                static_cast<std::uint64_t>(u & 0x007FFFFFu) << 29;
        std::memcpy(&d, &b, 8);
    }
    return d;
}
inline void PutFloat(unsigned char* p, double x) {
    const float f = static_cast<float>(x);
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    if (x != x) {
        std::uint64_t b;
        std::memcpy(&b, &x, 8);
        u = (static_cast<std::uint32_t>(b >> 32) & 0x80000000u) | 0x7F800000u |
            (static_cast<std::uint32_t>(b >> 29) & 0x007FFFFFu);
        if ((u & 0x007FFFFFu) == 0) u |= 0x00400000u;  // a payload only in the low bits: still a NaN
    }
    std::memcpy(p, &u, 4);
}

struct Pcm8 {
    static constexpr int kBytes = 1;
    static double Value(const unsigned char* p, double*) { return (static_cast<int>(p[0]) - 128) * 0.0078125; }
    static short Value(const unsigned char* p, short*) { return static_cast<short>(p[0]); }
    static void Put(unsigned char* p, double x) { p[0] = static_cast<unsigned char>(Limit(x, 127.0) + 128); }
};
struct Pcm16 {
    static constexpr int kBytes = 2;
    static double Value(const unsigned char* p, double*) { return Get16(p) * 0.000030517578125; }
    static short Value(const unsigned char* p, short*) { return Get16(p); }
    static void Put(unsigned char* p, double x) { Put16(p, Limit(x, 32760.0)); }
};
struct Pcm24 {
    static constexpr int kBytes = 3;
    static double Value(const unsigned char* p, double*) { return Get24(p) * (1.0 / 8388608.0); }
    static short Value(const unsigned char* p, short*) { return static_cast<short>(Get24(p) >> 8); }
    static void Put(unsigned char* p, double x) {
        const auto v = static_cast<std::uint32_t>(Scaled(x, 8388608.0));
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v >> 16);
    }
};
struct Pcm32 {
    static constexpr int kBytes = 4;
    static double Value(const unsigned char* p, double*) { return Get32(p) * (1.0 / 2147483648.0); }
    static short Value(const unsigned char* p, short*) { return static_cast<short>(Get32(p) >> 16); }
    static void Put(unsigned char* p, double x) {
        const auto v = static_cast<std::int32_t>(Scaled(x, 2147483648.0));
        std::memcpy(p, &v, 4);
    }
};
struct Float32 {
    static constexpr int kBytes = 4;
    static double Value(const unsigned char* p, double*) { return FromFloat(p); }
    static short Value(const unsigned char* p, short*) { return FloatToShort(FromFloat(p)); }
    static void Put(unsigned char* p, double x) { PutFloat(p, x); }
};
struct Float64 {
    static constexpr int kBytes = 8;
    static double Value(const unsigned char* p, double*) {
        double d;
        std::memcpy(&d, p, 8);
        return d;
    }
    static short Value(const unsigned char* p, short*) { return FloatToShort(Value(p, static_cast<double*>(nullptr))); }
    static void Put(unsigned char* p, double x) { std::memcpy(p, &x, 8); }
};

// ---- the loops, written once for every format ----

template <typename F, typename T>
void ReadPair(const unsigned char* __restrict in, long long frames, int blockAlign, T* __restrict left,
              T* __restrict right) {
    T* tag = nullptr;
    constexpr int b = F::kBytes;
    if (left != nullptr && right != nullptr && blockAlign == 2 * b) {
        for (long long i = 0; i < frames; ++i) {
            left[i] = F::Value(in + 2 * b * i, tag);
            right[i] = F::Value(in + 2 * b * i + b, tag);
        }
    } else if (left != nullptr && right == nullptr && blockAlign == b) {
        for (long long i = 0; i < frames; ++i) left[i] = F::Value(in + b * i, tag);
    } else {
        for (long long i = 0; i < frames; ++i) {
            const unsigned char* f = in + i * blockAlign;
            if (left != nullptr) left[i] = F::Value(f, tag);
            if (right != nullptr) right[i] = F::Value(f + b, tag);
        }
    }
}

template <typename F>
void WritePair(unsigned char* __restrict out, const double* __restrict left, const double* __restrict right,
               long long frames, int blockAlign) {
    constexpr int b = F::kBytes;
    if (right != nullptr && blockAlign == 2 * b) {
        for (long long i = 0; i < frames; ++i) {
            F::Put(out + 2 * b * i, left[i]);
            F::Put(out + 2 * b * i + b, right[i]);
        }
    } else if (right == nullptr && blockAlign == b) {
        for (long long i = 0; i < frames; ++i) F::Put(out + b * i, left[i]);
    } else {
        for (long long i = 0; i < frames; ++i) {
            F::Put(out + i * blockAlign, left[i]);
            if (right != nullptr) F::Put(out + i * blockAlign + b, right[i]);
        }
    }
}

template <typename F>
void ReadAll(const unsigned char* __restrict in, long long samples, double* __restrict out) {
    double* tag = nullptr;
    for (long long i = 0; i < samples; ++i) out[i] = F::Value(in + F::kBytes * i, tag);
}

template <typename F>
void WriteAll(unsigned char* __restrict out, const double* __restrict in, long long samples) {
    for (long long i = 0; i < samples; ++i) F::Put(out + F::kBytes * i, in[i]);
}

// The cloned versions of the loops that carry most of the traffic. The table holds
// plain functions that call them: the address of a cloned function in initialised
// data would be resolved while the library is still being loaded, before sanitizer
// runtimes are ready.
#define COVARNE_CLONED_FORMAT(F)                                                                                     \
    COVARNE_CLONES void F##ReadDoubleC(const unsigned char* in, long long n, int align, double* l, double* r) {      \
        ReadPair<F, double>(in, n, align, l, r);                                                                     \
    }                                                                                                                \
    COVARNE_CLONES void F##ReadShortC(const unsigned char* in, long long n, int align, short* l, short* r) {         \
        ReadPair<F, short>(in, n, align, l, r);                                                                      \
    }                                                                                                                \
    COVARNE_CLONES void F##WriteC(unsigned char* out, const double* l, const double* r, long long n, int align) {    \
        WritePair<F>(out, l, r, n, align);                                                                           \
    }                                                                                                                \
    COVARNE_CLONES void F##ReadAllC(const unsigned char* in, long long n, double* out) { ReadAll<F>(in, n, out); }   \
    COVARNE_CLONES void F##WriteAllC(unsigned char* out, const double* in, long long n) { WriteAll<F>(out, in, n); } \
    void F##ReadDouble(const unsigned char* in, long long n, int align, double* l, double* r) {                      \
        F##ReadDoubleC(in, n, align, l, r);                                                                          \
    }                                                                                                                \
    void F##ReadShort(const unsigned char* in, long long n, int align, short* l, short* r) {                         \
        F##ReadShortC(in, n, align, l, r);                                                                           \
    }                                                                                                                \
    void F##Write(unsigned char* out, const double* l, const double* r, long long n, int align) {                    \
        F##WriteC(out, l, r, n, align);                                                                              \
    }                                                                                                                \
    void F##ReadAll(const unsigned char* in, long long n, double* out) { F##ReadAllC(in, n, out); }                  \
    void F##WriteAll(unsigned char* out, const double* in, long long n) { F##WriteAllC(out, in, n); }

COVARNE_CLONED_FORMAT(Pcm16)
COVARNE_CLONED_FORMAT(Pcm24)
COVARNE_CLONED_FORMAT(Pcm32)
COVARNE_CLONED_FORMAT(Float32)
COVARNE_CLONED_FORMAT(Float64)

#undef COVARNE_CLONED_FORMAT

const Codec kCodecs[] = {
    {8, false, ReadPair<Pcm8, double>, ReadPair<Pcm8, short>, WritePair<Pcm8>, ReadAll<Pcm8>, WriteAll<Pcm8>},
    {16, false, Pcm16ReadDouble, Pcm16ReadShort, Pcm16Write, Pcm16ReadAll, Pcm16WriteAll},
    {24, false, Pcm24ReadDouble, Pcm24ReadShort, Pcm24Write, Pcm24ReadAll, Pcm24WriteAll},
    {32, false, Pcm32ReadDouble, Pcm32ReadShort, Pcm32Write, Pcm32ReadAll, Pcm32WriteAll},
    {32, true, Float32ReadDouble, Float32ReadShort, Float32Write, Float32ReadAll, Float32WriteAll},
    {64, true, Float64ReadDouble, Float64ReadShort, Float64Write, Float64ReadAll, Float64WriteAll},
};

}  // namespace

const Codec* CodecFor(int bits, bool isFloat) {
    for (const Codec& c : kCodecs)
        if (c.bits == bits && c.isFloat == isFloat) return &c;
    return nullptr;
}

}  // namespace detail
}  // namespace covarne
