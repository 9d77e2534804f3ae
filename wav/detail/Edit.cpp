#include "detail/Edit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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

// Rewrites the sizes for `frames` frames in a file of `length` bytes, in one write
// with everything between them, so that a failure leaves the old header or the new
// one: in RIFF the data and RIFF size fields, in RF64 the 64-bit sizes and sample
// count of ds64 (its 32-bit fields say 0xFFFFFFFF). With `meta`, also the fact count
// and the metadata chunks that stand before the data.
bool WriteHeader(File& file, const Inspection& in, long long frames, long long length, const Metadata* meta,
                 const Work& work) {
    const auto dataSize = in.rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(frames * in.blockAlign);
    const auto riffSize = in.rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length - 8);
    unsigned char ds64[kDs64Body];
    PutDs64(ds64, length - 8, frames * in.blockAlign, frames);
    // RF64 whose data size field already says 0xFFFFFFFF: the write ends before the
    // JUNK chunks that pad the header up to the data (the page that a change from RIFF
    // added), so that it stays within the first page, which a write changes whole.
    const bool dataField = !(in.rf64 && in.stored == 0xFFFFFFFFu);
    long long span = in.dataOffset - 4;
    if (!dataField) {
        long long end = in.dataOffset - 8;
        for (auto c = in.chunks.rbegin(); c != in.chunks.rend(); ++c) {
            if (c->id == FourCC("data")) continue;
            if ((c->id != FourCC("JUNK") && c->id != FourCC("junk")) || c->at + 8 + c->size + (c->size & 1) != end)
                break;
            end = c->at;
        }
        span = std::max(end, in.ds64 + 24) - 4;
    }
    if (span > work.size) {
        if (in.rf64) return file.WriteAt(in.ds64, ds64, 24);
        unsigned char b[4];
        PutLe32(b, dataSize);
        if (!file.WriteAt(in.dataOffset - 4, b, 4)) return false;
        PutLe32(b, riffSize);
        return file.WriteAt(4, b, 4);
    }
    unsigned char* b = work.copy;
    if (file.ReadAt(4, b, span) != span) return false;
    PutLe32(b, riffSize);
    if (dataField) PutLe32(b + span - 4, dataSize);
    if (in.rf64) std::memcpy(b + in.ds64 - 4, ds64, 24);
    if (meta != nullptr) {
        // An RF64 fact count of 0xFFFFFFFF leaves the count to ds64.
        if (in.factCount > 0 && !(in.rf64 && Le32(b + in.factCount - 4) == 0xFFFFFFFFu))
            PutLe32(b + in.factCount - 4, static_cast<std::uint32_t>(frames));
        for (const Chunk& c : in.chunks)
            if (c.at + 8 + static_cast<long long>(c.size) <= span + 4)
                UpdateChunk(b + c.at - 4, *meta, in.channels, false);
    }
    return file.WriteAt(4, b, span);
}

// The header of the RF64 file that `old` (the bytes before the data of the RIFF file
// `in`) becomes, `growth` bytes longer: "RF64" and ds64 (counting the frames the file
// holds, in a file of `length` bytes), then the chunks of the old header in order. A
// JUNK chunk of at least 28 bytes gives up its room to ds64 (what is left of it stays
// JUNK); else the new header is longer by `growth`, which a JUNK chunk before the data
// fills. The data size field says 0xFFFFFFFF. Empty when there is no room.
std::vector<unsigned char> Rf64Header(const Inspection& in, const std::vector<unsigned char>& old, long long growth,
                                      long long length) {
    std::vector<unsigned char> b;
    const long long end = in.dataOffset - 8;  // the data chunk's header
    const Chunk* junk = nullptr;
    if (growth == 0)
        for (const Chunk& c : in.chunks)
            if ((c.id == FourCC("JUNK") || c.id == FourCC("junk")) && c.size >= kDs64Body &&
                c.at + 8 + c.size + (c.size & 1) <= end) {
                junk = &c;
                break;
            }
    if (growth == 0 && junk == nullptr) return b;
    const long long body = junk != nullptr ? junk->size + (junk->size & 1) : 0;
    const long long ds64Body = junk != nullptr && body < 8 + kDs64Body ? body : kDs64Body;
    b.resize(static_cast<size_t>(in.dataOffset + growth), 0);
    unsigned char* p = b.data();
    std::memcpy(p, "RF64", 4);
    PutLe32(p + 4, 0xFFFFFFFFu);
    std::memcpy(p + 8, "WAVEds64", 8);
    PutLe32(p + 16, static_cast<std::uint32_t>(ds64Body));
    PutDs64(p + 20, length - 8, in.frames * in.blockAlign, in.frames);
    p += 20 + ds64Body;
    if (junk != nullptr && body > ds64Body) {
        std::memcpy(p, "JUNK", 4);
        PutLe32(p + 4, static_cast<std::uint32_t>(body - ds64Body - 8));
        p += body - ds64Body;
    }
    auto keep = [&](long long from, long long to) {
        std::memcpy(p, old.data() + from, static_cast<size_t>(to - from));
        p += to - from;
    };
    if (junk != nullptr) {
        keep(12, junk->at);
        keep(junk->at + 8 + body, end + 8);
    } else {
        keep(12, end);
        std::memcpy(p, "JUNK", 4);
        PutLe32(p + 4, static_cast<std::uint32_t>(growth - 8 - (8 + kDs64Body)));
        p += growth - (8 + kDs64Body);
        keep(end, end + 8);
    }
    PutLe32(b.data() + b.size() - 4, 0xFFFFFFFFu);
    return b;
}

// Turns the RIFF file `in` into RF64 in place, the frames it holds unchanged. Where a
// JUNK chunk can give up its room (writers reserve one for this), one write of the
// header's page does it. Else kRf64Growth bytes are inserted at the end of the first
// page (by the file system in one step, or by moving everything after that page),
// the frames of the first page move into the gap after a header that much longer, and
// the first page is written last, in one write. At every instant the file is the RIFF
// file (counting, while the rest moves, only the frames in its first page) or the RF64
// file counting all of them.
bool ToRf64(File& file, const Inspection& in, const Work& work, LastError* error) {
    const long long page = kRf64Growth;
    if (in.dataOffset > page)
        return error->Set(kTooLarge, Format("the file would pass 4 GiB, and its header of %lld bytes leaves no room "
                                            "for the ds64 chunk of RF64",
                                            in.dataOffset)),
               false;
    auto fail = [&](const char* what) { return error->System(what, errno), false; };
    std::vector<unsigned char> old(static_cast<size_t>(in.dataOffset));
    if (file.ReadAt(0, old.data(), in.dataOffset) != in.dataOffset) return fail("cannot read the file");
    std::vector<unsigned char> h = Rf64Header(in, old, 0, in.length);
    const long long growth = h.empty() ? kRf64Growth : 0;
    if (growth > 0) h = Rf64Header(in, old, growth, in.length + growth);
    // The chunks walked from ds64 on must lead to the data (an odd chunk without its pad
    // byte, which only its place after fmt made findable, would not).
    long long at = 12;
    while (at + 8 <= static_cast<long long>(h.size()) && std::memcmp(h.data() + at, "data", 4) != 0)
        at += 8 + Le32(h.data() + at + 4) + (Le32(h.data() + at + 4) & 1);
    if (at != static_cast<long long>(h.size()) - 8)
        return error->Set(kTooLarge,
                          "the file would pass 4 GiB, and a chunk without its pad byte before the data "
                          "keeps it from becoming RF64"),
               false;
    if (growth == 0) return file.WriteAt(0, h.data(), in.dataOffset) || fail("cannot write the file");

    const long long align = in.blockAlign;
    const bool rest = in.length > page;  // bytes after the first page, which move
    // Room first, so that nothing is left half done for want of it.
    if (!file.Reserve(in.length, in.length + growth)) return fail("cannot make room in the file");
    if (rest) {
        const long long first = std::min(in.frames, (page - in.dataOffset) / align);
        if (!WriteHeader(file, in, first, in.dataOffset + first * align, nullptr, work))
            return fail("cannot write the file");
    }
    int inserted = 0;
    bool moved = false, ok = true;
    if (rest) {
        inserted = file.InsertRange(page, growth);
        if (inserted == 0) moved = ok = MoveWithin(file, page, page + growth, in.length - page, work);
        ok = ok && inserted >= 0 && file.Reserve(page, page + growth);
    }
    // The first page's bytes after the header go to their new place in the gap; then
    // the header's part in the gap, and its first page.
    const long long firstBytes = std::min(page, in.length) - in.dataOffset;
    ok = ok && file.ReadAt(in.dataOffset, work.copy, firstBytes) == firstBytes &&
         file.WriteAt(in.dataOffset + growth, work.copy, firstBytes) &&
         file.WriteAt(page, h.data() + page, in.dataOffset + growth - page) && file.WriteAt(0, h.data(), page);
    if (ok) return true;
    fail("cannot write the file");
    // Back to the RIFF file as it was where we can; a move that stopped part-way
    // leaves the RIFF file counting the frames of its first page.
    if (rest) {
        const bool back =
            inserted > 0 ? file.RemoveRange(page, growth) > 0
            : moved      ? MoveWithin(file, page + growth, page, in.length - page, work) && file.Truncate(in.length)
                         : inserted < 0;  // the insertion failed: nothing moved
        if (back) WriteHeader(file, in, in.frames, in.length, nullptr, work);
    } else {
        file.Truncate(in.length);
    }
    return false;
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
    if (total > kMaxFrames) {
        error->Set(kTooLarge, Format("the file would hold %lld frames; the interface counts at most 2^31 - 1", total));
        return -1;
    }
    // Past 4 GiB a RIFF file becomes RF64 first; the change is then made to that file.
    if (!in.rf64 && PastRiff(length)) {
        // Room for all of it first: a full file system leaves the file as it was.
        if (!file.Reserve(in.length, length + kRf64Growth)) {
            error->System("cannot make room in the file", errno);
            return -1;
        }
        Inspection now;
        if (!ToRf64(file, in, work, error) || !Inspect(&file, &now, error)) return -1;
        return ApplyChange(file, now, c, work, error);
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
