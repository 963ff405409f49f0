#include "ScreenRecorder/finishing/WavHeader.h"

#include <algorithm>
#include <cstring>

namespace trovix {

namespace {

// The smallest file that can hold a header and one sample byte.
constexpr int64_t kMinimumWavSize = 45;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool idIs(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

}  // namespace

std::optional<WavHeader> parseWavHeader(std::span<const uint8_t> firstBytes, int64_t fileSize) {
  if (fileSize < kMinimumWavSize) return std::nullopt;
  const uint8_t* b = firstBytes.data();
  const int64_t n = int64_t(std::min(firstBytes.size(), kWavHeaderReadLimit));
  if (n < kMinimumWavSize) return std::nullopt;
  if (!idIs(b, "RIFF") || !idIs(b + 8, "WAVE")) return std::nullopt;

  int64_t offset = 12;
  int64_t fmtBody = -1;
  int64_t fmtSize = 0;
  int64_t dataStart = -1;
  int64_t declared = 0;
  for (;;) {
    if (n < offset + 8) return std::nullopt;  // ran out before "data"
    const int64_t size = le32(b + offset + 4);
    const int64_t body = offset + 8;
    if (idIs(b + offset, "fmt ")) {
      if (body + size > n) return std::nullopt;
      fmtBody = body;  // a later "fmt " replaces an earlier one
      fmtSize = size;
    } else if (idIs(b + offset, "data")) {
      dataStart = body;
      declared = size;
      break;
    }
    const int64_t next = body + size + (size % 2);
    if (next <= body) return std::nullopt;  // zero-size chunk: no way forward
    offset = next;
  }

  if (fmtBody < 0 || fmtSize < 16 || fileSize < dataStart) return std::nullopt;
  const int64_t channels = le16(b + fmtBody + 2);
  const int64_t sampleRate = le32(b + fmtBody + 4);
  const int64_t bits = le16(b + fmtBody + 14);
  if (channels * bits < 8 || sampleRate == 0) return std::nullopt;

  WavHeader h;
  h.bytes.assign(b, b + dataStart);
  h.dataStart = dataStart;
  h.declaredDataSize = std::min(fileSize - dataStart, declared);
  h.fileSize = fileSize;
  h.sampleRate = sampleRate;
  h.blockAlign = (channels * bits) / 8;
  return h;
}

std::optional<WavHeader> readWavHeader(const std::filesystem::path& path, int* ioError, WavFileOps& ops) {
  int dummy = 0;
  int& error = ioError ? *ioError : dummy;
  error = 0;
  int64_t fileSize = 0;
  if (int e = ops.fileSize(path.string(), &fileSize)) {
    error = e;
    return std::nullopt;
  }
  if (fileSize < kMinimumWavSize) return std::nullopt;
  int fd = -1;
  if (int e = ops.openForReading(path.string(), &fd)) {
    error = e;
    return std::nullopt;
  }

  std::vector<uint8_t> first(size_t(std::min<int64_t>(fileSize, int64_t(kWavHeaderReadLimit))));
  size_t got = 0;
  int e = ops.read(fd, first.data(), first.size(), &got);
  ops.close(fd);  // a failing close of a reader changes nothing
  if (e != 0) {
    error = e;
    return std::nullopt;
  }
  first.resize(got);
  return parseWavHeader(first, fileSize);
}

}  // namespace trovix
