// The chunks that speak of frame positions, kept true when an edit changes the
// frames: cue points, sampler loops (smpl), labelled ranges (LIST/adtl ltxt), the
// fact count after the data, the broadcast TimeReference (bext), the peak record
// of float files (PEAK); ffmpeg's peak envelope (levl) cannot be mended in place
// and becomes a JUNK chunk. No chunk changes its size, so a reader walks the same
// chunks at every instant of an edit.
#ifndef COVARNE_DETAIL_METADATA_H
#define COVARNE_DETAIL_METADATA_H

#include <cstdint>
#include <vector>

#include "detail/Copier.h"
#include "detail/Format.h"

namespace covarne {
namespace detail {

struct Change;

// What an edit does to the frames, and what the file said before it.
struct Metadata {
    // Old frames [at, at + removed) are replaced by `added` new ones.
    long long at = 0, removed = 0, added = 0;
    // How points move: frames inserted at `at` (> 0) or removed from it (< 0).
    long long shift = 0;
    long long total = 0;  // frames afterwards

    // Old positions of the cue points, by cue id (for the ltxt ranges).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cues;
    // The PEAK record, per channel: the value and the frame it stands at.
    bool hasPeak = false;
    std::vector<float> peak;
    std::vector<std::uint32_t> peakAt;

    bool FramesChange() const { return removed > 0 || added > 0; }
};

// Fills `meta` from `change` and the chunks of the file before the edit.
bool GatherMetadata(platform::File& file, const Inspection& in, const Change& change, long long total, const Work& work,
                    Metadata* meta);

// Measures the PEAK record anew once the new frames are on disk: the old peaks that
// stay, moved, against the new frames; all frames when a peak was replaced.
bool MeasurePeaks(platform::File& file, const Inspection& in, const Work& work, Metadata* meta);

// Brings one chunk up to date in memory: `chunk` points at its 8-byte header, its
// body follows. `fact` says whether a fact count is set here. True if a byte changed.
bool UpdateChunk(unsigned char* chunk, const Metadata& meta, int channels, bool fact);

// The same for the chunks from `at` (`bytes` long) in the file, each rewritten in
// place by one write.
bool UpdateTailChunks(platform::File& file, long long at, long long bytes, const Metadata& meta, int channels,
                      const Work& work);

}  // namespace detail
}  // namespace covarne

#endif
