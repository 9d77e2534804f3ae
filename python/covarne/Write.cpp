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

// ---- covarne.write: the stored values of PCM ----
//
// Python's write follows soundfile: what read gives comes back bit for bit. A
// float x becomes round(x * 2^(bits-1)) (half to even), limited to the depth's
// range, NaN 0; an integer array holds PCM values of its own width (int16,
// int32, and uint8 as 8-bit files store them), moved to `bits` by shifting. Each
// depth has one Put and one line in ImageFor; a depth the library gains gets
// one more of each.

constexpr long long kMaxData = 0x7FFFFFFFLL - 36;  // the data a 32-bit RIFF size can count

template <int Bits, typename T>
inline long Pcm(T x) {
    if constexpr (std::is_floating_point<T>::value) {
        constexpr double top = static_cast<double>(1L << (Bits - 1));
        double v = static_cast<double>(x) * top;
        v = v == v ? v : 0.0;
        v = v < -top ? -top : v;
        v = v > top - 1 ? top - 1 : v;
        // Adding and taking away 1.5 * 2^52 rounds to the nearest integer, half to
        // even, in the default rounding mode, without a call.
        constexpr double kRound = 6755399441055744.0;
        return static_cast<long>((v + kRound) - kRound);
    } else {
        constexpr bool unsigned8 = std::is_same<T, std::uint8_t>::value;
        constexpr int width = unsigned8 ? 8 : static_cast<int>(8 * sizeof(T));
        const long v = unsigned8 ? static_cast<long>(x) - 128 : static_cast<long>(x);
        if constexpr (width >= Bits)
            return v >> (width - Bits);
        else
            return v * (1L << (Bits - width));
    }
}

template <int Bits>
inline void Put(unsigned char* p, long v);
template <>
inline void Put<8>(unsigned char* p, long v) {
    p[0] = static_cast<unsigned char>(v + 128);
}
template <>
inline void Put<16>(unsigned char* p, long v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// Frames [first, first + n) of the (frames, channels) samples `a`, as stored.
template <typename T>
using Samples2 = py::detail::unchecked_reference<T, 2>;
template <int Bits, typename T>
void Image(const Samples2<T>& a, long long first, long long n, unsigned char* out) {
    const auto channels = a.shape(1);
    for (long long i = 0; i < n; ++i)
        for (py::ssize_t c = 0; c < channels; ++c, out += Bits / 8) Put<Bits>(out, Pcm<Bits>(a(first + i, c)));
}
template <typename T>
using ImageFn = void (*)(const Samples2<T>&, long long, long long, unsigned char*);
template <typename T>
ImageFn<T> ImageFor(int bits) {
    return bits == 8 ? Image<8, T> : bits == 16 ? Image<16, T> : nullptr;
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

// The library makes the file: its checks, its refusals and its texts, and a header
// that counts no frames. Then the frames are written through a descriptor of that
// file, and the header that counts them last, so that a process killed part-way
// leaves a file that counts no frame it does not hold. A failure removes what the
// call created, or empties a file it had already overwritten, as the library's Save
// does.
template <typename T>
Outcome WritePcm(Object& self, const std::wstring& wide, const std::string& path, const py::array_t<T>& samples,
                 int bits, int rate) {
    const auto a = samples.template unchecked<2>();
    const long long frames = a.shape(0);
    const int channels = static_cast<int>(a.shape(1));
    tagWAVEFILEHEADER2005 h;
    self.MakeHeader(&h, 0, static_cast<short>(channels), static_cast<short>(bits), rate);
    const long long bytes = frames * h.blockAlign;
    if (bytes > kMaxData) return {13, "the file would pass the 2 GiB a WAV file can hold"};
    struct stat st {};
    const bool existed = ::lstat(path.c_str(), &st) == 0;
    // The file that is there goes first; where the new one could not fit even in its
    // room, it stays untouched (code 15), as the library's Save leaves it.
    struct stat target {};
    struct statvfs fs {};
    if (existed && ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
        ::statvfs(path.c_str(), &fs) == 0) {
        const unsigned long long room = static_cast<unsigned long long>(::geteuid() == 0 ? fs.f_bfree : fs.f_bavail) *
                                            fs.f_frsize +
                                        static_cast<unsigned long long>(target.st_blocks) * 512u;
        if (room < static_cast<unsigned long long>(44 + bytes)) return {15, "no space left on the device"};
    }
    double none = 0.0;
    self.Save(wide.c_str(), &none, channels == 2 ? &none : nullptr, 0, bits, rate);
    if (self.GetLastError(nullptr, 0) != 0) return {0, "", true};
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {16, std::string("cannot open the file: ") + std::strerror(errno)};
    LockForWriting(fd);
    int error = 0;
    // The file must still be the one the library made: a header and no frames.
    tagWAVEFILEHEADER2005 made{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 44 || ::pread(fd, &made, 44, 0) != 44 ||
        std::memcmp(&made, &h, 44) != 0) {
        ::close(fd);
        return {16, "the file was changed by another program while it was written"};
    }
    if (bytes > 0) {
        // Room first, so that a full file system fails before any frame is written; the
        // length stays until the frames are there. File systems that cannot reserve go on.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 44, bytes) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            error = errno;
    }
    const ImageFn<T> image_of = ImageFor<T>(bits);
    const long long chunk = 1 << 16;
    std::vector<unsigned char> image(static_cast<size_t>(std::min(frames, chunk) * h.blockAlign));
    for (long long done = 0; done < frames && error == 0; done += chunk) {
        const long long n = std::min(chunk, frames - done);
        image_of(a, done, n, image.data());
        if (!WriteAll(fd, image.data(), n * h.blockAlign, 44 + done * h.blockAlign)) error = errno;
    }
    if (error == 0) {
        self.MakeHeader(&h, static_cast<int>(frames), static_cast<short>(channels), static_cast<short>(bits), rate);
        if (!WriteAll(fd, reinterpret_cast<const unsigned char*>(&h), 44, 0)) error = errno;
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

// covarne.write's writer: `samples` is a (frames, channels) array of float64,
// float32, int16, int32 or uint8, channels 1 or 2, bits 8 or 16. Returns (code, text),
// (0, "") on success.
py::tuple Write(Object& self, PathArg path, py::array samples, int bits, int rate) {
    const std::wstring wide = kitpy::WidePath(path);
    const std::string narrow = kitpy::NarrowPath(path);
    if (samples.ndim() != 2 || samples.shape(1) < 1 || samples.shape(1) > 2 || ImageFor<double>(bits) == nullptr)
        throw py::value_error("samples must be (frames, 1) or (frames, 2) and bits 8 or 16");
    auto run = [&](auto typed) {
        using T = typename decltype(typed)::value_type;
        const auto a = py::reinterpret_borrow<py::array_t<T>>(samples);
        const Outcome o = NoGil(self, [&] { return WritePcm<T>(self, wide, narrow, a, bits, rate); });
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
