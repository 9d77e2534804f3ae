#include "detail/Edit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "detail/Convert.h"
#include "detail/Metadata.h"
#include "platform/FileLayer.h"

namespace covarne {
namespace detail {

using platform::File;

namespace {

// Bytes that move toward the end by less than this go a slice at a time through a
// copy past the end of the file (MoveThroughCopy): moved straight, in steps no
// longer than the distance, they would take too many small steps.
constexpr long long kStraightDistance = 65536;

// Rewrites the data size for `frames` frames and the RIFF size for a file of
// `length` bytes, in one write with everything between them, so that a failure
// leaves the old header or the new one; with `meta`, also the fact count and the
// metadata chunks that stand before the data.
bool WriteHeader(File& file, const Inspection& in, long long frames, long long length, const Metadata* meta,
                 const Work& work) {
    const auto dataSize = static_cast<std::uint32_t>(frames * in.blockAlign);
    const auto riffSize = static_cast<std::uint32_t>(length - 8);
    const long long span = in.dataOffset - 4;
    if (span > work.size) {
        unsigned char b[4];
        PutLe32(b, dataSize);
        if (!file.WriteAt(in.dataOffset - 4, b, 4)) return false;
        PutLe32(b, riffSize);
        return file.WriteAt(4, b, 4);
    }
    unsigned char* b = work.copy;
    if (file.ReadAt(4, b, span) != span) return false;
    PutLe32(b, riffSize);
    PutLe32(b + span - 4, dataSize);
    if (meta != nullptr) {
        if (in.factCount > 0) PutLe32(b + in.factCount - 4, static_cast<std::uint32_t>(frames));
        for (const Chunk& c : in.chunks)
            if (c.at + 8 + static_cast<long long>(c.size) <= in.dataOffset - 8)
                UpdateChunk(b + c.at - 4, *meta, in.channels, false);
    }
    return file.WriteAt(4, b, span);
}

}  // namespace

bool WriteFrames(File& file, long long at, const double* left, const double* right, long long frames, int blockAlign,
                 const Codec& codec, const Work& work, bool interleaved) {
    if (frames <= 0) return true;
    // Bytes of a frame that no sample fills are written as zeros.
    const int used = interleaved ? blockAlign : codec.bits / 8 * (right != nullptr ? 2 : 1);
    const long long channels = blockAlign / (codec.bits / 8);
    const long long perPass = work.size / blockAlign;
    for (long long done = 0; done < frames;) {
        const long long n = std::min(perPass, frames - done);
        if (used != blockAlign) std::memset(work.copy, 0, static_cast<size_t>(n * blockAlign));
        if (interleaved)
            codec.writeAll(work.copy, left + done * channels, n * channels);
        else
            codec.write(work.copy, left + done, right == nullptr ? nullptr : right + done, n, blockAlign);
        if (!file.WriteAt(at + done * blockAlign, work.copy, n * blockAlign)) return false;
        done += n;
    }
    return true;
}

long long ApplyChange(File& file, const Inspection& in, const Change& c, const Work& work, LastError* error) {
    const long long align = in.blockAlign;
    const long long n = in.frames;
    const long long added = c.silence + c.frames;
    const long long total = n - c.removed + added;
    const bool tail = in.tailBytes > 0;
    const long long framesEnd = in.At(total);
    const long long tailAt = tail ? framesEnd + ((total * align) & 1) : 0;
    const long long length = tail ? tailAt + in.tailBytes : c.cut ? framesEnd : std::max(in.length, framesEnd);
    if (total * align > kMaxData || length - 8 > 0xFFFFFFFFLL) {
        error->Set(kTooLarge, "the file would pass the 2 GiB a WAV file can hold");
        return -1;
    }

    // The frames after the changed range, and how far they move.
    const long long moveFrom = in.At(c.at + c.removed);
    const long long moveTo = in.At(c.at + added);
    const long long moveBytes = (n - c.at - c.removed) * align;
    const bool moves = moveBytes > 0 && moveFrom != moveTo;
    auto fail = [&](const char* what) {
        error->System(what, errno);
        return -1LL;
    };

    // Short moves toward the end go through a copy of one slice at a time, kept at
    // the new end of the file and removed when they are done.
    const bool framesViaCopy = moves && moveTo > moveFrom && moveTo - moveFrom < kStraightDistance;
    const bool tailViaCopy = tail && tailAt > in.tailAt && tailAt - in.tailAt < kStraightDistance;
    const long long copyRoom =
        std::max(framesViaCopy ? SliceRoom(moveBytes) : 0, tailViaCopy ? SliceRoom(in.tailBytes) : 0);
    auto moveUp = [&](long long from, long long to, long long bytes, bool viaCopy) {
        return viaCopy ? MoveThroughCopy(file, from, to, bytes, length, work) : MoveWithin(file, from, to, bytes, work);
    };

    // What the metadata says before the edit, to be made true after it.
    Metadata meta;
    if (!GatherMetadata(file, in, c, total, work, &meta)) return fail("cannot read the file");

    // Room first: a full file system fails the edit before anything moves.
    if (length + copyRoom > in.length && !file.Reserve(in.length, length + copyRoom))
        return fail("cannot make room in the file");

    // From here on the file changes. While frames move, the header counts only
    // those before the edit point; while the chunks after the data move, the file
    // ends for readers right after the frames it counts (those before the edit
    // point when the chunks move over frames), so that no reader meets a chunk
    // half moved.
    const bool pureAppend = !tail && !moves && c.removed == 0 && c.at == n;
    const bool tailMoves = tail && tailAt != in.tailAt;
    const long long shown = moves || (tailMoves && tailAt < in.tailAt) ? c.at : n;
    bool ok = !(moves || tailMoves) || WriteHeader(file, in, shown, in.At(shown), nullptr, work);
    if (ok && tail && tailAt > in.tailAt) ok = moveUp(in.tailAt, tailAt, in.tailBytes, tailViaCopy);
    if (ok && moves) ok = moveUp(moveFrom, moveTo, moveBytes, framesViaCopy);
    // Every byte is at its new place: the copy goes.
    if (ok && copyRoom > 0) ok = file.Truncate(std::max(length, in.length));
    if (ok) ok = WriteZeros(file, in.At(c.at), c.silence * align, work);
    if (ok && c.frames > 0)
        ok = c.left != nullptr ? WriteFrames(file, in.At(c.at + c.silence), c.left, c.right, c.frames,
                                             static_cast<int>(align), *c.codec, work, c.interleaved)
                               : WriteZeros(file, in.At(c.at + c.silence), c.frames * align, work);
    if (ok && tail && tailAt < in.tailAt) ok = MoveWithin(file, in.tailAt, tailAt, in.tailBytes, work);
    if (ok && tail && tailAt > framesEnd) ok = file.WriteAt(framesEnd, work.zero, 1);
    // Every frame is at its place: the metadata after the data, then the header with
    // the metadata before the data, tell of them.
    if (ok) ok = MeasurePeaks(file, in, work, &meta);
    if (ok && tail) ok = UpdateTailChunks(file, tailAt, in.tailBytes, meta, in.channels, work);
    if (ok) ok = WriteHeader(file, in, total, length, &meta, work);
    if (ok && length < in.length) ok = file.Truncate(length);
    long long result = total;
    if (!ok) {
        result = fail("cannot write the file");
        // An append that failed is cut back: the file is then the old one.
        if (pureAppend) file.Truncate(in.length);
    }
    return result;
}

}  // namespace detail
}  // namespace covarne
