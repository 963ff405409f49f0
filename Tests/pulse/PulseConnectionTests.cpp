#include <gtest/gtest.h>

#include <dirent.h>

#include <mutex>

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

}  // namespace
}  // namespace trovix::testing
