#include "Platform/writer/WriterCore.h"

#include <thread>

#include "Platform/writer/AudioEncoderTrack.h"
#include "Platform/writer/InputTrack.h"
#include "Platform/writer/VideoEncoderTrack.h"
#include "Platform/writer/WaveTrackWriter.h"
#include "Platform/writer/WriterError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace trovix {

// An audio input's turn on the shared writer pool.
class WriterCore::PooledTrack final : public WriterThreadPool::Job {
 public:
  // The core outlives the job's last run: stopping the writer waits for it.
  PooledTrack(WriterCore& core, AssetWriterInput::Track& track)
      : core_(core), track_(track), lastSample_(std::chrono::steady_clock::now()) {}
  bool run() override { return core_.serve(track_, lastSample_); }

 private:
  WriterCore& core_;
  AssetWriterInput::Track& track_;
  std::chrono::steady_clock::time_point lastSample_;
};

WriterCore::~WriterCore() { stopWorkers(true); }

std::optional<PlatformError> WriterCore::error() const {
  std::lock_guard lock(errorMutex_);
  return error_;
}

void WriterCore::fail(PlatformError e) {
  {
    std::lock_guard lock(errorMutex_);
    if (!error_) error_ = std::move(e);
  }
  int writing = int(AssetWriter::Status::Writing);
  status_.compare_exchange_strong(writing, int(AssetWriter::Status::Failed), std::memory_order_acq_rel);
  // Nothing more is taken; the threads let go of what is queued.
  for (auto& t : tracks_) t->close(false);
}

void WriterCore::failStart(PlatformError e) {
  {
    std::lock_guard lock(errorMutex_);
    if (!error_) error_ = std::move(e);
  }
  if (muxer_) muxer_->abandon();
  muxer_.reset();
  file_.remove();
  status_.store(int(AssetWriter::Status::Failed), std::memory_order_release);
}

void WriterCore::markCancelledBeforeStart() { status_.store(int(AssetWriter::Status::Cancelled), std::memory_order_release); }

bool WriterCore::setUp(PlatformError* error) {
  if (type_ == FileType::Wave) {
    const auto& a = *inputs_.front()->audioSettings();
    auto wave = std::make_unique<WaveTrackWriter>(file_, WaveFormat{a.channels, int(a.sampleRate)}, session_);
    if (!wave->begin()) {
      *error = *wave->error();
      return false;
    }
    tracks_.front()->encoder = std::move(wave);
    return true;
  }
  muxer_ = std::make_unique<MovieMuxer>(file_);
  if (!muxer_->open(error)) return false;
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const auto& in = inputs_[i];
    if (!muxer_->addStream()) {
      *error = WriterError::fromFFmpeg("set up the movie container", AVERROR(ENOMEM));
      return false;
    }
    if (in->mediaType() == MediaType::Video) {
      auto video = std::make_unique<VideoEncoderTrack>(*muxer_, int(i), *in->videoSettings(), session_);
      if (!video->prepareStream(error)) return false;
      tracks_[i]->encoder = std::move(video);
    } else {
      auto audio = std::make_unique<AudioEncoderTrack>(*muxer_, int(i), *in->audioSettings(), session_);
      if (!audio->prepareStream(error)) return false;
      tracks_[i]->encoder = std::move(audio);
    }
  }
  return muxer_->writeHeader(error);
}

bool WriterCore::start(const std::vector<std::shared_ptr<AssetWriterInput>>& inputs) {
  std::lock_guard control(controlMutex_);
  if (status() != AssetWriter::Status::Unknown) {
    std::lock_guard lock(errorMutex_);
    if (!error_) error_ = WriterError::make(WriterError::kNotConfigured, "The writer has already started.");
    return false;
  }
  WriterError::quietFFmpegLogging();
  inputs_ = inputs;
  for (auto& in : inputs_) tracks_.push_back(in->track_);
  if (inputs_.empty()) {
    failStart(WriterError::make(WriterError::kNotConfigured, "The writer has no tracks to write."));
    return false;
  }

  PlatformError e;
  if (!file_.create(path_, &e)) {
    failStart(e);
    return false;
  }
  if (!setUp(&e)) {
    failStart(e);
    return false;
  }

  status_.store(int(AssetWriter::Status::Writing), std::memory_order_release);
  for (auto& t : tracks_) {
    if (t->type == MediaType::Audio) {
      // The job belongs to the track (so that waking it never outlives it)
      // and refers back to it plainly: no cycle.
      auto job = std::make_shared<PooledTrack>(*this, *t);
      t->setJob(job);
      WriterThreadPool::shared().add(job);
    } else {
      t->worker = std::thread([this, t] { runWorker(*t); });
    }
  }
  workersRunning_ = true;
  return true;
}

void WriterCore::startSession(MediaTime t) {
  std::lock_guard control(controlMutex_);
  if (status() != AssetWriter::Status::Writing || session_.isStarted() || finishing_) return;
  session_.start(t);
  // Samples are taken from now on.
  for (auto& track : tracks_) track->open();
}

void WriterCore::encodeOne(TrackEncoder& enc, const SampleBuffer& sample) {
  if (status() != AssetWriter::Status::Writing) return;  // failed: let the queue go
  if (!enc.encode(sample))
    fail(enc.error().value_or(WriterError::make(WriterError::kUnsupportedInput, "The track couldn't be written.")));
}

void WriterCore::runWorker(AssetWriterInput::Track& track) {
  TrackEncoder& enc = *track.encoder;
  const auto idleAfter = enc.idleInterval();
  for (;;) {
    Ref<SampleBuffer> sample;
    auto next = track.next(sample, idleAfter);
    if (next == AssetWriterInput::Track::Next::End) break;
    if (next == AssetWriterInput::Track::Next::Sample) {
      encodeOne(enc, *sample);
    } else if (status() == AssetWriter::Status::Writing && !enc.idle()) {
      fail(enc.error().value_or(WriterError::make(WriterError::kUnsupportedInput, "The track couldn't be written.")));
    }
  }
  endTrack(track);
}

bool WriterCore::serve(AssetWriterInput::Track& track, std::chrono::steady_clock::time_point& lastSample) {
  using Take = AssetWriterInput::Track::Take;
  TrackEncoder& enc = *track.encoder;
  for (;;) {
    Ref<SampleBuffer> sample;
    switch (track.take(sample)) {
      case Take::Sample:
        encodeOne(enc, *sample);
        lastSample = std::chrono::steady_clock::now();
        continue;
      case Take::Held:
        return true;
      case Take::Empty: {
        // A quiet input still gets its idle work (a WAV header refresh) after
        // the encoder's idle interval without samples, and every interval after.
        const auto idleAfter = enc.idleInterval();
        const auto now = std::chrono::steady_clock::now();
        if (idleAfter.count() > 0 && now - lastSample >= idleAfter) {
          lastSample = now;
          if (status() == AssetWriter::Status::Writing && !enc.idle())
            fail(enc.error().value_or(WriterError::make(WriterError::kUnsupportedInput, "The track couldn't be written.")));
        }
        return true;
      }
      case Take::End:
        endTrack(track);
        track.markServed();
        return false;
    }
  }
}

void WriterCore::endTrack(AssetWriterInput::Track& track) {
  TrackEncoder& enc = *track.encoder;
  if (track.discarding()) {
    enc.abandon();
  } else if (status() == AssetWriter::Status::Writing && !enc.finish()) {
    fail(enc.error().value_or(WriterError::make(WriterError::kUnsupportedInput, "The track couldn't be finished.")));
  }
}

void WriterCore::stopWorkers(bool discard) {
  for (auto& t : tracks_) t->close(discard);
  for (auto& t : tracks_) {
    if (t->worker.joinable()) t->worker.join();
    if (t->isPooled()) t->waitUntilServed();
  }
}

void WriterCore::finish(const std::shared_ptr<WriterCore>& self, std::function<void()> done) {
  {
    std::lock_guard control(controlMutex_);
    if (finishing_ || !workersRunning_) {
      // Not writing (never started, cancelled, already finishing): report at once.
      if (!finishing_ && status() == AssetWriter::Status::Unknown) {
        std::lock_guard lock(errorMutex_);
        if (!error_) error_ = WriterError::make(WriterError::kNotConfigured, "The writer was never started.");
        status_.store(int(AssetWriter::Status::Failed), std::memory_order_release);
      }
      if (done) std::thread(std::move(done)).detach();
      return;
    }
    finishing_ = true;
  }
  std::thread([self, done = std::move(done)] {
    self->stopWorkers(false);
    bool ok = self->status() == AssetWriter::Status::Writing;
    PlatformError e;
    if (ok && self->muxer_ && !self->muxer_->writeTrailer(&e)) {
      self->fail(e);
      ok = false;
    }
    if (self->muxer_) self->muxer_->abandon();
    if (!self->file_.close() && ok) {
      self->fail(self->file_.writeError());
      ok = false;
    }
    {
      std::lock_guard control(self->controlMutex_);
      self->workersRunning_ = false;
    }
    if (ok) self->status_.store(int(AssetWriter::Status::Completed), std::memory_order_release);
    if (done) done();
  }).detach();
}

void WriterCore::cancel() {
  std::lock_guard control(controlMutex_);
  if (finishing_) return;
  if (!workersRunning_) {
    if (status() == AssetWriter::Status::Unknown) markCancelledBeforeStart();
    return;
  }
  stopWorkers(true);
  if (muxer_) muxer_->abandon();
  file_.remove();
  workersRunning_ = false;
  status_.store(int(AssetWriter::Status::Cancelled), std::memory_order_release);
}

void WriterCore::abandon() {
  std::lock_guard control(controlMutex_);
  if (finishing_ || !workersRunning_) return;
  stopWorkers(true);
  if (muxer_) muxer_->abandon();
  file_.close();
  workersRunning_ = false;
}

}  // namespace trovix
