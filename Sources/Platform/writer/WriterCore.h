#pragma once
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/MovieMuxer.h"
#include "Platform/writer/OutputFile.h"
#include "Platform/writer/TrackEncoder.h"
#include "Platform/writer/WriterSession.h"

namespace trovix {

// Everything a writer shares with its threads: the file, the container, the
// session, the status and the first error. Held by the writer and, while it
// finishes, by the finishing thread, so a writer may be dropped from its own
// completion handler.
class WriterCore {
 public:
  WriterCore(QString path, FileType type) : path_(std::move(path)), type_(type) {}
  ~WriterCore();

  bool start(const std::vector<std::shared_ptr<AssetWriterInput>>& inputs);
  void startSession(MediaTime t);
  void finish(const std::shared_ptr<WriterCore>& self, std::function<void()> done);
  void cancel();
  // The writer goes away while still writing: stop, keep what is on disk.
  void abandon();

  AssetWriter::Status status() const { return AssetWriter::Status(status_.load(std::memory_order_acquire)); }
  std::optional<PlatformError> error() const;
  void fail(PlatformError e);
  void markCancelledBeforeStart();

  OutputFile& file() { return file_; }

 private:
  class PooledTrack;
  bool setUp(PlatformError* error);
  // Video inputs: the input's own thread, until its queue ends.
  void runWorker(AssetWriterInput::Track& track);
  // Audio inputs, on the shared pool: everything queued now. False once the
  // input ended and its encoder finished (or was abandoned).
  bool serve(AssetWriterInput::Track& track, std::chrono::steady_clock::time_point& lastSample);
  void encodeOne(TrackEncoder& enc, const SampleBuffer& sample);
  void endTrack(AssetWriterInput::Track& track);
  void stopWorkers(bool discard);
  void failStart(PlatformError e);

  const QString path_;
  const FileType type_;
  std::vector<std::shared_ptr<AssetWriterInput::Track>> tracks_;
  std::vector<std::shared_ptr<AssetWriterInput>> inputs_;

  std::atomic<int> status_{int(AssetWriter::Status::Unknown)};
  mutable std::mutex errorMutex_;  // guards error_
  std::optional<PlatformError> error_;

  WriterSession session_;
  OutputFile file_;
  std::unique_ptr<MovieMuxer> muxer_;

  std::mutex controlMutex_;  // guards the two flags below (start, finish, cancel)
  bool workersRunning_ = false;
  bool finishing_ = false;
};

}  // namespace trovix
