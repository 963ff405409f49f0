#include "Platform/probe/MovieHeader.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace trovix {

namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

// The per-sample tables a quick probe skips: sample sizes, sample-to-chunk,
// chunk offsets and sample dependencies.
bool isSampleTable(uint32_t type) {
  return type == fourcc("stsz") || type == fourcc("stz2") || type == fourcc("stsc") || type == fourcc("stco") ||
         type == fourcc("co64") || type == fourcc("sdtp");
}

bool isContainer(uint32_t type) {
  return type == fourcc("trak") || type == fourcc("mdia") || type == fourcc("minf") || type == fourcc("stbl") ||
         type == fourcc("edts");
}

struct Atom {
  int64_t offset = 0;  // of its header
  int64_t body = 0;    // offset of its body
  int64_t end = 0;     // one past its last byte
  uint32_t type = 0;
};

class Walker {
 public:
  explicit Walker(QFile& file) : file_(file), size_(file.size()) {}

  // The atom whose header starts at `offset`, inside [.., `limit`).
  std::optional<Atom> atomAt(int64_t offset, int64_t limit) {
    std::array<uint8_t, 16> h{};
    if (offset + 8 > limit || !readAt(offset, h.data(), 8)) return std::nullopt;
    Atom a;
    a.offset = offset;
    a.type = be32(h.data() + 4);
    uint64_t size = be32(h.data());
    a.body = offset + 8;
    if (size == 1) {
      if (offset + 16 > limit || !readAt(offset + 8, h.data() + 8, 8)) return std::nullopt;
      size = be64(h.data() + 8);
      a.body = offset + 16;
    } else if (size == 0) {
      size = uint64_t(limit - offset);  // to the end of its parent
    }
    if (size < uint64_t(a.body - offset) || size > uint64_t(limit - offset)) return std::nullopt;
    a.end = offset + int64_t(size);
    return a;
  }

  bool readAt(int64_t offset, uint8_t* into, int64_t n) {
    if (offset < 0 || n < 0 || offset + n > size_ || !file_.seek(offset)) return false;
    return file_.read(reinterpret_cast<char*>(into), n) == n;
  }

  int64_t size() const { return size_; }

 private:
  QFile& file_;
  const int64_t size_;
};

// One track's time-to-sample table: the shortest delta between two successive
// samples (the last sample's duration is not a delta). Zero when there is none.
int64_t shortestDelta(Walker& w, const Atom& stts) {
  std::array<uint8_t, 8> h{};
  if (stts.end - stts.body < 8 || !w.readAt(stts.body, h.data(), 8)) return 0;
  const int64_t declared = be32(h.data() + 4);
  const int64_t count = std::min(declared, (stts.end - stts.body - 8) / 8);
  std::vector<uint8_t> entries(size_t(count) * 8);
  if (count > 0 && !w.readAt(stts.body + 8, entries.data(), count * 8)) return 0;
  int64_t samples = 0;
  for (int64_t i = 0; i < count; ++i) samples += be32(entries.data() + i * 8);
  int64_t best = 0, seen = 0;
  for (int64_t i = 0; i < count && seen < samples - 1; ++i) {
    const int64_t n = be32(entries.data() + i * 8);
    const int64_t delta = be32(entries.data() + i * 8 + 4);
    // Only deltas between two samples count: the entry holding the last
    // sample contributes if it holds another one before it.
    const bool between = n > 0 && seen + 1 <= samples - 1;
    if (between && delta > 0 && (best == 0 || delta < best)) best = delta;
    seen += n;
  }
  return best;
}

struct Track {
  int64_t id = -1;
  int64_t shortest = 0;
  std::optional<MovieHeader::Edits> edits;
};

// An edit list: leading empty edits (media time -1) give the start, the
// others the length. Nothing when it cannot be read.
std::optional<MovieHeader::Edits> readEdits(Walker& w, const Atom& elst) {
  std::array<uint8_t, 8> h{};
  if (elst.end - elst.body < 8 || !w.readAt(elst.body, h.data(), 8)) return std::nullopt;
  const bool wide = h[0] == 1;
  const int64_t entrySize = wide ? 20 : 12;
  const int64_t count = be32(h.data() + 4);
  if (count <= 0 || count > 4096 || 8 + count * entrySize > elst.end - elst.body) return std::nullopt;
  std::vector<uint8_t> entries(size_t(count * entrySize));
  if (!w.readAt(elst.body + 8, entries.data(), count * entrySize)) return std::nullopt;
  MovieHeader::Edits e;
  bool leading = true;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* p = entries.data() + i * entrySize;
    const int64_t duration = wide ? int64_t(be64(p)) : int64_t(be32(p));
    const int64_t mediaTime = wide ? int64_t(be64(p + 8)) : int64_t(int32_t(be32(p + 4)));
    if (duration < 0) return std::nullopt;
    if (leading && mediaTime == -1) {
      e.start += duration;
    } else {
      leading = false;
      e.length += duration;
    }
  }
  return e;
}

bool walk(Walker& w, const Atom& parent, MovieHeader& header, Track* track, int depth) {
  if (depth > 8) return false;
  for (int64_t at = parent.body; at < parent.end;) {
    auto a = w.atomAt(at, parent.end);
    if (!a) return false;
    if (a->type == fourcc("mvex")) return false;  // a fragmented movie: its samples lie outside the header
    if (a->type == fourcc("trak")) {
      Track t;
      if (!walk(w, *a, header, &t, depth + 1)) return false;
      if (t.id >= 0 && t.shortest > 0) header.shortestSampleDelta[t.id] = t.shortest;
      if (t.id >= 0 && t.edits) header.edits[t.id] = *t.edits;
    } else if (isContainer(a->type)) {
      if (!walk(w, *a, header, track, depth + 1)) return false;
    } else if (track && a->type == fourcc("tkhd")) {
      std::array<uint8_t, 24> b{};
      if (a->end - a->body >= 24 && w.readAt(a->body, b.data(), 24)) track->id = be32(b.data() + (b[0] == 1 ? 20 : 12));
    } else if (!track && a->type == fourcc("mvhd")) {
      std::array<uint8_t, 24> b{};
      if (a->end - a->body >= 24 && w.readAt(a->body, b.data(), 24)) header.movieTimescale = be32(b.data() + (b[0] == 1 ? 20 : 12));
    } else if (track && a->type == fourcc("elst")) {
      track->edits = readEdits(w, *a);
    } else if (track && a->type == fourcc("stts")) {
      track->shortest = shortestDelta(w, *a);
    } else if (isSampleTable(a->type)) {
      header.hiddenTypes.push_back(a->offset + 4);
    }
    at = a->end;
  }
  return true;
}

}  // namespace

std::optional<MovieHeader> MovieHeader::read(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  Walker w(file);
  std::optional<Atom> moov;
  for (int64_t at = 0; at < w.size();) {
    auto a = w.atomAt(at, w.size());
    if (!a) return std::nullopt;
    if (a->type == fourcc("moof")) return std::nullopt;
    if (a->type == fourcc("moov")) {
      if (moov) return std::nullopt;
      moov = a;
    }
    at = a->end;
  }
  if (!moov) return std::nullopt;
  MovieHeader header;
  if (!walk(w, *moov, header, nullptr, 0)) return std::nullopt;
  if (header.movieTimescale <= 0 || header.movieTimescale > std::numeric_limits<int32_t>::max()) return std::nullopt;
  std::sort(header.hiddenTypes.begin(), header.hiddenTypes.end());
  return header;
}

}  // namespace trovix
