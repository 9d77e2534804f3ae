// Converting arrays into sample images, and writing new files.
#include <cerrno>
#include <climits>
#include <string>

#include "covarne/Covarne2005.h"
#include "detail/Convert.h"
#include "detail/Edit.h"
#include "detail/State.h"

using covarne::detail::Access;
using covarne::platform::File;
using covarne::platform::OpenMode;
namespace detail = covarne::detail;

void Covarne2005::MakeImage(unsigned char* image, double* left, double* right, int frames,
                            tagWAVEFILEHEADER2005* header) {
    if (image == nullptr || left == nullptr || header == nullptr || frames < 0) {
        Access::Refuse(*this, detail::kArgument, "no image, samples or header, or a negative frame count");
        return;
    }
    // Format tag 3 asks for float samples of 32 or 64 bits; other widths ignore the tag.
    const int width = header->bitsPerSample;
    const int bits = header->formatTag == 3 && (width == 32 || width == 64) ? -width : width;
    if (!Access::Writable(*this, bits)) return;
    const detail::Codec* codec = detail::CodecOf(bits);
    // A frame must have room for the samples written into it.
    if (header->blockAlign < (width / 8) * (right != nullptr ? 2 : 1)) {
        Access::Refuse(*this, detail::kBadLayout, "the header's frames have no room for the samples");
        return;
    }
    m_pState->error.Clear();
    codec->write(image, left, right, frames, header->blockAlign);
}

void Covarne2005::MakeImage(unsigned char* image, double* samples, int frames, tagWAVEFILEHEADER2005* header) {
    MakeImage(image, samples, nullptr, frames, header);
}

namespace covarne {
namespace detail {

// Writes a new file: the header with no frames, the frames, then the header that
// counts them, so that a kill leaves the old file, one that counts no frames, or the
// new one. Room for the new length is reserved first, so that a full file system
// leaves the old file. `right` null and `channels` > 0: `left` holds every channel
// interleaved. The frame count, or -1 with the reason.
int SaveNew(Covarne2005& w, const wchar_t* path, const double* left, const double* right, int frames, int channels,
            bool interleaved, int bits, int sampleRate) {
    const FileName name(Access::Error(w), path);
    if (frames < 0 || (frames > 0 && left == nullptr))
        return Access::Refuse(w, kArgument, "a negative frame count, or no samples");
    if (channels < 1 || channels > 0xFFFF)
        return Access::Refuse(w, kArgument, Format("%d channels; 1 to 65535 are written", channels));
    if (!Access::Writable(w, bits)) return -1;
    const Codec* codec = CodecOf(bits);
    const long long align = static_cast<long long>(codec->bits / 8) * channels;
    if (align > SHRT_MAX)
        return Access::Refuse(w, kArgument, Format("%d channels of %d bits do not fit a frame", channels, codec->bits));
    // Files past 4 GiB are RF64 from the start.
    const bool rf64 =
        PastRiff(MakeNewHeader(channels, sampleRate, codec->bits, codec->isFloat, 0).size + frames * align);
    const NewHeader empty = MakeNewHeader(channels, sampleRate, codec->bits, codec->isFloat, 0, rf64);
    const NewHeader full = MakeNewHeader(channels, sampleRate, codec->bits, codec->isFloat, frames, rf64);
    const long long length = empty.size + static_cast<long long>(frames) * align;
    std::string p;
    if (!Access::Path(w, path, &p)) return -1;
    const bool existed = platform::Lookup(p) != platform::Entry::Missing;
    File file;
    if (!file.Open(p, OpenMode::Replace)) {
        if (errno == EISDIR) return Access::Refuse(w, kDirectory, "the path names a directory");
        return Access::Error(w).System("cannot open the file", errno), -1;
    }
    const Work work = Access::WorkOf(w);
    const long long old = file.Length();
    bool ok = old >= 0 && file.Reserve(0, length);
    const bool touched = ok;
    ok = ok && file.WriteAt(0, empty.bytes, empty.size) && (old <= length || file.Truncate(length)) &&
         WriteFrames(file, empty.size, left, right, frames, static_cast<int>(align), *codec, work, interleaved) &&
         file.WriteAt(0, full.bytes, full.size);
    if (ok) {
        if (!file.Close()) return Access::Error(w).System("cannot write the file", errno), -1;
        Access::Error(w).Clear();
        return frames;
    }
    Access::Error(w).System(touched ? "cannot write the file" : "cannot make room for the file", errno);
    // What the call created does not stay; an old file that was already overwritten is
    // emptied, which no reader takes for a WAV file.
    if (!existed) {
        platform::RemoveCreated(p, file);
    } else if (touched) {
        file.Truncate(0);
    }
    file.Close();
    return -1;
}

}  // namespace detail
}  // namespace covarne

void Covarne2005::Save(const wchar_t* path, double* left, double* right, int frames, int bits, int sampleRate) {
    detail::SaveNew(*this, path, left, right, frames, right != nullptr ? 2 : 1, false, bits, sampleRate);
}

int Covarne2005::SaveInterleaved(const wchar_t* path, const double* samples, int frames, int channels, int bits,
                                 int sampleRate) {
    return detail::SaveNew(*this, path, samples, nullptr, frames, channels, true, bits, sampleRate);
}

void Covarne2005::Save(const wchar_t* path, double* left, double* right, int frames, int sampleRate) {
    Save(path, left, right, frames, 16, sampleRate);
}

void Covarne2005::Save(const wchar_t* path, double* samples, int frames, short bits, int sampleRate) {
    Save(path, samples, nullptr, frames, static_cast<int>(bits), sampleRate);
}

void Covarne2005::Save(const wchar_t* path, double* samples, int frames, int sampleRate) {
    Save(path, samples, nullptr, frames, 16, sampleRate);
}
