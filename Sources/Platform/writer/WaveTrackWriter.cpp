#include "Platform/writer/WaveTrackWriter.h"

#include <algorithm>
#include <cstring>

namespace trovix {

WaveTrackWriter::WaveTrackWriter(OutputFile& file, WaveFormat format, const WriterSession& session)
    : file_(file), format_(format), session_(session) {}

bool WaveTrackWriter::begin() {
  pending_.resize(kChunkBytes + size_t(format_.blockAlign()) * 4096);
  std::array<uint8_t, WaveFormat::kMaxHeaderSize> h;
  size_t n = format_.header(0, h);
  if (!file_.write(h.data(), n)) return failWith(file_.writeError());
  lastRefresh_ = std::chrono::steady_clock::now();
  return true;
}

bool WaveTrackWriter::accepts(const SampleBuffer& s) const {
  return s.format.isAudio() && format_.canConvert(s.format.audio) && s.numSamples >= 0 &&
         s.dataSize() >= size_t(s.numSamples) * s.format.audio.bytesPerFrame;
}

bool WaveTrackWriter::encode(const SampleBuffer& s) {
  const AudioFormat& f = s.format.audio;
  const size_t block = size_t(format_.blockAlign());
  const uint8_t* in = s.data();
  int64_t left = s.numSamples;
  if (!linedUp_) {
    int64_t skip = 0;
    if (!lineUp(s, skip)) return false;
    if (skip >= left) return true;  // wholly before the start: the next buffer lines up
    in += size_t(skip) * f.bytesPerFrame;
    left -= skip;
    linedUp_ = true;
  }
  while (left > 0) {
    // Convert straight into the pending chunk, as much as fits.
    int64_t room = int64_t((pending_.size() - pendingBytes_) / block);
    int64_t n = std::min(left, room);
    WaveFormat::convert(f, in, n, pending_.data() + pendingBytes_);
    pendingBytes_ += size_t(n) * block;
    in += size_t(n) * f.bytesPerFrame;
    left -= n;
    if (pendingBytes_ >= kChunkBytes && !flushPending()) return false;
  }
  const uint64_t secondBytes = uint64_t(format_.sampleRate) * block;
  auto now = std::chrono::steady_clock::now();
  if (dataBytes() - declared_ >= secondBytes || now - lastRefresh_ >= std::chrono::seconds(1)) return refreshHeader();
  return true;
}

bool WaveTrackWriter::lineUp(const SampleBuffer& first, int64_t& skip) {
  // The frame nearest the session start becomes the file's first frame, as in
  // the movies' audio tracks. A time that cannot be placed starts the file as
  // it comes.
  const int64_t place = session_.ticks(first.presentationTime, format_.sampleRate).value_or(0);
  if (place < 0) {
    skip = -place;
    return true;
  }
  skip = 0;
  return appendZeroFrames(place);
}

bool WaveTrackWriter::appendZeroFrames(int64_t frames) {
  const size_t block = size_t(format_.blockAlign());
  while (frames > 0) {
    const int64_t room = int64_t((pending_.size() - pendingBytes_) / block);
    const int64_t n = std::min(frames, room);
    std::memset(pending_.data() + pendingBytes_, 0, size_t(n) * block);
    pendingBytes_ += size_t(n) * block;
    frames -= n;
    if (pendingBytes_ >= kChunkBytes && !flushPending()) return false;
  }
  return true;
}

bool WaveTrackWriter::idle() {
  if (dataBytes() == declared_) {
    lastRefresh_ = std::chrono::steady_clock::now();
    return true;
  }
  return refreshHeader();
}

bool WaveTrackWriter::flushPending() {
  if (pendingBytes_ == 0) return true;
  if (!file_.write(pending_.data(), pendingBytes_)) {
    const PlatformError error = file_.writeError();
    declareWhatIsOnDisk();
    return failWith(error);
  }
  written_ += pendingBytes_;
  pendingBytes_ = 0;
  return true;
}

bool WaveTrackWriter::refreshHeader() {
  if (!flushPending()) return false;
  std::array<uint8_t, WaveFormat::kMaxHeaderSize> h;
  size_t n = format_.header(written_, h);
  if (!file_.writeAt(0, h.data(), n)) return failWith(file_.writeError());
  declared_ = written_;
  lastRefresh_ = std::chrono::steady_clock::now();
  return true;
}

// A failed write (a full disk) may have left part of its bytes, ending in part
// of a frame. The file is cut back to whole frames and the header declares
// exactly those, so that it reads as all the audio it holds.
void WaveTrackWriter::declareWhatIsOnDisk() {
  pendingBytes_ = 0;
  const int64_t size = file_.size();
  const int64_t headerBytes = int64_t(format_.headerSize());
  if (size < headerBytes) return;
  const uint64_t block = uint64_t(format_.blockAlign());
  const uint64_t onDisk = (uint64_t(size - headerBytes) / block) * block;
  if (!file_.truncate(headerBytes + int64_t(onDisk))) return;
  std::array<uint8_t, WaveFormat::kMaxHeaderSize> h;
  const size_t n = format_.header(onDisk, h);
  if (!file_.writeAt(0, h.data(), n)) return;
  written_ = onDisk;
  declared_ = onDisk;
}

bool WaveTrackWriter::finish() { return refreshHeader(); }

void WaveTrackWriter::abandon() {
  if (!error_) refreshHeader();
}

}  // namespace trovix
