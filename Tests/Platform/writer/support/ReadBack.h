#pragma once
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/ChildProcess.h"

namespace trovix::testing {

// ffprobe's view of a file (-show_format -show_streams), or an empty object
// when ffprobe cannot read it.
QJsonObject probeJson(const QString& path);
// Presentation times (in stream time-base units) of every packet of one
// stream, in presentation order.
std::vector<int64_t> packetTimes(const QString& path, int streamIndex);
// The first picture of a movie decoded to planar 4:2:0 (Y plane, then U, V).
QByteArray firstPictureYuv(const QString& path, int width, int height);

// A WAV file read the way a plain RIFF reader does: chunk by chunk.
struct WaveFileContents {
  std::string riffId;       // "RIFF" or "RF64"
  uint32_t riffSize = 0;
  int formatTag = 0;
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  int blockAlign = 0;
  uint64_t dataOffset = 0;
  uint64_t declaredDataSize = 0;  // 32-bit field, or ds64's when RF64
  uint64_t fileSize = 0;
  std::vector<std::string> chunkIds;
  // The samples the header counts, sign-extended, interleaved.
  std::vector<int32_t> samples;
};
std::optional<WaveFileContents> readWaveFile(const QString& path);

}  // namespace trovix::testing
