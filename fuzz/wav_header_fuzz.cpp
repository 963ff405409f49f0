// libFuzzer target for the WAV header reader and the padding built on it.
//
// The first input byte steers the run, the rest is a file. Each run checks
// what the reader promises about any header it accepts, then pads the file in
// memory and checks the padded file: it parses again, starts with the zero
// frames and keeps the recorded samples unchanged.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ScreenRecorder/finishing/WavHeader.h"
#include "ScreenRecorder/finishing/WavPadding.h"

namespace {

using trovix::WavFileOps;
using Bytes = std::vector<uint8_t>;

#define CHECK(condition)                                                   \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

// Files in memory, so that a run costs no disk I/O.
class MemoryFileOps : public WavFileOps {
 public:
  std::map<std::string, Bytes> files;
  size_t bytesWritten = 0;

  int fileSize(const std::string& path, int64_t* size) override {
    auto it = files.find(path);
    if (it == files.end()) return ENOENT;
    *size = int64_t(it->second.size());
    return 0;
  }
  int openForReading(const std::string& path, int* fd) override {
    if (!files.count(path)) return ENOENT;
    *fd = open(path);
    return 0;
  }
  int createExclusive(const std::string& path, int* fd) override {
    if (files.count(path)) return EEXIST;
    files[path];
    *fd = open(path);
    return 0;
  }
  int read(int fd, void* buffer, size_t n, size_t* got) override {
    Open& o = open_.at(fd);
    const Bytes& f = files.at(o.path);
    *got = o.position < f.size() ? std::min(n, f.size() - o.position) : 0;
    if (*got) std::memcpy(buffer, f.data() + o.position, *got);
    o.position += *got;
    return 0;
  }
  int readAt(int fd, void* buffer, size_t n, int64_t offset, size_t* got) override {
    const Bytes& f = files.at(open_.at(fd).path);
    *got = size_t(offset) < f.size() ? std::min(n, f.size() - size_t(offset)) : 0;
    if (*got) std::memcpy(buffer, f.data() + offset, *got);
    return 0;
  }
  int seek(int fd, int64_t offset) override {
    open_.at(fd).position = size_t(offset);
    return 0;
  }
  int write(int fd, const void* buffer, size_t n) override {
    bytesWritten += n;
    Open& o = open_.at(fd);
    Bytes& f = files.at(o.path);
    if (f.size() < o.position + n) f.resize(o.position + n);
    if (n) std::memcpy(f.data() + o.position, buffer, n);
    o.position += n;
    return 0;
  }
  int copy(int in, int out, int64_t n, int64_t* copied) override {
    Bytes piece(size_t(std::max<int64_t>(0, std::min<int64_t>(n, 1 << 22))));
    size_t got = 0;
    read(in, piece.data(), piece.size(), &got);
    *copied = int64_t(got);
    return write(out, piece.data(), got);
  }
  int sync(int) override { return 0; }
  int close(int fd) override {
    open_.erase(fd);
    return 0;
  }
  int replace(const std::string& from, const std::string& to) override {
    auto node = files.extract(from);
    if (node.empty()) return ENOENT;
    files[to] = std::move(node.mapped());
    return 0;
  }
  int remove(const std::string& path) override { return files.erase(path) ? 0 : ENOENT; }

 private:
  struct Open {
    std::string path;
    size_t position = 0;
  };
  int open(const std::string& path) {
    open_[next_] = Open{path, 0};
    return next_++;
  }
  std::map<int, Open> open_;
  int next_ = 3;
};

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void checkHeader(const trovix::WavHeader& h, size_t available, int64_t fileSize) {
  CHECK(h.dataStart >= 12 + 24 + 8);  // RIFF header, "fmt " chunk, "data" header
  CHECK(size_t(h.dataStart) <= std::min(available, trovix::kWavHeaderReadLimit));
  CHECK(h.bytes.size() == size_t(h.dataStart));
  CHECK(h.fileSize == fileSize);
  CHECK(h.declaredDataSize >= 0 && h.declaredDataSize <= fileSize - h.dataStart);
  CHECK(h.sampleRate > 0);
  CHECK(h.blockAlign >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const Bytes file(data + 1, data + size);

  // The reader, on the bytes as a whole file and as the front of a longer one.
  auto header = trovix::parseWavHeader(file, int64_t(file.size()));
  if (header) checkHeader(*header, file.size(), int64_t(file.size()));
  const int64_t longer = int64_t(file.size()) + int64_t(control) * 977;
  if (auto h = trovix::parseWavHeader(file, longer)) checkHeader(*h, file.size(), longer);

  // The padding, through memory, with the cap a take puts on it. Gaps run
  // from 11 ms to hours, so absurd rates and frame sizes ask for pads far
  // beyond the cap: those must be refused before anything is written.
  if (!header) return 0;
  const double gap = 0.011 + std::ldexp(double(control & 0x1f) + 1.0, (control >> 5) * 4) / 2048.0;
  constexpr double kCap = double(16 << 20);
  const double wanted = std::round(gap * double(header->sampleRate)) * double(header->blockAlign);
  MemoryFileOps ops;
  ops.files["take/a.wav"] = file;
  const auto result = trovix::padWavFileWithLeadingSilence("take/a.wav", gap, ops, kCap);
  CHECK(ops.files.size() == 1 && ops.files.count("take/a.wav"));  // no temporary file left
  const Bytes& out = ops.files["take/a.wav"];
  if (wanted > kCap) {
    CHECK(result.outcome == trovix::PaddingResult::Outcome::Failed);
    CHECK(ops.bytesWritten == 0);
    CHECK(out == file);
    return 0;
  }
  if (result.outcome != trovix::PaddingResult::Outcome::Padded) {
    CHECK(result.outcome == trovix::PaddingResult::Outcome::Unchanged);  // memory never fails
    CHECK(out == file);
    return 0;
  }
  const int64_t pad = result.padBytes;
  CHECK(pad > 0 && pad % header->blockAlign == 0);
  const int64_t grew = int64_t(out.size()) - int64_t(file.size()) - pad;
  CHECK(grew >= -1 && grew <= 1);  // a pad byte dropped or added
  CHECK(le32(out, 4) == uint32_t(std::min<int64_t>(int64_t(out.size()) - 8, 4294967295)));

  auto padded = trovix::parseWavHeader(out, int64_t(out.size()));
  CHECK(padded);
  CHECK(padded->dataStart == header->dataStart);
  CHECK(padded->declaredDataSize == header->declaredDataSize + pad);
  const size_t start = size_t(header->dataStart);
  for (int64_t i = 0; i < pad; ++i) CHECK(out[start + size_t(i)] == 0);
  CHECK(std::memcmp(out.data() + start + size_t(pad), file.data() + start, size_t(header->declaredDataSize)) == 0);
  return 0;
}
