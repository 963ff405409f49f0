#include "../sim/SimTestSupport.h"

namespace trovix::simtest {
namespace {

using SimPermissionsTest = SimVirtualTest;

bool ask(std::shared_ptr<VirtualTimeExecutor>& vt, Permissions& p, MediaType m) {
  std::optional<bool> answer;
  p.requestAccess(m, [&](bool granted) { answer = granted; });
  EXPECT_FALSE(answer) << "answers come later, not on the caller's stack";
  vt->runUntilIdle();
  EXPECT_TRUE(answer);
  return answer.value_or(false);
}

TEST_F(SimPermissionsTest, DecidedStatusesAnswerWithoutAPrompt) {
  auto& p = sim->capture().permissions();
  struct Row {
    AuthorizationStatus status;
    bool granted;
  } rows[] = {{AuthorizationStatus::Authorized, true},
              {AuthorizationStatus::Denied, false},
              {AuthorizationStatus::Restricted, false}};
  for (auto row : rows) {
    sim->setAuthorization(MediaType::Audio, row.status);
    EXPECT_EQ(p.authorizationStatus(MediaType::Audio), row.status);
    EXPECT_EQ(ask(vt, p, MediaType::Audio), row.granted);
    EXPECT_EQ(sim->promptCount(MediaType::Audio), 0);
    EXPECT_EQ(p.authorizationStatus(MediaType::Audio), row.status);
  }
}

TEST_F(SimPermissionsTest, UndeterminedAsksOnceAndRemembersTheAnswer) {
  auto& p = sim->capture().permissions();
  sim->setAuthorization(MediaType::Video, AuthorizationStatus::NotDetermined);
  sim->setGrantsWhenAsked(false);
  EXPECT_FALSE(ask(vt, p, MediaType::Video));
  EXPECT_EQ(sim->promptCount(MediaType::Video), 1);
  EXPECT_EQ(p.authorizationStatus(MediaType::Video), AuthorizationStatus::Denied);
  EXPECT_FALSE(ask(vt, p, MediaType::Video));
  EXPECT_EQ(sim->promptCount(MediaType::Video), 1) << "a denied permission never prompts again";
  EXPECT_EQ(sim->promptCount(MediaType::Audio), 0);

  sim->setAuthorization(MediaType::Audio, AuthorizationStatus::NotDetermined);
  sim->setGrantsWhenAsked(true);
  EXPECT_TRUE(ask(vt, p, MediaType::Audio));
  EXPECT_EQ(p.authorizationStatus(MediaType::Audio), AuthorizationStatus::Authorized);
}

TEST_F(SimPermissionsTest, DeniedAccessRefusesTheDeviceInput) {
  sim->setAuthorization(MediaType::Video, AuthorizationStatus::Denied);
  PlatformError err;
  auto cam = sim->capture().deviceWithUniqueID(SimIDs::kCameraUID);
  EXPECT_EQ(sim->capture().makeDeviceInput(cam, &err), nullptr);
  EXPECT_NE(err.description.find("denied"), std::string::npos);
  EXPECT_NE(sim->capture().makeDeviceInput(sim->capture().deviceWithUniqueID(SimIDs::kMicrophoneUID), nullptr),
            nullptr);
}

TEST_F(SimPermissionsTest, AwaitableFormResumesOnTheMainThread) {
  auto& p = sim->capture().permissions();
  auto c = awaitRequestAccess(p, MediaType::Audio);
  vt->runUntilIdle();
  EXPECT_TRUE(c.isResumed());
}

}  // namespace
}  // namespace trovix::simtest
