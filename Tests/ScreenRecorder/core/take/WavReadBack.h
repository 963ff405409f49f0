#pragma once
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

namespace trovix::testing {

// The samples of a 24-bit PCM WAV file as floats (interleaved), with its
// channel count and rate; empty when the file is not such a file.
struct WavReadBack {
  int channels = 0;
  int sampleRate = 0;
  int bits = 0;
  std::vector<float> samples;
  // What the header says against the file: the RIFF size, where the data
  // chunk ends by its size, and the file's own size.
  qsizetype riffSize = 0, dataEnd = 0, fileSize = 0;
  size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
  // Whether the header was completed: the RIFF size covers the file and the
  // data chunk ends where the file does (an odd-sized last chunk may go
  // without its pad byte). An unfinished file still has the sizes of its start.
  bool headerCoversFile() const {
    return riffSize == fileSize - 8 && dataEnd > 0 && (dataEnd == fileSize || dataEnd + 1 == fileSize);
  }
  float at(size_t frame, int channel) const { return samples[frame * size_t(channels) + size_t(channel)]; }
};

inline WavReadBack readWav(const QString& path) {
  WavReadBack r;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return r;
  const QByteArray bytes = f.readAll();
  if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return r;
  r.fileSize = bytes.size();
  auto u32 = [&](qsizetype at) {
    uint32_t v;
    std::memcpy(&v, bytes.constData() + at, 4);
    return v;
  };
  auto u16 = [&](qsizetype at) {
    uint16_t v;
    std::memcpy(&v, bytes.constData() + at, 2);
    return v;
  };
  r.riffSize = qsizetype(u32(4));
  qsizetype at = 12;
  while (at + 8 <= bytes.size()) {
    const QByteArray id = bytes.mid(at, 4);
    const qsizetype size = qsizetype(u32(at + 4));
    const qsizetype body = at + 8;
    if (id == "fmt ") {
      r.channels = u16(body + 2);
      r.sampleRate = int(u32(body + 4));
      r.bits = u16(body + 14);
    } else if (id == "data" && r.bits == 24) {
      r.dataEnd = body + size;
      const qsizetype end = std::min(bytes.size(), body + size);
      for (qsizetype p = body; p + 3 <= end; p += 3) {
        int32_t v = int32_t(uint32_t(uint8_t(bytes[p])) << 8 | uint32_t(uint8_t(bytes[p + 1])) << 16 |
                            uint32_t(uint8_t(bytes[p + 2])) << 24) >>
                    8;
        r.samples.push_back(float(v) / 8388608.0f);
      }
      return r;
    }
    at = body + size + (size & 1);
  }
  return r;
}

}  // namespace trovix::testing
