#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "LocalHttpServer.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/shell/FeedUpdater.h"
#include "ScreenRecorder/shell/UpdateNotice.h"

namespace trovix {
namespace {

using testing::LocalHttpServer;

class FakeUpdater final : public Updater {
 public:
  bool canCheck() const override { return true; }
  void checkForUpdates() override { ++checks; }
  int checks = 0;
};

TEST(UpdateNotice, ScheduledFindsWaitAndAttentionOrTheEndOfTheCycleClearsThem) {
  UpdateNotice notice;
  QSignalSpy changed(&notice, &UpdateNotice::waitingChanged);
  const UpdateItem item{"1.3", "47", QUrl("https://trovix.example/1.3")};
  EXPECT_TRUE(notice.supportsGentleScheduledUpdateReminders());
  EXPECT_FALSE(notice.shouldHandleShowingScheduledUpdate(item, true));

  notice.willHandleShowingUpdate(true, item);
  EXPECT_EQ(notice.waiting(), std::nullopt) << "an update the updater shows itself does not wait";
  notice.willHandleShowingUpdate(false, item);
  EXPECT_EQ(notice.waiting(), QString("1.3 (build 47)"));
  notice.willHandleShowingUpdate(false, {"1.4", "52", {}});
  EXPECT_EQ(notice.waiting(), QString("1.4 (build 52)"));
  notice.didGiveUserAttention(item);
  EXPECT_EQ(notice.waiting(), std::nullopt);
  notice.willFinishUpdateSession();
  EXPECT_EQ(notice.waiting(), std::nullopt);
  notice.willHandleShowingUpdate(false, item);
  notice.close();
  EXPECT_EQ(notice.waiting(), std::nullopt);
  EXPECT_EQ(changed.count(), 5);
}

TEST(UpdateNotice, SeeWhatsNewActivatesAndHandsOverWhileTheUpdaterLives) {
  UpdateNotice notice;
  int activations = 0;
  notice.activateApplication = [&] { ++activations; };
  {
    FakeUpdater updater;
    notice.controller = &updater;
    notice.seeWhatsNew();
    EXPECT_EQ(updater.checks, 1);
  }
  notice.seeWhatsNew();  // the updater is gone: only the activation
  EXPECT_EQ(activations, 2);
}

TEST(UpdateNotice, TestFeedOverrideOnlyInTestBuildsAndOnlyForSafeAddresses) {
  QTemporaryDir dir;
  Defaults d(dir.filePath("s.json"));
  EXPECT_EQ(UpdateNotice::feedURLString(d, true), std::nullopt);
  d.set("TrovixTestFeedURL", "https://feeds.example/trovix.json");
  EXPECT_EQ(UpdateNotice::feedURLString(d, true), QString("https://feeds.example/trovix.json"));
  EXPECT_EQ(UpdateNotice::feedURLString(d, false), std::nullopt);
  d.set("TrovixTestFeedURL", "http://127.0.0.1:1234/feed");
  EXPECT_EQ(UpdateNotice::feedURLString(d, true), QString("http://127.0.0.1:1234/feed"));
  d.set("TrovixTestFeedURL", "http://feeds.example/trovix.json");
  EXPECT_EQ(UpdateNotice::feedURLString(d, true), std::nullopt);
}

TEST(FeedUpdater, FeedParsingAndVersionOrder) {
  auto item = FeedUpdater::parseFeed(R"({"version":"1.3","build":"47","url":"https://trovix.example/1.3"})");
  ASSERT_TRUE(item);
  EXPECT_EQ(UpdateNotice::describe(*item), "1.3 (build 47)");
  EXPECT_FALSE(FeedUpdater::parseFeed(R"({"version":"1.3","build":"47","url":"file:///bin/sh"})"))
      << "only a web page is opened from the feed";
  EXPECT_FALSE(FeedUpdater::parseFeed(R"({"version":"1.3","build":47,"url":"https://x.example"})"));
  EXPECT_FALSE(FeedUpdater::parseFeed("[]"));
  EXPECT_FALSE(FeedUpdater::parseFeed("{"));

  EXPECT_TRUE(FeedUpdater::isNewer({"1.3", "47", {}}, "1.2", "45"));
  EXPECT_FALSE(FeedUpdater::isNewer({"1.3", "45", {}}, "1.2", "45")) << "same build";
  EXPECT_TRUE(FeedUpdater::isNewer({"1.10", "x", {}}, "1.9", "y")) << "versions compare by number";
  EXPECT_FALSE(FeedUpdater::isNewer({"1.2", "x", {}}, "1.2.0", "y"));
}

class FeedUpdaterTest : public ::testing::Test {
 protected:
  std::unique_ptr<FeedUpdater> make(const QString& current = "45") {
    FeedUpdater::Config config;
    config.feed = QUrl(server_.url("/feed.json"));
    config.currentVersion = "1.2";
    config.currentBuild = current;
    auto updater = std::make_unique<FeedUpdater>(
        config, &notice_, [this](const QUrl& u) { opened_.push_back(u); return true; },
        [this](const QString& m, const QString&) { alerts_.push_back(m); });
    notice_.controller = updater.get();
    return updater;
  }
  bool idle(FeedUpdater& u) {
    return LocalHttpServer::waitFor([&] { return u.canCheck(); });
  }

  LocalHttpServer server_;
  UpdateNotice notice_;
  std::vector<QUrl> opened_;
  QStringList alerts_;
};

TEST_F(FeedUpdaterTest, AScheduledCheckLeavesANewerVersionToTheNoticeAndOpensNothing) {
  server_.responseBody = R"({"version":"1.3","build":"47","url":"https://trovix.example/releases/1.3"})";
  auto updater = make();
  updater->checkInBackground();
  EXPECT_FALSE(updater->canCheck()) << "one check at a time";
  ASSERT_TRUE(LocalHttpServer::waitFor([&] { return updater->canCheck(); }));
  EXPECT_EQ(notice_.waiting(), QString("1.3 (build 47)"));
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(alerts_.isEmpty());
  ASSERT_EQ(server_.requests.size(), 1u);
  EXPECT_EQ(server_.requests[0].method, "GET");

  // "See what's new" checks again and opens the page; the notice goes.
  notice_.seeWhatsNew();
  ASSERT_TRUE(idle(*updater));
  ASSERT_TRUE(LocalHttpServer::waitFor([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_[0], QUrl("https://trovix.example/releases/1.3"));
  EXPECT_EQ(notice_.waiting(), std::nullopt);
}

TEST_F(FeedUpdaterTest, AChecksTheUserAskedForAnswersWhenNothingIsNewerOrTheFeedFails) {
  server_.responseBody = R"({"version":"1.2","build":"45","url":"https://trovix.example/releases/1.2"})";
  auto updater = make();
  updater->checkForUpdates();
  ASSERT_TRUE(LocalHttpServer::waitFor([&] { return !alerts_.isEmpty(); }));
  EXPECT_EQ(alerts_, QStringList{"Trovix is up to date."});
  EXPECT_EQ(notice_.waiting(), std::nullopt);

  alerts_.clear();
  server_.status = 500;
  ASSERT_TRUE(idle(*updater));
  updater->checkForUpdates();
  ASSERT_TRUE(LocalHttpServer::waitFor([&] { return !alerts_.isEmpty(); }));
  EXPECT_EQ(alerts_, QStringList{"Couldn't check for updates."});

  // A scheduled check that fails says nothing.
  alerts_.clear();
  ASSERT_TRUE(idle(*updater));
  updater->checkInBackground();
  ASSERT_TRUE(idle(*updater));
  EXPECT_TRUE(alerts_.isEmpty());
}

TEST(FeedUpdaterConfig, NoFeedMeansNoChecks) {
  UpdateNotice notice;
  FeedUpdater updater(FeedUpdater::Config{}, &notice, nullptr, nullptr);
  EXPECT_FALSE(updater.canCheck());
  updater.checkForUpdates();  // nothing happens, nothing crashes
  EXPECT_FALSE(updater.canCheck());
}

}  // namespace
}  // namespace trovix
