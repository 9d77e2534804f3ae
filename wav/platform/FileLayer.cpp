#include "platform/FileLayer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace covarne {
namespace platform {

#ifdef COVARNE_FAULTS
namespace {
long long g_calls = 0;
long long g_failAt = 0;
const char* g_failed = "";
bool g_kernelCopy = true;
void (*g_watch)(const char*) = nullptr;
}  // namespace

namespace faults {
void Arm(long long failAt) {
    g_calls = 0;
    g_failAt = failAt;
    g_failed = "";
}
long long Calls() { return g_calls; }
const char* Failed() { return g_failed; }
void KernelCopy(bool allowed) { g_kernelCopy = allowed; }
void Watch(void (*before)(const char* call)) { g_watch = before; }
}  // namespace faults

// True when this call is the one to fail.
static bool Fault(const char* call) {
    if (g_watch != nullptr) g_watch(call);
    if (++g_calls != g_failAt) return false;
    g_failed = call;
    errno = EIO;
    return true;
}
#else
static inline bool Fault(const char*) { return false; }
#endif

File::~File() {
    if (m_fd >= 0) ::close(m_fd);
}

namespace {

// Waits for an advisory lock on the whole file: shared to read, exclusive to change.
// Open-file-description locks belong to this open alone (not to the process), so two
// objects of one process exclude each other too, and the kernel drops them when the
// descriptor closes or the process dies. Where the file system has no such locks,
// flock stands in; where it has none at all, the file is used unlocked.
bool Lock(int fd, bool exclusive) {
    struct flock range {};
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    int r;
    do {
        r = ::fcntl(fd, F_OFD_SETLKW, &range);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    do {
        r = ::flock(fd, exclusive ? LOCK_EX : LOCK_SH);
    } while (r != 0 && errno == EINTR);
    return r == 0 || errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
}

// True when `path` still names the file open as `fd` (not removed or replaced meanwhile).
bool StillNamed(const std::string& path, int fd) {
    struct stat named, open;
    return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

}  // namespace

bool File::Open(const std::string& path, OpenMode mode) {
    if (m_fd >= 0 || Fault("Open")) return false;
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::Read:
            flags |= O_RDONLY;
            break;
        case OpenMode::Update:
            flags |= O_RDWR;
            break;
        case OpenMode::Create:
        case OpenMode::Replace:
            flags |= O_WRONLY | O_CREAT;
            break;
    }
    // A file replaced or removed while this call waited for its lock is opened again by
    // name: an edit of a file no name leads to would be lost.
    for (int attempt = 0;; ++attempt) {
        // A FIFO must not block the open; regular files ignore the flag.
        int fd;
        do {
            fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return false;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            ::close(fd);
            errno = error;
            return false;
        }
        if (!Lock(fd, mode != OpenMode::Read)) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        if (attempt < 8 && !StillNamed(path, fd)) {
            ::close(fd);
            continue;
        }
        // O_NONBLOCK stays: regular files do not heed it.
        m_fd = fd;
        return true;
    }
}

bool File::Close() {
    if (m_fd < 0) return false;
    int fd = m_fd;
    m_fd = -1;
    const bool fault = Fault("Close");
    // On Linux the descriptor is gone even when close reports EINTR; never retry.
    return ::close(fd) == 0 && !fault;
}

long long File::Length() {
    struct stat st;
    if (m_fd < 0 || Fault("Length") || ::fstat(m_fd, &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool File::Seek(long long position) {
    if (m_fd < 0 || position < 0 || Fault("Seek")) return false;
    return ::lseek(m_fd, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(position);
}

long long File::Tell() {
    if (m_fd < 0 || Fault("Tell")) return -1;
    return static_cast<long long>(::lseek(m_fd, 0, SEEK_CUR));
}

bool File::Truncate(long long length) {
    if (m_fd < 0 || length < 0 || Fault("Truncate")) return false;
    int r;
    do {
        r = ::ftruncate(m_fd, static_cast<off_t>(length));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

long long File::ReadAt(long long position, void* buffer, long long bytes) {
    if (m_fd < 0 || bytes < 0 || position < 0 || Fault("Read")) return -1;
    auto* p = static_cast<unsigned char*>(buffer);
    long long done = 0;
    while (done < bytes) {
        ssize_t n = ::pread(m_fd, p + done, static_cast<size_t>(bytes - done), static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

bool File::WriteAt(long long position, const void* buffer, long long bytes) {
    if (m_fd < 0 || bytes < 0 || position < 0) return false;
    auto* p = static_cast<const unsigned char*>(buffer);
    long long done = 0;
    const bool fault = Fault("Write");
    if (fault) bytes = bytes > 4096 ? bytes / 2 : 0;
    while (done < bytes) {
        ssize_t n = ::pwrite(m_fd, p + done, static_cast<size_t>(bytes - done), static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += n;
    }
    if (fault) errno = EIO;
    return !fault;
}

bool File::Reserve(long long from, long long to) {
    if (m_fd < 0 || from < 0 || Fault("Reserve")) return false;
    if (to <= from) return true;
    int r;
    do {
        r = ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from));
    } while (r != 0 && errno == EINTR);
    // A file system that cannot reserve leaves the room to the writes.
    return r == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

namespace {
int ShiftRange(int fd, int mode, long long at, long long bytes) {
    int r;
    do {
        r = ::fallocate(fd, mode, static_cast<off_t>(at), static_cast<off_t>(bytes));
    } while (r != 0 && errno == EINTR);
    if (r == 0) return 1;
    // Not this file system, or not at this place (blocks larger than asked for).
    return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ? 0 : -1;
}
}  // namespace

int File::InsertRange(long long at, long long bytes) {
    if (m_fd < 0 || at < 0 || bytes <= 0 || Fault("InsertRange")) return -1;
    return ShiftRange(m_fd, FALLOC_FL_INSERT_RANGE, at, bytes);
}

int File::RemoveRange(long long at, long long bytes) {
    if (m_fd < 0 || at < 0 || bytes <= 0 || Fault("RemoveRange")) return -1;
    return ShiftRange(m_fd, FALLOC_FL_COLLAPSE_RANGE, at, bytes);
}

long long CopyRange(File& dst, long long dstAt, File& src, long long srcAt, long long bytes) {
    if (!dst.IsOpen() || !src.IsOpen() || bytes < 0 || dstAt < 0 || srcAt < 0) return -1;
#ifdef COVARNE_FAULTS
    if (!g_kernelCopy) return kCopyUnsupported;
#endif
    loff_t in = srcAt, out = dstAt;
    if (Fault("CopyRange")) {
        if (bytes > 1)
            ::copy_file_range(src.Descriptor(), &in, dst.Descriptor(), &out, static_cast<size_t>(bytes / 2), 0);
        errno = EIO;
        return -1;
    }
    const long long pass = bytes < (1LL << 30) ? bytes : (1LL << 30);
    for (;;) {
        ssize_t n = ::copy_file_range(src.Descriptor(), &in, dst.Descriptor(), &out, static_cast<size_t>(pass), 0);
        if (n >= 0) return n;
        switch (errno) {
            case EINTR:
                continue;
            case EXDEV:
            case EINVAL:
            case ENOSYS:
            case EOPNOTSUPP:
            case EBADF:
            case EPERM:
                return kCopyUnsupported;
            default:
                return -1;
        }
    }
}

Entry Lookup(const std::string& path) {
    struct stat st;
    if (Fault("Lookup")) return Entry::Unknown;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Entry::Directory : Entry::File;
    return (errno == ENOENT || errno == ENOTDIR) ? Entry::Missing : Entry::Unknown;
}

bool Remove(const std::string& path) { return !Fault("Remove") && ::unlink(path.c_str()) == 0; }

bool RemoveCreated(const std::string& path, File& file) {
    if (Fault("Remove")) return false;
    struct stat link, mine;
    if (::lstat(path.c_str(), &link) != 0) return false;
    if (!S_ISLNK(link.st_mode)) return ::unlink(path.c_str()) == 0;
    // Created through a symbolic link: the file is the link's target; the link is the user's.
    char* target = ::realpath(path.c_str(), nullptr);
    if (target == nullptr) return false;
    // While the file is open, only the very file it names goes.
    struct stat st;
    const bool same = !file.IsOpen() || (::fstat(file.Descriptor(), &mine) == 0 && ::stat(target, &st) == 0 &&
                                         st.st_dev == mine.st_dev && st.st_ino == mine.st_ino);
    const bool removed = same && ::unlink(target) == 0;
    std::free(target);
    return removed;
}

bool File::OpenTemp(char* name, int room) {
    if (m_fd >= 0 || name == nullptr || room <= 0 || Fault("OpenTemp")) return false;
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    std::string pattern(dir);
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/WAVXXXXXX.wav";
    name[0] = '\0';
    if (pattern.size() >= static_cast<size_t>(room)) return false;
    std::memcpy(name, pattern.c_str(), pattern.size() + 1);
    // Created exclusively (O_EXCL) and for us alone (mode 0600); kept open, so that no
    // other process can slip in between naming and opening.
    const int fd = ::mkostemps(name, 4, O_CLOEXEC);
    if (fd < 0) {
        name[0] = '\0';
        return false;
    }
    m_fd = fd;
    return true;
}

bool ToUtf8(const wchar_t* path, std::string* out) {
    if (path == nullptr || out == nullptr) return false;
    out->clear();
    for (const wchar_t* p = path; *p != 0; ++p) {
        const auto c = static_cast<unsigned long>(static_cast<std::make_unsigned<wchar_t>::type>(*p));
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            // The escape of a byte that is no UTF-8 (Python's surrogateescape): the byte itself.
            out->push_back(static_cast<char>(c - 0xDC00));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) return false;  // any other lone surrogate names no character
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x110000) {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

std::wstring FromUtf8(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        // The length of the sequence that `b` starts and the least code point it may carry.
        int len = 0;
        unsigned long c = 0, least = 0;
        if (b < 0x80) {
            len = 1, c = b;
        } else if (b >= 0xC2 && b < 0xE0) {
            len = 2, c = b & 0x1F, least = 0x80;
        } else if (b >= 0xE0 && b < 0xF0) {
            len = 3, c = b & 0x0F, least = 0x800;
        } else if (b >= 0xF0 && b < 0xF5) {
            len = 4, c = b & 0x07, least = 0x10000;
        }
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        ok = ok && c >= least && c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF);
        if (ok) {
            out.push_back(static_cast<wchar_t>(c));
            i += len;
        } else {
            out.push_back(static_cast<wchar_t>(0xDC00 + b));  // a byte of no character, escaped
            ++i;
        }
    }
    return out;
}

}  // namespace platform
}  // namespace covarne
