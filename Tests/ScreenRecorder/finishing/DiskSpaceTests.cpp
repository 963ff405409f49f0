#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cerrno>

#include "Platform/writer/WriterError.h"
#include "ScreenRecorder/finishing/DiskSpace.h"

extern "C" {
#include <libavutil/error.h>
}

namespace trovix {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// What ending a take needs: the margin, every movie's index for the time
// recorded so far, and what the writers write while the take ends at the rate
// the disk fills now.
TEST(DiskSpaceTest, EndingATakeNeedsItsIndexesAndWhatIsStillWritten) {
  struct Case {
    const char* name;
    FinishingNeeds needs;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"nothing recorded yet", {0, 400, 0}, kFinishMarginBytes},
      {"an hour of a screen movie with eight reference tracks",
       {3600, 30 + 8 * 47, 0},
       kFinishMarginBytes + uint64_t(3600 * (30 + 8 * 47) * kIndexBytesPerSample)},
      {"a disk filling at 2 MiB a second", {0, 0, 2.0 * kMiB}, kFinishMarginBytes + uint64_t(kSecondsToFinish * 2 * kMiB)},
      {"both", {10, 100, 1000}, kFinishMarginBytes + uint64_t(10 * 100 * kIndexBytesPerSample + 1000 * kSecondsToFinish)},
      {"a disk that grew (files removed)", {0, 0, -5000}, kFinishMarginBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytesToFinish(c.needs), c.bytes);
  }
}

// What starting a take needs: what it writes until its watch knows how fast
// the disk fills, and what ending it from there needs at that rate.
TEST(DiskSpaceTest, StartingATakeNeedsItsFirstSecondsAndWhatEndingItNeedsThen) {
  struct Case {
    const char* name;
    StartingNeeds needs;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"nothing written", {400, 0, 0}, kFinishMarginBytes},
      {"1 MiB a second, measured after 2 s",
       {0, 1.0 * kMiB, 2},
       kFinishMarginBytes + uint64_t((2 + kSecondsToFinish) * kMiB)},
      {"and the index of 2 s of 400 samples a second",
       {400, 1.0 * kMiB, 2},
       kFinishMarginBytes + uint64_t(2 * 400 * kIndexBytesPerSample) + uint64_t((2 + kSecondsToFinish) * kMiB)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytesToStart(c.needs), c.bytes);
  }
}

// A file system that reports no blocks at all (a FUSE mount whose backend
// gives no size) has unknown room, not none; one that reports blocks has the
// room an ordinary user may write, even none.
TEST(DiskSpaceTest, AFileSystemThatReportsNoSizeHasUnknownRoom) {
  struct Case {
    const char* name;
    fsblkcnt_t blocks, free, available;
    unsigned long fragment;
    std::optional<uint64_t> room;
  };
  const Case cases[] = {
      {"no size at all", 0, 0, 0, 4096, std::nullopt},
      {"no size, but free blocks", 0, 100, 100, 4096, std::nullopt},
      {"full", 1000, 0, 0, 4096, 0},
      {"full for users, room for root", 1000, 50, 0, 4096, 0},
      {"a quarter left", 1000, 300, 250, 4096, 250 * 4096},
      {"more room than 32 bits hold", 2'000'000, 1'500'000, 1'500'000, 4096, 1'500'000ull * 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct statvfs reading {};
    reading.f_bsize = reading.f_frsize = c.fragment;
    reading.f_blocks = c.blocks;
    reading.f_bfree = c.free;
    reading.f_bavail = c.available;
    const DiskSpace space = diskSpaceFrom(reading, "Network");
    EXPECT_EQ(space.availableBytes, c.room);
    EXPECT_EQ(space.name, "Network");
  }
}

TEST(DiskSpaceTest, OnlyARunOutOfRoomCountsAsAFullDisk) {
  EXPECT_TRUE(isDiskFullError(WriterError::fromErrno("write", "/t/take_mic.wav", ENOSPC)));
  EXPECT_TRUE(isDiskFullError(WriterError::fromErrno("write", "/t/take_mic.wav", EDQUOT)));
  EXPECT_TRUE(isDiskFullError(WriterError::fromFFmpeg("write the movie file", AVERROR(ENOSPC))));
  EXPECT_FALSE(isDiskFullError(WriterError::fromErrno("write", "/t/take_mic.wav", EIO)));
  EXPECT_FALSE(isDiskFullError(WriterError::fromFFmpeg("encode", AVERROR(EINVAL))));
  EXPECT_FALSE(isDiskFullError({"elsewhere", ENOSPC, "?"}));
}

TEST(DiskSpaceTest, SentencesNameTheDiskOrTheTrack) {
  EXPECT_EQ(diskFullSentence("Backup", false),
            "The disk \u201CBackup\u201D is almost full, so Trovix stopped the recording while every file could still "
            "be finished.");
  EXPECT_EQ(diskFullSentence("/media/me/Backup", true),
            "The disk \u201C/media/me/Backup\u201D is full, so Trovix stopped the recording.");
  EXPECT_EQ(diskTooFullToStartSentence("Backup"),
            "The disk \u201CBackup\u201D is almost full, so Trovix didn't start the recording: there isn't room to "
            "finish every file. Free up space on it, or choose another folder to save recordings in.");
  EXPECT_EQ(writerFailedSentence("mic track", "Couldn't write \u201Ctake_mic.wav\u201D: input/output error."),
            "Trovix can't write the mic track any more (Couldn't write \u201Ctake_mic.wav\u201D: input/output "
            "error.) — the rest of this recording is missing from that file. The recording is still running and the "
            "other tracks are unaffected.");
  // Once another track stopped too, the sentence names it and what records on.
  EXPECT_EQ(writerFailedSentence("computer audio track", "Disk error.",
                                 "the microphone has stopped too, and the screen is unaffected"),
            "Trovix can't write the computer audio track any more (Disk error.) — the rest of this recording is "
            "missing from that file. The recording is still running and the microphone has stopped too, and the "
            "screen is unaffected.");
}

// The room of a real folder's disk, named by its label or its mount point.
TEST(DiskSpaceTest, AFoldersDiskIsReadAndNamed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto space = readDiskSpace(dir.path().toStdString());
  ASSERT_TRUE(space);
  ASSERT_TRUE(space->availableBytes);
  EXPECT_GT(*space->availableBytes, 0u);
  EXPECT_FALSE(space->name.empty());
  EXPECT_FALSE(readDiskSpace(dir.filePath("no such folder").toStdString()));
}

}  // namespace
}  // namespace trovix
