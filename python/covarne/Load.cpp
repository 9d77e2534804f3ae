// Loading samples: Load into float64 or int16 arrays, the mounted file, and the
// whole-range read behind covarne.read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Module.h"

namespace covarne_py {

namespace {

// An array Load writes into, or None.
template <typename T>
py::array_t<T> Destination(const py::handle& obj, const char* name, long long need) {
    if (obj.is_none()) return py::reinterpret_steal<py::array_t<T>>(py::handle());  // no array: a null pointer
    return kitpy::InPlace<T>(obj, name, static_cast<py::ssize_t>(need));
}

template <typename T>
int LoadInto(Object& self, const std::wstring& path, int start, int count, const py::handle& left,
             const py::handle& right) {
    const long long need = std::max(count, 0);
    auto l = Destination<T>(left, "left", need);
    auto r = Destination<T>(right, "right", need);
    T* lp = l ? l.mutable_data() : nullptr;
    T* rp = r ? r.mutable_data() : nullptr;
    return NoGil(self, [&] { return self.Load(path.c_str(), start, count, lp, rp); });
}

bool IsInt16(const py::handle& obj) {
    return py::isinstance<py::array>(obj) &&
           py::reinterpret_borrow<py::array>(obj).dtype().is(py::dtype::of<std::int16_t>());
}

// The file a read works on, opened once: every load of the read opens it again
// through /proc/self/fd, which reaches the very file opened here even when
// another one has been renamed over its name meanwhile. Its shared lock keeps the
// library's own edits in other processes out while a range is read. Where the
// file does not open here, or /proc is not there, the read goes by name.
class OneOpen {
public:
    explicit OneOpen(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0) return;
        m_via = "/proc/self/fd/" + std::to_string(m_fd);
        struct stat mine {
        }, via{};
        if (::fstat(m_fd, &mine) != 0 || ::stat(m_via.c_str(), &via) != 0 || mine.st_dev != via.st_dev ||
            mine.st_ino != via.st_ino)
            m_via.clear();
    }
    ~OneOpen() { Close(); }
    OneOpen(const OneOpen&) = delete;
    OneOpen& operator=(const OneOpen&) = delete;

    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_via.clear();
    }
    bool Open() const { return !m_via.empty(); }
    std::wstring Path() const { return std::wstring(m_via.begin(), m_via.end()); }
    // Waits while an edit of the library holds the file (F_RDLCK), or lets it go (F_UNLCK).
    void Lock(short type) const {
        if (m_fd < 0) return;
        struct flock whole {};
        whole.l_type = type;
        whole.l_whence = SEEK_SET;
        while (::fcntl(m_fd, F_OFD_SETLKW, &whole) != 0 && errno == EINTR) {
        }
    }

private:
    int m_fd = -1;
    std::string m_via;
};

// The sample types covarne.read delivers.
enum class Kind { Float64 = 0, Float32 = 1, Int32 = 2, Int16 = 3 };

// Rounds to nearest, ties to even, without a call: valid for |v| <= 2^51.
inline double RoundEven(double v) {
    constexpr double kShift = 6755399441055744.0;  // 1.5 x 2^52
    return (v + kShift) - kShift;
}

// The library's doubles as integers of `Width` bits, as soundfile scales them: an
// integer file's sample moved to the width (shifted down, so cut toward minus
// infinity, or up); a float file's value times 2^(Width-1), rounded to nearest and
// limited (NaN 0).
template <typename T, int Width>
void ToInt(const double* in, long long n, T* out, bool isFloat) {
    constexpr double top = static_cast<double>(1LL << (Width - 1));
    if (isFloat) {
        for (long long i = 0; i < n; ++i) {
            double v = in[i] * top;
            v = v == v ? v : 0.0;
            v = v < -top ? -top : v;
            v = v > top - 1 ? top - 1 : v;
            out[i] = static_cast<T>(RoundEven(v));
        }
    } else {
        for (long long i = 0; i < n; ++i) out[i] = static_cast<T>(std::floor(in[i] * top));
    }
}

// Values a read converts at a time: the library loads them into a buffer that stays
// in the cache while they are converted to the caller's type.
constexpr long long kConvertValues = 1 << 16;
// The bytes one load reads at most, so that its result (an int) can count them.
constexpr long long kLoadBytes = 1LL << 30;

// An open file for covarne.read and covarne.blocks: its format, and ranges of its
// frames as arrays of (frames, channels).
class Reader {
public:
    // `hold`: the shared lock stays from the inspection until the file is closed (a
    // read of one range); else each range read takes it anew (blocks, between which
    // edits may go on).
    Reader(Object& self, PathArg path, bool hold) : m_wide(kitpy::WidePath(path)), m_file(kitpy::NarrowPath(path)) {
        m_via = m_file.Open() ? m_file.Path() : m_wide;
        m_ok = NoGil(self, [&] {
            m_file.Lock(F_RDLCK);
            const bool ok = self.GetWaveInfo(m_via.c_str(), &m_header) != 0;
            const int frames = ok ? self.GetN(m_via.c_str()) : 0;
            m_locked = hold && m_file.Open();
            if (!m_locked) m_file.Lock(F_UNLCK);
            m_frames = frames;
            return ok && (frames > 0 || self.GetLastError(nullptr, 0) == 0);
        });
        if (!m_ok) m_error = Failed(self);
    }

    // (rate, channels, frames, bits, is float), or the failure as (None, code, text).
    py::tuple Format() const {
        if (!m_ok) return m_error;
        return py::make_tuple(m_header.sampleRate, m_header.channels, m_frames, m_header.bitsPerSample,
                              m_header.formatTag == 3);
    }

    // `count` frames from `first` on as a (frames, channels) array of `kind`, the
    // frames the file holds (fewer when it has become shorter since it was opened),
    // as (array, 0, "") or (None, code, text).
    // `into`, when not None, is a C-contiguous, writeable (count, channels) array of
    // the kind's type that receives the frames in place of a new array.
    py::tuple Read(Object& self, long long first, long long count, int kind, py::object into) {
        if (!m_ok) return m_error;
        if (kind < 0 || kind > 3) throw py::value_error("no such sample type");
        if (first < 0 || count < 0) throw py::value_error("a negative first frame or count");
        const int channels = std::max<int>(m_header.channels, 1);
        const int align = std::max<int>(m_header.blockAlign, 1);
        const bool isFloat = m_header.formatTag == 3;
        const Kind k = static_cast<Kind>(kind);
        const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(count), channels};
        const py::dtype type = k == Kind::Float64   ? py::dtype::of<double>()
                               : k == Kind::Float32 ? py::dtype::of<float>()
                               : k == Kind::Int32   ? py::dtype::of<std::int32_t>()
                                                    : py::dtype::of<std::int16_t>();
        py::array out;
        if (into.is_none()) {
            out = py::array(type, shape);
        } else {
            out = py::reinterpret_borrow<py::array>(into);
            if (!py::isinstance<py::array>(into) || !out.dtype().is(type) || out.ndim() != 2 ||
                out.shape(0) != shape[0] || out.shape(1) != shape[1] || !(out.flags() & py::array::c_style) ||
                !out.writeable())
                throw py::value_error("out must be a C-contiguous, writeable array of the frames and channels read");
        }
        void* data = out.mutable_data();
        // Frames delivered, -1 when the first load failed, -2 when the file's format has
        // changed since it was opened.
        const long long done = NoGil(self, [&]() -> long long {
            if (count == 0) return 0;
            // Held open, the file is the one inspected, and under its shared lock no edit
            // of the library changes it; its format is checked once more under the lock,
            // so that no load can deliver more samples a frame than the array has room for.
            // Read by name, any file may answer a load: each goes into a scratch array with
            // room for frames of the most samples a frame can hold.
            const bool held = m_file.Open();
            if (!m_locked) m_file.Lock(F_RDLCK);
            struct Unlock {
                const OneOpen& file;
                bool keep;
                ~Unlock() {
                    if (!keep) file.Lock(F_UNLCK);
                }
            } unlock{m_file, m_locked};
            if (held && !m_locked) {
                tagWAVEFILEHEADER2005 now{};
                if (self.GetWaveInfo(m_via.c_str(), &now) == 0) return -1;
                if (now.channels != m_header.channels || now.blockAlign != m_header.blockAlign ||
                    now.bitsPerSample != m_header.bitsPerSample || now.formatTag != m_header.formatTag)
                    return -2;
            }
            constexpr long long kFrameRoom = 32767;  // a frame's bytes are counted in 16 bits
            const bool direct = held && k == Kind::Float64;
            const long long step = direct ? std::max<long long>(kLoadBytes / align, 1)
                                   : held ? std::max<long long>(kConvertValues / channels, 1)
                                          : std::max<long long>(kConvertValues / kFrameRoom, 1);
            std::vector<double> buffer;
            if (!direct) buffer.resize(static_cast<size_t>(std::min(step, count) * (held ? channels : kFrameRoom)));
            long long delivered = 0;
            while (delivered < count) {
                const long long want = std::min(step, count - delivered);
                const long long at = delivered * channels;
                double* to = direct ? static_cast<double*>(data) + at : buffer.data();
                const int bytes = self.LoadInterleaved(m_via.c_str(), static_cast<int>(first + delivered),
                                                       static_cast<int>(want), to);
                if (bytes <= 0) break;
                const long long got = std::min<long long>(bytes / align, want);
                const long long n = got * channels;
                switch (k) {
                    case Kind::Float64:
                        if (!direct) std::copy(buffer.begin(), buffer.begin() + n, static_cast<double*>(data) + at);
                        break;
                    case Kind::Float32: {
                        float* f = static_cast<float*>(data) + at;
                        for (long long i = 0; i < n; ++i) f[i] = static_cast<float>(buffer[static_cast<size_t>(i)]);
                        break;
                    }
                    case Kind::Int32:
                        ToInt<std::int32_t, 32>(buffer.data(), n, static_cast<std::int32_t*>(data) + at, isFloat);
                        break;
                    case Kind::Int16:
                        ToInt<std::int16_t, 16>(buffer.data(), n, static_cast<std::int16_t*>(data) + at, isFloat);
                        break;
                }
                delivered += got;
                if (got < want) break;  // the file has become shorter since it was inspected
            }
            return delivered > 0 ? delivered : -1;
        });
        if (done == -2)
            return py::make_tuple(py::none(), 16, "the file was changed by another program while it was read");
        if (done < 0) return Failed(self);
        py::object samples = out;
        if (done < count) samples = out[py::slice(0, static_cast<py::ssize_t>(done), 1)];
        return py::make_tuple(samples, 0, "");
    }

    void Close() {
        m_file.Close();
        m_locked = false;
    }

private:
    // The last error of `self` as (None, code, text), the caller's name in place of /proc's.
    py::tuple Failed(Object& self) const {
        py::tuple e = LastError(self);
        py::object text = e[1];
        const py::str prefix(std::string(m_via.begin(), m_via.end()) + ": ");
        if (m_file.Open() && text.attr("startswith")(prefix).cast<bool>()) {
            py::object name = py::reinterpret_steal<py::object>(PyUnicode_FromWideChar(m_wide.data(), m_wide.size()));
            if (!name) throw py::error_already_set();
            text = name + py::str(": ") + text[py::slice(static_cast<py::ssize_t>(py::len(prefix)), {}, {})];
        }
        return py::make_tuple(py::none(), e[0], text);
    }

    std::wstring m_wide;
    OneOpen m_file;
    std::wstring m_via;
    bool m_ok = false;
    bool m_locked = false;  // the shared lock held since the inspection
    tagWAVEFILEHEADER2005 m_header{};
    long long m_frames = 0;
    py::tuple m_error;
};

}  // namespace

void BindLoad(Class& c, py::module_& m) {
    c.def(
         "Load",
         [](Object& self, PathArg path, int start, int count, OutArg left, OutArg right) {
             const std::wstring p = kitpy::WidePath(path);
             if (IsInt16(left) || (left.is_none() && IsInt16(right)))
                 return LoadInto<std::int16_t>(self, p, start, count, left, right);
             return LoadInto<double>(self, p, start, count, left, right);
         },
         py::arg("path"), py::arg("start"), py::arg("count"), py::arg("left"), py::arg("right") = py::none(),
         R"(Loads `count` frames from frame `start` on into left (channel 0) and right (channel 1).

left and right are writeable contiguous 1-D numpy arrays of at least `count`
values, or None. float64 arrays receive the samples as doubles (16 bits:
s / 32768; 8 bits: (b - 128) / 128); int16 arrays receive the stored values
unchanged (8-bit bytes as 0..255). right is written only for a two-channel file.
Past the end of the file the elements up to `count` are set to 0.
Returns the bytes of sample data read (frames delivered * block align), or 0
(nothing read; the arrays are then untouched). TypeError/ValueError for arrays
of another type, dtype, shape, layout, read-only or shorter than `count`.)")
        .def(
            "Mount",
            [](Object& self, PathArg path) {
                std::wstring p = kitpy::WidePath(path);
                return NoGil(self, [&] { return self.Mount(&p[0]); });
            },
            py::arg("path"),
            "Mounts the file for GetValue: True, or False (something is mounted already, or the file is not usable).")
        .def(
            "UnMount", [](Object& self) { NoGil(self, [&] { self.UnMount(); }); }, "Unmounts the mounted file, if any.")
        .def(
            "GetValue",
            [](Object& self, int index, short channel) {
                return NoGil(self, [&] { return self.GetValue(index, channel); });
            },
            py::arg("index"), py::arg("channel"),
            "Sample `index` (a frame index) of the mounted file as a double: channel 1 when `channel` is 1, else\n"
            "channel 0. 0.0 outside the file or with nothing mounted.");
    py::class_<Reader>(m, "_Reader", "An open WAV file for covarne.read and covarne.blocks.")
        .def(py::init<Object&, PathArg, bool>(), py::arg("wav"), py::arg("path"), py::arg("hold"))
        .def("format", &Reader::Format, "(rate, channels, frames, bits, is float), or (None, code, text).")
        .def("read", &Reader::Read, py::arg("wav"), py::arg("first"), py::arg("count"), py::arg("kind"),
             py::arg("out") = py::none(),
             "(samples of (frames, channels), 0, \"\") or (None, code, text); kind 0: float64, 1: float32, "
             "2: int32, 3: int16.")
        .def("close", &Reader::Close, "Closes the file.");
}

}  // namespace covarne_py
