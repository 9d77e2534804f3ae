// wavformats: runs the reading and writing members of Covarne2005 for the format
// tests, with the samples in binary files a peer can compare.
//
//   wavformats read FILE OUT
//     Prints "frames channels bits formatTag offset" and writes what each reading
//     member delivers for the whole file: OUT.load.f64 and OUT.load.i16 (Load: channel
//     0, and channel 1 of a stereo file, frame after frame), OUT.value.f64 (GetValue,
//     the same layout), OUT.il.f64 (LoadInterleaved), OUT.range.f64 (Load of frames
//     N/3 on, N of them: zeros past the end), OUT.img (GetImg).
//   wavformats write MEMBER FILE BITS CHANNELS RATE IN
//     Writes the frames of IN (doubles, frame after frame) into a new FILE through
//     MEMBER: save, saveil, saveadd, saveaddil, saveow, saveowil, saverep; or silence
//     (the first half of IN, then MakeSilence over the rest and AddSilence of 2 more).
//   wavformats roundtrip FILE START COUNT
//     Load then SaveOW of the same range (left/right for 1 or 2 channels), then
//     LoadInterleaved then SaveOWInterleaved.
// Status 1 with the library's reason on standard error when a member fails.
#include <covarne/Covarne2005.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

Covarne2005 g_wav;

int Fail(const char* what) {
    wchar_t text[300];
    g_wav.GetLastError(text, 300);
    std::fprintf(stderr, "%s: %ls\n", what, text);
    return 1;
}

template <typename T>
bool Put(const std::string& path, const std::vector<T>& v) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(v.data(), sizeof(T), v.size(), f) == v.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<double> Get(const std::string& path) {
    std::vector<double> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return v;
    double x;
    while (std::fread(&x, sizeof x, 1, f) == 1) v.push_back(x);
    std::fclose(f);
    return v;
}

// Channel 0 (and 1 of a stereo file) frame after frame, from two arrays.
template <typename T>
std::vector<T> Pair(const std::vector<T>& l, const std::vector<T>& r, int channels) {
    if (channels != 2) return l;
    std::vector<T> v;
    for (size_t i = 0; i < l.size(); ++i) v.push_back(l[i]), v.push_back(r[i]);
    return v;
}

int Read(const std::wstring& w, const std::string& out) {
    const wchar_t* p = w.c_str();
    tagWAVEFILEHEADER2005 h{};
    const int offset = g_wav.GetWaveInfo(p, &h);
    if (offset == 0) return Fail("GetWaveInfo");
    const int n = g_wav.GetN(p), ch = h.channels;
    std::printf("%d %d %d %d %d\n", n, ch, h.bitsPerSample, h.formatTag, offset);
    std::vector<double> l(n), r(n), il(static_cast<size_t>(n) * ch);
    std::vector<short> sl(n), sr(n);
    const int bytes = n * h.blockAlign;
    if (g_wav.Load(p, 0, n, l.data(), r.data()) != bytes) return Fail("Load");
    if (g_wav.Load(p, 0, n, sl.data(), sr.data()) != bytes) return Fail("Load short");
    if (g_wav.LoadInterleaved(p, 0, n, il.data()) != bytes) return Fail("LoadInterleaved");
    if (!Put(out + ".load.f64", Pair(l, r, ch)) || !Put(out + ".load.i16", Pair(sl, sr, ch)) ||
        !Put(out + ".il.f64", il))
        return Fail("write");
    std::wstring mount = w;
    if (!g_wav.Mount(&mount[0])) return Fail("Mount");
    for (int i = 0; i < n; ++i) l[i] = g_wav.GetValue(i, 0), r[i] = g_wav.GetValue(i, 1);
    g_wav.UnMount();
    std::vector<double> rl(n, 7.0), rr(n, 7.0);
    if (g_wav.Load(p, n / 3, n, rl.data(), rr.data()) != (n - n / 3) * h.blockAlign) return Fail("Load range");
    const std::string narrow(w.begin(), w.end());
    std::vector<unsigned char> img(static_cast<size_t>(g_wav.GetImgSz(narrow.c_str())));
    g_wav.GetImg(narrow.c_str(), img.data(), static_cast<int>(img.size()));
    if (!Put(out + ".value.f64", Pair(l, r, ch)) || !Put(out + ".range.f64", Pair(rl, rr, ch)) ||
        !Put(out + ".img", img))
        return Fail("write");
    return 0;
}

int Write(const std::string& member, const std::wstring& w, int bits, int ch, int rate, const std::string& in) {
    const std::vector<double> x = Get(in);
    const int n = static_cast<int>(x.size()) / ch, half = n / 2;
    std::vector<double> l(n), r(n);
    for (int i = 0; i < n; ++i) l[i] = x[i * ch], r[i] = ch > 1 ? x[i * ch + 1] : 0.0;
    double* right = ch == 2 ? r.data() : nullptr;
    wchar_t* p = const_cast<wchar_t*>(w.c_str());
    const short b = static_cast<short>(bits);
    std::remove(std::string(w.begin(), w.end()).c_str());
    int result = -1;
    if (member == "save") {
        g_wav.Save(p, l.data(), right, n, bits, rate);
        result = g_wav.GetLastError(nullptr, 0) == 0 ? n : -1;
    } else if (member == "saveil") {
        result = g_wav.SaveInterleaved(p, x.data(), n, ch, bits, rate);
    } else if (member == "saveadd") {
        result = g_wav.SaveAdd(p, l.data(), right, half, rate, b) == half
                     ? g_wav.SaveAdd(p, l.data() + half, right ? right + half : nullptr, n - half, rate, b)
                     : -1;
    } else if (member == "saveaddil") {
        result = g_wav.SaveAddInterleaved(p, x.data(), half, ch, rate, bits) == half
                     ? g_wav.SaveAddInterleaved(p, x.data() + half * ch, n - half, ch, rate, bits)
                     : -1;
    } else if (member == "saveow") {
        // The second half first (silence before it), then the first half over that silence.
        result = g_wav.SaveOW(p, l.data() + half, right ? right + half : nullptr, half, n - half, rate, b) == n
                     ? g_wav.SaveOW(p, l.data(), right, 0, half, rate, b)
                     : -1;
    } else if (member == "saveowil") {
        result = g_wav.SaveOWInterleaved(p, x.data() + half * ch, half, n - half, ch, rate, bits) == n
                     ? g_wav.SaveOWInterleaved(p, x.data(), 0, half, ch, rate, bits)
                     : -1;
    } else if (member == "saverep") {
        // The first half, then the rest put in place of nothing at its end, then a third
        // of it replaced by itself and a tail of 3 frames deleted by a shorter replacement.
        g_wav.Save(p, l.data(), right, half, bits, rate);
        if (g_wav.SaveRep(p, l.data() + half, right ? right + half : nullptr, half, 0, n - half, rate, b) == n &&
            g_wav.SaveRep(p, l.data() + n / 3, right ? right + n / 3 : nullptr, n / 3, n / 3, n / 3, rate, b) == n)
            result = g_wav.SaveRep(p, l.data() + n - 6, right ? right + n - 6 : nullptr, n - 6, 6, 3, rate, b);
    } else if (member == "silence") {
        g_wav.Save(p, l.data(), right, half, bits, rate);
        if (g_wav.MakeSilence(p, half, n - half, static_cast<short>(ch), rate, b) == n) result = g_wav.AddSilence(p, 2);
    } else {
        std::fprintf(stderr, "unknown member %s\n", member.c_str());
        return 2;
    }
    if (result < 0) return Fail(member.c_str());
    std::printf("%d\n", result);
    return 0;
}

int RoundTrip(const std::wstring& w, int start, int count) {
    wchar_t* p = const_cast<wchar_t*>(w.c_str());
    tagWAVEFILEHEADER2005 h{};
    if (g_wav.GetWaveInfo(p, &h) == 0) return Fail("GetWaveInfo");
    const int ch = h.channels;
    const short bits = static_cast<short>(h.formatTag == 3 ? -h.bitsPerSample : h.bitsPerSample);
    if (ch <= 2) {
        std::vector<double> l(count), r(count);
        if (g_wav.Load(p, start, count, l.data(), r.data()) <= 0) return Fail("Load");
        if (g_wav.SaveOW(p, l.data(), ch == 2 ? r.data() : nullptr, start, count, h.sampleRate, bits) < 0)
            return Fail("SaveOW");
    }
    std::vector<double> x(static_cast<size_t>(count) * ch);
    if (g_wav.LoadInterleaved(p, start, count, x.data()) <= 0) return Fail("LoadInterleaved");
    if (g_wav.SaveOWInterleaved(p, x.data(), start, count, ch, h.sampleRate, bits) < 0)
        return Fail("SaveOWInterleaved");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: wavformats read FILE OUT | write MEMBER FILE BITS CHANNELS RATE IN | "
                     "roundtrip FILE START COUNT\n");
        return 2;
    }
    const std::string op = argv[1];
    auto wide = [](const std::string& s) { return std::wstring(s.begin(), s.end()); };  // the test's paths are ASCII
    if (op == "read") return Read(wide(argv[2]), argv[3]);
    if (op == "write" && argc == 8)
        return Write(argv[2], wide(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), argv[7]);
    if (op == "roundtrip" && argc == 5) return RoundTrip(wide(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "wavformats: bad arguments\n");
    return 2;
}
