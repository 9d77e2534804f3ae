// wavtool: edits WAV files from a shell, one subcommand a member of the WAV
// library. Ranges are checked against the file before the library is asked; what
// the library refuses it refuses for a reason, which wavtool passes on.
#include <covarne/Covarne2005.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const char kUsageText[] =
    "usage: wavtool COMMAND [ARGS]\n"
    "\n"
    "Reads and edits PCM and float WAV and RF64 files in place.\n"
    "\n"
    "commands:\n"
    "  info FILE...                 container, sample kind, frames, duration, data offset, chunks\n"
    "  insert FILE AT LENGTH        insert LENGTH of silence before AT\n"
    "  delete FILE AT [LENGTH]      remove LENGTH from AT on (default: to the end)\n"
    "  silence FILE AT [LENGTH]     overwrite LENGTH from AT on with silence (default: to the end)\n"
    "  append-silence FILE LENGTH   add LENGTH of silence at the end\n"
    "  rate FILE RATE               restate the sample rate; the samples stay as they are\n"
    "\n"
    "AT and LENGTH are times as sox takes them, at the file's own rate:\n"
    "  [[hh:]mm:]ss[.frac]  seconds, rounded to the nearest frame: 1.5, 0.25, 1:30, 1:02:03.5\n"
    "  NNNs                 NNN samples of each channel, that is frames: 8000s\n"
    "A plain number is seconds, not frames. What could mean something else is\n"
    "refused: 1.5s (a fraction of a sample), 1:75, +1, 1e3.\n"
    "`wavtool COMMAND --help` tells more about one command.\n"
    "Exit status: 0 done, 1 the file could not be read or edited (it is then\n"
    "unchanged), 2 wrong usage.\n";

struct Command {
    const char* name;
    const char* synopsis;
    const char* help;
    int minArgs, maxArgs;  // after the command name
    int (*run)(char** args, int n);
};

// ---- messages and exit status ----

enum Status { kOk = 0, kFailed = 1, kUsage = 2 };

const char* g_command = "";
bool g_badArgument = false;  // a failure came from an argument, not from the file

// The exit status of a failed command.
int Failed() { return g_badArgument ? kUsage : kFailed; }

void Message(const char* file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Message(const char* file, const char* fmt, ...) {
    std::fprintf(stderr, "wavtool %s: ", g_command);
    if (file) std::fprintf(stderr, "%s: ", file);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

// ---- paths ----

// The library takes wide paths and hands them to the file system as UTF-8, so
// a name must come back from that as the very bytes the user typed. It is
// converted from the locale's multibyte form; where that does not give those
// bytes back (the C locale knows only ASCII), it is read as UTF-8.
std::string Utf8(const std::wstring& w) {
    std::string out;
    for (wchar_t wc : w) {
        const unsigned long c = static_cast<unsigned long>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool FromLocale(const char* path, std::wstring* w) {
    std::mbstate_t state{};
    const char* src = path;
    const size_t n = std::mbsrtowcs(nullptr, &src, 0, &state);
    if (n == static_cast<size_t>(-1)) return false;
    w->assign(n, L'\0');
    src = path;
    state = std::mbstate_t{};
    std::mbsrtowcs(w->data(), &src, n, &state);
    return true;
}

bool FromUtf8(const char* path, std::wstring* w) {
    w->clear();
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p;) {
        const unsigned b = *p;
        const int more = b < 0x80                ? 0
                         : b >= 0xC2 && b < 0xE0 ? 1
                         : b >= 0xE0 && b < 0xF0 ? 2
                         : b >= 0xF0 && b < 0xF5 ? 3
                                                 : -1;
        if (more < 0) return false;
        unsigned long c = more == 0 ? b : b & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            c = c << 6 | (p[k] & 0x3F);
        }
        w->push_back(static_cast<wchar_t>(c));
        p += more + 1;
    }
    return Utf8(*w) == path;  // rejects overlong forms and surrogates
}

bool WidePath(const char* path, std::wstring* wide) {
    if ((FromLocale(path, wide) && Utf8(*wide) == path) || FromUtf8(path, wide)) return true;
    Message(path, "the name is neither UTF-8 nor, in the locale's character set, a name the WAV library can open");
    return false;
}

// ---- the file an edit works on ----

struct Wav {
    const char* name = nullptr;
    std::wstring path;
    tagWAVEFILEHEADER2005 header{};
    int offset = 0;  // data offset
    int frames = 0;
};

// The library's reason for its last refusal, on standard error. A text that
// begins with the path the library was given names the file once, not twice.
void LibraryReason(Covarne2005& lib, const char* name, const std::wstring& path) {
    wchar_t text[4096];
    lib.GetLastError(text, 4096);
    const wchar_t* reason = text;
    if (!path.empty() && std::wcsncmp(text, path.c_str(), path.size()) == 0 &&
        std::wcsncmp(text + path.size(), L": ", 2) == 0)
        reason += path.size() + 2;
    Message(name, "%ls", reason);
}

// Opens `name` as a usable WAV file, or says why it is not one.
bool Inspect(Covarne2005& lib, const char* name, Wav* wav) {
    wav->name = name;
    if (!WidePath(name, &wav->path)) return false;
    wav->offset = lib.GetWaveInfo(wav->path.c_str(), &wav->header);
    if (wav->offset == 0) {
        LibraryReason(lib, name, wav->path);
        return false;
    }
    // The record's 32-bit data size cannot tell the frames of a file past 2 GiB; GetN can.
    wav->frames = lib.GetN(wav->path.c_str());
    return true;
}

// Frames after the edit, held to what the library counts (past 4 GiB it writes RF64).
bool FitsAfter(const Wav& w, long long frames) {
    if (frames <= INT_MAX) return true;
    Message(w.name, "the file would hold more than 2^31 - 1 frames");
    return false;
}

// ---- times ----

const char kTimeHint[] = "give seconds as sox does ([[hh:]mm:]ss[.frac]: 1.5, 1:30) or samples (8000s)";

// Digits only, at least one; their value, held below `limit` (else -1).
long long Digits(const std::string& text, long long limit) {
    if (text.empty()) return -2;
    long long v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -2;
        v = v * 10 + (c - '0');
        if (v >= limit) return -1;
    }
    return v;
}

// A time as sox writes it, at the file's rate: NNNs is NNN samples of each
// channel, that is frames; [[hh:]mm:]ss[.frac] is seconds, rounded to the
// nearest frame (a half upward), as sox rounds. Whatever could mean something
// else is refused: a fraction of a sample (1.5s: seconds in wavtool's old
// syntax), minutes or seconds past 59 after a colon, signs, exponents, blanks,
// empty fields. The count must fit the library's 32-bit frame counts.
bool ParseTime(const char* text, int rate, const char* what, long long* frames) {
    g_badArgument = true;
    const std::string t(text);
    auto refuse = [&](const char* why) {
        Message(nullptr, "%s \"%s\": %s", what, text, why);
        return false;
    };
    auto tooLong = [&] {
        Message(nullptr, "%s \"%s\" is too long", what, text);
        return false;
    };
    if (!t.empty() && t.back() == 's') {
        const std::string number = t.substr(0, t.size() - 1);
        if (number.find('.') != std::string::npos && Digits(number, LLONG_MAX) == -2)
            return refuse("NNNs counts whole samples; for seconds leave out the s (1.5)");
        const long long v = Digits(number, static_cast<long long>(INT_MAX) + 1);
        if (v == -1) return tooLong();
        if (v < 0) return refuse(kTimeHint);
        *frames = v;
        g_badArgument = false;
        return true;
    }
    // Split into fields at the colons, and the fraction off the last.
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t colon; (colon = t.find(':', from)) != std::string::npos; from = colon + 1)
        fields.push_back(t.substr(from, colon - from));
    std::string last = t.substr(from), fraction;
    const size_t dot = last.find('.');
    if (dot != std::string::npos) {
        fraction = last.substr(dot + 1);
        last.resize(dot);
        if (Digits(fraction, LLONG_MAX) == -2) return refuse(kTimeHint);
        // ".5" is half a second; a fraction needs no whole seconds before it.
        if (last.empty() && fields.empty()) last = "0";
    }
    fields.push_back(last);
    if (fields.size() > 3) return refuse(kTimeHint);
    long long seconds = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const bool first = i == 0;
        const long long v = Digits(fields[i], first ? 1000000000LL : 1000);
        if (v == -2) return refuse(kTimeHint);
        if (v == -1) return first ? tooLong() : refuse(kTimeHint);
        if (!first && v > 59) return refuse("minutes and seconds after a colon run from 0 to 59");
        seconds = seconds * 60 + v;
    }
    if (rate <= 0) return refuse("the file states no sample rate; give samples (8000s)");
    if (seconds > INT_MAX / rate) return tooLong();
    long long f = seconds * rate;
    if (!fraction.empty()) {
        double part = 0;
        const std::string digits = "0." + fraction;  // read without the locale's decimal sign
        std::from_chars(digits.data(), digits.data() + digits.size(), part);
        f += static_cast<long long>(part * rate + 0.5);
    }
    if (f > INT_MAX) return tooLong();
    *frames = f;
    g_badArgument = false;
    return true;
}

double Seconds(long long frames, int rate) { return rate > 0 ? static_cast<double>(frames) / rate : 0.0; }

// The range [at, at + length) within the file's frames; a missing length runs to the end.
bool ParseRange(const Wav& w, char** args, int n, long long* at, long long* length) {
    const int rate = w.header.sampleRate;
    if (!ParseTime(args[1], rate, "position", at)) return false;
    if (*at >= w.frames) {
        Message(w.name, "position %s is frame %lld, not before the end (%d frames)", args[1], *at, w.frames);
        return false;
    }
    if (n < 3) {
        *length = w.frames - *at;
        return true;
    }
    if (!ParseTime(args[2], rate, "length", length)) return false;
    if (*at + *length > w.frames) {
        Message(w.name, "frames %lld to %lld pass the end (%d frames)", *at, *at + *length - 1, w.frames);
        return false;
    }
    return true;
}

void Report(const Wav& w, const char* what, int framesAfter) {
    std::printf("%s: %s; now %d frames (%.3f s)\n", w.name, what, framesAfter,
                Seconds(framesAfter, w.header.sampleRate));
}

// The library's silence is zero bytes, which is the lowest level of an 8-bit
// file (its zero level is 128), and it writes silence over frames of one or two
// channels only. wavtool writes such silence itself: the byte 128 in every
// channel of an 8-bit file, zero bytes in a file of more channels. Open() tells
// before the library edits whether the file can be written, so that a file that
// cannot is refused before anything changes; Write() opens it again by name, to
// reach the file as the library left it.
class Silence {
public:
    bool Open(const Wav& w) {
        m_fd = ::open(w.name, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0) Message(w.name, "cannot open the file: %s", std::strerror(errno));
        return m_fd >= 0;
    }
    ~Silence() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Silence() = default;
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

    // Frames [at, at + length) of the file, which exist already. Under the exclusive
    // lock that the library's own edits take, so that its readers do not see them
    // half written.
    bool Write(const Wav& w, long long at, long long length) {
        if (length <= 0) return true;
        ::close(m_fd);
        if (!Open(w)) return false;
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        while (::fcntl(m_fd, F_OFD_SETLKW, &whole) != 0 && errno == EINTR) {
        }
        const long long align = w.header.blockAlign;
        const long long from = w.offset + at * align, to = w.offset + (at + length) * align;
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || st.st_size < to) {
            Message(w.name, "the file changed while it was edited; frames %lld to %lld were not silenced", at,
                    at + length - 1);
            return false;
        }
        const size_t block = static_cast<size_t>(std::min<long long>(to - from, 1 << 16));
        const std::vector<unsigned char> level(block, w.header.bitsPerSample == 8 ? 128 : 0);
        for (long long pos = from; pos < to;) {
            const ssize_t n =
                ::pwrite(m_fd, level.data(), static_cast<size_t>(std::min<long long>(to - pos, block)), pos);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Message(w.name, "cannot write the silence: %s; frames %lld to %lld may not be silent",
                        std::strerror(n < 0 ? errno : EIO), at, at + length - 1);
                return false;
            }
            pos += n;
        }
        if (::close(m_fd) != 0) {
            m_fd = -1;
            Message(w.name, "cannot write the silence: %s", std::strerror(errno));
            return false;
        }
        m_fd = -1;
        return true;
    }

private:
    int m_fd = -1;
};

int EditFailed(Covarne2005& lib, const Wav& w) {
    LibraryReason(lib, w.name, w.path);
    return kFailed;
}

// ---- subcommands ----

// What a file says of itself, read by wavtool (the library tells no chunks): the
// container, the sample kind of its fmt chunk and its chunks in order.
struct Layout {
    std::string container;  // "RIFF/WAVE", or what stands there instead
    std::string kind;       // "integer PCM", "floating point", ...
    int bits = 0, channels = 0, rate = 0;
    std::string chunks;  // "fmt (16 bytes), data (80 bytes)"
};

unsigned Le(const unsigned char* p, int bytes) {
    unsigned v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::string ChunkId(const unsigned char* p) {
    std::string id;
    for (int i = 0; i < 4; ++i) id += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?';
    while (!id.empty() && id.back() == ' ') id.pop_back();
    return id;
}

std::string KindOf(unsigned tag, const unsigned char* fmt, unsigned size) {
    std::string extensible;
    if (tag == 0xFFFE && size >= 26) {  // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes
        tag = Le(fmt + 24, 2);
        extensible = " (extensible)";
    }
    if (tag == 1) return "integer PCM" + extensible;
    if (tag == 3) return "floating point" + extensible;
    char text[32];
    std::snprintf(text, sizeof text, "format 0x%04x", tag);
    return text + extensible;
}

// False when the file cannot be read or is no RIFF-like container at all.
bool Describe(const char* name, Layout* out) {
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return false;
    unsigned char head[12];
    bool ok = std::fread(head, 1, 12, f) == 12;
    const std::string riff(reinterpret_cast<char*>(head), 4), form(reinterpret_cast<char*>(head) + 8, 4);
    ok = ok && (riff == "RIFF" || riff == "RIFX" || riff == "RF64" || riff == "BW64");
    if (ok) {
        out->container = riff + "/" + ChunkId(head + 8);
        for (long long at = 12;;) {
            unsigned char ch[8];
            if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(ch, 1, 8, f) != 8) break;
            const unsigned size = Le(ch + 4, 4);
            if (!out->chunks.empty()) out->chunks += ", ";
            out->chunks += ChunkId(ch) + " (" + std::to_string(size) + " bytes)";
            if (std::memcmp(ch, "fmt ", 4) == 0 && out->kind.empty()) {
                unsigned char fmt[40] = {};
                const size_t got = std::fread(fmt, 1, std::min<unsigned>(size, sizeof fmt), f);
                if (got >= 16) {
                    out->kind = KindOf(Le(fmt, 2), fmt, static_cast<unsigned>(got));
                    out->channels = static_cast<int>(Le(fmt + 2, 2));
                    out->rate = static_cast<int>(Le(fmt + 4, 4));
                    out->bits = static_cast<int>(Le(fmt + 14, 2));
                }
            }
            at += 8 + static_cast<long long>(size) + (size & 1);  // chunks start at even offsets
        }
    }
    std::fclose(f);
    return ok;
}

int RunInfo(char** args, int n) {
    Covarne2005 lib;
    int status = kOk;
    for (int i = 0; i < n; ++i) {
        Layout l;
        const bool described = Describe(args[i], &l);
        Wav w;
        const bool usable = Inspect(lib, args[i], &w);
        if (!usable) status = kFailed;
        // A file of another form (RIFF/AVI, ...) is only named, as one the library does not read.
        if (!described || l.container.compare(5, 4, "WAVE") != 0) continue;
        std::printf("%s: %s", args[i], l.container.c_str());
        if (!l.kind.empty())
            std::printf(", %d-bit %s, %d channel%s, %d frames/s", l.bits, l.kind.c_str(), l.channels,
                        l.channels == 1 ? "" : "s", l.rate);
        if (usable) std::printf(", %d frames, %.3f s, data at byte %d", w.frames, Seconds(w.frames, l.rate), w.offset);
        std::printf("\n  chunks: %s\n", l.chunks.empty() ? "none" : l.chunks.c_str());
    }
    return status;
}

int RunInsert(char** args, int /*n*/) {
    Covarne2005 lib;
    Wav w;
    long long at, length;
    if (!Inspect(lib, args[0], &w) || !ParseTime(args[1], w.header.sampleRate, "position", &at) ||
        !ParseTime(args[2], w.header.sampleRate, "length", &length))
        return Failed();
    if (at > w.frames) {
        Message(w.name, "position %s is frame %lld, past the end (%d frames)", args[1], at, w.frames);
        return Failed();
    }
    if (length > 0 && !FitsAfter(w, w.frames + length)) return Failed();
    int after = w.frames;
    if (length > 0) {
        const bool own = w.header.bitsPerSample == 8;
        Silence silence;
        if (own && !silence.Open(w)) return kFailed;
        after = lib.Insert(w.path.data(), static_cast<int>(at), static_cast<int>(length));
        if (after < 0) return EditFailed(lib, w);
        if (own && !silence.Write(w, at, length)) return kFailed;
    }
    Report(w, ("inserted " + std::to_string(length) + " silent frames at frame " + std::to_string(at)).c_str(), after);
    return kOk;
}

int RunDelete(char** args, int n) {
    Covarne2005 lib;
    Wav w;
    long long at, length;
    if (!Inspect(lib, args[0], &w) || !ParseRange(w, args, n, &at, &length)) return Failed();
    int after = w.frames;
    if (length > 0) {
        after = lib.Delete(w.path.data(), static_cast<int>(at), static_cast<int>(length));
        if (after < 0) return EditFailed(lib, w);
    }
    Report(w, ("deleted " + std::to_string(length) + " frames from frame " + std::to_string(at)).c_str(), after);
    return kOk;
}

int RunSilence(char** args, int n) {
    Covarne2005 lib;
    Wav w;
    long long at, length;
    if (!Inspect(lib, args[0], &w) || !ParseRange(w, args, n, &at, &length)) return Failed();
    const auto& h = w.header;
    if (length > 0) {
        if (h.bitsPerSample == 8 || h.channels > 2) {
            Silence silence;
            if (!silence.Open(w) || !silence.Write(w, at, length)) return kFailed;
        } else if (lib.MakeSilence(w.path.data(), static_cast<int>(at), static_cast<int>(length), h.channels,
                                   h.sampleRate, h.bitsPerSample) != w.frames) {
            return EditFailed(lib, w);
        }
    }
    Report(w, ("silenced " + std::to_string(length) + " frames from frame " + std::to_string(at)).c_str(), w.frames);
    return kOk;
}

int RunAppendSilence(char** args, int /*n*/) {
    Covarne2005 lib;
    Wav w;
    long long length;
    if (!Inspect(lib, args[0], &w) || !ParseTime(args[1], w.header.sampleRate, "length", &length)) return Failed();
    int after = w.frames;
    if (length > 0) {
        if (!FitsAfter(w, w.frames + length)) return Failed();
        const bool own = w.header.bitsPerSample == 8;
        Silence silence;
        if (own && !silence.Open(w)) return kFailed;
        after = lib.AddSilence(w.path.data(), static_cast<int>(length));
        if (after < 0) return EditFailed(lib, w);
        if (own && !silence.Write(w, w.frames, length)) return kFailed;
    }
    Report(w, ("appended " + std::to_string(length) + " silent frames").c_str(), after);
    return kOk;
}

int RunRate(char** args, int /*n*/) {
    Covarne2005 lib;
    Wav w;
    if (!Inspect(lib, args[0], &w)) return Failed();
    char* end = nullptr;
    errno = 0;
    const long long rate = std::isdigit(static_cast<unsigned char>(args[1][0])) ? std::strtoll(args[1], &end, 10) : 0;
    if (end == nullptr || *end != '\0' || errno == ERANGE || rate <= 0 || rate > INT_MAX) {
        Message(nullptr, "rate \"%s\": give frames per second, a whole number above 0", args[1]);
        return kUsage;
    }
    if (w.header.blockAlign <= 0 || rate * w.header.blockAlign > INT_MAX) {
        Message(w.name, "a rate of %lld frames/s cannot be stated for this file's frames", rate);
        return Failed();
    }
    const int before = lib.SaveSr(w.path.data(), static_cast<int>(rate));
    if (before < 0) return EditFailed(lib, w);
    std::printf("%s: rate %d -> %lld frames/s; %d frames now last %.3f s\n", w.name, before, rate, w.frames,
                Seconds(w.frames, static_cast<int>(rate)));
    return kOk;
}

const char kTimes[] = "\nAT and LENGTH: seconds ([[hh:]mm:]ss[.frac]) or samples (NNNs), as in sox.\n";

const Command kCommands[] = {
    {"info", "info FILE...",
     "Prints for each FILE its container, sample kind and size, channels, rate,\n"
     "frames, duration and the byte offset of the first sample, and on a second\n"
     "line its chunks in the order they stand. Files that are not PCM WAV files\n"
     "are named on standard error (with what can be told of them on standard\n"
     "output), and the status is then 1.\n",
     1, INT_MAX, RunInfo},
    {"insert", "insert FILE AT LENGTH",
     "Inserts LENGTH of silence before AT; the frames from AT on move back.\n"
     "AT may be the end of the file, which appends.\n",
     3, 3, RunInsert},
    {"delete", "delete FILE AT [LENGTH]",
     "Removes LENGTH from AT on (all of it to the end when LENGTH is left out);\n"
     "the frames after them move forward and the file shrinks. The range must\n"
     "lie within the file.\n",
     2, 3, RunDelete},
    {"silence", "silence FILE AT [LENGTH]",
     "Overwrites LENGTH from AT on (all of it to the end when LENGTH is left\n"
     "out) with silence; the length of the file stays. The range must lie\n"
     "within the file.\n",
     2, 3, RunSilence},
    {"append-silence", "append-silence FILE LENGTH", "Adds LENGTH of silence at the end of FILE.\n", 2, 2,
     RunAppendSilence},
    {"rate", "rate FILE RATE",
     "States RATE (frames per second) as the sample rate of FILE, with the byte\n"
     "rate to match. The samples are not touched, so they play faster or slower.\n",
     2, 2, RunRate},
};

bool IsHelp(const char* a) { return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0; }

}  // namespace

int main(int argc, char** argv) {
    // Names and messages in the locale's characters; numbers, in and out, as sox writes them.
    std::setlocale(LC_CTYPE, "");
    if (argc < 2) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    if (IsHelp(argv[1])) {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        g_command = c.name;
        // Arguments after "--" are names, even when they begin with "-".
        std::vector<char*> args;
        bool names = false;
        for (int i = 2; i < argc; ++i) {
            if (!names && std::strcmp(argv[i], "--") == 0) {
                names = true;
            } else if (!names && IsHelp(argv[i])) {
                std::printf("usage: wavtool %s\n\n%s%s", c.synopsis, c.help,
                            std::strstr(c.synopsis, "LENGTH") ? kTimes : "");
                return kOk;
            } else if (!names && argv[i][0] == '-' && argv[i][1] != '\0') {
                Message(nullptr, "unknown option %s\nusage: wavtool %s", argv[i], c.synopsis);
                return kUsage;
            } else {
                args.push_back(argv[i]);
            }
        }
        const int n = static_cast<int>(args.size());
        if (n < c.minArgs || n > c.maxArgs) {
            Message(nullptr, "%s arguments\nusage: wavtool %s", n < c.minArgs ? "too few" : "too many", c.synopsis);
            return kUsage;
        }
        return c.run(args.data(), n);
    }
    std::fprintf(stderr, "wavtool: unknown command \"%s\"; `wavtool --help` lists them\n", argv[1]);
    return kUsage;
}
