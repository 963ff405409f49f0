#include "RecordedFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "Platform/media/SampleBuffer.h"
#include "Platform/writer/AssetWriter.h"

namespace trovix::timeline::testing {

namespace {

const MediaTime kSessionStart(50'000'000'000, MediaTime::kHostTimescale);

bool waitReady(const AssetWriterInput& input) {
  for (int i = 0; i < 20000; ++i) {
    if (input.isReadyForMoreMediaData()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

bool finish(AssetWriter& writer) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  writer.finishWriting([&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  return cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }) &&
         writer.status() == AssetWriter::Status::Completed;
}

void feedAudio(AssetWriterInput& input, int channels, double seconds) {
  const int64_t total = int64_t(std::llround(seconds * 48000));
  const int64_t chunk = 960;
  for (int64_t f = 0; f < total; f += chunk) {
    const int64_t n = std::min(chunk, total - f);
    auto buffer = SampleBuffer::makeAudio(AudioFormat::float32(48000, uint32_t(channels)), n,
                                          kSessionStart + MediaTime(f, 48000));
    float* s = buffer->samples<float>();
    for (int64_t i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) s[i * channels + c] = float(0.3 * std::sin(0.06 * double(f + i) * (c + 1)));
    }
    if (!waitReady(input) || !input.append(buffer)) {
      ADD_FAILURE() << "audio append refused at frame " << f;
      return;
    }
  }
}

void feedVideo(AssetWriterInput& input, const MovieSpec& spec) {
  const MediaTime step = *spec.frameDuration;
  const int64_t frames = int64_t(std::llround(spec.seconds / step.seconds()));
  for (int64_t k = 0; k < frames; ++k) {
    auto pixels = PixelBuffer::make(spec.width, spec.height, PixelFormat::BGRA);
    for (int y = 0; y < spec.height; ++y) {
      std::memset(pixels->baseAddress() + y * pixels->bytesPerRow(), int((k * 7 + y) & 0xff), size_t(spec.width) * 4);
    }
    const MediaTime pts = kSessionStart + step.multiplied(k);
    if (!waitReady(input) || !input.append(SampleBuffer::makeVideo(pixels, pts, step))) {
      ADD_FAILURE() << "frame " << k << " refused";
      return;
    }
  }
}

}  // namespace

bool writeMovie(const QString& path, const MovieSpec& spec) {
  PlatformError error;
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie, &error);
  if (!writer) {
    ADD_FAILURE() << error.description;
    return false;
  }
  std::shared_ptr<AssetWriterInput> video;
  if (spec.frameDuration) {
    VideoOutputSettings v;
    v.width = spec.width;
    v.height = spec.height;
    v.colorPrimaries = v.transferFunction = v.yCbCrMatrix = ColorStandard::BT709;
    v.averageBitRate = 300'000;
    video = AssetWriterInput::makeVideo(v);
    writer->add(video);
  }
  std::vector<std::shared_ptr<AssetWriterInput>> sounds;
  for (int channels : spec.soundTracks) {
    sounds.push_back(AssetWriterInput::makeAudio(AudioOutputSettings::aac(channels, channels == 1 ? 128000 : 192000)));
    writer->add(sounds.back());
  }
  if (!writer->startWriting()) {
    ADD_FAILURE() << "startWriting: " << (writer->error() ? writer->error()->description : "");
    return false;
  }
  writer->startSession(kSessionStart);
  if (video) feedVideo(*video, spec);
  for (std::size_t i = 0; i < sounds.size(); ++i) feedAudio(*sounds[i], spec.soundTracks[i], spec.seconds);
  if (video) video->markAsFinished();
  for (auto& s : sounds) s->markAsFinished();
  if (!finish(*writer)) {
    ADD_FAILURE() << "finishing " << path.toStdString() << ": "
                  << (writer->error() ? writer->error()->description : "no error");
    return false;
  }
  return true;
}

bool writeWav(const QString& path, int channels, double seconds) {
  PlatformError error;
  auto writer = AssetWriter::create(path, FileType::Wave, &error);
  if (!writer) {
    ADD_FAILURE() << error.description;
    return false;
  }
  auto input = AssetWriterInput::makeAudio(AudioOutputSettings::pcm(channels, 24, false));
  writer->add(input);
  if (!writer->startWriting()) {
    ADD_FAILURE() << "startWriting failed";
    return false;
  }
  writer->startSession(kSessionStart);
  feedAudio(*input, channels, seconds);
  input->markAsFinished();
  if (!finish(*writer)) {
    ADD_FAILURE() << "finishing " << path.toStdString();
    return false;
  }
  return true;
}

}  // namespace trovix::timeline::testing
