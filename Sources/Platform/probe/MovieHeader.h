#pragma once
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace trovix {

// The layout of a QuickTime (or MP4) file's movie header as far as a quick
// probe needs it, found by walking its atoms without reading their sample
// tables.
//
// A probe that hands the whole header to FFmpeg has it build an index entry
// for every sample, which for an hour-long take with reference audio is well
// over a million entries. The per-sample tables (sizes, chunks, chunk offsets,
// sample dependencies) are not needed for a file's durations, sizes and rates;
// `hiddenTypes` lists where their type codes lie in the file, so that a reader
// can present them as "free" atoms, which a demuxer skips unread.
struct MovieHeader {
  // Per track (by track ID): the shortest time between two successive
  // samples, in the track's own time scale, from its time-to-sample table.
  // Absent for a track with fewer than two samples.
  std::map<int64_t, int64_t> shortestSampleDelta;
  // Per track with an edit list: where its presentation starts (the leading
  // empty edits) and how long it lasts (the other edits), in the movie's time
  // scale. Without its sample index a demuxer does not apply the edits.
  struct Edits {
    int64_t start = 0;
    int64_t length = 0;
  };
  std::map<int64_t, Edits> edits;
  int64_t movieTimescale = 0;  // from the movie header
  // File offsets of the 4-byte type codes of the atoms to skip, ascending.
  std::vector<int64_t> hiddenTypes;

  // Nothing when the file is not a plain QuickTime movie with one movie
  // header (no "moov", fragments, sizes that do not add up): such a file is
  // probed in full.
  static std::optional<MovieHeader> read(const QString& path);
};

}  // namespace trovix
