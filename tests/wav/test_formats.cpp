// The formats beyond 8 and 16 bits: 24- and 32-bit integers and 32- and 64-bit
// floats, plain or extensible, in any number of channels; read, written, edited and
// carried whole by the interleaved members.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "WavFixture.h"

namespace wavtest {
namespace {

using B = WavBuilder;

// A sample format as a test names it: width, and float or integer.
struct Fmt {
    int bits;
    bool isFloat;
    int Arg() const { return isFloat ? -bits : bits; }  // the `bits` argument that asks for it
    int Bytes() const { return bits / 8; }
};
const Fmt kNewFormats[] = {{24, false}, {32, false}, {32, true}, {64, true}};
const Fmt kAllFormats[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}, {64, true}};

std::string Name(const Fmt& f) { return std::to_string(f.bits) + (f.isFloat ? "-bit float" : "-bit"); }

// A file of `data` in format `f`: format tag 1 or 3, or extensible.
Bytes FileOf(const Fmt& f, int channels, const Bytes& data, bool extensible = false) {
    Bytes fmt = extensible ? B::Extensible(channels, 8000, f.bits, !f.isFloat)
                           : B::Fmt(f.isFloat ? 3 : 1, channels, 8000, f.Bytes() * channels, f.bits);
    return B().Chunk("fmt ", fmt).Chunk("data", data).Build();
}

void PutSample(Bytes& b, const Fmt& f, long long v) {
    for (int i = 0; i < f.Bytes(); ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
Bytes Floats(const std::vector<float>& v) {
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}
Bytes Doubles(const std::vector<double>& v) {
    Bytes b(v.size() * 8);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}
float FloatBits(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Doubles compared as stored: NaN equals NaN, -0.0 differs from 0.0.
void ExpectSame(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << i;
        else
            EXPECT_TRUE(got[i] == want[i] && std::signbit(got[i]) == std::signbit(want[i]))
                << i << ": " << got[i] << " for " << want[i];
    }
}

struct ReadCase {
    const char* name;
    Fmt f;
    Bytes data;
    std::vector<double> value;  // Load into doubles
    std::vector<short> stored;  // Load into shorts
};

std::vector<ReadCase> ReadCases() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Bytes b24, b32;
    const long long s24[] = {0, 1, -1, 0x7FFFFF, -0x800000, 0x123456, -256, -257};
    for (long long s : s24) PutSample(b24, {24, false}, s);
    const long long s32[] = {0, 1, -1, 0x7FFFFFFF, -0x80000000LL, 65536, -65537};
    for (long long s : s32) PutSample(b32, {32, false}, s);
    std::vector<double> v24, v32;
    std::vector<short> i24, i32;
    for (long long s : s24) v24.push_back(s / 8388608.0), i24.push_back(static_cast<short>(s >> 8));
    for (long long s : s32) v32.push_back(s / 2147483648.0), i32.push_back(static_cast<short>(s >> 16));
    const float denormal = FloatBits(0x00000001u), signalling = FloatBits(0x7F800001u);
    return {
        {"int24", {24, false}, b24, v24, i24},
        {"int32", {32, false}, b32, v32, i32},
        // Floats as stored; as shorts x 2^15, rounded (ties to even) and limited.
        {"float32",
         {32, true},
         Floats({0.5f, -1.0f, 1.5f, -0.0f, static_cast<float>(inf), static_cast<float>(-inf), denormal, 3.0f / 65536.0f,
                 5.0f / 65536.0f, signalling}),
         {0.5, -1.0, 1.5, -0.0, inf, -inf, static_cast<double>(denormal), 3.0 / 65536.0, 5.0 / 65536.0, nan},
         {16384, -32768, 32767, 0, 32767, -32768, 0, 2, 2, 0}},
        {"float64",
         {64, true},
         Doubles({0.1, -2.5, nan, 1.0 / 3.0, -1e300, 0.999}),
         {0.1, -2.5, nan, 1.0 / 3.0, -1e300, 0.999},
         {3277, -32768, 0, 10923, -32768, 32735}},
    };
}

// Each format reads as s x 2^-(bits-1) or as stored, through every reading member.
TEST_F(WavTest, EveryFormatReadsThroughEveryMember) {
    for (const ReadCase& c : ReadCases()) {
        for (bool extensible : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (extensible ? " extensible" : ""));
            // Mono, and the same values in channel 1 of a stereo file behind zeros.
            Bytes stereo;
            for (size_t i = 0; i < c.data.size(); i += c.f.Bytes()) {
                stereo.insert(stereo.end(), c.f.Bytes(), 0);
                stereo.insert(stereo.end(), c.data.begin() + i, c.data.begin() + i + c.f.Bytes());
            }
            Write("m.wav", FileOf(c.f, 1, c.data, extensible));
            Write("s.wav", FileOf(c.f, 2, stereo, extensible));
            const int n = static_cast<int>(c.value.size());
            EXPECT_EQ(m_wav.GetN(W("m.wav")), n);
            EXPECT_EQ(m_wav.GetBits(W("m.wav")), c.f.bits);
            tagWAVEFILEHEADER2005 h;
            ASSERT_GT(m_wav.GetWaveInfo(W("m.wav"), &h), 0);
            EXPECT_EQ(h.formatTag, c.f.isFloat ? 3 : 1);

            std::vector<double> d(n + 2, 7.0), l(n), r(n), all(2 * n);
            std::vector<short> s(n + 2, 7);
            EXPECT_EQ(m_wav.Load(W("m.wav"), 0, n + 2, d.data(), nullptr), n * c.f.Bytes());
            EXPECT_EQ(d[n], 0.0);  // past the end: zeros
            d.resize(n);
            ExpectSame(d, c.value);
            EXPECT_EQ(m_wav.Load(W("m.wav"), 0, n + 2, s.data(), nullptr), n * c.f.Bytes());
            EXPECT_EQ(std::vector<short>(s.begin(), s.begin() + n), c.stored);
            EXPECT_EQ(m_wav.Load(W("s.wav"), 0, n, l.data(), r.data()), 2 * n * c.f.Bytes());
            ExpectSame(r, c.value);
            EXPECT_EQ(m_wav.LoadInterleaved(W("s.wav"), 0, n, all.data()), 2 * n * c.f.Bytes());
            for (int i = 0; i < n; ++i) all[i] = all[2 * i + 1];
            all.resize(n);
            ExpectSame(all, c.value);
            ASSERT_TRUE(m_wav.Mount(W("s.wav")));
            for (int i = 0; i < n; ++i) d[i] = m_wav.GetValue(i, 1);
            m_wav.UnMount();
            ExpectSame(d, c.value);
            EXPECT_EQ(m_wav.GetImgSz(Path("s.wav").c_str()), static_cast<int>(stereo.size()));
            Bytes img(stereo.size());
            m_wav.GetImg(Path("s.wav").c_str(), img.data(), static_cast<int>(img.size()));
            EXPECT_EQ(img, stereo);
        }
    }
}

// New files: the value each format stores, and the header peers expect of it.
TEST_F(WavTest, SaveWritesEachFormatByItsRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> x = {1.0, -1.0, 0.5, 1.5, -7.0, 0.1, std::ldexp(1.0, -24), std::ldexp(3.0, -24), nan};
    struct Case {
        Fmt f;
        Bytes data;
    };
    Bytes i24, i32;
    for (long long v : {8388607LL, -8388608LL, 4194304LL, 8388607LL, -8388608LL, 838861LL, 0LL, 2LL, 0LL})
        PutSample(i24, {24, false}, v);
    for (long long v :
         {2147483647LL, -2147483648LL, 1073741824LL, 2147483647LL, -2147483648LL, 214748365LL, 128LL, 384LL, 0LL})
        PutSample(i32, {32, false}, v);
    std::vector<float> f32;
    for (double v : x) f32.push_back(static_cast<float>(v));
    const Case cases[] = {{{24, false}, i24}, {{32, false}, i32}, {{32, true}, Floats(f32)}, {{64, true}, Doubles(x)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.f));
        const int n = static_cast<int>(x.size());
        m_wav.Save(W("a.wav"), const_cast<double*>(x.data()), nullptr, n, c.f.Arg(), 8000);
        const Bytes b = Read("a.wav");
        // Integers past 16 bits: WAVE_FORMAT_EXTENSIBLE (fmt 40). Floats: format 3 with an
        // 18-byte fmt and a fact chunk that counts the frames.
        const size_t offset = c.f.isFloat ? 58 : 68;
        ASSERT_EQ(b.size(), offset + n * c.f.Bytes());
        EXPECT_EQ(Bytes(b.begin() + offset, b.end()), c.data);
        EXPECT_EQ(Get32(b, 4), b.size() - 8);
        EXPECT_EQ(Get32(b, offset - 4), static_cast<std::uint32_t>(n * c.f.Bytes()));
        EXPECT_EQ(Get16(b, 34), c.f.bits);
        if (c.f.isFloat) {
            EXPECT_EQ(Get32(b, 16), 18u);
            EXPECT_EQ(Get16(b, 20), 3);
            EXPECT_EQ(Bytes(b.begin() + 38, b.begin() + 42), Bytes({'f', 'a', 'c', 't'}));
            EXPECT_EQ(Get32(b, 46), static_cast<std::uint32_t>(n));
        } else {
            EXPECT_EQ(Get32(b, 16), 40u);
            EXPECT_EQ(Get16(b, 20) & 0xFFFF, 0xFFFE);
            EXPECT_EQ(Get16(b, 38), c.f.bits);  // valid bits
            EXPECT_EQ(Get32(b, 40), 4u);        // mono: front centre
            EXPECT_EQ(Get16(b, 44), 1);         // PCM sub-format
        }
        EXPECT_EQ(m_wav.GetN(W("a.wav")), n);
        // Appending keeps the counts true, the fact count among them.
        EXPECT_EQ(m_wav.SaveAdd(W("a.wav"), const_cast<double*>(x.data()), 2, 8000, static_cast<short>(c.f.Arg())),
                  n + 2);
        const Bytes after = Read("a.wav");
        EXPECT_EQ(Get32(after, 4), after.size() - 8);
        if (c.f.isFloat) {
            EXPECT_EQ(Get32(after, 46), static_cast<std::uint32_t>(n + 2));
        }
        EXPECT_EQ(Bytes(after.begin() + offset, after.begin() + offset + c.data.size()), c.data);
    }
    // 8 and 16 bits in one or two channels keep the canonical 44 bytes, also when written
    // through the interleaved member; more channels make them extensible, with the usual mask.
    const double y[] = {0.5, -0.5, 0.25, -0.25, 0.125, -0.125};
    double left[] = {0.5, 0.25, 0.125}, right[] = {-0.5, -0.25, -0.125};
    m_wav.Save(W("lr.wav"), left, right, 3, 16, 8000);
    EXPECT_EQ(m_wav.SaveInterleaved(W("il.wav"), y, 3, 2, 16, 8000), 3);
    EXPECT_EQ(Read("il.wav"), Read("lr.wav"));
    EXPECT_EQ(Read("il.wav").size(), 44u + 12);
    EXPECT_EQ(m_wav.SaveInterleaved(W("3.wav"), y, 2, 3, 16, 8000), 2);
    const Bytes three = Read("3.wav");
    EXPECT_EQ(three.size(), 68u + 12);
    EXPECT_EQ(Get16(three, 20) & 0xFFFF, 0xFFFE);
    EXPECT_EQ(Get32(three, 40), 0x7u);
    EXPECT_EQ(Data16(three, 68), std::vector<int>({16380, -16380, 8190, -8190, 4095, -4095}));
}

// What Load reads, SaveOW writes back unchanged: every byte of the file stays.
TEST_F(WavTest, LoadThenSaveOWLeavesTheFileAsItWas) {
    std::mt19937 random(18);
    for (const Fmt& f : kNewFormats) {
        for (int channels : {1, 2, 3, 5}) {
            for (bool extensible : {false, true}) {
                SCOPED_TRACE(Name(f) + ", " + std::to_string(channels) + " ch" + (extensible ? ", extensible" : ""));
                // Any bytes: for floats NaNs with payloads, signalling ones, denormals, infinities.
                const int n = 40;
                Bytes data(static_cast<size_t>(n * channels * f.Bytes()));
                for (auto& byte : data) byte = static_cast<unsigned char>(random());
                if (f.isFloat && f.bits == 32) {
                    const std::uint32_t odd[] = {0x7F800001u, 0xFFC00123u, 0x7F800000u, 0x00000001u, 0x80000000u};
                    std::memcpy(data.data(), odd, sizeof odd);
                }
                Write("a.wav", FileOf(f, channels, data, extensible));
                const Bytes before = Read("a.wav");
                const int start = 3, count = 30;
                std::vector<double> all(static_cast<size_t>(count * channels));
                ASSERT_GT(m_wav.LoadInterleaved(W("a.wav"), start, count, all.data()), 0);
                EXPECT_EQ(m_wav.SaveOWInterleaved(W("a.wav"), all.data(), start, count, channels, 8000, f.Arg()), n);
                EXPECT_EQ(Read("a.wav"), before);
                if (channels > 2) continue;
                std::vector<double> l(count), r(count);
                ASSERT_GT(m_wav.Load(W("a.wav"), start, count, l.data(), r.data()), 0);
                EXPECT_EQ(m_wav.SaveOW(W("a.wav"), l.data(), channels == 2 ? r.data() : nullptr, start, count, 8000,
                                       static_cast<short>(f.Arg())),
                          n);
                EXPECT_EQ(Read("a.wav"), before);
            }
        }
    }
}

// Silence is zero bytes: integer 0 and float 0.0, through every member that writes it.
TEST_F(WavTest, SilenceIsTheFormatsZero) {
    for (const Fmt& f : kNewFormats) {
        SCOPED_TRACE(Name(f));
        const double x[] = {0.5, -0.5, 0.25, -0.25};
        ASSERT_EQ(m_wav.MakeSilence(W("s.wav"), 3, 2, 2, 8000, static_cast<short>(f.Arg())), 5);
        ASSERT_EQ(m_wav.SaveOWInterleaved(W("s.wav"), x, 1, 2, 2, 8000, f.Arg()), 5);
        EXPECT_EQ(m_wav.AddSilence(W("s.wav"), 2), 7);
        EXPECT_EQ(m_wav.Insert(W("s.wav"), 2, 1), 8);
        std::vector<double> all(16, 9.0);
        ASSERT_EQ(m_wav.LoadInterleaved(W("s.wav"), 0, 8, all.data()), 16 * f.Bytes());
        ExpectSame(all, {0, 0, 0.5, -0.5, 0, 0, 0.25, -0.25, 0, 0, 0, 0, 0, 0, 0, 0});
        const Bytes b = Read("s.wav");
        const size_t offset = static_cast<size_t>(m_wav.GetOffset(Path("s.wav").c_str()));
        const size_t frame = 2 * f.Bytes();
        EXPECT_EQ(Bytes(b.begin() + offset, b.begin() + offset + frame), Bytes(frame, 0));
        EXPECT_EQ(Bytes(b.begin() + offset + 2 * frame, b.begin() + offset + 3 * frame), Bytes(frame, 0));
        if (f.isFloat) {
            EXPECT_EQ(Get32(b, 46), 8u);  // the fact count follows
        }
        ASSERT_EQ(std::remove(Path("s.wav").c_str()), 0);
    }
}

// The interleaved members carry every channel of 1 to 8, in every format, through a new
// file, an append and an overwrite that runs past the end.
TEST_F(WavTest, InterleavedMembersCarryEveryChannel) {
    for (const Fmt& f : kAllFormats) {
        for (int channels = 1; channels <= 8; ++channels) {
            SCOPED_TRACE(Name(f) + ", " + std::to_string(channels) + " ch");
            // Values every format stores exactly: multiples of 2^-7 below 1.
            auto value = [&](int frame, int c) { return ((frame * 13 + c * 29) % 255 - 127) / 128.0; };
            auto frames = [&](int first, int n) {
                std::vector<double> v;
                for (int i = first; i < first + n; ++i)
                    for (int c = 0; c < channels; ++c) v.push_back(value(i, c));
                return v;
            };
            // The 8- and 16-bit rules truncate x * 127 and x * 32760.
            auto stored = [&](double x) {
                if (f.bits == 8) return std::trunc(x * 127) / 128 + 0.0;  // -0.0 is stored as 0
                if (f.bits == 16) return std::trunc(x * 32760) / 32768 + 0.0;
                return x;
            };
            auto expect = [&](const std::vector<double>& v) {
                std::vector<double> e;
                for (double x : v) e.push_back(stored(x));
                return e;
            };
            const std::vector<double> a = frames(0, 10), b = frames(100, 4), c = frames(200, 6);
            ASSERT_EQ(m_wav.SaveInterleaved(W("i.wav"), a.data(), 10, channels, f.Arg(), 8000), 10);
            EXPECT_EQ(m_wav.GetCh(W("i.wav")), channels);
            ASSERT_EQ(m_wav.SaveAddInterleaved(W("i.wav"), b.data(), 4, channels, 8000, f.Arg()), 14);
            ASSERT_EQ(m_wav.SaveOWInterleaved(W("i.wav"), c.data(), 12, 6, channels, 8000, f.Arg()), 18);
            std::vector<double> want = expect(a), got(static_cast<size_t>(20 * channels), 5.0);
            const std::vector<double> wb = expect(b), wc = expect(c);
            want.insert(want.end(), wb.begin(), wb.begin() + 2 * channels);
            want.insert(want.end(), wc.begin(), wc.end());
            want.resize(static_cast<size_t>(20 * channels), 0.0);  // zeros past the end
            EXPECT_EQ(m_wav.LoadInterleaved(W("i.wav"), 0, 20, got.data()), 18 * channels * f.Bytes());
            ExpectSame(got, want);
            // left/right: channel 0 (and 1 of a stereo file) of the same frames.
            std::vector<double> l(18), r(18, 5.0);
            ASSERT_EQ(m_wav.Load(W("i.wav"), 0, 18, l.data(), r.data()), 18 * channels * f.Bytes());
            for (int i = 0; i < 18; ++i) {
                EXPECT_EQ(l[i], want[i * channels]);
                EXPECT_EQ(r[i], channels == 2 ? want[i * channels + 1] : 5.0);
            }
            // A missing file is made by the append and by the overwrite (silence before `start`).
            ASSERT_EQ(m_wav.SaveAddInterleaved(W("new.wav"), b.data(), 4, channels, 8000, f.Arg()), 4);
            ASSERT_EQ(m_wav.SaveOWInterleaved(W("ow.wav"), b.data(), 2, 4, channels, 8000, f.Arg()), 6);
            EXPECT_EQ(m_wav.LoadInterleaved(W("ow.wav"), 0, 6, got.data()), 6 * channels * f.Bytes());
            std::vector<double> ow(static_cast<size_t>(2 * channels), f.bits == 8 ? -1.0 : 0.0);  // zero bytes
            ow.insert(ow.end(), wb.begin(), wb.end());
            ExpectSame(std::vector<double>(got.begin(), got.begin() + 6 * channels), ow);
            // Another channel count is refused, the file untouched.
            const Bytes before = Read("i.wav");
            EXPECT_EQ(m_wav.SaveAddInterleaved(W("i.wav"), b.data(), 1, channels + 1, 8000, f.Arg()), -1);
            EXPECT_EQ(m_wav.GetLastError(nullptr, 0), 9);
            EXPECT_EQ(Read("i.wav"), before);
            for (const char* name : {"i.wav", "new.wav", "ow.wav"}) ASSERT_EQ(std::remove(Path(name).c_str()), 0);
        }
    }
}

// An edit writes in the file's own format: a float file takes its width or the float value.
TEST_F(WavTest, EditsWriteInTheFilesOwnFormat) {
    double x[] = {0.1, -0.3};
    const float stored[] = {0.1f, -0.3f};
    Write("f.wav", FileOf({32, true}, 1, Floats({1, 2, 3, 4})));
    EXPECT_EQ(m_wav.SaveAdd(W("f.wav"), x, 2, 8000, 32), 6);
    EXPECT_EQ(m_wav.SaveOW(W("f.wav"), x, 0, 1, 8000, Covarne2005::Float32), 6);
    EXPECT_EQ(m_wav.SaveRep(W("f.wav"), x, 1, 1, 2, 8000, 32), 7);
    const Bytes b = Read("f.wav");
    EXPECT_EQ(Bytes(b.begin() + 44, b.end()), Floats({stored[0], stored[0], stored[1], 3, 4, stored[0], stored[1]}));
    // Plain 64 also names the 64-bit float format (no integer format has 64 bits).
    Write("d.wav", FileOf({64, true}, 1, Doubles({1, 2})));
    EXPECT_EQ(m_wav.SaveAdd(W("d.wav"), x, 2, 8000, 64), 4);
    m_wav.Save(W("n.wav"), x, nullptr, 2, 64, 8000);
    tagWAVEFILEHEADER2005 h;
    ASSERT_GT(m_wav.GetWaveInfo(W("n.wav"), &h), 0);
    EXPECT_EQ(h.formatTag, 3);
    EXPECT_EQ(h.bitsPerSample, 64);
    // A record made for Float32 carries format tag 3, and MakeImage converts by it.
    m_wav.MakeHeader(&h, 2, 1, Covarne2005::Float32, 8000);
    EXPECT_EQ(h.formatTag, 3);
    EXPECT_EQ(h.bitsPerSample, 32);
    EXPECT_EQ(h.blockAlign, 4);
    unsigned char image[8];
    m_wav.MakeImage(image, x, 2, &h);
    EXPECT_EQ(Bytes(image, image + 8), Floats({stored[0], stored[1]}));
}

TEST_F(WavTest, InterleavedRefusals) {
    const double x[] = {0.5, 0.5};
    double out[4] = {7, 7, 7, 7};
    Write16("a.wav", {1, 2});
    EXPECT_EQ(m_wav.SaveInterleaved(W("n.wav"), x, 1, 0, 16, 8000), -1);
    EXPECT_EQ(m_wav.GetLastError(nullptr, 0), 11);
    EXPECT_EQ(m_wav.SaveInterleaved(W("n.wav"), x, 1, 2, 20, 8000), -1);
    EXPECT_EQ(m_wav.GetLastError(nullptr, 0), 8);
    EXPECT_EQ(m_wav.SaveInterleaved(W("n.wav"), nullptr, 1, 2, 16, 8000), -1);
    EXPECT_EQ(m_wav.SaveInterleaved(W("n.wav"), x, 1, 5000, 64, 8000), -1);  // a frame past 32767 bytes
    EXPECT_FALSE(Exists("n.wav"));
    EXPECT_EQ(m_wav.LoadInterleaved(W("a.wav"), 0, 2, nullptr), 0);
    EXPECT_EQ(m_wav.GetLastError(nullptr, 0), 11);
    EXPECT_EQ(m_wav.LoadInterleaved(W("a.wav"), -1, 2, out), 0);
    EXPECT_EQ(m_wav.LoadInterleaved(W("a.wav"), 1, 3, out), 2);
    EXPECT_EQ(out[0], 2 / 32768.0);
    EXPECT_EQ(out[2], 0.0);
    EXPECT_EQ(out[3], 7.0);
    EXPECT_EQ(m_wav.SaveOWInterleaved(W("a.wav"), x, -1, 1, 1, 8000, 16), -1);
    EXPECT_EQ(m_wav.SaveOWInterleaved(W("a.wav"), x, 0, 1, 1, 8000, 8), -1);
    EXPECT_EQ(m_wav.GetLastError(nullptr, 0), 10);
    EXPECT_EQ(Data16(Read("a.wav")), std::vector<int>({1, 2}));
}

}  // namespace
}  // namespace wavtest
