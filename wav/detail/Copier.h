// Moving bytes between and within files through the object's two work blocks.
#ifndef COVARNE_DETAIL_COPIER_H
#define COVARNE_DETAIL_COPIER_H

namespace covarne {
namespace platform {
class File;
}
namespace detail {

// The object's blocks: `zero` all zeros, `copy` scratch; `size` bytes each.
struct Work {
    const unsigned char* zero;
    unsigned char* copy;
    long long size;
};

// Writes `bytes` zero bytes at `at`.
bool WriteZeros(platform::File& file, long long at, long long bytes, const Work& work);

// Copies `bytes` bytes from `srcAt` in `src` to `dstAt` in `dst` (two files), by the
// kernel where it can. A source that ends early gives zeros for the missing bytes.
bool CopyBetween(platform::File& dst, long long dstAt, platform::File& src, long long srcAt, long long bytes,
                 const Work& work);

// Moves `bytes` bytes within one file from `from` to `to`. Toward the start it copies
// front to back; toward the end back to front, in steps no longer than the distance,
// so that at every instant each byte is at its old place or at its new one.
bool MoveWithin(platform::File& file, long long from, long long to, long long bytes, const Work& work);

// Moves `bytes` bytes within one file from `from` toward the end to `to`, a slice
// of up to kSliceBytes at a time from the back, however short the distance. Each
// slice is first copied to `copyAt` (past everything the move touches) behind a
// record of kSliceRecord bytes, and only then written to its new place; the
// record is voided before the next slice overwrites the copy. So at every instant
// each byte is at its old place, at its new one, or in the copy the record
// describes. The record, little-endian: the tag "WAVSLICE", the slice's old
// offset, its new offset and its length (64 bits each), and the tag again; it
// counts only when both tags are whole (writes that stop part-way keep a prefix).
// The caller removes the copy once the move is done.
constexpr long long kSliceRecord = 40;
constexpr long long kSliceBytes = 262144;  // small enough to stay in the processor's cache
constexpr char kSliceTag[] = "WAVSLICE";
bool MoveThroughCopy(platform::File& file, long long from, long long to, long long bytes, long long copyAt,
                     const Work& work);
// Bytes the copy of MoveThroughCopy takes past `copyAt` for a move of `bytes` bytes.
long long SliceRoom(long long bytes);

}  // namespace detail
}  // namespace covarne

#endif
