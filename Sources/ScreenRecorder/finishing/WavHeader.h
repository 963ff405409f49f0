#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "ScreenRecorder/finishing/WavFileOps.h"

namespace trovix {

// What the reader found at the front of a RIFF/WAVE file.
struct WavHeader {
  // The file's first `dataStart` bytes: everything before the samples,
  // the "data" chunk's own 8-byte header included.
  std::vector<uint8_t> bytes;
  int64_t dataStart = 0;         // offset of the first sample byte
  int64_t declaredDataSize = 0;  // the "data" size, lowered to what the file holds
  int64_t fileSize = 0;
  int64_t sampleRate = 0;
  int64_t blockAlign = 0;  // bytes per frame: channels × bits / 8, rounded down
};

// The header must lie within the file's first 64 KiB.
inline constexpr size_t kWavHeaderReadLimit = 65536;

// Parses the first bytes of a file of `fileSize` bytes. Nothing when they are
// not a WAV header this reader takes: no "RIFF"/"WAVE", no "data" chunk within
// the bytes, a zero-size chunk before it, a short or impossible "fmt " chunk.
std::optional<WavHeader> parseWavHeader(std::span<const uint8_t> firstBytes, int64_t fileSize);

// Reads the header of the file at `path`. Nothing when the file is not a WAV
// file the reader takes; when its size cannot be read, it cannot be opened or
// reading fails, nothing as well, with the errno value in `*ioError` (0
// otherwise).
std::optional<WavHeader> readWavHeader(const std::filesystem::path& path, int* ioError = nullptr,
                                       WavFileOps& ops = WavFileOps::system());

}  // namespace trovix
