// Writing new files and sample images, and the exact PCM writer behind covarne.write.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Module.h"

namespace covarne_py {

namespace {

using Header = tagWAVEFILEHEADER2005;

void MakeImage(Object& self, py::handle image, py::handle left, py::handle right, int frames, const Header* header,
               const char* name) {
    // The record is read from a copy, so that its layout cannot change between the
    // check of the image's size and the writing.
    Header local = header != nullptr ? *header : Header{};
    const long long n = std::max(frames, 0);
    Frames samples(left, right, n, name);
    Bytes out(image, "image");
    if (header != nullptr) out.Need(n * std::max<long long>(local.blockAlign, 0), "the frames");
    unsigned char* bytes = out.Data();
    NoGil(self, [&] {
        self.MakeImage(bytes, samples.Left(), samples.Right(), frames, header != nullptr ? &local : nullptr);
    });
}

void Save(Object& self, py::handle path, py::handle left, py::handle right, int frames, int bits, int sampleRate,
          const char* name) {
    const std::wstring p = kitpy::WidePath(path);
    Frames samples(left, right, frames, name);
    NoGil(self, [&] { self.Save(p.c_str(), samples.Left(), samples.Right(), frames, bits, sampleRate); });
}

// ---- covarne.write: the stored values ----
//
// Python's write follows soundfile: what read gives comes back bit for bit. For
// integer formats a float x becomes round(x * 2^(bits-1)) (half to even), limited
// to the format's range, NaN 0; an integer array holds PCM values of its own width
// (int16, int32, and uint8 as 8-bit files store them), moved to `bits` by
// shifting. Float formats store a float as given (64 to 32 bits rounded to
// nearest) and an integer array scaled to full scale 1.0 (int16 / 2^15, int32 /
// 2^31, uint8 (b - 128) / 2^7). Each format has one Put and one line in ImageFor.

constexpr long long kMaxData = 0x7FFFFFFFLL - 80;  // the data a 32-bit RIFF size can count beside any header

// Rounds to nearest, ties to even, without a call: valid for |v| <= 2^51.
inline double RoundEven(double v) {
    constexpr double kRound = 6755399441055744.0;  // 1.5 x 2^52
    return (v + kRound) - kRound;
}

template <int Bits, typename T>
inline std::int32_t Pcm(T x) {
    if constexpr (std::is_floating_point<T>::value) {
        constexpr double top = static_cast<double>(1LL << (Bits - 1));
        double v = static_cast<double>(x) * top;
        v = v == v ? v : 0.0;
        v = v < -top ? -top : v;
        v = v > top - 1 ? top - 1 : v;
        return static_cast<std::int32_t>(RoundEven(v));  // an int32 conversion vectorises
    } else {
        constexpr bool unsigned8 = std::is_same<T, std::uint8_t>::value;
        constexpr int width = unsigned8 ? 8 : static_cast<int>(8 * sizeof(T));
        const long long v = unsigned8 ? static_cast<long long>(x) - 128 : static_cast<long long>(x);
        if constexpr (width >= Bits)
            return static_cast<std::int32_t>(v >> (width - Bits));
        else
            return static_cast<std::int32_t>(v * (1LL << (Bits - width)));
    }
}

// A sample's value as a float format stores it.
template <typename T>
inline double Value(T x) {
    if constexpr (std::is_floating_point<T>::value)
        return static_cast<double>(x);
    else if constexpr (std::is_same<T, std::uint8_t>::value)
        return (static_cast<double>(x) - 128.0) / 128.0;
    else
        return static_cast<double>(x) / static_cast<double>(1LL << (8 * sizeof(T) - 1));
}

// Formats by their `bits` argument to the library: 8, 16, 24, 32, or -32 / -64 for float.
template <int Bits, typename T>
inline void Put(unsigned char* p, T x) {
    if constexpr (Bits == -32) {
        const float f = static_cast<float>(Value(x));
        std::memcpy(p, &f, 4);
    } else if constexpr (Bits == -64) {
        const double d = Value(x);
        std::memcpy(p, &d, 8);
    } else if constexpr (Bits == 8) {
        p[0] = static_cast<unsigned char>(Pcm<8>(x) + 128);
    } else {
        const auto v = static_cast<std::uint32_t>(Pcm<Bits>(x));
        for (int i = 0; i < Bits / 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// The stored type of 16- and 32-bit integers and of floats: the image is built in
// such values and copied out as bytes (the host is little-endian, as the files are).
template <int Bits>
struct Word16or32 {
    using type = void;
};
template <>
struct Word16or32<16> {
    using type = std::int16_t;
};
template <>
struct Word16or32<32> {
    using type = std::int32_t;
};

// `values` samples as stored. Whole words go through a small typed block, so that
// the loop vectorises.
template <int Bits, typename T>
inline __attribute__((always_inline)) void Flat(const T* in, long long values, unsigned char* out) {
    constexpr int size = (Bits < 0 ? -Bits : Bits) / 8;
    using Word = typename Word16or32<Bits>::type;
    if constexpr (Bits == 16 || Bits == 32 || Bits == -32 || Bits == -64) {
        using Stored = std::conditional_t<Bits == -32, float, std::conditional_t<Bits == -64, double, Word>>;
        constexpr long long kBlock = 1024;
        Stored block[kBlock];
        for (long long i = 0; i < values; i += kBlock) {
            const long long m = std::min(kBlock, values - i);
            for (long long j = 0; j < m; ++j) {
                if constexpr (Bits < 0)
                    block[j] = static_cast<Stored>(Value(in[i + j]));
                else
                    block[j] = static_cast<Stored>(Pcm<Bits>(in[i + j]));
            }
            std::memcpy(out + i * size, block, static_cast<size_t>(m) * size);
        }
    } else if constexpr (Bits == 24) {
        // The values first, then their three low bytes.
        constexpr long long kBlock = 1024;
        std::int32_t block[kBlock];
        for (long long i = 0; i < values; i += kBlock) {
            const long long m = std::min(kBlock, values - i);
            for (long long j = 0; j < m; ++j) block[j] = Pcm<24>(in[i + j]);
            unsigned char* o = out + i * 3;
            long long j = 0;
            // Four samples make three whole words: three stores instead of twelve.
            for (; j + 4 <= m; j += 4, o += 12) {
                const auto v0 = static_cast<std::uint32_t>(block[j]) & 0xFFFFFFu;
                const auto v1 = static_cast<std::uint32_t>(block[j + 1]) & 0xFFFFFFu;
                const auto v2 = static_cast<std::uint32_t>(block[j + 2]) & 0xFFFFFFu;
                const auto v3 = static_cast<std::uint32_t>(block[j + 3]) & 0xFFFFFFu;
                const std::uint32_t w[3] = {v0 | v1 << 24, v1 >> 8 | v2 << 16, v2 >> 16 | v3 << 8};
                std::memcpy(o, w, 12);
            }
            for (; j < m; ++j, o += 3) {
                const auto v = static_cast<std::uint32_t>(block[j]);
                o[0] = static_cast<unsigned char>(v);
                o[1] = static_cast<unsigned char>(v >> 8);
                o[2] = static_cast<unsigned char>(v >> 16);
            }
        }
    } else {
        for (long long i = 0; i < values; ++i, out += size) Put<Bits>(out, in[i]);
    }
}
// The float arrays' loops are built for AVX2 as well as for the baseline processor;
// the loader picks the version the machine runs (about twice as fast for the integer
// formats where AVX2 is there). They are called, never taken by address: the address
// of a cloned function is resolved while the module is loaded, before a sanitizer's
// runtime may be ready.
template <int Bits, typename T>
struct Cloned {
    static void Run(const T* in, long long values, unsigned char* out) { Flat<Bits, T>(in, values, out); }
};
#define COVARNE_PY_CLONED(Bits, T, Name)                                                                      \
    __attribute__((target_clones("avx2", "default"))) void Name(const T* in, long long v, unsigned char* o) { \
        Flat<Bits, T>(in, v, o);                                                                              \
    }                                                                                                         \
    template <>                                                                                               \
    struct Cloned<Bits, T> {                                                                                  \
        static void Run(const T* in, long long v, unsigned char* o) { Name(in, v, o); }                       \
    };
COVARNE_PY_CLONED(16, double, Double16)
COVARNE_PY_CLONED(24, double, Double24)
COVARNE_PY_CLONED(32, double, Double32)
COVARNE_PY_CLONED(-32, double, DoubleFloat32)
COVARNE_PY_CLONED(16, float, Float16)
COVARNE_PY_CLONED(24, float, Float24)
COVARNE_PY_CLONED(32, float, Float32)
#undef COVARNE_PY_CLONED

// Frames [first, first + n) of the C-contiguous (frames, channels) samples `a`, as stored.
template <typename T>
using Samples2 = py::detail::unchecked_reference<T, 2>;
template <int Bits, typename T>
void Image(const Samples2<T>& a, long long first, long long n, unsigned char* out) {
    Cloned<Bits, T>::Run(a.data(first, 0), n * a.shape(1), out);
}
template <typename T>
using ImageFn = void (*)(const Samples2<T>&, long long, long long, unsigned char*);
template <typename T>
ImageFn<T> ImageFor(int bits) {
    switch (bits) {
        case 8:
            return Image<8, T>;
        case 16:
            return Image<16, T>;
        case 24:
            return Image<24, T>;
        case 32:
            return Image<32, T>;
        case -32:
            return Image<-32, T>;
        case -64:
            return Image<-64, T>;
        default:
            return nullptr;
    }
}

// Writes all of `bytes` at `at`, or false with errno set.
bool WriteAll(int fd, const unsigned char* bytes, long long size, long long at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, static_cast<size_t>(std::min<long long>(size, 1 << 30)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n, size -= n, at += n;
    }
    return true;
}

// The exclusive lock the library's edits take, so that its readers in other processes
// see the new frames whole. A file system without such locks leaves the file unlocked.
void LockForWriting(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLKW, &whole) != 0 && errno == EINTR) {
    }
}

// What went wrong: the library's last error (`library`), or a code and text of the writer.
struct Outcome {
    int code = 0;
    std::string text;
    bool library = false;
};

inline std::uint32_t Word(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void SetWord(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The header of no frames that the library has just written (`bytes`, the whole
// file): where its size fields are. False unless it is RIFF/WAVE with the data
// chunk last and empty.
struct EmptyHeader {
    long long dataOffset = 0;
    long long factCount = -1;  // the fact chunk's frame count, if there is one
};
bool Parse(const unsigned char* bytes, long long size, EmptyHeader* out) {
    if (size < 20 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0 ||
        Word(bytes + 4) != static_cast<std::uint32_t>(size - 8))
        return false;
    for (long long at = 12; at + 8 <= size;) {
        const std::uint32_t length = Word(bytes + at + 4);
        if (std::memcmp(bytes + at, "data", 4) == 0) {
            out->dataOffset = at + 8;
            return length == 0 && at + 8 == size;
        }
        if (std::memcmp(bytes + at, "fact", 4) == 0 && length >= 4) out->factCount = at + 8;
        at += 8 + length + (length & 1);
    }
    return false;
}

// The library makes the file: its checks, its refusals and its texts, and a header
// that counts no frames. Then the frames are written through a descriptor of that
// file, and the header that counts them last, so that a process killed part-way
// leaves a file that counts no frame it does not hold. A failure removes what the
// call created, or empties a file it had already overwritten, as the library's Save
// does.
template <typename T>
Outcome WriteFrames(Object& self, const std::wstring& wide, const std::string& path, const py::array_t<T>& samples,
                    int bits, int rate) {
    const auto a = samples.template unchecked<2>();
    const long long frames = a.shape(0);
    const int channels = static_cast<int>(a.shape(1));
    const long long align = static_cast<long long>(bits < 0 ? -bits : bits) / 8 * channels;
    const long long bytes = frames * align;
    if (bytes > kMaxData) return {13, "the file would pass the 2 GiB a WAV file can hold"};
    struct stat st {};
    const bool existed = ::lstat(path.c_str(), &st) == 0;
    // The file that is there goes first; where the new one could not fit even in its
    // room, it stays untouched (code 15), as the library's Save leaves it.
    struct stat target {};
    struct statvfs fs {};
    if (existed && ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) && ::statvfs(path.c_str(), &fs) == 0) {
        const unsigned long long room =
            static_cast<unsigned long long>(::geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * fs.f_frsize +
            static_cast<unsigned long long>(target.st_blocks) * 512u;
        if (room < static_cast<unsigned long long>(80 + bytes)) return {15, "no space left on the device"};
    }
    const double none = 0.0;
    self.SaveInterleaved(wide.c_str(), &none, 0, channels, bits, rate);
    if (self.GetLastError(nullptr, 0) != 0) return {0, "", true};
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {16, std::string("cannot open the file: ") + std::strerror(errno)};
    LockForWriting(fd);
    int error = 0;
    // The file must still be the one the library made: a header and no frames.
    unsigned char header[128];
    EmptyHeader made;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(sizeof header) ||
        ::pread(fd, header, static_cast<size_t>(st.st_size), 0) != st.st_size || !Parse(header, st.st_size, &made)) {
        ::close(fd);
        return {16, "the file was changed by another program while it was written"};
    }
    const long long offset = made.dataOffset;
    if (bytes > 0) {
        // Room first, so that a full file system fails before any frame is written; the
        // length stays until the frames are there. File systems that cannot reserve go on.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, bytes) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            error = errno;
    }
    const ImageFn<T> image_of = ImageFor<T>(bits);
    const long long chunk = std::max<long long>(1, (1 << 18) / align);
    std::vector<unsigned char> image(static_cast<size_t>(std::min(frames, chunk) * align));
    for (long long done = 0; done < frames && error == 0; done += chunk) {
        const long long n = std::min(chunk, frames - done);
        image_of(a, done, n, image.data());
        if (!WriteAll(fd, image.data(), n * align, offset + done * align)) error = errno;
    }
    if (error == 0) {
        // The counts: data size and fact first, the RIFF size that takes in the frames last.
        SetWord(header + offset - 4, static_cast<std::uint32_t>(bytes));
        if (made.factCount >= 0) SetWord(header + made.factCount, static_cast<std::uint32_t>(frames));
        SetWord(header + 4, static_cast<std::uint32_t>(offset - 8 + bytes));
        if (!WriteAll(fd, header + 8, offset - 8, 8) || !WriteAll(fd, header, 8, 0)) error = errno;
    }
    if (error != 0) {
        struct stat now {};
        if (existed)
            (void)::ftruncate(fd, 0);
        else if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            ::unlink(path.c_str());  // still our file under its name, not a link to it
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return {};
    if (error == ENOSPC) return {15, "no space left on the device"};
    return {16, std::string("cannot write the file: ") + std::strerror(error)};
}

// covarne.write's writer: `samples` is a C-contiguous (frames, channels) array of
// float64, float32, int16, int32 or uint8; bits 8, 16, 24, 32, -32 or -64 (float).
// Returns (code, text), (0, "") on success.
py::tuple Write(Object& self, PathArg path, py::array samples, int bits, int rate) {
    const std::wstring wide = kitpy::WidePath(path);
    const std::string narrow = kitpy::NarrowPath(path);
    if (samples.ndim() != 2 || samples.shape(1) < 1 || samples.shape(1) > 0xFFFF || ImageFor<double>(bits) == nullptr ||
        !(samples.flags() & py::array::c_style))
        throw py::value_error(
            "samples must be a C-contiguous (frames, channels) array and bits 8, 16, 24, 32, -32 or -64");
    auto run = [&](auto typed) {
        using T = typename decltype(typed)::value_type;
        const auto a = py::reinterpret_borrow<py::array_t<T>>(samples);
        const Outcome o = NoGil(self, [&] { return WriteFrames<T>(self, wide, narrow, a, bits, rate); });
        if (o.library) return LastError(self);
        return py::make_tuple(o.code, o.text);
    };
    if (py::isinstance<py::array_t<double>>(samples)) return run(py::array_t<double>());
    if (py::isinstance<py::array_t<float>>(samples)) return run(py::array_t<float>());
    if (py::isinstance<py::array_t<std::int16_t>>(samples)) return run(py::array_t<std::int16_t>());
    if (py::isinstance<py::array_t<std::int32_t>>(samples)) return run(py::array_t<std::int32_t>());
    if (py::isinstance<py::array_t<std::uint8_t>>(samples)) return run(py::array_t<std::uint8_t>());
    throw py::type_error("samples must be float64, float32, int16, int32 or uint8, not " +
                         std::string(py::str(samples.dtype())));
}

const char kSaveDoc[] = R"(Writes a new file (replacing any file of that name): the canonical 44-byte
header and `frames` frames of `bits` bits (8 or 16; 16 when not given) at
`sampleRate` frames per second, from left (channel 0) and right (channel 1),
or from samples alone (one channel).

The arrays are anything numpy turns into 1-D arrays of at least `frames`
numbers. Samples are written as x * 32760 (16 bits) or x * 127 + 128 (8 bits),
truncated toward zero and limited to full scale. Returns None; GetLastError()
tells whether it failed.)";

}  // namespace

void BindWrite(Class& c, py::module_& m) {
    m.def("_write", &Write, py::arg("self"), py::arg("path"), py::arg("samples"), py::arg("bits"), py::arg("rate"),
          "covarne.write without the checks and the raising: (0, \"\") or (code, text).");
    c.def(
         "MakeImage",
         [](Object& self, BytesArg image, InArg left, Right right, int frames, const Header* header) {
             MakeImage(self, image, left, right, frames, header, "left");
         },
         py::arg("image"), py::arg("left"), py::arg("right"), py::arg("frames"), py::arg("header"),
         R"(Converts `frames` frames of left (and right, unless None) into image, as `header` lays them out.

image is a writeable contiguous buffer of bytes (bytearray, numpy.ndarray of
uint8) of at least frames * header.blockAlign bytes; frame i starts at byte
i * blockAlign, channel 0 first. header.bitsPerSample (8 or 16) selects the
conversion, as Save converts.)")
        .def(
            "MakeImage",
            [](Object& self, BytesArg image, InArg samples, int frames, const Header* header) {
                MakeImage(self, image, samples, py::none(), frames, header, "samples");
            },
            py::arg("image"), py::arg("samples"), py::arg("frames"), py::arg("header"), "The same with one channel.")
        .def(
            "Save",
            [](Object& self, PathArg path, InArg left, Right right, int frames, int bits, int sampleRate) {
                Save(self, path, left, right, frames, bits, sampleRate, "left");
            },
            py::arg("path"), py::arg("left"), py::arg("right"), py::arg("frames"), py::arg("bits"),
            py::arg("sampleRate"), kSaveDoc)
        .def(
            "Save",
            [](Object& self, PathArg path, InArg left, Right right, int frames, int sampleRate) {
                Save(self, path, left, right, frames, 16, sampleRate, "left");
            },
            py::arg("path"), py::arg("left"), py::arg("right"), py::arg("frames"), py::arg("sampleRate"))
        .def(
            "Save",
            [](Object& self, PathArg path, InArg samples, int frames, short bits, int sampleRate) {
                Save(self, path, samples, py::none(), frames, bits, sampleRate, "samples");
            },
            py::arg("path"), py::arg("samples"), py::arg("frames"), py::arg("bits"), py::arg("sampleRate"))
        .def(
            "Save",
            [](Object& self, PathArg path, InArg samples, int frames, int sampleRate) {
                Save(self, path, samples, py::none(), frames, 16, sampleRate, "samples");
            },
            py::arg("path"), py::arg("samples"), py::arg("frames"), py::arg("sampleRate"));
}

}  // namespace covarne_py
