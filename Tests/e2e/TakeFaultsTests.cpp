// Takes that meet the faults of a desktop: the disk filling up, the output
// folder removed or replaced during the take. Their files are read back with
// ffprobe.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ScreenRecorder/core/stop/StopTestSupport.h"
#include "ScreenRecorder/finishing/DiskSpace.h"
#include "ScreenRecorder/finishing/TakeChecks.h"
#include "support/ChildProcess.h"

namespace trovix::testing {
namespace {

// The length in seconds of a file as ffprobe reads it; nothing when it can't.
std::optional<double> probedSeconds(const QString& path) {
  auto out = toolOutput("ffprobe", {"-v", "error", "-print_format", "json", "-show_format", path});
  if (!out) return std::nullopt;
  const QJsonObject format = QJsonDocument::fromJson(*out).object()["format"].toObject();
  bool ok = false;
  const double seconds = format["duration"].toString().toDouble(&ok);
  return ok ? std::optional<double>(seconds) : std::nullopt;
}

class TakeFaultsTest : public StopTest {
 protected:
  void SetUp() override {
    StopTest::SetUp();
    // A smaller screen: the movie is encoded quicker.
    catalogue_.displays[0].widthPoints = 320;
    catalogue_.displays[0].heightPoints = 180;
  }
  void TearDown() override {
    recorder_.reset();
    for (const auto& folder : mounted_) ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    StopTest::TearDown();
  }

  // Makes the take's folder a memory disk of `size` (as mount's size option);
  // false when this machine does not let us mount one.
  bool mountMemoryDisk(const char* size) {
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", QFile::encodeName(folder_).constData(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounted_ << folder_;
    return true;
  }

  // Records in steps of a quarter second until the take has ended, for at
  // most `seconds`.
  void recordUntilEnded(double seconds) {
    for (double t = 0; t < seconds && recorder_->isRecording(); t += 0.25) record(0.25);
    ASSERT_TRUE(waitFor([&] { return !recorder_->isRecording() && !recorder_->isBusy(); }));
    settle();
  }

  // The folder removed, or replaced by a file, a second into a take.
  void takeWhoseFolderGoes(bool replaced) {
    defaults().set("timelineEditor", "resolve");
    auto& r = makeTakeRecorder();
    start(video());
    ASSERT_TRUE(r.isRecording());
    record(1.0);
    ASSERT_TRUE(QDir(folder_).removeRecursively());
    if (replaced) {
      QFile file(folder_);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("not a folder");
    }
    record(1.0);
    stop();

    EXPECT_EQ(r.statusMessage(), "Save failed");
    const std::vector<std::filesystem::path> files = {video().toStdString(), mic().toStdString(),
                                                      extra(3).toStdString(), extra(4).toStdString()};
    EXPECT_EQ(r.lastError(), QString::fromStdString(missingFilesSentence(files, folder_.toStdString())));
    for (const auto& file : files) EXPECT_FALSE(probedSeconds(QString::fromStdString(file.string()))) << file;
    EXPECT_FALSE(QFileInfo::exists(folder_ + "/take.otio"));
    EXPECT_EQ(QFileInfo(folder_).isFile(), replaced);
    ASSERT_EQ(feedback_.takes.size(), 1u);
    EXPECT_TRUE(feedback_.takes[0].wentWrong);
  }

  QStringList mounted_;
};

// The take's own folder is a small memory disk that fills during the take:
// the take ends before it is full, with the movie's index written (it plays
// to within a second of the stop, as long as the WAV tracks), and the
// sentence names the disk.
TEST_F(TakeFaultsTest, ADiskThatFillsDuringATakeEndsItWithEveryFileWhole) {
  auto& r = makeTakeRecorder();
  if (!mountMemoryDisk("32m")) {
    GTEST_SKIP() << "can't mount a memory disk here (" << std::strerror(errno) << "); the fault watch's own tests "
                 << "cover a disk that fills with an injected reading";
  }
  // Leave 8 MiB: the take fills the rest.
  struct statvfs st {};
  ASSERT_EQ(::statvfs(QFile::encodeName(folder_).constData(), &st), 0);
  const off_t filler = off_t(uint64_t(st.f_bavail) * st.f_frsize) - off_t(8 << 20);
  const int fd = ::open(QFile::encodeName(folder_ + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::posix_fallocate(fd, 0, filler), 0);
  ::close(fd);

  start(video());
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  recordUntilEnded(60.0);
  ASSERT_FALSE(r.isRecording()) << "the take did not end";
  ASSERT_TRUE(r.lastError());
  EXPECT_EQ(r.lastError()->toStdString(), diskFullSentence(folder_.toStdString(), false));
  EXPECT_EQ(r.statusMessage(), "Saved");

  const auto movie = probedSeconds(video());
  ASSERT_TRUE(movie) << "the movie can't be read";
  EXPECT_GT(*movie, 1.0);
  for (const auto& wav : {mic(), extra(3), extra(4)}) {
    const auto seconds = probedSeconds(wav);
    ASSERT_TRUE(seconds) << wav.toStdString();
    EXPECT_NEAR(*seconds, *movie, 1.0) << wav.toStdString();
  }
}

// A take is not started on a small memory disk with too little room to record
// and finish every file: the start is refused with the sentence naming the
// disk, and nothing is written to it.
TEST_F(TakeFaultsTest, AStartOnADiskWithTooLittleRoomIsRefusedAndWritesNothing) {
  auto& r = makeTakeRecorder();
  // 212,992 bytes; 3 MiB, below the 4 MiB that finishing alone needs.
  for (const char* size : {"208k", "3m"}) {
    SCOPED_TRACE(size);
    folder_ = home_.filePath(QStringLiteral("small-") + size);
    ASSERT_TRUE(QDir().mkpath(folder_));
    if (!mountMemoryDisk(size)) {
      GTEST_SKIP() << "can't mount a memory disk here (" << std::strerror(errno) << "); the fault watch's own "
                   << "tests cover a start on a disk with too little room with an injected reading";
    }
    start(video());
    ASSERT_TRUE(waitFor([&] { return !r.isBusy(); }));
    EXPECT_FALSE(r.isRecording());
    EXPECT_EQ(r.statusMessage(), "Failed to start");
    EXPECT_EQ(r.lastError(), QString::fromStdString(diskTooFullToStartSentence(folder_.toStdString())));
    EXPECT_EQ(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  }
}

// A folder removed during the take: the writers' files went with it, and the
// take says which are missing instead of "Saved".
TEST_F(TakeFaultsTest, AFolderRemovedDuringATakeIsNotSaidToBeSaved) { takeWhoseFolderGoes(false); }

// A folder replaced by a file during the take: the same, and no timeline.
TEST_F(TakeFaultsTest, AFolderReplacedByAFileDuringATakeIsNotSaidToBeSaved) { takeWhoseFolderGoes(true); }

}  // namespace
}  // namespace trovix::testing
