#include "ScreenRecorder/finishing/WavPadding.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>

#include "ScreenRecorder/finishing/WavHeader.h"

namespace trovix {

namespace {

constexpr int64_t kZeroPiece = int64_t(4) << 20;  // 4 MiB
constexpr int64_t kMaxUInt32 = 4294967295;
// Far beyond any take; keeps frames × block align inside 64 bits.
constexpr double kMaxPadBytes = 4.0e18;

std::string describe(const char* what, int error) {
  return std::string(what) + ": " + std::error_code(error, std::generic_category()).message();
}

PaddingResult failed(std::string reason) {
  PaddingResult r;
  r.outcome = PaddingResult::Outcome::Failed;
  r.reason = std::move(reason);
  return r;
}

void putLE32(std::vector<uint8_t>& bytes, int64_t offset, int64_t value) {
  const uint32_t v = uint32_t(std::clamp<int64_t>(value, 0, kMaxUInt32));
  for (int i = 0; i < 4; ++i) bytes[size_t(offset + i)] = uint8_t(v >> (8 * i));
}

// A short hidden name in the file's own folder, so the swap stays on one file
// system and a long track name cannot push it past the file-name limit.
std::filesystem::path temporaryPath(const std::filesystem::path& file) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name = ".padding-";
  uint32_t bits = random();
  for (int i = 0; i < 8; ++i) name += kHex[(bits >> (4 * i)) & 0xf];
  return file.parent_path() / name;
}

// The descriptors and the temporary file of one attempt; whatever is still
// open or left over when the attempt ends is closed and removed.
struct Attempt {
  explicit Attempt(WavFileOps& o) : ops(o) {}
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  WavFileOps& ops;
  int reader = -1;
  int writer = -1;
  std::string temporary;

  ~Attempt() {
    if (writer >= 0) ops.close(writer);
    if (!temporary.empty()) ops.remove(temporary);
    if (reader >= 0) ops.close(reader);
  }
};

}  // namespace

bool isPaddingTemporaryName(const std::string& name) {
  static constexpr std::string_view kPrefix = ".padding-";
  if (name.size() != kPrefix.size() + 8 || name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  return std::all_of(name.begin() + std::ptrdiff_t(kPrefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int removeStalePaddingFiles(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  int removed = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    if (!isPaddingTemporaryName(path.filename().string())) continue;
    // Opened without following a link and without waiting; only a regular
    // file is a candidate.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A padding in progress (in this process or another) holds a lock on its
    // file: such a file is not stale.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Removed while locked, so no padding can start using it meanwhile.
      if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

PaddingResult padWavFileWithLeadingSilence(const std::filesystem::path& path, double gapSeconds, WavFileOps& ops,
                                           double maxPadBytes) {
  if (!std::isfinite(gapSeconds) || gapSeconds <= 0.01) return {};

  int readError = 0;
  std::optional<WavHeader> header = readWavHeader(path, &readError, ops);
  if (!header) {
    if (readError != 0) return failed(describe("couldn't read the file", readError));
    return failed("its WAV header couldn't be read");
  }

  const double frames = std::round(gapSeconds * double(header->sampleRate));
  const double padBytesExact = frames * double(header->blockAlign);
  if (!(padBytesExact < kMaxPadBytes) || !(padBytesExact <= maxPadBytes)) {
    return failed("the gap is longer than the take could need");
  }
  const int64_t padBytes = int64_t(frames) * header->blockAlign;
  if (padBytes <= 0) return {};

  const int64_t dataStart = header->dataStart;
  const int64_t dataSize = header->declaredDataSize;
  const int64_t afterData = header->fileSize - dataStart - dataSize;

  Attempt attempt(ops);
  if (int e = ops.openForReading(path.string(), &attempt.reader)) {
    attempt.reader = -1;
    return failed(describe("couldn't open the file", e));
  }

  // RIFF chunks take an even number of bytes: an odd-sized data chunk is
  // followed by a zero pad byte. Drop the old one and write a new one when
  // the padded size is odd, so chunks after the samples stay aligned.
  bool hadPadByte = false;
  if (dataSize % 2 == 1 && afterData >= 1) {
    uint8_t byte = 0xff;
    size_t got = 0;
    if (int e = ops.readAt(attempt.reader, &byte, 1, dataStart + dataSize, &got)) {
      return failed(describe("couldn't read the file", e));
    }
    hadPadByte = got == 1 && byte == 0;
  }
  const int64_t tailStart = dataStart + dataSize + (hadPadByte ? 1 : 0);
  const int64_t tailSize = header->fileSize - tailStart;
  const int64_t newDataSize = dataSize + padBytes;
  const bool writePadByte = newDataSize % 2 == 1;
  const int64_t newFileSize = dataStart + newDataSize + (writePadByte ? 1 : 0) + tailSize;

  std::filesystem::path temporary;
  int e = EEXIST;
  for (int tries = 0; tries < 8 && e == EEXIST; ++tries) {
    temporary = temporaryPath(path);
    e = ops.createExclusive(temporary.string(), &attempt.writer);
  }
  if (e != 0) {
    attempt.writer = -1;
    return failed(describe("couldn't create a temporary file", e));
  }
  attempt.temporary = temporary.string();

  std::vector<uint8_t>& head = header->bytes;
  putLE32(head, 4, newFileSize - 8);
  putLE32(head, dataStart - 4, newDataSize);
  if (int err = ops.write(attempt.writer, head.data(), head.size())) {
    return failed(describe("couldn't write the padded copy", err));
  }

  {
    const int64_t piece = std::min(padBytes, kZeroPiece);
    std::unique_ptr<uint8_t[]> zeros(new uint8_t[size_t(piece)]());
    for (int64_t left = padBytes; left > 0;) {
      const int64_t n = std::min(left, piece);
      if (int err = ops.write(attempt.writer, zeros.get(), size_t(n))) {
        return failed(describe("couldn't write the padded copy", err));
      }
      left -= n;
    }
  }

  if (int err = ops.seek(attempt.reader, dataStart)) return failed(describe("couldn't read the file", err));
  int64_t copied = 0;
  if (int err = ops.copy(attempt.reader, attempt.writer, dataSize, &copied)) {
    return failed(describe("couldn't copy the recorded samples", err));
  }
  if (copied != dataSize) return failed(describe("couldn't copy the recorded samples", EIO));
  if (writePadByte) {
    const uint8_t zero = 0;
    if (int err = ops.write(attempt.writer, &zero, 1)) return failed(describe("couldn't write the padded copy", err));
  }
  if (tailSize > 0) {
    if (int err = ops.seek(attempt.reader, tailStart)) return failed(describe("couldn't read the file", err));
    if (int err = ops.copy(attempt.reader, attempt.writer, tailSize, &copied)) {
      return failed(describe("couldn't copy the chunks after the samples", err));
    }
    if (copied != tailSize) return failed(describe("couldn't copy the chunks after the samples", EIO));
  }

  // The padded copy must be on disk before it replaces the recording.
  if (int err = ops.sync(attempt.writer)) return failed(describe("couldn't write the padded copy", err));
  const int writer = attempt.writer;
  attempt.writer = -1;
  if (int err = ops.close(writer)) return failed(describe("couldn't write the padded copy", err));

  if (int err = ops.replace(attempt.temporary, path.string())) {
    return failed(describe("couldn't put the padded copy in place", err));
  }
  attempt.temporary.clear();

  PaddingResult done;
  done.outcome = PaddingResult::Outcome::Padded;
  done.padBytes = padBytes;
  return done;
}

}  // namespace trovix
