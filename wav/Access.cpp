// The steps the members of Covarne2005 share, kept out of its header: opening and
// inspecting a file, paths, creating a file for an edit and applying an edit.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "covarne/Covarne2005.h"
#include "detail/Convert.h"
#include "detail/Edit.h"
#include "detail/State.h"
#include "platform/FileLayer.h"

namespace covarne {
namespace detail {

using platform::File;
using platform::OpenMode;

// ---- opening and inspecting ----

bool Access::Path(Covarne2005& w, const wchar_t* path, std::string* out) {
    // Methods that take a wide path convert it here first; a null path and an unconvertible one
    // both record kNoPath, with messages that tell them apart.
    if (platform::ToUtf8(path, out)) return true;
    w.m_pState->error.Set(kNoPath, path == nullptr ? "no path given" : "the path has a character without a UTF-8 form");
    return false;
}

bool Access::Inspect(Covarne2005& w, File* file, tagWAVEFILEHEADER2005* header) {
    // The inspection is kept in the shared state, where Last and FileCodec find it for the rest of
    // the call.
    Inspection& r = w.m_pState->last;
    if (!detail::Inspect(file, &r, &w.m_pState->error)) return false;
    // The legacy members get narrowed copies of the inspection; Last keeps the 64-bit frame count.
    w.m_hdrLast.fmtSize = static_cast<std::int32_t>(r.fmtSize);
    w.m_hdrLast.channels = static_cast<std::int16_t>(r.channels);
    w.m_hdrLast.sampleRate = r.rate;
    w.m_hdrLast.blockAlign = static_cast<std::int16_t>(r.blockAlign);
    w.m_hdrLast.bitsPerSample = static_cast<std::int16_t>(r.bits);
    w.m_hdrLast.dataSize = static_cast<std::int32_t>(r.dataSize);
    w.m_nFrames = static_cast<int>(r.frames);
    w.m_nDataOffset = static_cast<int>(r.dataOffset);
    if (header != nullptr) {
        // The caller's header is the canonical 44-byte form rebuilt from the inspection, not the
        // file's own bytes, so extra chunks and the real data offset do not show in it; MakeHeader
        // also clears the error.
        w.MakeHeader(header, w.m_nFrames, static_cast<short>(r.channels), static_cast<short>(r.bits), r.rate);
        // MakeHeader writes tag 1 for integer widths, so a float file's tag is set afterwards.
        if (r.isFloat) header->formatTag = 3;
        // Sizes past the 32-bit fields read 0xFFFFFFFF, as in an RF64 file.
        if (PastRiff(44 + r.frames * ((r.bits / 8) * r.channels))) header->riffSize = header->dataSize = -1;
    }
    return true;
}

bool Access::OpenToRead(Covarne2005& w, const std::string& path, File* file) {
    if (file->Open(path, OpenMode::Read)) return true;
    // errno is saved at once, before another call can change it.
    const int e = errno;
    if (e == ENOENT) return Refuse(w, kMissing, "no such file"), false;
    if (e == EISDIR) return Refuse(w, kDirectory, "the path names a directory"), false;
    Error(w).System("cannot open the file", e);
    return false;
}

int Access::InspectPath(Covarne2005& w, const std::string& path, tagWAVEFILEHEADER2005* header) {
    File file;
    // Returns the data offset, or 0 when the file cannot be opened or inspected; the query methods
    // read 0 as failure.
    if (!OpenToRead(w, path, &file) || !Inspect(w, &file, header)) return 0;
    return w.m_nDataOffset;
}

// ---- edits ----

int Access::OpenForEdit(Covarne2005& w, const std::string& path, File* file, int channels, int bits,
                        bool emptyIsMissing) {
    // Returns 1 for an open file that matches the request and 0 when there is no file to edit; a
    // missing file is 0 with no error recorded, so the caller decides whether to create it or
    // refuse.
    if (!file->Open(path, OpenMode::Update)) {
        const int e = errno;
        if (e == ENOENT) return 0;
        if (e == EISDIR) return Refuse(w, kDirectory, "the path names a directory");
        Error(w).System("cannot open the file", e);
        return -1;
    }
    if (!Inspect(w, file, nullptr)) {
        // An empty file holds nothing to keep; it is also what a creator in another
        // process leaves for the instant between its open and its lock.
        if (!emptyIsMissing || Last(w).length != 0 || Error(w).Code() != kNotWave) return -1;
        // Closing leaves the path free for Create to open.
        file->Close();
        return 0;
    }
    const Inspection& in = Last(w);
    if (!in.layoutOk)
        return Refuse(w, kBadLayout,
                      Format("the frames do not fit the format: block align %d for %d channels of %d bits",
                             in.blockAlign, in.channels, in.bits));
    if (!in.hasData) return Refuse(w, kNoData, "the file has no data chunk");
    // Callers passing channels <= 0 skip both format checks and edit the file in its own format.
    if (channels > 0 && in.channels != channels)
        return Refuse(w, kChannels,
                      Format("channels do not match the file: %d given, %d in the file", channels, in.channels));
    // The caller's width must be the file's; asking for float, the file must hold floats.
    const Request asked = RequestOf(bits);
    // A float request needs a float file of the same width; an integer request checks only the
    // width.
    if (channels > 0 && (asked.bits != in.bits || (asked.isFloat && !in.isFloat)))
        return Refuse(w, kBits,
                      Format("bits do not match the file: %d%s given, %d%s in the file", asked.bits,
                             asked.isFloat ? "-bit float" : "", in.bits, in.isFloat ? "-bit float" : ""));
    return 1;
}

bool Access::Writable(Covarne2005& w, int bits) {
    // CodecOf returns null for widths with no writer, which become a kDepth refusal.
    if (CodecOf(bits) != nullptr) return true;
    Refuse(w, kDepth,
           Format("%d-bit samples are not written; 8, 16, 24 and 32-bit integers and 32 and 64-bit floats are", bits));
    return false;
}

const Codec* Access::FileCodec(Covarne2005& w) {
    const Inspection& in = Last(w);
    const Codec* codec = CodecFor(in.bits, in.isFloat);
    if (codec == nullptr)
        Refuse(w, kDepth, Format("%d-bit%s samples are not converted", in.bits, in.isFloat ? " float" : ""));
    return codec;
}

bool Access::OpenExisting(Covarne2005& w, const wchar_t* path, File* file, int channels, int bits) {
    std::string p;
    if (!Path(w, path, &p)) return false;
    const int open = OpenForEdit(w, p, file, channels, bits);
    // Here a missing file is an error: 0 from OpenForEdit becomes a kMissing refusal.
    if (open == 0) Refuse(w, kMissing, "no such file");
    return open > 0;
}

long long Access::Create(Covarne2005& w, const std::string& path, const double* left, const double* right, int channels,
                         int bits, int rate, long long leading, long long frames, bool interleaved) {
    // Only given samples need a writable width; with left null the file is all zeros.
    if (left != nullptr && !Writable(w, bits)) return -1;
    const Codec* codec = CodecOf(bits);
    const Request format = RequestOf(bits);
    const long long total = leading + frames;
    const long long align = static_cast<long long>(format.bits / 8) * channels;
    NewHeader h = MakeNewHeader(channels, rate, format.bits, format.isFloat, total);
    // When the sizes pass the 32-bit fields the header is rebuilt in its large form, and the file
    // length below uses that header's size.
    if (PastRiff(h.size + total * align)) h = MakeNewHeader(channels, rate, format.bits, format.isFloat, total, true);
    // Frame count and frame width are checked before the path is opened, so a refusal creates
    // nothing.
    if (total > kMaxFrames)
        return Refuse(w, kTooLarge,
                      Format("the file would hold %lld frames; the interface counts at most 2^31 - 1", total));
    if (align <= 0) return Refuse(w, kDepth, Format("%d-bit samples have no whole-byte frames", bits));
    if (align > SHRT_MAX)
        return Refuse(w, kArgument, Format("%d channels of %d bits do not fit a frame", channels, format.bits));
    File file;
    if (!file.Open(path, OpenMode::Create)) {
        Error(w).System("cannot create the file", errno);
        return -1;
    }
    // Another call made the file between our look and our lock: it is theirs to keep.
    const long long found = file.Length();
    // A file that already has bytes came from another caller; it is left untouched, and
    // kCreatedMeanwhile lets OpenOrCreate open it instead.
    if (found > 0) return kCreatedMeanwhile;
    if (found < 0) {
        Error(w).System("cannot create the file", errno);
        platform::RemoveCreated(path, file);
        return -1;
    }
    const Work work = WorkOf(w);
    // E.g. 3 leading and 20 given frames of 16-bit stereo: align 4, a file of h.size + 92 bytes,
    // zeros from h.size and the samples from h.size + 12.
    const long long length = h.size + total * align;
    // The frames first and the header last: until it is written the file is no WAV file.
    bool ok = file.Reserve(0, length) && WriteZeros(file, h.size, leading * align, work);
    if (ok && frames > 0)
        ok = left != nullptr ? WriteFrames(file, h.size + leading * align, left, right, frames, static_cast<int>(align),
                                           *codec, work, interleaved)
                             : WriteZeros(file, h.size + leading * align, frames * align, work);
    ok = ok && file.WriteAt(0, h.bytes, h.size);
    // A close that fails takes the same path as a failed write: a system error and the created
    // file removed.
    if (ok && file.Close()) {
        Error(w).Clear();
        return total;
    }
    Error(w).System("cannot write the file", errno);
    // Only what this call created goes: through a symbolic link, its target.
    platform::RemoveCreated(path, file);
    return -1;
}

long long Access::OpenOrCreate(Covarne2005& w, const std::string& path, File* file, int channels, int bits,
                               const CreateArgs& create) {
    // Three rounds cover another process creating or removing the file between the open and the
    // create; when all three lose, kSystem is refused.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int open = OpenForEdit(w, path, file, channels, bits, true);
        if (open != 0) return open > 0 ? kOpened : -1;
        if (create.refuseMissing) return Refuse(w, kMissing, "no such file");
        const long long r = Create(w, path, create.left, create.right, channels, bits, create.rate, create.leading,
                                   create.frames, create.interleaved);
        // kCreatedMeanwhile sends the loop back to open what the other process made.
        if (r != kCreatedMeanwhile) return r;
    }
    return Refuse(w, kSystem, "the file was made and removed again by another program meanwhile");
}

long long Access::Apply(Covarne2005& w, File* file, const Change& change) {
    // The file is closed whatever the change returned; ApplyChange's error takes precedence, and a
    // failed close is reported only after a successful change.
    const long long r = ApplyChange(*file, Last(w), change, WorkOf(w), &Error(w));
    const bool closed = file->Close();
    if (r < 0) return -1;
    if (!closed) return Error(w).System("cannot write the file", errno), -1;
    // Success clears the error and returns ApplyChange's result.
    Error(w).Clear();
    return r;
}

}  // namespace detail
}  // namespace covarne
