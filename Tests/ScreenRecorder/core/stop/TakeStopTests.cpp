#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <algorithm>

#include "../take/WavReadBack.h"
#include "Platform/probe/MediaProbe.h"
#include "Platform/system/HeapTuning.h"
#include "Platform/system/Log.h"
#include "Platform/writer/WriterTestHooks.h"
#include "ScreenRecorder/core/capture/ExtraCameraRecording.h"
#include "ScreenRecorder/core/stop/TakeGathering.h"
#include "StopTestSupport.h"

namespace trovix::testing {
namespace {

using namespace std::chrono_literals;

std::vector<QString> statusesDuring(ScreenRecorderManager& r, const std::function<void()>& body) {
  std::vector<QString> seen;
  auto connection = QObject::connect(&r, &ScreenRecorderManager::statusMessageChanged,
                                     [&] { seen.push_back(r.statusMessage()); });
  body();
  QObject::disconnect(connection);
  return seen;
}

// The process's resident memory in bytes; 0 when it can't be read.
size_t residentBytes() {
  QFile statm("/proc/self/statm");
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? size_t(fields[1].toULongLong()) * size_t(::sysconf(_SC_PAGESIZE)) : 0;
}

bool contains(const std::vector<std::string>& steps, const std::string& step) {
  return std::find(steps.begin(), steps.end(), step) != steps.end();
}

TEST_F(StopTest, EveryWriterIsFinishedInOrderAndTheTakeIsSaved) {
  auto& r = makeTakeRecorder();
  start(video());
  ASSERT_TRUE(r.isRecording());
  record(2.0);
  auto screenWriter = r.take().videoWriter;
  ASSERT_TRUE(screenWriter);
  const std::weak_ptr<AssetWriter> micWriter = r.take().micTrack->writer;
  const std::weak_ptr<AssetWriterInput> micInput = r.take().micTrack->input;

  const auto statuses = statusesDuring(r, [&] { stop(); });

  // Capture (what the audio capture still holds let go into the take),
  // callbacks, grid and inputs first; then every writer is asked to
  // finish, in the fixed order with its label; the checks once all have
  // finished and before the reset, the reset before padding; the status last.
  const std::vector<std::string> expected = {"begin",
                                             "stream stop",
                                             "release held audio",
                                             "detach",
                                             "screen grid",
                                             "mark finished",
                                             "finish screen recording",
                                             "finish mic track",
                                             "finish " + extraName(3).toStdString(),
                                             "finish " + extraName(4).toStdString(),
                                             "checks",
                                             "reset",
                                             "padding",
                                             "status",
                                             "end"};
  EXPECT_EQ(steps_.steps(), expected);
  // Every track lists a padding entry (its first sample came at the common
  // start), so "Finishing…" is shown before the verdict.
  EXPECT_EQ(statuses, (std::vector<QString>{QString::fromUtf8("Finishing…"), "Saved"}));
  EXPECT_EQ(r.lastError(), std::nullopt);
  EXPECT_FALSE(r.isRecording());
  EXPECT_FALSE(r.isBusy());
  EXPECT_EQ(r.recordingStartDate(), std::nullopt);
  EXPECT_FALSE(r.activeMicTrack());
  auto& take = r.take();
  EXPECT_FALSE(take.videoWriter || take.videoInput || take.micTrack || take.dawTrack || take.stream);
  EXPECT_TRUE(take.extraInputGroups.empty());
  EXPECT_FALSE(take.takeVideoURL);
  EXPECT_EQ(screenWriter->status(), AssetWriter::Status::Completed);
  EXPECT_EQ(take.lastScreenBeatSummary.rfind("on a 30 fps beat: ", 0), 0u) << take.lastScreenBeatSummary;
  EXPECT_EQ(take.lastScreenDropSummary.rfind("last take dropped no screen frames · on a 30 fps beat", 0), 0u)
      << take.lastScreenDropSummary;
  ASSERT_EQ(feedback_.takes.size(), 1u);
  EXPECT_FALSE(feedback_.takes[0].wentWrong);

  for (const auto& f : {mic(), extra(3), extra(4)}) {
    auto wav = readWav(f);
    EXPECT_EQ(wav.channels, 1) << f.toStdString();
    EXPECT_GT(wav.frames(), size_t(48000 * 1.9)) << f.toStdString();
  }
  auto probed = MediaProbe::probe(video());
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->videoTracks.size(), 1u);
  EXPECT_EQ(probed->audioTracks.size(), 3u);

  // Nothing keeps a finished writer alive: the ones the test does not hold
  // (the microphone's WAV writer and its input) are freed soon after the stop.
  QElapsedTimer waited;
  waited.start();
  while ((!micWriter.expired() || !micInput.expired()) && waited.elapsed() < 30000) QThread::msleep(5);
  EXPECT_TRUE(micWriter.expired());
  EXPECT_TRUE(micInput.expired());
}

TEST_F(StopTest, AStopIsIgnoredWhenNoTakeRunsOrAnotherStopIsUnderWay) {
  auto& r = makeTakeRecorder();
  stop();
  EXPECT_TRUE(steps_.steps().empty());
  EXPECT_EQ(r.statusMessage(), "Ready");

  start(video());
  record(0.5);
  r.stopRecording();  // runs up to the capture stop and waits there
  EXPECT_TRUE(r.isBusy());
  r.stopRecording();
  ASSERT_TRUE(waitFor([&] { return !r.isBusy(); }));
  const auto steps = steps_.steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "begin"), 1);
  EXPECT_EQ(feedback_.takes.size(), 1u);
  EXPECT_EQ(r.statusMessage(), "Saved");
}

TEST_F(StopTest, WritersThatFailAreReportedAndTheOthersStillFinished) {
  defaults().set("timelineEditor", "resolve");
  auto& r = makeTakeRecorder();
  start(video());
  record(0.5);
  auto& take = r.take();
  std::vector<std::shared_ptr<AssetWriter>> writers = {take.videoWriter, take.micTrack->writer};
  for (const auto& g : take.extraInputGroups)
    for (const auto& t : g->tracks) writers.push_back(t->writer);
  ASSERT_EQ(writers.size(), 4u);
  // The microphone's and the first extra input's files fail (an I/O error:
  // a disk that fills ends the take before its stop).
  WriterTestHooks::limitFileSize(*writers[1], 0, EIO);
  WriterTestHooks::limitFileSize(*writers[2], 0, EIO);
  record(1.5);
  stop();

  const auto steps = steps_.steps();
  for (const auto& label : {"screen recording", "mic track"}) EXPECT_TRUE(contains(steps, std::string("finish ") + label));
  EXPECT_TRUE(contains(steps, "finish " + extraName(3).toStdString()));
  EXPECT_TRUE(contains(steps, "finish " + extraName(4).toStdString()));
  EXPECT_FALSE(contains(steps, "timeline"));
  EXPECT_EQ(writers[0]->status(), AssetWriter::Status::Completed);
  EXPECT_EQ(writers[1]->status(), AssetWriter::Status::Failed);
  EXPECT_EQ(writers[2]->status(), AssetWriter::Status::Failed);
  EXPECT_EQ(writers[3]->status(), AssetWriter::Status::Completed);

  EXPECT_EQ(r.statusMessage(), "Save failed");
  ASSERT_TRUE(r.lastError());
  const std::string error = r.lastError()->toStdString();
  const std::string micReason = writers[1]->error() ? writers[1]->error()->description : "unknown error";
  const std::string extraReason = writers[2]->error() ? writers[2]->error()->description : "unknown error";
  EXPECT_EQ(error, "Some tracks failed to save: mic track (" + micReason + "); " + extraName(3).toStdString() + " (" +
                       extraReason + ")");
  EXPECT_FALSE(QFile::exists(folder_ + "/take.otio"));
  ASSERT_EQ(feedback_.takes.size(), 1u);
  EXPECT_TRUE(feedback_.takes[0].wentWrong);
  EXPECT_FALSE(r.isBusy());
}

TEST_F(StopTest, TheTimelineFileIsWrittenAfterPaddingOrItsFailureIsSaid) {
  struct Case {
    const char* name;
    bool blockTimeline;
    bool hideWarnings;
    const char* status;
    bool timelineFile;
  };
  const Case cases[] = {
      {"written", false, false, "Saved", true},
      {"cannot be stored", true, false, "Saved with warnings", false},
      {"cannot be stored, warnings hidden", true, true, "Saved", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults().set("timelineEditor", "resolve");
    defaults().set("hideTakeWarnings", c.hideWarnings);
    auto& r = recorder_ ? *recorder_ : makeTakeRecorder();
    folder_ = home_.filePath("takes" + QString::number(++takes_));
    QDir().mkpath(folder_);
    r.setLastError(std::nullopt);
    steps_.clear();
    // A folder in the timeline file's place: storing it fails.
    if (c.blockTimeline) QDir().mkpath(folder_ + "/take.otio/x");
    Log::clearMemory();
    start(video());
    ASSERT_TRUE(r.isRecording());
    record(1.5);
    stop();

    const auto steps = steps_.steps();
    const auto padding = std::find(steps.begin(), steps.end(), "padding");
    const auto timeline = std::find(steps.begin(), steps.end(), "timeline");
    ASSERT_NE(timeline, steps.end());
    EXPECT_LT(padding, timeline);
    EXPECT_EQ(r.statusMessage(), c.status);
    EXPECT_EQ(QFileInfo(folder_ + "/take.otio").isFile(), c.timelineFile);
    if (c.blockTimeline && !c.hideWarnings) {
      ASSERT_TRUE(r.lastError());
      const QString e = *r.lastError();
      EXPECT_TRUE(e.startsWith("The timeline file for Resolve couldn't be saved (")) << e.toStdString();
      EXPECT_TRUE(e.endsWith("). Every track was.")) << e.toStdString();
    } else {
      EXPECT_EQ(r.lastError(), std::nullopt);
    }
    // A failed export is always logged; hidden warnings go to the log too.
    const auto messages = Log::memoryMessages("audio-health");
    auto logged = [&](const std::string& prefix) {
      return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(logged("timeline file not written: "), c.blockTimeline);
    EXPECT_EQ(logged("take warnings hidden from the window: The timeline file for Resolve couldn't be saved ("),
              c.blockTimeline && c.hideWarnings);
  }
}

TEST_F(StopTest, AScreenStreamThatStopsByItselfEndsTheTakeWithEveryFileSaved) {
  auto& r = makeTakeRecorder();
  // Outside a take the stream's end changes nothing.
  r.take().stream.reset();
  TakeStop::streamStoppedByItself(r, "gone");
  settle();
  EXPECT_EQ(r.statusMessage(), "Ready");
  EXPECT_EQ(r.lastError(), std::nullopt);

  start(video());
  record(1.0);
  auto* stream = dynamic_cast<SimStream*>(r.take().stream.get());
  ASSERT_TRUE(stream);
  stream->fail({"sim", 1, "The display was disconnected"});
  ASSERT_TRUE(waitFor([&] { return !r.isRecording() && !r.isBusy(); }));
  settle();

  EXPECT_EQ(r.statusMessage(), "Stopped unexpectedly");
  EXPECT_EQ(r.lastError(), QString::fromUtf8("Screen capture stopped unexpectedly (The display was disconnected). "
                                             "Saving what was captured…"));
  const auto steps = steps_.steps();
  EXPECT_FALSE(contains(steps, "stream stop"));  // the stream was already gone
  EXPECT_TRUE(contains(steps, "finish screen recording"));
  ASSERT_EQ(feedback_.takes.size(), 1u);
  EXPECT_TRUE(feedback_.takes[0].wentWrong);

  auto probed = MediaProbe::probe(video());
  ASSERT_TRUE(probed);
  ASSERT_EQ(probed->videoTracks.size(), 1u);
  EXPECT_GT(probed->duration.seconds(), 0.5);
  for (const auto& f : {mic(), extra(3), extra(4)}) EXPECT_GT(readWav(f).frames(), size_t(48000 * 0.9));
}

TEST_F(StopTest, AWavFileThatCannotBePaddedIsReportedAndWithholdsTheTimeline) {
  defaults().set("timelineEditor", "resolve");
  auto& r = makeTakeRecorder();
  const int64_t t0 = vt_->now();
  start(video());
  ASSERT_TRUE(r.isRecording());
  ASSERT_EQ(r.take().recordingCommonStartTime->nanos(), t0);
  record(1.5);
  // The writer lines its file up with the start, so the stop finds nothing to
  // pad; a file found starting late (as one written without that would) is
  // padded by the stop.
  ASSERT_EQ(r.take().micTrack->firstSamplePTS, r.take().recordingCommonStartTime);
  r.take().micTrack->firstSamplePTS = *r.take().recordingCommonStartTime + MediaTime(1, 4);

  // The file is damaged while the stop waits to pad it.
  const QByteArray damaged("RIFF\x04\x00\x00\x00WAVE", 12);
  steps_.at("padding", [&] {
    QFile f(mic());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
  });
  stop();

  EXPECT_EQ(r.statusMessage(), "Saved with warnings");
  ASSERT_TRUE(r.lastError());
  const QString e = *r.lastError();
  EXPECT_TRUE(e.startsWith("The microphone track couldn't be lined up with the rest of the recording (")) << e.toStdString();
  EXPECT_TRUE(e.contains("No timeline file was written, as it would place that track wrongly.")) << e.toStdString();
  EXPECT_FALSE(contains(steps_.steps(), "timeline"));
  EXPECT_FALSE(QFile::exists(folder_ + "/take.otio"));
  QFile f(mic());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), damaged);  // left as it was
  EXPECT_TRUE(QDir(folder_).entryList(QDir::Files | QDir::Hidden).filter(".tmp").isEmpty());
}

TEST_F(StopTest, ALateTrackStartsAtTheCommonStartWithoutPadding) {
  auto& r = makeTakeRecorder(false);
  const int64_t t0 = vt_->now();
  sim().stall(SimIDs::kInterfaceUID, t0, 250'000'000);
  start(video());
  ASSERT_TRUE(r.isRecording());
  record(1.0);
  const auto& take = r.take();
  const MediaTime start = *take.recordingCommonStartTime;
  // Written from the start on, so the stop has nothing to pad.
  EXPECT_EQ(take.extraInputGroups[0]->tracks[0]->firstSamplePTS, start);
  // A padded file is a copy put in the recorded file's place: none is made.
  auto inode = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const std::vector<QString> wavs = {mic(), extra(3), extra(4)};
  std::vector<ino_t> before;
  for (const auto& wav : wavs) before.push_back(inode(wav));
  stop();
  for (size_t k = 0; k < wavs.size(); ++k) {
    EXPECT_NE(before[k], ino_t(0)) << wavs[k].toStdString();
    EXPECT_EQ(inode(wavs[k]), before[k]) << wavs[k].toStdString() << " was copied";
  }
  // No screen: no grid, finishing starts with the microphone.
  EXPECT_FALSE(contains(steps_.steps(), "screen grid"));
  EXPECT_EQ(steps_.steps()[3], "mark finished");
  EXPECT_EQ(steps_.steps()[4], "finish mic track");
  EXPECT_TRUE(r.take().lastScreenBeatSummary.empty());
  EXPECT_EQ(r.statusMessage(), "Saved");
  // The late tracks start where the microphone does, with the quarter second
  // they missed as silence, and end with it.
  const auto micWav = readWav(mic());
  for (int channel : {3, 4}) {
    const auto wav = readWav(extra(channel));
    EXPECT_NEAR(double(wav.frames()), double(micWav.frames()), 480) << channel;
    const size_t silent = size_t(0.25 * 48000) - 480;
    ASSERT_GT(wav.frames(), silent);
    EXPECT_TRUE(std::all_of(wav.samples.begin(), wav.samples.begin() + long(silent), [](float v) { return v == 0; }));
  }
}

TEST_F(StopTest, TheChecksLookAtTheTakesOwnFolder) {
  auto& r = makeTakeRecorder();
  defaults().set("outputFolderPath", home_.filePath("elsewhere"));
  start(video());
  record(0.5);
  const TakeSnapshot s = TakeGathering::snapshot(r, Clocks::hostTime());
  EXPECT_EQ(QString::fromStdString(s.takeFolder.string()), QFileInfo(folder_).absoluteFilePath());
  EXPECT_TRUE(s.hasScreenInput);
  EXPECT_EQ(s.screenOutputWidth, 1920);
  EXPECT_EQ(s.screenOutputHeight, 1080);
  ASSERT_EQ(s.audioTracks.size(), 3u);
  EXPECT_EQ(s.audioTracks[0].role, AudioTrackRole::Microphone);
  EXPECT_EQ(s.audioTracks[2].role, AudioTrackRole::ExtraInput);
  stop();
}

TEST(TakeNameTest, TheSessionNameComesFromTheScreenFile) {
  EXPECT_EQ(TakeGathering::takeName("/a/demo_video.mov"), "demo");
  EXPECT_EQ(TakeGathering::takeName("/a/demo_video_video.mov"), "demo_video");
  EXPECT_EQ(TakeGathering::takeName("/a/demo.mov"), "demo");
  EXPECT_EQ(TakeGathering::takeName("/a/my.demo_video.mov"), "my.demo");
}

}  // namespace
}  // namespace trovix::testing

namespace trovix::testing {
namespace {

// Frames the screen writer could not take reach the verdict and the
// diagnostics line through the take's own counters, which the stop zeroes.
TEST_F(StopTest, DroppedScreenFramesAreCountedIntoTheVerdict) {
  auto& r = makeTakeRecorder();
  start(video());
  record(0.5);
  auto input = r.take().videoInput;
  ASSERT_TRUE(input);
  WriterTestHooks::holdEncoder(*input, true);
  runFor(1.0);  // virtual time far ahead of the held encoder
  const int64_t dropped = r.videoDrops().count();
  ASSERT_GT(dropped, 0);
  WriterTestHooks::holdEncoder(*input, false);
  record(0.5);
  const int64_t total = r.videoDrops().count();
  stop();

  EXPECT_EQ(r.statusMessage(), "Saved with warnings");
  ASSERT_TRUE(r.lastError());
  // Frames still arriving while the take stops may be dropped too when the
  // machine is loaded: the verdict counts at least those seen before the
  // stop, and the sentence and the summary give the same count.
  const QString& sentence = *r.lastError();
  const qsizetype space = sentence.indexOf(u' ');
  bool isNumber = false;
  const int64_t counted = sentence.left(space).toLongLong(&isNumber);
  ASSERT_TRUE(isNumber) << sentence.toStdString();
  EXPECT_GE(counted, total);
  EXPECT_TRUE(sentence.mid(space).startsWith(" screen frame")) << sentence.toStdString();
  EXPECT_TRUE(sentence.contains(QString::fromUtf8("because the encoder couldn't keep up")));
  const std::string& summary = r.take().lastScreenDropSummary;
  EXPECT_EQ(summary.rfind("last take dropped " + std::to_string(counted) + " screen frames · first at ", 0), 0u)
      << summary;
  EXPECT_EQ(r.videoDrops().count(), 0);
  ASSERT_EQ(feedback_.takes.size(), 1u);
  EXPECT_TRUE(feedback_.takes[0].wentWrong);
}

}  // namespace
}  // namespace trovix::testing

namespace trovix::testing {
namespace {

std::pair<std::shared_ptr<AssetWriter>, std::shared_ptr<AssetWriterInput>> cameraMovie(const QString& path,
                                                                                      const MediaTime& start) {
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  VideoOutputSettings settings;
  settings.width = 320;
  settings.height = 240;
  auto input = AssetWriterInput::makeVideo(settings);
  writer->add(input);
  EXPECT_TRUE(writer->startWriting());
  writer->startSession(start);
  return {writer, input};
}

// Camera movies are finished after the audio tracks' writers, the main
// webcam first, then each extra camera under its label, before the extra
// inputs; armed cameras that sent nothing are reported, and the take's
// camera fields are cleared.
TEST_F(StopTest, CameraMoviesAreFinishedInTheirPlaceAndJudged) {
  auto& r = makeTakeRecorder();
  start(video());
  ASSERT_TRUE(r.isRecording());
  auto& take = r.take();
  const MediaTime commonStart = *take.recordingCommonStartTime;
  auto [webcamWriter, webcamInput] = cameraMovie(folder_ + "/take_webcam.mov", commonStart);
  take.webcamWriter = webcamWriter;
  take.webcamInput = webcamInput;
  r.setActiveWebcamTrack(true);
  auto [extraWriter, extraInput] = cameraMovie(folder_ + "/take_webcam-2.mov", commonStart);
  ExtraCameraRecording extraCamera;
  extraCamera.tap = std::make_shared<ExtraCameraTap>(nullptr);
  extraCamera.writer = extraWriter;
  extraCamera.input = extraInput;
  extraCamera.label = ExtraCameraRecording::labelFor(2, "Cam B");
  extraCamera.name = "Cam B";
  take.extraCameraRecordings.push_back(extraCamera);
  record(1.0);
  stop();

  const std::vector<std::string> expected = {"begin",
                                             "stream stop",
                                             "release held audio",
                                             "detach",
                                             "flush webcam",
                                             "flush webcam 2 (Cam B)",
                                             "screen grid",
                                             "mark finished",
                                             "finish screen recording",
                                             "finish mic track",
                                             "finish webcam recording",
                                             "finish webcam 2 (Cam B)",
                                             "finish " + extraName(3).toStdString(),
                                             "finish " + extraName(4).toStdString(),
                                             "checks"};
  const auto steps = steps_.steps();
  ASSERT_GE(steps.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + long(expected.size())), expected);
  EXPECT_EQ(webcamWriter->status(), AssetWriter::Status::Completed);
  EXPECT_EQ(extraWriter->status(), AssetWriter::Status::Completed);
  EXPECT_FALSE(take.webcamWriter || take.webcamInput);
  EXPECT_TRUE(take.extraCameraRecordings.empty());
  EXPECT_FALSE(r.activeWebcamTrack());

  EXPECT_EQ(r.statusMessage(), "Saved with warnings");
  ASSERT_TRUE(r.lastError());
  EXPECT_TRUE(r.lastError()->startsWith(QString::fromUtf8("No video was captured from the webcam — that file has no picture")))
      << r.lastError()->toStdString();
  EXPECT_TRUE(r.lastError()->contains(QString::fromUtf8("No video was captured from webcam 2 (Cam B) — those files")));
  // (The injected webcam has no device of the monitor session, so only the
  // extra camera is among the take's recording cameras.)
  ASSERT_FALSE(take.lastCameraTakeSummary.empty());
  EXPECT_EQ(take.lastCameraTakeSummary.back().rfind("last take · webcam 2 (Cam B): ", 0), 0u);
}

}  // namespace
}  // namespace trovix::testing

namespace trovix::testing {
namespace {

// A stream that stops capturing but reports an error doing so.
class ComplainingStream final : public Stream {
 public:
  explicit ComplainingStream(std::shared_ptr<Stream> inner) : inner_(std::move(inner)) {}
  bool addOutput(FrameHandler h, std::shared_ptr<SerialQueue> q, PlatformError* e) override {
    return inner_->addOutput(std::move(h), std::move(q), e);
  }
  void removeOutput() override { inner_->removeOutput(); }
  void startCapture(Completion c) override { inner_->startCapture(std::move(c)); }
  void stopCapture(Completion c) override {
    inner_->stopCapture([c = std::move(c)](std::optional<PlatformError>) { c(PlatformError{"sim", 2, "The stream was busy"}); });
  }
  void setStoppedWithErrorHandler(std::function<void(const PlatformError&)> h) override {
    inner_->setStoppedWithErrorHandler(std::move(h));
  }
  const ContentFilter& filter() const override { return inner_->filter(); }
  const StreamConfiguration& configuration() const override { return inner_->configuration(); }

 private:
  std::shared_ptr<Stream> inner_;
};

class ComplainingScreenCapture final : public ScreenCaptureService {
 public:
  explicit ComplainingScreenCapture(std::shared_ptr<ScreenCaptureService> inner) : inner_(std::move(inner)) {}
  void currentContent(ShareableContentQuery q, std::function<void(ContentResult)> done) override {
    inner_->currentContent(q, std::move(done));
  }
  std::vector<Screen> screens() override { return inner_->screens(); }
  std::shared_ptr<Stream> makeStream(const ContentFilter& f, const StreamConfiguration& c) override {
    return std::make_shared<ComplainingStream>(inner_->makeStream(f, c));
  }

 private:
  std::shared_ptr<ScreenCaptureService> inner_;
};

// A capture stop that reports an error: the reason stays in lastError, the
// take is saved as usual and counts as one that went wrong.
TEST_F(StopTest, ACaptureStopErrorIsKeptAndTheTakeStillSaved) {
  auto& r = makeTakeRecorder(true, [](PlatformBackends& backends) {
    backends.screen = std::make_shared<ComplainingScreenCapture>(backends.screen);
  });
  start(video());
  ASSERT_TRUE(r.isRecording());
  record(1.0);
  stop();
  EXPECT_EQ(r.statusMessage(), "Saved");
  EXPECT_EQ(r.lastError(), "The stream was busy");
  ASSERT_EQ(feedback_.takes.size(), 1u);
  EXPECT_TRUE(feedback_.takes[0].wentWrong);
  EXPECT_TRUE(MediaProbe::probe(video()));
}

}  // namespace
}  // namespace trovix::testing

namespace trovix::testing {
namespace {

// A virtual input recorded as the DAW track is finished after the microphone
// under its own label, which is also how its failure is reported.
TEST_F(StopTest, AVirtualInputTrackIsFinishedAndReportedUnderItsLabel) {
  auto& r = makeTakeRecorder();
  r.setExtraAudioInputs({});
  r.setSelectedDawDeviceID(QString(SimIDs::kInterfaceUID));
  settle();
  start(video());
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  ASSERT_TRUE(r.take().dawTrack);
  auto daw = r.take().dawTrack->writer;
  WriterTestHooks::limitFileSize(*daw, 0, EIO);
  record(1.0);
  stop();

  const auto steps = steps_.steps();
  const auto mic = std::find(steps.begin(), steps.end(), "finish mic track");
  ASSERT_NE(mic, steps.end());
  ASSERT_NE(mic + 1, steps.end());
  EXPECT_EQ(*(mic + 1), "finish virtual input track");
  EXPECT_EQ(r.statusMessage(), "Save failed");
  const std::string reason = daw->error() ? daw->error()->description : "unknown error";
  EXPECT_EQ(r.lastError(), QString::fromStdString("Some tracks failed to save: virtual input track (" + reason + ")"));
}

// A virtual input whose device has one channel: a one-channel WAV, and a
// mono reference track in the screen movie after the microphone's.
TEST_F(StopTest, AMonoVirtualInputGetsAOneChannelWavAndMonoReferenceAudio) {
  SimAudioDeviceSpec mono;
  mono.uid = "MonoVirtual";
  mono.name = "Mono Virtual";
  mono.inputStreams = {1};
  mono.channels = {SimChannelSignal::tone(1000, 0.5)};
  catalogue_.audioDevices.push_back(mono);
  auto& r = makeTakeRecorder();
  r.setExtraAudioInputs({});
  r.setSelectedDawDeviceID(QString("MonoVirtual"));
  settle();
  start(video());
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  ASSERT_TRUE(r.take().dawTrack);
  const QString dawFile = r.take().dawTrack->writer->outputURL();
  record(1.0);
  stop();
  EXPECT_EQ(r.statusMessage(), "Saved") << r.lastError().value_or("").toStdString();

  const auto wav = readWav(dawFile);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.sampleRate, 48000);
  EXPECT_EQ(wav.bits, 24);
  EXPECT_NEAR(double(wav.frames()), 48000.0, 480.0);
  // The tone is there: half a second in, a sample well away from zero.
  const auto loudest = std::max_element(wav.samples.begin() + 24000, wav.samples.begin() + 24096,
                                        [](float a, float b) { return std::abs(a) < std::abs(b); });
  EXPECT_GT(std::abs(*loudest), 0.1f);

  auto probed = MediaProbe::probe(video());
  ASSERT_TRUE(probed);
  ASSERT_EQ(probed->audioTracks.size(), 2u);  // the microphone's, then the virtual input's
  for (const auto& track : probed->audioTracks) {
    EXPECT_EQ(track.channels, 1);
    EXPECT_EQ(track.sampleRate, 48000);
  }
}

}  // namespace
}  // namespace trovix::testing

namespace trovix::testing {
namespace {

// An armed extra input whose device is gone when the take starts gets no file,
// and the take's warnings name it among the tracks that recorded no audio.
TEST_F(StopTest, AnExtraInputWhoseDeviceIsGoneIsNamedInTheWarnings) {
  auto& r = makeTakeRecorder();
  auto gone = extraRow(QString("UnpluggedDevice"), 1);
  gone.name = "Guitar";
  auto rows = r.extraAudioInputs();
  rows.push_back(gone);
  r.setExtraAudioInputs(rows);
  settle();
  start(video());
  ASSERT_EQ(r.lastError(), std::nullopt);
  record(0.5);
  stop();
  EXPECT_EQ(r.statusMessage(), "Saved with warnings");
  ASSERT_TRUE(r.lastError());
  EXPECT_EQ(r.lastError(), QString::fromUtf8("The extra input \u201CGuitar\u201D was not recorded because its device "
                                             "was not connected."));
  EXPECT_FALSE(QFile::exists(folder_ + "/take_Guitar.wav"));
  for (const auto& f : {mic(), extra(3), extra(4)}) EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
}

// What a take leaves free in the heap goes back to the system once the take
// has ended. The heap is made to hold 192 MiB it no longer uses (as a long
// take's indexes and frames leave it): freed blocks below one still in use,
// which the heap cannot shrink past. After the next take they are no longer
// resident.
TEST_F(StopTest, TheHeapsFreeMemoryGoesBackToTheSystemAfterATake) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps a heap of its own";
#endif
  ASSERT_TRUE(keepLargeAllocationsInHeap());  // as the application does
  auto& r = makeTakeRecorder();
  constexpr size_t kBlock = 256 * 1024, kBlocks = 768;
  std::vector<char*> blocks;
  for (size_t i = 0; i < kBlocks; ++i) {
    auto* block = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBlock);
    blocks.push_back(block);
  }
  for (size_t i = 0; i + 1 < blocks.size(); ++i) std::free(blocks[i]);
  const size_t held = residentBytes();
  ASSERT_GT(held, kBlock * kBlocks);

  start(video());
  ASSERT_TRUE(r.isRecording());
  record(0.5);
  stop();
  EXPECT_EQ(r.statusMessage(), "Saved") << r.lastError().value_or("").toStdString();

  // Given back on a worker thread after the stop.
  const size_t goal = held - kBlock * kBlocks / 2;
  QElapsedTimer waited;
  waited.start();
  while (residentBytes() > goal && waited.elapsed() < 30000) {
    QCoreApplication::processEvents();
    QThread::msleep(10);
  }
  EXPECT_LE(residentBytes(), goal) << "resident before the take: " << held;
  std::free(blocks.back());
}

}  // namespace
}  // namespace trovix::testing
