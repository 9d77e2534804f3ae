// Edits in place: appending, overwriting, inserting, deleting and replacing frames,
// and restating the rate. Each opens and inspects its file once.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "covarne/Covarne2005.h"
#include "detail/Convert.h"
#include "detail/Edit.h"
#include "detail/State.h"

using covarne::detail::Access;
using covarne::detail::Change;
using covarne::platform::File;
namespace detail = covarne::detail;

namespace {

// Refusal text shared by every edit that takes a start and a count, each of which is checked
// before its file is opened.
const char kNegative[] = "a negative start or count";

// The frame count, or -1 with the reason already set.
int Result(long long r) { return r < 0 ? -1 : static_cast<int>(r); }

// Accepts 1 to 0xFFFF, the range an unsigned 16-bit count holds. Otherwise it records a kArgument
// refusal and returns false, and the caller returns -1 itself.
bool ChannelsOk(Covarne2005& w, int channels) {
    if (channels >= 1 && channels <= 0xFFFF) return true;
    Access::Refuse(w, detail::kArgument, detail::Format("%d channels; 1 to 65535 are written", channels));
    return false;
}

}  // namespace

namespace covarne {
namespace detail {

// SaveAdd with arguments checked: `frames` frames (every channel in `left` when
// `interleaved`) appended, or a new file made of them.
int Append(Covarne2005& w, const wchar_t* path, const double* left, const double* right, int frames, int channels,
           bool interleaved, int sampleRate, int bits) {
    std::string p;
    File file;
    if (!Access::Path(w, path, &p)) return -1;
    // The start of 0 and the count of `frames` are used only if the file has to be made, so a
    // missing file becomes a new file holding just these frames.
    Access::CreateArgs create{left, right, sampleRate, 0, frames};
    create.interleaved = interleaved;
    // Any result but kOpened means OpenOrCreate has already finished, by making the file from
    // `create` or by failing, and Result turns that into the frame count or -1.
    const long long open = Access::OpenOrCreate(w, p, &file, channels, bits, create);
    if (open != Access::kOpened) return Result(open);
    // The samples are encoded with the open file's codec. With no codec the call ends with -1
    // before anything is written.
    const Codec* codec = Access::FileCodec(w);
    if (codec == nullptr) return -1;
    Change c;
    // Appending is a change at the current frame count that removes nothing, so no existing frame
    // moves.
    c.at = Access::Last(w).frames;
    c.frames = frames;
    c.left = left;
    c.right = right;
    c.codec = codec;
    c.interleaved = interleaved;
    return Result(Access::Apply(w, &file, c));
}

// The overwrite worker with arguments checked (`left` null: silence).
int OverWrite(Covarne2005& w, const wchar_t* path, const double* left, const double* right, int start, int count,
              int channels, bool interleaved, int sampleRate, int bits) {
    std::string p;
    File file;
    if (!Access::Path(w, path, &p)) return -1;
    // Silence from the start of a file that does not exist has nothing to follow.
    Access::CreateArgs create{left, right, sampleRate, start, count, left == nullptr && start <= 0};
    create.interleaved = interleaved;
    const long long open = Access::OpenOrCreate(w, p, &file, channels, bits, create);
    if (open != Access::kOpened) return Result(open);
    const Codec* codec = nullptr;
    // Only a write looks up a codec. Silence (`left` null) skips the lookup, so making silence
    // never fails on it.
    if (left != nullptr && (codec = Access::FileCodec(w)) == nullptr) return -1;
    const long long n = Access::Last(w).frames;
    Change c;
    // Traced with n=100. For start=90 and count=30: at=90, removed=10, silence=0, frames=30, and
    // the file grows to 120. For start=120 and count=10: at=100, removed=0, silence=20, so 20
    // silent frames fill the gap before the 10 new ones.
    c.at = std::min<long long>(start, n);
    c.removed = std::min<long long>(count, n - c.at);
    c.silence = start - c.at;
    c.frames = count;
    c.left = left;
    c.right = right;
    c.codec = codec;
    c.interleaved = interleaved;
    return Result(Access::Apply(w, &file, c));
}

}  // namespace detail
}  // namespace covarne

// Two channels when `right` is given, one otherwise. Arguments and the bit depth are checked
// before Append opens the file. A zero frame count with a null `left` is allowed.
int Covarne2005::SaveAdd(wchar_t* path, double* left, double* right, int frames, int sampleRate, short bits) {
    const detail::FileName name(m_pState->error, path);
    if (frames < 0 || (frames > 0 && left == nullptr))
        return Access::Refuse(*this, detail::kArgument, "a negative frame count, or no samples");
    if (!Access::Writable(*this, bits)) return -1;
    return detail::Append(*this, path, left, right, frames, right != nullptr ? 2 : 1, false, sampleRate, bits);
}

// The one-channel form, which passes a null `right`.
int Covarne2005::SaveAdd(wchar_t* path, double* samples, int frames, int sampleRate, short bits) {
    return SaveAdd(path, samples, nullptr, frames, sampleRate, bits);
}

// Works only on an existing file. The silence is a change at the end that carries no samples, so
// no codec is needed; a count of 0 still opens the file and applies an empty change.
int Covarne2005::AddSilence(wchar_t* path, int frames) {
    const detail::FileName name(m_pState->error, path);
    if (frames < 0) return Access::Refuse(*this, detail::kArgument, "a negative frame count");
    File file;
    if (!Access::OpenExisting(*this, path, &file, 0, 0)) return -1;
    Change c;
    c.at = Access::Last(*this).frames;
    c.silence = frames;
    return Result(Access::Apply(*this, &file, c));
}

// The worker behind SaveOW and MakeSilence. When `write` is false the frames become silence, and
// `right` serves only to choose two channels.
int Covarne2005::_save_over_write(wchar_t* path, double* left, double* right, int start, int count, int sampleRate,
                                  short bits, bool write) {
    const detail::FileName name(m_pState->error, path);
    if (start < 0 || count < 0) return Access::Refuse(*this, detail::kArgument, kNegative);
    if (write && count > 0 && left == nullptr) return Access::Refuse(*this, detail::kArgument, "no samples given");
    if (write && !Access::Writable(*this, bits)) return -1;
    const int channels = right != nullptr ? 2 : 1;
    // This must follow the channel count. Nulling both pointers only after `right` has chosen the
    // channels is what makes OverWrite write zeros at the right width.
    if (!write) left = right = nullptr;
    return detail::OverWrite(*this, path, left, right, start, count, channels, false, sampleRate, bits);
}

// Any channel count from 1 to 65535. `samples` holds every channel interleaved and travels as
// `left`, with `right` null.
int Covarne2005::SaveAddInterleaved(const wchar_t* path, const double* samples, int frames, int channels,
                                    int sampleRate, int bits) {
    const detail::FileName name(m_pState->error, path);
    if (frames < 0 || (frames > 0 && samples == nullptr))
        return Access::Refuse(*this, detail::kArgument, "a negative frame count, or no samples");
    if (!ChannelsOk(*this, channels) || !Access::Writable(*this, bits)) return -1;
    return detail::Append(*this, path, samples, nullptr, frames, channels, true, sampleRate, bits);
}

int Covarne2005::SaveOWInterleaved(const wchar_t* path, const double* samples, int start, int count, int channels,
                                   int sampleRate, int bits) {
    const detail::FileName name(m_pState->error, path);
    if (start < 0 || count < 0) return Access::Refuse(*this, detail::kArgument, kNegative);
    if (count > 0 && samples == nullptr) return Access::Refuse(*this, detail::kArgument, "no samples given");
    if (!ChannelsOk(*this, channels) || !Access::Writable(*this, bits)) return -1;
    // With no frames nothing is converted: the array may be null.
    static const double kNone = 0.0;
    // A non-null `left` keeps OverWrite on the write path; a null one would turn the call into
    // silence. With a count of 0 the pointed-to value is never converted.
    return detail::OverWrite(*this, path, samples != nullptr ? samples : &kNone, nullptr, start, count, channels, true,
                             sampleRate, bits);
}

int Covarne2005::SaveOW(wchar_t* path, double* left, double* right, int start, int count, int sampleRate, short bits) {
    return _save_over_write(path, left, right, start, count, sampleRate, bits, true);
}

int Covarne2005::SaveOW(wchar_t* path, double* samples, int start, int count, int sampleRate, short bits) {
    return _save_over_write(path, samples, nullptr, start, count, sampleRate, bits, true);
}

int Covarne2005::MakeSilence(wchar_t* path, int start, int count, short channels, int sampleRate, short bits) {
    const detail::FileName name(m_pState->error, path);
    if (start < 0 || count < 0) return Access::Refuse(*this, detail::kArgument, kNegative);
    if (channels != 1 && channels != 2) {
        Access::Refuse(*this, detail::kArgument,
                       detail::Format("%d channels given; silence is written for 1 or 2", channels));
        return channels;
    }
    double unread = 0.0;  // makes the channel count 2; never read
    // The stack value is only an address: with `write` false, _save_over_write nulls it after
    // taking the channel count.
    return _save_over_write(path, nullptr, channels == 2 ? &unread : nullptr, start, count, sampleRate, bits, false);
}

// Rewrites the rate fields in place. Frames and the rest of the header stay as they are, and the
// old rate is returned.
int Covarne2005::SaveSr(wchar_t* path, int sampleRate) {
    const detail::FileName name(m_pState->error, path);
    if (sampleRate <= 0) return Access::Refuse(*this, detail::kArgument, "the rate must be above 0");
    File file;
    if (!Access::OpenExisting(*this, path, &file, 0, 0)) return -1;
    const detail::Inspection& in = Access::Last(*this);
    // In the WAV fmt body the 2-byte format tag and 2-byte channel count come first, so the rate
    // sits 4 bytes in and the byte rate follows it.
    const long long at = in.fmtBody + 4;  // sample rate, then byte rate
    unsigned char b[8];
    // The comma expression records the system reason and then yields -1.
    if (file.ReadAt(at, b, 8) != 8) return m_pState->error.System("cannot read the file", errno), -1;
    const long long oldRate = static_cast<std::int32_t>(detail::Le32(b));
    const long long byteRate = static_cast<std::int32_t>(detail::Le32(b + 4));
    // The old rate is the result: a negative one could not be told from a failure.
    if (oldRate < 0) return Access::Refuse(*this, detail::kArgument, "the file states a negative rate");
    // The byte rate keeps its ratio to the rate; a stored rate of 0 has none, so it follows the frame size.
    const long long newByteRate =
        oldRate != 0 ? byteRate / oldRate * sampleRate : static_cast<long long>(in.blockAlign) * sampleRate;
    // Both fields in one write: a failure leaves the old pair or the new one.
    detail::PutLe32(b, static_cast<std::uint32_t>(sampleRate));
    detail::PutLe32(b + 4, static_cast<std::uint32_t>(newByteRate));
    const bool written = file.WriteAt(at, b, 8);
    // errno is saved before Close can change it, so a failed write reports its own cause and a
    // failed close reports the close's cause.
    const int error = errno;
    const bool closed = file.Close();
    if (!written || !closed) return m_pState->error.System("cannot write the file", written ? errno : error), -1;
    m_pState->error.Clear();
    // A rate that exceeds int cannot reach here, since a negative rate was refused above.
    return static_cast<int>(oldRate);
}

// ---- inserting, deleting, replacing ----

int Covarne2005::Insert(wchar_t* path, int start, int count) {
    // Opens only an existing file and inserts silence. Counts of 0 still go through Apply.
    const detail::FileName name(m_pState->error, path);
    if (start < 0 || count < 0) return Access::Refuse(*this, detail::kArgument, kNegative);
    File file;
    if (!Access::OpenExisting(*this, path, &file, 0, 0)) return -1;
    // With n=100, start=40 and count=10: at=40, silence=10 and cueShift=10. With start=130: at=100
    // and silence=40, which is 30 gap frames plus the 10 requested, and cueShift stays unset.
    const long long n = Access::Last(*this).frames;
    Change c;
    c.at = std::min<long long>(start, n);
    // At or past the end nothing moves: the gap (and any frames up to it) is appended.
    c.silence = start - c.at + static_cast<long long>(count);
    // cueShift is set only when frames after `start` actually move.
    if (start < n) c.cueShift = count;
    return Result(Access::Apply(*this, &file, c));
}

int Covarne2005::Delete(wchar_t* path, int start, int count) {
    const detail::FileName name(m_pState->error, path);
    if (start < 0 || count < 0) return Access::Refuse(*this, detail::kArgument, kNegative);
    File file;
    if (!Access::OpenExisting(*this, path, &file, 0, 0)) return -1;
    // A start at or past the end is refused with kRange. A count running past the end is cut back
    // to the frames that remain.
    const long long n = Access::Last(*this).frames;
    if (start >= n)
        return Access::Refuse(*this, detail::kRange,
                              detail::Format("frame %d is not before the end (%lld frames)", start, n));
    Change c;
    c.at = start;
    // With n=100, start=90 and count=50: removed=10 and cueShift=-10.
    c.removed = std::min<long long>(count, n - start);
    c.cueShift = -c.removed;
    c.cut = true;
    return Result(Access::Apply(*this, &file, c));
}

int Covarne2005::SaveRep(wchar_t* path, double* left, double* right, int start, int oldFrames, int newFrames,
                         int sampleRate, short bits) {
    const detail::FileName name(m_pState->error, path);
    if (start < 0 || oldFrames < 0 || newFrames < 0) return Access::Refuse(*this, detail::kArgument, kNegative);
    if (newFrames > 0 && left == nullptr) return Access::Refuse(*this, detail::kArgument, "no samples given");
    // Computed in long long so that two large ints cannot overflow their difference.
    const long long d = static_cast<long long>(newFrames) - oldFrames;
    // Equal lengths move nothing, so a plain overwrite does the job, along with its own checks and
    // its ability to create the file.
    if (d == 0) return _save_over_write(path, left, right, start, newFrames, sampleRate, bits, true);
    if (!Access::Writable(*this, bits)) return -1;
    File file;
    if (!Access::OpenExisting(*this, path, &file, right != nullptr ? 2 : 1, bits)) return -1;
    const detail::Codec* codec = Access::FileCodec(*this);
    if (codec == nullptr) return -1;
    const long long n = Access::Last(*this).frames;
    // Shrinking needs frames at `start`, but growing past the end is allowed and fills the gap
    // with silence.
    if (d < 0 && start >= n)
        return Access::Refuse(*this, detail::kRange,
                              detail::Format("frame %d is not before the end (%lld frames)", start, n));
    // The insertion or deletion of |d| frames at `start`, then the new frames over
    // the range from `start`, done as one change.
    Change c;
    // With n=100, start=40, old=10 and new=15: at=40, removed=10, frames=15, cueShift=5,
    // cut=false. With start=95, old=10 and new=3: removed=5, cueShift=-min(7,5)=-5, cut=true. With
    // start=120, old=0 and new=5: at=100, silence=20, and cueShift is left unset.
    c.at = std::min<long long>(start, n);
    c.silence = start - c.at;
    c.removed = std::min<long long>(oldFrames, n - c.at);
    c.frames = newFrames;
    c.left = left;
    c.right = right;
    c.codec = codec;
    // A shrink is capped at the frames after `start`, matching the clipped `removed`.
    if (start < n) c.cueShift = d > 0 ? d : -std::min(-d, n - start);
    c.cut = d < 0;
    return Result(Access::Apply(*this, &file, c));
}

// The one-channel form, which passes a null `right`.
int Covarne2005::SaveRep(wchar_t* path, double* samples, int start, int oldFrames, int newFrames, int sampleRate,
                         short bits) {
    return SaveRep(path, samples, nullptr, start, oldFrames, newFrames, sampleRate, bits);
}

// ---- the copier and the zero writer, at the files' own positions ----

bool Covarne2005::_zero_img_copy(File* file, long long bytes) {
    // Writes zeros at the file's current position and then seeks past them, so the caller sees the
    // position advance as after a sequential write. A negative Tell fails at once.
    const long long at = file->Tell();
    return at >= 0 && detail::WriteZeros(*file, at, bytes, Access::WorkOf(*this)) && file->Seek(at + bytes);
}

bool Covarne2005::_file_img_copy(File* dst, File* src, long long bytes) {
    // Copies from the source's position to the destination's and then advances both. If a seek
    // fails after the copy succeeds, the result is false.
    const long long to = dst->Tell(), from = src->Tell();
    return to >= 0 && from >= 0 && detail::CopyBetween(*dst, to, *src, from, bytes, Access::WorkOf(*this)) &&
           dst->Seek(to + bytes) && src->Seek(from + bytes);
}

// The name buffer and its room pass straight to File::OpenTemp, whose result is returned.
bool Covarne2005::_create_tmp_file_name(char* name, int room, File* file) { return file->OpenTemp(name, room); }
