#include "Platform/writer/support/ReadBack.h"

#include <QFile>
#include <QJsonDocument>
#include <algorithm>
#include <cstring>

namespace trovix::testing {

QJsonObject probeJson(const QString& path) {
  const auto out = toolOutput("ffprobe", {"-v", "error", "-of", "json", "-show_format", "-show_streams", path});
  if (!out) return {};
  return QJsonDocument::fromJson(*out).object();
}

std::vector<int64_t> packetTimes(const QString& path, int streamIndex) {
  const QByteArray out = runTool("ffprobe", {"-v", "error", "-of", "json", "-select_streams",
                                             QString::number(streamIndex), "-show_entries", "packet=pts", path})
                             .out;
  std::vector<int64_t> times;
  for (const auto& p : QJsonDocument::fromJson(out).object().value("packets").toArray())
    times.push_back(p.toObject().value("pts").toVariant().toLongLong());
  std::sort(times.begin(), times.end());
  return times;
}

QByteArray firstPictureYuv(const QString& path, int width, int height) {
  const QByteArray out =
      runTool("ffmpeg", {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}).out;
  if (out.size() != width * height * 3 / 2) return {};
  return out;
}

namespace {
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
}  // namespace

std::optional<WaveFileContents> readWaveFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  WaveFileContents w;
  w.fileSize = uint64_t(f.size());
  QByteArray head = f.read(65536);
  const auto* b = reinterpret_cast<const uint8_t*>(head.constData());
  if (head.size() < 12 || std::memcmp(b + 8, "WAVE", 4) != 0) return std::nullopt;
  w.riffId.assign(head.constData(), 4);
  w.riffSize = le32(b + 4);
  uint64_t ds64Data = 0;
  size_t off = 12;
  bool haveData = false;
  while (off + 8 <= size_t(head.size())) {
    std::string id(head.constData() + off, 4);
    uint32_t size = le32(b + off + 4);
    w.chunkIds.push_back(id);
    const uint8_t* body = b + off + 8;
    if (id == "ds64" && off + 8 + 28 <= size_t(head.size())) ds64Data = le64(body + 8);
    if (id == "fmt " && off + 8 + 16 <= size_t(head.size())) {
      w.formatTag = le16(body);
      w.channels = le16(body + 2);
      w.sampleRate = int(le32(body + 4));
      w.blockAlign = le16(body + 12);
      w.bitsPerSample = le16(body + 14);
    }
    if (id == "data") {
      w.dataOffset = off + 8;
      w.declaredDataSize = (size == 0xFFFFFFFFu && w.riffId == "RF64") ? ds64Data : size;
      haveData = true;
      break;
    }
    off += 8 + size + (size & 1);
  }
  if (!haveData || w.channels <= 0 || w.bitsPerSample != 24) return w.channels > 0 && haveData ? std::optional(w) : std::nullopt;
  uint64_t readable = std::min<uint64_t>(w.declaredDataSize, w.fileSize - w.dataOffset);
  if (readable > 512ull * 1024 * 1024) return w;  // huge (sparse) files: header only
  f.seek(qint64(w.dataOffset));
  QByteArray data = f.read(qint64(readable));
  const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
  size_t n = size_t(data.size()) / 3;
  w.samples.resize(n);
  for (size_t i = 0; i < n; ++i) {
    int32_t v = int32_t(uint32_t(d[3 * i]) | uint32_t(d[3 * i + 1]) << 8 | uint32_t(d[3 * i + 2]) << 16);
    if (v & 0x800000) v -= 0x1000000;
    w.samples[i] = v;
  }
  return w;
}

}  // namespace trovix::testing
