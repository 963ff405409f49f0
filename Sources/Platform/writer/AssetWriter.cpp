#include "Platform/writer/AssetWriter.h"

#include <QFileInfo>

#include "Platform/writer/InputTrack.h"
#include "Platform/writer/WriterImpl.h"
#include "Platform/writer/WriterError.h"

namespace trovix {

namespace {
bool isAacRate(double r) {
  static constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
  for (int k : kRates)
    if (r == k) return true;
  return false;
}

bool isWaveTrack(const AudioOutputSettings& a) {
  return a.format == AudioOutputSettings::Format::LinearPCM && a.bitDepth == 24 && !a.isFloat && !a.isBigEndian &&
         !a.isNonInterleaved && a.channels >= 1 && a.channels <= 32 && a.sampleRate >= 8000 && a.sampleRate <= 384000 &&
         a.sampleRate == double(int64_t(a.sampleRate));
}

bool isMovieTrack(const AssetWriterInput& in) {
  if (in.mediaType() == MediaType::Video) {
    const auto& v = *in.videoSettings();
    return v.width > 0 && v.height > 0 && v.width <= 16384 && v.height <= 16384 &&
           (!v.averageBitRate || *v.averageBitRate > 0);
  }
  const auto& a = *in.audioSettings();
  return a.format == AudioOutputSettings::Format::AAC && a.channels >= 1 && a.channels <= 8 && isAacRate(a.sampleRate) &&
         (!a.bitRate || *a.bitRate > 0);
}
}  // namespace

// ---- AssetWriterInput -------------------------------------------------------

std::shared_ptr<AssetWriterInput> AssetWriterInput::makeVideo(VideoOutputSettings s) {
  std::shared_ptr<AssetWriterInput> in(new AssetWriterInput(MediaType::Video));
  in->video_ = s;
  in->track_ = std::make_shared<Track>(MediaType::Video, 0);
  return in;
}

std::shared_ptr<AssetWriterInput> AssetWriterInput::makeAudio(AudioOutputSettings s) {
  std::shared_ptr<AssetWriterInput> in(new AssetWriterInput(MediaType::Audio));
  in->audio_ = s;
  const int64_t framesPerSecond = int64_t(s.sampleRate > 0 ? s.sampleRate : 48000);
  in->track_ = std::make_shared<Track>(MediaType::Audio, kAudioQueueSeconds * framesPerSecond);
  return in;
}

AssetWriterInput::~AssetWriterInput() = default;

bool AssetWriterInput::isReadyForMoreMediaData() const { return track_->ready(); }

bool AssetWriterInput::append(const Ref<SampleBuffer>& sample) { return track_->push(sample); }

void AssetWriterInput::markAsFinished() { track_->markFinished(); }

// ---- AssetWriter ------------------------------------------------------------

AssetWriter::AssetWriter(QString path, FileType type) : path_(std::move(path)), type_(type), impl_(std::make_unique<Impl>()) {
  impl_->core = std::make_shared<WriterCore>(path_, type_);
}

AssetWriter::~AssetWriter() {
  if (impl_ && impl_->core) impl_->core->abandon();
}

std::shared_ptr<AssetWriter> AssetWriter::create(const QString& path, FileType type, PlatformError* error) {
  if (path.isEmpty() || QFileInfo(path).fileName().isEmpty() || path.endsWith('/')) {
    if (error) *error = WriterError::make(WriterError::kNotConfigured, "The file name is missing.");
    return nullptr;
  }
  return std::shared_ptr<AssetWriter>(new AssetWriter(path, type));
}

bool AssetWriter::canAdd(const AssetWriterInput& input) const {
  if (status() != Status::Unknown || input.track_->isAttached()) return false;
  for (const auto& in : inputs_)
    if (in.get() == &input) return false;
  if (type_ == FileType::Wave)
    return inputs_.empty() && input.mediaType() == MediaType::Audio && isWaveTrack(*input.audioSettings());
  return isMovieTrack(input);
}

void AssetWriter::add(std::shared_ptr<AssetWriterInput> input) {
  if (!input || !canAdd(*input)) return;
  input->track_->attach();
  inputs_.push_back(std::move(input));
}

bool AssetWriter::startWriting() { return impl_->core->start(inputs_); }

void AssetWriter::startSession(MediaTime time) { impl_->core->startSession(time); }

void AssetWriter::finishWriting(std::function<void()> done) { impl_->core->finish(impl_->core, std::move(done)); }

void AssetWriter::cancelWriting() { impl_->core->cancel(); }

AssetWriter::Status AssetWriter::status() const { return impl_->core->status(); }

std::optional<PlatformError> AssetWriter::error() const { return impl_->core->error(); }

}  // namespace trovix
