#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ScreenRecorder/finishing/WavFileOps.h"

namespace trovix::test {

using Bytes = std::vector<uint8_t>;

struct Chunk {
  std::string id;  // four characters
  Bytes body;
};

inline void putLE(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline uint32_t getLE32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A RIFF/WAVE file built byte by byte, chunk by chunk.
struct WavSpec {
  int channels = 1;
  uint32_t sampleRate = 48000;
  int bits = 24;
  Bytes samples;
  std::vector<Chunk> before;  // between "fmt " and "data"
  std::vector<Chunk> after;   // after the samples
  std::optional<uint32_t> declaredDataSize;  // default: the samples' size
  bool padOddData = true;     // pad byte after odd-sized samples when chunks follow
};

inline void appendChunk(Bytes& out, const Chunk& c) {
  out.insert(out.end(), c.id.begin(), c.id.end());
  putLE(out, c.body.size(), 4);
  out.insert(out.end(), c.body.begin(), c.body.end());
  if (c.body.size() % 2) out.push_back(0);
}

inline Bytes buildWav(const WavSpec& s) {
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  Bytes fmt;
  putLE(fmt, 1, 2);
  putLE(fmt, uint64_t(s.channels), 2);
  putLE(fmt, s.sampleRate, 4);
  putLE(fmt, uint64_t(s.sampleRate) * uint64_t(s.channels * s.bits / 8), 4);
  putLE(fmt, uint64_t(s.channels * s.bits / 8), 2);
  putLE(fmt, uint64_t(s.bits), 2);
  appendChunk(out, {"fmt ", fmt});
  for (const auto& c : s.before) appendChunk(out, c);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  putLE(out, s.declaredDataSize.value_or(uint32_t(s.samples.size())), 4);
  out.insert(out.end(), s.samples.begin(), s.samples.end());
  if (s.samples.size() % 2 && s.padOddData && !s.after.empty()) out.push_back(0);
  for (const auto& c : s.after) appendChunk(out, c);
  const uint32_t riff = uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = uint8_t(riff >> (8 * i));
  return out;
}

// `frames` frames of 24-bit mono noise-like samples (never all zero).
inline Bytes rampSamples(size_t bytes) {
  Bytes b(bytes);
  for (size_t i = 0; i < bytes; ++i) b[i] = uint8_t(1 + (i * 37) % 251);
  return b;
}

inline Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void writeFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
inline std::vector<std::string> folderNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of its own for each test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trovix-finishing-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The real file system with one chosen step made to fail: the `failAt`-th
// call (from 0) of operation `failOp`. Writes and copies that fail do half
// their work first, as a full disk would. Records every call.
class FaultyWavFileOps : public WavFileOps {
 public:
  std::string failOp;
  int failAt = -1;
  int failErrno = EIO;
  std::vector<std::pair<std::string, int>> calls;  // (operation, its call number)

  int fileSize(const std::string& path, int64_t* size) override {
    if (fails("fileSize")) return failErrno;
    return real().fileSize(path, size);
  }
  int openForReading(const std::string& path, int* fd) override {
    if (fails("openForReading")) return failErrno;
    return real().openForReading(path, fd);
  }
  int createExclusive(const std::string& path, int* fd) override {
    if (fails("createExclusive")) return failErrno;
    return real().createExclusive(path, fd);
  }
  int read(int fd, void* buffer, size_t n, size_t* got) override {
    if (fails("read")) return failErrno;
    return real().read(fd, buffer, n, got);
  }
  int readAt(int fd, void* buffer, size_t n, int64_t offset, size_t* got) override {
    if (fails("readAt")) return failErrno;
    return real().readAt(fd, buffer, n, offset, got);
  }
  int seek(int fd, int64_t offset) override {
    if (fails("seek")) return failErrno;
    return real().seek(fd, offset);
  }
  int write(int fd, const void* buffer, size_t n) override {
    if (fails("write")) {
      real().write(fd, buffer, n / 2);
      return failErrno;
    }
    return real().write(fd, buffer, n);
  }
  int copy(int in, int out, int64_t n, int64_t* copied) override {
    if (fails("copy")) {
      real().copy(in, out, n / 2, copied);
      return failErrno;
    }
    return real().copy(in, out, n, copied);
  }
  int sync(int fd) override {
    if (fails("sync")) return failErrno;
    return real().sync(fd);
  }
  int close(int fd) override {
    if (fails("close")) {
      real().close(fd);  // the descriptor is gone even when close reports an error
      return failErrno;
    }
    return real().close(fd);
  }
  int replace(const std::string& from, const std::string& to) override {
    if (fails("replace")) return failErrno;
    return real().replace(from, to);
  }
  int remove(const std::string& path) override {
    if (fails("remove")) return failErrno;
    return real().remove(path);
  }

 private:
  static WavFileOps& real() { return WavFileOps::system(); }
  bool fails(const std::string& op) {
    const int n = counts_[op]++;
    calls.emplace_back(op, n);
    return op == failOp && n == failAt;
  }
  std::map<std::string, int> counts_;
};

}  // namespace trovix::test
