// Loading ranges of frames, and the mounted file with its window.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "covarne/Covarne2005.h"
#include "detail/Convert.h"
#include "detail/State.h"

using covarne::detail::Access;
using covarne::platform::Entry;
using covarne::platform::File;
namespace detail = covarne::detail;

namespace {

constexpr int kWindowFrames = 100000;

// Where the frames of a load go: channels 0 and 1 into two arrays (doubles or
// shorts), or every channel into one interleaved array of doubles.
template <typename T>
struct Pair {
    T* left;
    T* right;
    bool Reads(const detail::Inspection& in) {
        if (in.channels != 2) right = nullptr;
        return true;
    }
    void Convert(const detail::Codec& codec, const unsigned char* bytes, long long frames, int align, long long at);
    void Zero(long long from, long long to) {
        if (left != nullptr) std::fill(left + from, left + to, T(0));
        if (right != nullptr) std::fill(right + from, right + to, T(0));
    }
};
template <>
void Pair<double>::Convert(const detail::Codec& codec, const unsigned char* bytes, long long frames, int align,
                           long long at) {
    codec.readDouble(bytes, frames, align, left == nullptr ? nullptr : left + at,
                     right == nullptr ? nullptr : right + at);
}
template <>
void Pair<short>::Convert(const detail::Codec& codec, const unsigned char* bytes, long long frames, int align,
                          long long at) {
    codec.readShort(bytes, frames, align, left == nullptr ? nullptr : left + at,
                    right == nullptr ? nullptr : right + at);
}

struct Interleaved {
    double* samples;
    long long channels = 0;
    bool Reads(const detail::Inspection& in) {
        channels = in.channels;
        return samples != nullptr;
    }
    void Convert(const detail::Codec& codec, const unsigned char* bytes, long long frames, int, long long at) {
        codec.readAll(bytes, frames * channels, samples + at * channels);
    }
    void Zero(long long from, long long to) { std::fill(samples + from * channels, samples + to * channels, 0.0); }
};

}  // namespace

namespace covarne {
namespace detail {

// Every load. The range is read a work block at a time and converted from it, under
// the file's shared lock, so that the library's own edits in other processes are seen
// whole or not at all. A read that fails after the first block, or a file that has
// become shorter, ends the load as the end of the file would: the frames read so far
// are delivered and counted, the rest of the range is zero-filled. A load that
// delivers nothing leaves the arrays untouched.
template <typename Sink>
int LoadRange(Covarne2005& w, const wchar_t* path, int start, int count, Sink sink) {
    const FileName name(Access::Error(w), path);
    std::string p;
    File file;
    if (!Access::Path(w, path, &p) || !Access::OpenToRead(w, p, &file) || !Access::Inspect(w, &file, nullptr)) return 0;
    const Inspection& in = Access::Last(w);
    if (!in.layoutOk)
        return Access::Refuse(w, kBadLayout,
                              Format("the frames do not fit the format: block align %d for %d channels of %d bits",
                                     in.blockAlign, in.channels, in.bits)),
               0;
    if (start < 0 || count < 0) return Access::Refuse(w, kArgument, "a negative start or count"), 0;
    if (start > in.frames)
        return Access::Refuse(w, kRange, Format("frame %d is past the end (%lld frames)", start, in.frames)), 0;
    long long frames = std::min<long long>(count, in.frames - start);
    if (frames <= 0) return 0;
    if (!sink.Reads(in)) return Access::Refuse(w, kArgument, "no array given"), 0;
    // The result counts the bytes read in an int.
    if (frames * in.blockAlign > INT_MAX)
        return Access::Refuse(w, kBeyondInt,
                              Format("%lld frames are %lld bytes, more than the result can count; load fewer at a time",
                                     frames, frames * in.blockAlign)),
               0;
    const Codec* codec = CodecFor(in.bits, in.isFloat);
    long long bytes = 0;
    if (codec != nullptr) {
        const Work work = Access::WorkOf(w);
        const long long perPass = work.size / in.blockAlign;
        for (long long done = 0; done < frames;) {
            const long long n = std::min(perPass, frames - done);
            const long long want = n * in.blockAlign;
            const long long got = file.ReadAt(in.At(start + done), work.copy, want);
            if (got < 0) {
                Access::Error(w).System("cannot read the file", errno);
                if (done == 0) return 0;
                frames = done;
                break;
            }
            // A file cut short since its inspection (another program truncated it): only
            // the whole frames that were read count; the rest of the range is zero-filled
            // as past the end, so the result never reports bytes the file no longer holds.
            const long long whole = got / in.blockAlign;
            sink.Convert(*codec, work.copy, whole, in.blockAlign, done);
            done += whole;
            if (whole < n) {
                if (done == 0)
                    return Access::Refuse(w, kRange, "the file was cut short while it was read: no frame left"), 0;
                frames = done;
                break;
            }
        }
        bytes = frames * in.blockAlign;
    } else if (in.isFloat) {
        Access::Refuse(w, kDepth, Format("%d-bit float samples are not converted; 32 and 64 bits are", in.bits));
    } else {
        Access::Refuse(w, kDepth, Format("%d-bit samples are not converted; 8, 16, 24 and 32 bits are", in.bits));
    }
    if (frames < count) sink.Zero(frames, count);
    return static_cast<int>(bytes);
}

}  // namespace detail
}  // namespace covarne

int Covarne2005::Load(const wchar_t* path, int start, int count, double* left, double* right) {
    return detail::LoadRange(*this, path, start, count, Pair<double>{left, right});
}

int Covarne2005::Load(const wchar_t* path, int start, int count, short* left, short* right) {
    return detail::LoadRange(*this, path, start, count, Pair<short>{left, right});
}

int Covarne2005::LoadInterleaved(const wchar_t* path, int start, int count, double* samples) {
    return detail::LoadRange(*this, path, start, count, Interleaved{samples});
}

bool Covarne2005::_path_exist(wchar_t* path, bool wantDirectory) {
    std::string p;
    if (!covarne::platform::ToUtf8(path, &p)) return false;
    const Entry e = covarne::platform::Lookup(p);
    if (e == Entry::Directory) return wantDirectory;
    if (e == Entry::File) return !wantDirectory;
    return false;
}

bool Covarne2005::Mount(wchar_t* path) {
    const detail::FileName name(m_pState->error, path);
    if (path == nullptr) return Access::Refuse(*this, detail::kNoPath, "no path given"), false;
    if (m_szMountPath[0] != 0) return Access::Refuse(*this, detail::kMounted, "a file is already mounted"), false;
    if (std::wcslen(path) >= static_cast<size_t>(detail::kPathRoom))
        return Access::Refuse(*this, detail::kNoPath, "the path is longer than 259 characters"), false;
    tagWAVEFILEHEADER2005 h;
    if (GetWaveInfo(path, &h) == 0) return false;
    const detail::Inspection& in = Access::Last(*this);
    if (!in.layoutOk) return Access::Refuse(*this, detail::kBadLayout, "the frames do not fit the format"), false;
    std::unique_ptr<double[]> left(new double[kWindowFrames]());
    std::unique_ptr<double[]> right(h.channels == 2 ? new double[kWindowFrames]() : nullptr);
    std::wcscpy(m_szMountPath, path);
    m_hdrMount = h;
    m_nMountFrames = static_cast<int>(in.frames);
    m_nWinFirst = -1;
    m_nWinLast = -1;
    m_nWinCapacity = kWindowFrames;
    m_pWinLeft = left.release();
    m_pWinRight = right.release();
    return true;
}

void Covarne2005::UnMount() {
    delete[] m_pWinLeft;
    delete[] m_pWinRight;
    std::fill(m_szMountPath, m_szMountPath + detail::kPathRoom, L'\0');
    m_hdrMount = tagWAVEFILEHEADER2005();
    m_nMountFrames = 0;
    m_nWinCapacity = 0;
    m_pWinLeft = nullptr;
    m_pWinRight = nullptr;
    m_nWinFirst = -1;
    m_nWinLast = -1;
    m_pState->error.Clear();
}

double Covarne2005::GetValue(int index, short channel) {
    const detail::FileName name(m_pState->error, m_szMountPath[0] != 0 ? m_szMountPath : nullptr);
    if (index < 0 || index >= m_nMountFrames) {
        Access::Refuse(*this, detail::kRange,
                       m_nMountFrames == 0 ? "nothing is mounted" : "the frame is outside the file");
        return 0.0;
    }
    m_pState->error.Clear();
    if (index < m_nWinFirst || index > m_nWinLast) _load(index, m_nWinCapacity);
    const int at = index - m_nWinFirst;
    if (channel == 1 && m_pWinRight != nullptr) return m_pWinRight[at];
    return m_pWinLeft[at];
}

void Covarne2005::_load(int start, int count) {
    if (start < 0 || start > m_nMountFrames || count <= 0) return;
    const int frames = std::min(count, m_nMountFrames - start);
    if (frames <= 0) return;
    m_hdrLast = m_hdrMount;
    Load(m_szMountPath, start, frames, m_pWinLeft, m_hdrMount.channels == 1 ? nullptr : m_pWinRight);
    m_nWinFirst = start;
    m_nWinLast = start + frames - 1;
}
