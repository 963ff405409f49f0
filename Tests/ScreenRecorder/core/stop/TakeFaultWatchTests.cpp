#include <gtest/gtest.h>

#include <QFileInfo>
#include <atomic>
#include <cerrno>

#include "../take/WavReadBack.h"
#include "Platform/probe/MediaProbe.h"
#include "Platform/system/Log.h"
#include "Platform/writer/WriterTestHooks.h"
#include "ScreenRecorder/core/stop/TakeFaultWatch.h"
#include "StopTestSupport.h"

namespace trovix::testing {
namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// Takes whose disk is read from the test: it reports `room` bytes left on a
// disk named "Scratch".
class TakeFaultTest : public StopTest {
 protected:
  void SetUp() override {
    StopTest::SetUp();
    // A smaller screen: the movie is encoded quicker.
    catalogue_.displays[0].widthPoints = 320;
    catalogue_.displays[0].heightPoints = 180;
    catalogue_.displays[0].scale = 1.0;
    TakeFaultWatch::setDiskQuery([room = room_](const std::filesystem::path&) {
      return std::optional<DiskSpace>(DiskSpace{room->load(), "Scratch"});
    });
  }
  void TearDown() override {
    TakeFaultWatch::setDiskQuery({});
    StopTest::TearDown();
  }

  // Records in steps of a quarter second until the take has ended, for at
  // most `seconds`.
  void recordUntilEnded(double seconds) {
    for (double t = 0; t < seconds && recorder_->isRecording(); t += 0.25) record(0.25);
    ASSERT_TRUE(waitFor([&] { return !recorder_->isRecording() && !recorder_->isBusy(); }));
    settle();
  }

  // As record(), without waiting for the movie writers to take frames (their
  // writer may have failed).
  void recordPast(double seconds) {
    const int64_t end = vt_->now() + int64_t(seconds * 1e9);
    while (vt_->now() < end) vt_->advanceTo(std::min(end, vt_->now() + 10'000'000));
    settle();
    QCoreApplication::processEvents();
  }

  // Seconds of the take's screen movie, read back as an editor reads it.
  double movieSeconds() {
    auto probed = MediaProbe::probe(video());
    EXPECT_TRUE(probed) << "the movie can't be read";
    return probed ? probed->duration.seconds() : 0;
  }
  double micSeconds() { return double(readWav(mic()).frames()) / 48000.0; }

  std::shared_ptr<std::atomic<uint64_t>> room_ = std::make_shared<std::atomic<uint64_t>>(100 * kGiB);
};

// When the room left falls below what finishing every file needs, the take
// ends as a stop ends it: the movie gets its index (it plays to the end), every
// WAV its header, and the sentence names the disk.
TEST_F(TakeFaultTest, ATakeEndsWhenItsDiskIsAlmostFullWithEveryFileWhole) {
  auto& r = makeTakeRecorder();
  start(video());
  ASSERT_TRUE(r.isRecording());
  record(2.0);
  EXPECT_TRUE(r.isRecording());  // ample room: nothing happens
  EXPECT_EQ(r.lastError(), std::nullopt);

  room_->store(kFinishMarginBytes - 1);
  recordUntilEnded(5.0);
  EXPECT_FALSE(r.isRecording());
  ASSERT_TRUE(r.lastError());
  EXPECT_EQ(r.lastError()->toStdString(), diskFullSentence("Scratch", false));
  EXPECT_EQ(r.statusMessage(), "Saved");
  ASSERT_EQ(feedback_.takes.size(), 1u);

  const double movie = movieSeconds();
  EXPECT_GT(movie, 2.0);
  EXPECT_NEAR(movie, micSeconds(), 1.0);
  for (const auto& f : {extra(3), extra(4)}) EXPECT_NEAR(double(readWav(f).frames()) / 48000.0, movie, 1.0);
}

// A disk filling fast is stopped while it still has room: the rate counts.
TEST_F(TakeFaultTest, ADiskFillingFastEndsTheTakeWhileRoomIsLeft) {
  auto& r = makeTakeRecorder();
  start(video());
  record(1.0);
  // 40 MiB left, going at 30 MiB a second: too little for three seconds more.
  uint64_t left = 40ull * 1024 * 1024;
  room_->store(left);
  for (int i = 0; i < 12 && r.isRecording(); ++i) {
    record(0.25);
    left = left > 7'500'000 ? left - 7'500'000 : 0;
    room_->store(left);
  }
  ASSERT_TRUE(waitFor([&] { return !r.isRecording() && !r.isBusy(); }));
  EXPECT_GT(left, kFinishMarginBytes);  // ended before the margin was reached
  EXPECT_EQ(r.lastError()->toStdString(), diskFullSentence("Scratch", false));
}

// A writer that fails during the take for another reason than room is told
// within a tick, by its track, and the take goes on; the frames its failure
// loses are not blamed on the machine's speed.
TEST_F(TakeFaultTest, AWriterThatFailsMidTakeIsToldAtOnceByItsTrack) {
  auto& r = makeTakeRecorder();
  start(video());
  record(1.0);
  auto screen = r.take().videoWriter;
  auto micWriter = r.take().micTrack->writer;
  WriterTestHooks::limitFileSize(*screen, 0, EIO);
  WriterTestHooks::limitFileSize(*micWriter, 0, EIO);
  ASSERT_TRUE(waitFor([&] {
    return screen->status() == AssetWriter::Status::Failed && micWriter->status() == AssetWriter::Status::Failed;
  }));
  recordPast(1.5);
  ASSERT_TRUE(r.lastError());
  const QString said = *r.lastError();
  const std::string screenReason = screen->error()->localizedDescription();
  const std::string micReason = micWriter->error()->localizedDescription();
  // Each names the other, which failed with it, and what records on.
  const std::string extras = extraName(3).chopped(4).toStdString() + " and " + extraName(4).chopped(4).toStdString();
  EXPECT_EQ(said.toStdString(),
            writerFailedSentence("screen recording", screenReason,
                                 "the microphone has stopped too, and " + extras + " are unaffected") +
                " " +
                writerFailedSentence("mic track", micReason, "the screen has stopped too, and " + extras +
                                                                 " are unaffected"));
  EXPECT_TRUE(r.isRecording());

  // Frames lost for 10 s and more: still not the machine's speed.
  recordPast(10.0);
  EXPECT_EQ(*r.lastError(), said);
  EXPECT_GT(r.videoDrops().count(), 10);
  stop();
  EXPECT_EQ(r.statusMessage(), "Save failed");
}

// A writer that runs out of room ends the take at once: the other files are
// finished, and the sentence says the disk is full.
TEST_F(TakeFaultTest, AWriterOutOfRoomEndsTheTake) {
  auto& r = makeTakeRecorder();
  start(video());
  record(1.5);
  auto micWriter = r.take().micTrack->writer;
  ASSERT_TRUE(WriterTestHooks::redirectOutput(*micWriter, "/dev/full"));
  recordUntilEnded(5.0);
  EXPECT_FALSE(r.isRecording());
  EXPECT_EQ(r.statusMessage(), "Save failed");
  ASSERT_TRUE(r.lastError());
  const std::string said = r.lastError()->toStdString();
  const std::string opening = diskFullSentence("Scratch", true) + " Some tracks failed to save: mic track (";
  EXPECT_EQ(said.rfind(opening, 0), 0u) << said;
  EXPECT_GT(movieSeconds(), 1.5);
  for (const auto& f : {extra(3), extra(4)}) EXPECT_GT(readWav(f).frames(), size_t(48000 * 1.4));
}

}  // namespace
}  // namespace trovix::testing
