// The object, the format queries, the canonical header and raw access to the bytes.
#include "covarne/Covarne2005.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "covarne_version.h"
#include "detail/State.h"
#include "platform/FileLayer.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the header record is written to disk as it lies in memory");

using covarne::detail::Access;
using covarne::platform::File;
namespace detail = covarne::detail;

namespace {

// Size of both the zero block and the copy buffer that every object allocates.
constexpr int kBlockBytes = 1000000;

// GetVersion returns these writable arrays of static storage, shared by all objects.
char g_szVersionNumeric[] = KIT_VERSION_COMPACT;
char g_szVersionText[] = KIT_VERSION_TEXT;

}  // namespace

// Both blocks are held by unique_ptrs until the state exists: if calloc fails, or new throws for
// the copy buffer or the state, what was already allocated is freed and no member points at it.
Covarne2005::Covarne2005()
    : m_pZeroBlock(nullptr),
      m_pCopyBuffer(nullptr),
      m_nZeroBlockSize(kBlockBytes),
      m_nCopyBufferSize(kBlockBytes),
      m_nDataOffset(0),
      m_nFrames(0),
      m_hdrLast(),
      m_szMountPath(),
      m_hdrMount(),
      m_nMountFrames(0),
      m_nWinFirst(-1),
      m_nWinLast(-1),
      m_nWinCapacity(0),
      m_pWinLeft(nullptr),
      m_pWinRight(nullptr),
      m_pState(nullptr) {
    // calloc: the system's zero pages serve the zero block without being touched.
    std::unique_ptr<unsigned char, void (*)(void*)> zero(static_cast<unsigned char*>(std::calloc(kBlockBytes, 1)),
                                                         std::free);
    std::unique_ptr<unsigned char[]> copy(new unsigned char[kBlockBytes]);
    if (!zero) throw std::bad_alloc();
    m_pState = new detail::State();
    m_pZeroBlock = zero.release();
    m_pCopyBuffer = copy.release();
    // The process locale is the host's: nothing here depends on it (paths are bytes,
    // converted as UTF-8 by the library itself).
}

// Delegating to the default constructor gives the copy blocks of its own before the assignment
// copies the rest.
Covarne2005::Covarne2005(const Covarne2005& other) : Covarne2005() { *this = other; }

Covarne2005::~Covarne2005() {
    // UnMount runs while the state and blocks still exist; the zero block came from calloc and
    // goes back with free, the copy buffer came from new[].
    UnMount();
    std::free(m_pZeroBlock);
    delete[] m_pCopyBuffer;
    delete m_pState;
}

// Copies the last inspection, the last error and the mount state; the copy gets
// blocks and windows of its own, so nothing is owned twice.
Covarne2005& Covarne2005::operator=(const Covarne2005& other) {
    if (this == &other) return *this;
    // The other's windows are copied into fresh arrays before any member changes, so an allocation
    // failure leaves this object as it was.
    std::unique_ptr<double[]> left, right;
    if (other.m_pWinLeft != nullptr) {
        left.reset(new double[other.m_nWinCapacity]);
        std::copy(other.m_pWinLeft, other.m_pWinLeft + other.m_nWinCapacity, left.get());
    }
    if (other.m_pWinRight != nullptr) {
        right.reset(new double[other.m_nWinCapacity]);
        std::copy(other.m_pWinRight, other.m_pWinRight + other.m_nWinCapacity, right.get());
    }
    *m_pState = *other.m_pState;
    // This object's own mount ends before the other's mount fields are taken.
    UnMount();
    m_nDataOffset = other.m_nDataOffset;
    m_nFrames = other.m_nFrames;
    m_hdrLast = other.m_hdrLast;
    // The mount path is copied as the whole kPathRoom array, terminator included.
    std::copy(other.m_szMountPath, other.m_szMountPath + detail::kPathRoom, m_szMountPath);
    m_hdrMount = other.m_hdrMount;
    m_nMountFrames = other.m_nMountFrames;
    m_nWinFirst = other.m_nWinFirst;
    m_nWinLast = other.m_nWinLast;
    m_nWinCapacity = other.m_nWinCapacity;
    m_pWinLeft = left.release();
    m_pWinRight = right.release();
    return *this;
}

// Returns the code of the last recorded error and copies its text into `text`, within `size`
// characters.
int Covarne2005::GetLastError(wchar_t* text, int size) {
    m_pState->error.Copy(text, size);
    return m_pState->error.Code();
}

// ---- inspection ----

int Covarne2005::_check_file(File* stream) {
    detail::Inspection r;
    // A null or closed stream gives 0 without recording an error; a stream that is no WAVE file
    // keeps CheckWave's error.
    if (stream == nullptr || !stream->IsOpen() || !detail::CheckWave(stream, &r, &m_pState->error)) return 0;
    // The declared size is 64-bit; above INT_MAX the int result cannot hold it, so the call is
    // refused and the comma operator returns 0.
    if (r.declared > INT_MAX)
        return Access::Refuse(*this, detail::kBeyondInt,
                              detail::Format("the file declares %lld bytes, more than the result can count; GetN and "
                                             "Load work on it",
                                             r.declared)),
               0;
    return static_cast<int>(r.declared);
}

int Covarne2005::_get_wave_info(File* stream, tagWAVEFILEHEADER2005* header) {
    if (stream == nullptr || !stream->IsOpen()) return 0;
    // Returns the data offset of an inspected stream, or 0; a given header is filled with the
    // canonical one Access::Inspect builds.
    return Access::Inspect(*this, stream, header) ? m_nDataOffset : 0;
}

// ---- queries ----

int Covarne2005::CheckFile(const wchar_t* path) {
    const detail::FileName name(m_pState->error, path);
    std::string p;
    File file;
    if (!Access::Path(*this, path, &p) || !Access::OpenToRead(*this, p, &file)) return 0;
    return _check_file(&file);
}

int Covarne2005::GetWaveInfo(const wchar_t* path, tagWAVEFILEHEADER2005* header) {
    const detail::FileName name(m_pState->error, path);
    std::string p;
    if (!Access::Path(*this, path, &p)) return 0;
    return Access::InspectPath(*this, p, header);
}

int Covarne2005::GetSr(const wchar_t* path) {
    tagWAVEFILEHEADER2005 h;
    // These three queries each read one field of the canonical header and return 0 on any failure,
    // so a 0 rate, channel count or width means the file was not usable.
    return GetWaveInfo(path, &h) == 0 ? 0 : h.sampleRate;
}

int Covarne2005::GetCh(const wchar_t* path) {
    tagWAVEFILEHEADER2005 h;
    return GetWaveInfo(path, &h) == 0 ? 0 : h.channels;
}

int Covarne2005::GetBits(const wchar_t* path) {
    tagWAVEFILEHEADER2005 h;
    return GetWaveInfo(path, &h) == 0 ? 0 : h.bitsPerSample;
}

int Covarne2005::GetN(const wchar_t* path) {
    tagWAVEFILEHEADER2005 h;
    // The count comes from the last inspection, not the header's dataSize, which reads -1 once the
    // sizes pass the 32-bit fields; a zero block align gives 0.
    if (GetWaveInfo(path, &h) == 0 || h.blockAlign == 0) return 0;
    return static_cast<int>(Access::Last(*this).frames);
}

void Covarne2005::MakeHeader(tagWAVEFILEHEADER2005* header, int frames, short channels, short bits, int sampleRate) {
    m_pState->error.Clear();
    if (header == nullptr) return;
    // Arguments are not validated; the 32-bit fields wrap as the stored words do.
    // Float32 and Float64 give format tag 3 and their width.
    const bool isFloat = bits == Float32 || bits == Float64;
    // The float constants are negated to give the width stored in the header, so the width used
    // below is positive.
    if (isFloat) bits = static_cast<short>(-bits);
    // For 16-bit stereo and 20 frames at 1000 frames/s: blockAlign 2 × 2 = 4, dataSize 80,
    // riffSize 80 + 36 = 116, byteRate 4000.
    const auto blockAlign = static_cast<std::int16_t>((bits / 8) * channels);
    const std::uint32_t dataSize = static_cast<std::uint32_t>(frames) * static_cast<std::uint32_t>(blockAlign);
    header->riffId = detail::FourCC("RIFF");
    // 36 is the 44-byte header less the 8 bytes of RIFF id and size that riffSize does not count.
    header->riffSize = static_cast<std::int32_t>(dataSize + 36u);
    header->waveId = detail::FourCC("WAVE");
    header->fmtId = detail::FourCC("fmt ");
    header->fmtSize = 16;
    header->formatTag = isFloat ? 3 : 1;
    header->channels = channels;
    header->sampleRate = sampleRate;
    header->byteRate =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(sampleRate) * static_cast<std::uint32_t>(blockAlign));
    header->blockAlign = blockAlign;
    header->bitsPerSample = bits;
    header->dataId = detail::FourCC("data");
    header->dataSize = static_cast<std::int32_t>(dataSize);
}

// An empty mono 16-bit header at 48000 frames/s: blockAlign 2, byteRate 96000, dataSize 0,
// riffSize 36.
void Covarne2005::ResetHeader(tagWAVEFILEHEADER2005* header) { MakeHeader(header, 0, 1, 16, 48000); }

char* Covarne2005::GetVersion(bool numeric) {
    m_pState->error.Clear();
    // Clears the error like other successful calls; the returned pointers stay valid for the life
    // of the program.
    return numeric ? g_szVersionNumeric : g_szVersionText;
}

void Covarne2005::_get_memory_2bytes(unsigned char* p, short* value) { *value = detail::Le16(p); }

void Covarne2005::_get_memory_4bytes(unsigned char* p, int* value) { *value = static_cast<int>(detail::Le32(p)); }

// Stores little-endian whatever the host order: the low byte first, then the high byte.
void Covarne2005::_set_memory_2bytes(unsigned char* p, short value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(static_cast<unsigned short>(value) >> 8);
}

void Covarne2005::_set_memory_4bytes(unsigned char* p, int value) {
    detail::PutLe32(p, static_cast<std::uint32_t>(value));
}

// ---- raw image access ----

int Covarne2005::GetOffset(const char* path) {
    const detail::FileName name(m_pState->error, path);
    // The narrow path is used as given, with no wide conversion; the offset is 0 for any failure.
    if (path == nullptr) return Access::Refuse(*this, detail::kNoPath, "no path given"), 0;
    return Access::InspectPath(*this, path, nullptr);
}

// The header size is taken as the offset where the data begins, so chunks before the data count as
// header.
int Covarne2005::GetHeaderSz(const char* path) { return GetOffset(path); }

int Covarne2005::GetImgSz(const char* path) {
    const detail::FileName name(m_pState->error, path);
    tagWAVEFILEHEADER2005 h;
    if (path == nullptr) return Access::Refuse(*this, detail::kNoPath, "no path given"), 0;
    if (Access::InspectPath(*this, path, &h) == 0) return 0;
    const detail::Inspection& in = Access::Last(*this);
    // The image is the bytes of every whole frame: 800 three-channel 16-bit frames give 800 × 6 =
    // 4800; a count above INT_MAX is refused.
    const long long bytes = in.frames * h.blockAlign;
    if (bytes > INT_MAX)
        return Access::Refuse(*this, detail::kBeyondInt,
                              detail::Format("the image is %lld bytes, more than the result can count; GetN and "
                                             "Load work on it",
                                             bytes)),
               0;
    return static_cast<int>(bytes);
}

void Covarne2005::GetHeader(const char* path, unsigned char* dst, int size) {
    const detail::FileName name(m_pState->error, path);
    if (dst == nullptr || size < 0) {
        Access::Refuse(*this, detail::kArgument, "no destination, or a negative size");
        return;
    }
    File file;
    detail::Inspection valid;
    // Only CheckWave's validation is needed here, so the header of a file whose format cannot be
    // edited is still copied, `size` bytes from offset 0.
    if (path != nullptr && Access::OpenToRead(*this, path, &file) &&
        detail::CheckWave(&file, &valid, &m_pState->error)) {
        if (file.ReadAt(0, dst, size) < 0)
            m_pState->error.System("cannot read the file", errno);
        else
            m_pState->error.Clear();
        return;
    }
    if (path == nullptr) Access::Refuse(*this, detail::kNoPath, "no path given");
    // A file that fails to open or validate leaves `dst` zeroed, with the error of whichever step
    // refused it.
    std::memset(dst, 0, static_cast<size_t>(size));
}

void Covarne2005::GetImg(const char* path, unsigned char* dst, int size) {
    const detail::FileName name(m_pState->error, path);
    if (dst == nullptr || size < 0) {
        Access::Refuse(*this, detail::kArgument, "no destination, or a negative size");
        return;
    }
    File file;
    // A valid file that is not usable has no image to give: zeros, like an invalid one.
    if (path != nullptr && Access::OpenToRead(*this, path, &file) && _get_wave_info(&file, nullptr) != 0) {
        // Unlike GetHeader this needs the full inspection, as the image starts at the data offset
        // it sets; `size` bytes are read from there, e.g. as many as GetImgSz reported.
        if (file.ReadAt(m_nDataOffset, dst, size) < 0) m_pState->error.System("cannot read the file", errno);
        return;
    }
    if (path == nullptr) Access::Refuse(*this, detail::kNoPath, "no path given");
    std::memset(dst, 0, static_cast<size_t>(size));
}
