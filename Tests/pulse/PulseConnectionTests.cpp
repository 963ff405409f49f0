#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/linux/pulse/PulseConnection.h"
#include "pulse/PulseTestSupport.h"

namespace trovix::testing {
namespace {

int threadsOfThisProcess() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// The last owner of a connection may let go on the connection's own thread,
// inside one of the sound library's callbacks. The loop cannot be stopped from
// there (the library aborts); the connection closes from another thread, and
// its threads end.
class PulseConnectionRelease : public ::testing::Test {
 public:
  void SetUp() override {
    TROVIX_REQUIRE_PULSE();
    // One connection made and closed first: threads a process starts once
    // and keeps (a sanitizer's background thread) are then already counted.
    std::string why;
    ASSERT_TRUE(PulseConnection::connect(&why)) << why;
  }

  // Connects and hands the only reference to `owner`.
  void connect() {
    threadsBefore_ = threadsOfThisProcess();
    std::string why;
    auto c = PulseConnection::connect(&why);
    ASSERT_TRUE(c) << why;
    weak_ = c;
    std::lock_guard lock(mutex_);
    owner_ = std::move(c);
  }
  void letGo() {
    std::shared_ptr<PulseConnection> last;
    {
      std::lock_guard lock(mutex_);
      last = std::move(owner_);
    }
    if (last) lastFreedOnLoopThread_ = last->inLoopThread();
  }

  // Freed, its loop thread and the closing thread ended, and the server still
  // serves a new connection.
  void expectClosedCleanly() {
    ASSERT_TRUE(waitUntil([&] { return weak_.expired(); })) << "the connection was never freed";
    EXPECT_TRUE(lastFreedOnLoopThread_) << "the test let go on the wrong thread";
    EXPECT_TRUE(waitUntil([&] { return threadsOfThisProcess() <= threadsBefore_; }))
        << threadsOfThisProcess() << " threads, " << threadsBefore_ << " before connecting";
    std::string why;
    auto again = PulseConnection::connect(&why);
    ASSERT_TRUE(again) << why;
    EXPECT_TRUE(again->isConnected());
  }

  std::mutex mutex_;
  std::shared_ptr<PulseConnection> owner_;
  std::weak_ptr<PulseConnection> weak_;
  std::atomic<bool> lastFreedOnLoopThread_{false};
  int threadsBefore_ = 0;
};

TEST_F(PulseConnectionRelease, InAnEventObserver) {
  ASSERT_NO_FATAL_FAILURE(connect());
  {
    std::lock_guard lock(mutex_);
    owner_->addObserver([this](const PulseChange& change) {
      if (change.kind == PulseChange::Kind::Added && change.endpoint.name == "TrovixReleaseProbe") letGo();
    });
  }
  LoadedModule sink("module-null-sink", {"sink_name=TrovixReleaseProbe"});
  ASSERT_TRUE(sink.ok());
  expectClosedCleanly();
}

TEST_F(PulseConnectionRelease, InADeferredLoopEvent) {
  ASSERT_NO_FATAL_FAILURE(connect());
  PulseConnection* connection;
  {
    std::lock_guard lock(mutex_);
    connection = owner_.get();
  }
  {
    // Only the event lets go of the connection, and it runs after this block.
    PulseConnection::Lock loopLock(*connection);
    auto* api = pa_threaded_mainloop_get_api(connection->loop());
    api->defer_new(
        api,
        [](pa_mainloop_api* a, pa_defer_event* e, void* self) {
          a->defer_free(e);
          static_cast<PulseConnectionRelease*>(self)->letGo();
        },
        this);
  }
  expectClosedCleanly();
}

// What a lasting connection announced, as its observer saw it.
struct Heard {
  std::mutex mutex;
  int connected = 0, lost = 0;
  std::vector<std::string> added;
  void take(const PulseChange& c) {
    std::lock_guard lock(mutex);
    if (c.kind == PulseChange::Kind::Connected) ++connected;
    if (c.kind == PulseChange::Kind::ConnectionLost) ++lost;
    if (c.kind == PulseChange::Kind::Added) added.push_back(c.endpoint.name);
  }
  bool saw(int c, int l) {
    std::lock_guard lock(mutex);
    return connected >= c && lost >= l;
  }
};

bool hasSink(const PulseConnection& c, const std::string& name) { return c.snapshot().sink(name) != nullptr; }

TEST(PulseLastingConnection, ReachesAServerThatStartsLaterAndAgainAfterItRestarts) {
  TROVIX_REQUIRE_PULSE();  // pulseaudio and pactl are here
  PrivateSoundServer server;
  ScopedEnv address("PULSE_SERVER", server.address().toUtf8());
  std::string why;
  auto c = PulseConnection::lasting(&why, 2000);
  ASSERT_TRUE(c) << why;
  EXPECT_FALSE(c->isConnected());
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(c->snapshot().sinks.empty());
  auto heard = std::make_shared<Heard>();
  c->addObserver([heard](const PulseChange& change) { heard->take(change); });

  // The server starts after the connection was made.
  ASSERT_TRUE(server.start("LaterSink", "Later"));
  ASSERT_TRUE(waitUntil([&] { return c->isConnected() && hasSink(*c, "LaterSink") && heard->saw(1, 0); }));
  {
    std::lock_guard lock(heard->mutex);
    EXPECT_NE(std::find(heard->added.begin(), heard->added.end(), "LaterSink"), heard->added.end());
  }

  // It stops: every device goes.
  server.stop();
  ASSERT_TRUE(waitUntil([&] { return !c->isConnected() && heard->saw(1, 1); }));
  EXPECT_TRUE(c->snapshot().sinks.empty());

  // It comes back with other devices: they are there, and events flow again.
  ASSERT_TRUE(server.start("AgainSink", "Again"));
  ASSERT_TRUE(waitUntil([&] { return c->isConnected() && hasSink(*c, "AgainSink") && heard->saw(2, 1); }));
  EXPECT_FALSE(hasSink(*c, "LaterSink"));
  ASSERT_TRUE(runTool("pactl", {"--server=" + server.address(), "load-module", "module-null-sink",
                                "sink_name=PluggedSink"}).ok());
  EXPECT_TRUE(waitUntil([&] { return hasSink(*c, "PluggedSink"); })) << "subscribed to the new server's events";
  c.reset();
}

}  // namespace
}  // namespace trovix::testing
