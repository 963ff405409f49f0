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

// Takes whose disk is read from the test: by default it reports `room` bytes
// left on a disk named "Scratch"; a test may put in its own reading. A look
// at the disk runs on the test's thread in virtual time, so a reading that
// holds the look (a slow disk) lets the take go on meanwhile.
class TakeFaultTest : public StopTest {
 protected:
  void SetUp() override {
    StopTest::SetUp();
    // A smaller screen: the movie is encoded quicker.
    catalogue_.displays[0].widthPoints = 320;
    catalogue_.displays[0].heightPoints = 180;
    catalogue_.displays[0].scale = 1.0;
    readRoom();
    TakeFaultWatch::setDiskQuery([this](const std::filesystem::path&) {
      ++looks_;
      return reading_();
    });
  }
  void TearDown() override {
    TakeFaultWatch::setDiskQuery({});
    StopTest::TearDown();
  }

  static std::optional<DiskSpace> scratch(uint64_t room) { return DiskSpace{room, "Scratch"}; }
  void readRoom() {
    reading_ = [room = room_] { return scratch(room->load()); };
  }
  // A statvfs reading of a file system that reports no size.
  static struct statvfs noSize() {
    struct statvfs reading {};
    reading.f_bsize = reading.f_frsize = 4096;
    return reading;
  }

  // The next takes go to a new, empty folder.
  void newFolder() {
    folder_ = home_.filePath("takes" + QString::number(++takes_));
    ASSERT_TRUE(QDir().mkpath(folder_));
  }

  // A writer runs out of room 1.5 s into a take on the disk `disk`.
  void takeWhoseWriterRunsOutOfRoom(const std::string& disk) {
    auto& r = makeTakeRecorder();
    start(video());
    record(1.5);
    ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
    auto micWriter = r.take().micTrack->writer;
    ASSERT_TRUE(WriterTestHooks::redirectOutput(*micWriter, "/dev/full"));
    recordUntilEnded(5.0);
    EXPECT_FALSE(r.isRecording());
    EXPECT_EQ(r.statusMessage(), "Save failed");
    ASSERT_TRUE(r.lastError());
    const std::string said = r.lastError()->toStdString();
    const std::string opening = diskFullSentence(disk, true) + " Some tracks failed to save: mic track (";
    EXPECT_EQ(said.rfind(opening, 0), 0u) << said;
    EXPECT_GT(movieSeconds(), 1.5);
    for (const auto& f : {extra(3), extra(4)}) EXPECT_GT(readWav(f).frames(), size_t(48000 * 1.4));
  }

  // The files in the take's folder.
  QStringList filesWritten() const { return QDir(folder_).entryList(QDir::Files | QDir::Hidden); }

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
  // What the next look reads; readRoom() puts back the default.
  std::function<std::optional<DiskSpace>()> reading_;
  int looks_ = 0;  // how often the disk was read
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
  // Both fail at their next write (the microphone's within half a second of
  // audio), before the watch looks again. Virtual time moves on only as fast
  // as the writers take what they are given, so that this holds on a machine
  // whose writer threads lag behind the virtual clock.
  const auto failed = [](const AssetWriter& w) { return w.status() == AssetWriter::Status::Failed; };
  const std::vector<std::pair<std::shared_ptr<AssetWriter>, std::shared_ptr<AssetWriterInput>>> writers{
      {screen, r.take().videoInput}, {micWriter, r.take().micTrack->input}};
  const int64_t giveUp = vt_->now() + int64_t(TakeFaultWatch::kIntervalSeconds * 1e9);
  while (!(failed(*screen) && failed(*micWriter)) && vt_->now() < giveUp) {
    for (const auto& [writer, input] : writers) {
      QElapsedTimer clock;
      clock.start();
      while (!failed(*writer) && WriterTestHooks::queuedSamples(*input) > 0 && clock.elapsed() < 60000)
        QThread::msleep(1);
    }
    vt_->advanceTo(vt_->now() + 10'000'000);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(failed(*screen) && failed(*micWriter)) << "both writers fail within a second of their take";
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
TEST_F(TakeFaultTest, AWriterOutOfRoomEndsTheTake) { takeWhoseWriterRunsOutOfRoom("Scratch"); }

// So it does on a disk that reports no size.
TEST_F(TakeFaultTest, AWriterOutOfRoomEndsATakeOnADiskThatReportsNoSize) {
  reading_ = [] { return std::optional<DiskSpace>(diskSpaceFrom(noSize(), "Network")); };
  takeWhoseWriterRunsOutOfRoom("Network");
}

// A disk that reports no size (a desktop's network folder) is looked at all
// along but never ends a take for its room.
TEST_F(TakeFaultTest, ATakeOnADiskThatReportsNoSizeRunsOn) {
  reading_ = [] { return std::optional<DiskSpace>(diskSpaceFrom(noSize(), "Network")); };
  auto& r = makeTakeRecorder();
  start(video());
  ASSERT_TRUE(r.isRecording());
  record(12.0);
  EXPECT_TRUE(r.isRecording());
  EXPECT_GE(looks_, 10);
  EXPECT_EQ(r.lastError(), std::nullopt);
  stop();
  EXPECT_EQ(r.statusMessage(), "Saved");
  EXPECT_GT(movieSeconds(), 11.0);
}

// A take starts only on a disk with room for what it writes until its watch
// knows how fast the disk fills, and for finishing every file from there;
// otherwise it is refused with the sentence before any file is made. A disk
// whose room is unknown, or that can't be read, refuses nothing.
TEST_F(TakeFaultTest, AStartWithTooLittleRoomIsRefusedAndWritesNothing) {
  auto& r = makeTakeRecorder();
  struct Case {
    const char* name;
    std::optional<DiskSpace> reading;
    bool starts;
  };
  const Case cases[] = {
      {"212,992 bytes left", scratch(212'992), false},
      {"3 MB left", scratch(3'000'000), false},
      {"the margin of finishing, less a byte", scratch(kFinishMarginBytes - 1), false},
      {"the margin and 64 KiB, less than the first seconds write", scratch(kFinishMarginBytes + 64 * 1024), false},
      {"the margin and 64 MiB", scratch(kFinishMarginBytes + 64 * 1024 * 1024), true},
      {"a disk that reports no size", diskSpaceFrom(noSize(), "Network"), true},
      {"a disk that can't be read", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newFolder();
    reading_ = [&c] { return c.reading; };
    start(video());
    if (c.starts) {
      EXPECT_TRUE(r.isRecording());
      EXPECT_EQ(r.lastError(), std::nullopt);
      record(0.5);
      stop();
      EXPECT_FALSE(filesWritten().isEmpty());
      continue;
    }
    EXPECT_FALSE(r.isRecording());
    EXPECT_FALSE(r.isBusy());
    EXPECT_EQ(r.statusMessage(), "Failed to start");
    EXPECT_EQ(r.lastError(), QString::fromStdString(diskTooFullToStartSentence("Scratch")));
    EXPECT_EQ(filesWritten(), QStringList());
  }
}

// A look at the disk that comes back after its take was stopped and the next
// one started leaves the next take alone: neither the little room it read nor
// the old take's writer out of room ends it.
TEST_F(TakeFaultTest, ALookThatReturnsAfterTheNextTakeStartedDoesNothing) {
  auto& r = makeTakeRecorder();
  for (const bool writerOutOfRoom : {false, true}) {
    SCOPED_TRACE(writerOutOfRoom ? "the old take's writer out of room" : "too little room");
    newFolder();
    room_->store(100 * kGiB);
    start(video("first"));
    ASSERT_TRUE(r.isRecording());
    record(1.5);
    ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
    const auto micWriter = r.take().micTrack->writer;
    if (writerOutOfRoom) {
      ASSERT_TRUE(WriterTestHooks::redirectOutput(*micWriter, "/dev/full"));
    }
    // The look held: the next one, or with a writer out of room the one the
    // watch makes once it has told of it. While it is held the take is
    // stopped and the next one started.
    bool held = false;
    reading_ = [&]() -> std::optional<DiskSpace> {
      const bool told = r.take().faults.toldFailed.count(micWriter.get()) > 0;
      if (held || (writerOutOfRoom && !told)) return scratch(room_->load());
      held = true;
      stop();
      start(video("second"));
      EXPECT_TRUE(r.isRecording());
      return scratch(writerOutOfRoom ? 100 * kGiB : kFinishMarginBytes - 1);
    };
    ASSERT_TRUE(waitFor([&] { return held; }));
    record(3.0);
    EXPECT_TRUE(r.isRecording());
    EXPECT_EQ(r.lastError(), std::nullopt);
    stop();
    EXPECT_EQ(r.statusMessage(), "Saved");
    readRoom();
  }
}

// The disk's fill rate is timed by when each look read the disk, and two
// looks close together measure none on their own: neither a look held up by
// a slow disk nor an encoder's burst between two looks milliseconds apart
// after it stops a take on a disk with a gigabyte free.
TEST_F(TakeFaultTest, ALookHeldUpOrTwoLooksCloseTogetherDoNotStopATake) {
  auto& r = makeTakeRecorder();
  struct Case {
    const char* name;
    double fillBytesPerSecond;  // all along
    double heldSeconds;         // how late the watch's second look reads the disk
    double burstBytes;          // written between that look and the next
  };
  const Case cases[] = {
      {"the second look reads the disk 10 s late, 30 MB written a second", 30e6, 10.0, 0},
      {"the second look comes back 10 ms before the third, 20 MB written between them", 0, 0.99, 20e6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newFolder();
    const int64_t begin = vt_->now();
    int watchLooks = 0;
    reading_ = [&]() -> std::optional<DiskSpace> {
      const int look = r.isRecording() ? ++watchLooks : 0;
      if (look == 2) record(c.heldSeconds);
      const double filled = c.fillBytesPerSecond * double(vt_->now() - begin) / 1e9 + (look > 2 ? c.burstBytes : 0);
      return scratch(kGiB - uint64_t(filled));
    };
    start(video());
    ASSERT_TRUE(r.isRecording());
    while (r.isRecording() && vt_->now() - begin < 15'000'000'000) record(0.25);
    EXPECT_TRUE(r.isRecording());
    EXPECT_GE(watchLooks, 4);
    EXPECT_EQ(r.lastError(), std::nullopt);
    stop();
    readRoom();
  }
}

}  // namespace
}  // namespace trovix::testing
