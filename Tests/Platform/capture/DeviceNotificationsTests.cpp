#include <gtest/gtest.h>

#include "Platform/capture/DeviceNotifications.h"
#include "Platform/dispatch/VirtualTimeExecutor.h"

namespace trovix {
namespace {

TEST(DeviceNotificationsTest, ObserversOfTheKindRunOnTheMainThreadInOrderUnlessRemoved) {
  auto vt = VirtualTimeExecutor::install();
  {
    DeviceNotifications center;
    std::vector<std::string> calls;
    center.observe(DeviceNotification::Kind::DeviceConnected, [&](const auto&) { calls.push_back("a"); });
    auto b = center.observe(DeviceNotification::Kind::DeviceConnected, [&](const auto&) { calls.push_back("b"); });
    center.observe(DeviceNotification::Kind::DeviceDisconnected, [&](const auto&) { calls.push_back("gone"); });
    center.observe(DeviceNotification::Kind::DeviceConnected, [&](const auto& n) {
      calls.push_back(vt->onMainContext() && n.kind == DeviceNotification::Kind::DeviceConnected ? "main" : "?");
    });
    center.post({DeviceNotification::Kind::DeviceConnected, nullptr, nullptr, std::nullopt});
    EXPECT_TRUE(calls.empty());
    vt->runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "main"}));
    calls.clear();
    center.post({DeviceNotification::Kind::DeviceConnected, nullptr, nullptr, std::nullopt});
    center.remove(b);  // before the delivery ran
    vt->runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "main"}));
  }
  VirtualTimeExecutor::uninstall();
}

}  // namespace
}  // namespace trovix
