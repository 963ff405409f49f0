#include <gtest/gtest.h>

#include "CameraTestSupport.h"

namespace trovix::testing {
namespace {

ExtraCameraConfig cameraRow(std::optional<QString> device) {
  return ExtraCameraConfig{QUuid::createUuid(), std::move(device)};
}

// The rule on its own: the camera sessions are only written down.
class MultiCameraScreenRateTest : public RecorderTest {
 protected:
  using Kind = MultiCameraScreenRate::Kind;
  // Arms `n` cameras: the main webcam, then extra rows.
  void arm(ScreenRecorderManager& r, int n) {
    r.setSelectedCameraDeviceID(n >= 1 ? std::optional<QString>("CamA") : std::nullopt);
    ExtraCameraList rows;
    for (int i = 1; i < n; ++i) rows.push_back(cameraRow(QString("Cam%1").arg(i)));
    r.setExtraCameras(rows);
  }
  void expectState(ScreenRecorderManager& r, const MultiCameraScreenRate& state, int rate, std::optional<int> note,
                   std::optional<int> key) {
    EXPECT_EQ(r.multiCameraScreenRate(), state);
    EXPECT_EQ(r.screenFrameRate(), rate);
    EXPECT_EQ(defaults().integer("screenFrameRate").value_or(60), rate);  // absent: never changed from 60
    EXPECT_EQ(r.multiCameraScreenRateNote(), note);
    if (key) {
      EXPECT_EQ(defaults().integer("screenFrameRateBeforeMultiCamera"), *key);
    } else {
      EXPECT_FALSE(defaults().contains("screenFrameRateBeforeMultiCamera"));
    }
  }
};

TEST_F(MultiCameraScreenRateTest, IdleLowersOnlyAboveThirty) {
  struct Case {
    int rate;
    int cameras;
    bool lowered;
  };
  const Case cases[] = {{60, 2, true}, {60, 3, true}, {30, 2, false}, {24, 2, false}, {60, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " fps, " << c.cameras << " cameras");
    auto& r = makeRecorder();
    r.setScreenFrameRate(c.rate);
    arm(r, c.cameras);
    if (c.lowered) {
      expectState(r, MultiCameraScreenRate::switched(c.rate), 30, c.rate, c.rate);
    } else {
      expectState(r, MultiCameraScreenRate::idle(), c.rate, std::nullopt, std::nullopt);
    }
    recorder_.reset();
    defaults().remove("screenFrameRate");
  }
}

TEST_F(MultiCameraScreenRateTest, RemovingACameraRestoresOnlyAnUntouchedThirty) {
  auto& r = makeRecorder();
  r.setScreenFrameRate(60);
  arm(r, 2);
  expectState(r, MultiCameraScreenRate::switched(60), 30, 60, 60);
  arm(r, 3);  // a third camera: nothing new
  expectState(r, MultiCameraScreenRate::switched(60), 30, 60, 60);
  arm(r, 1);
  expectState(r, MultiCameraScreenRate::idle(), 60, std::nullopt, std::nullopt);

  // Lowered again; dismissing the notice leaves the rule as it is.
  arm(r, 2);
  expectState(r, MultiCameraScreenRate::switched(60), 30, 60, 60);
  r.setMultiCameraScreenRateNote(std::nullopt);
  expectState(r, MultiCameraScreenRate::switched(60), 30, std::nullopt, 60);
  arm(r, 0);
  expectState(r, MultiCameraScreenRate::idle(), 60, std::nullopt, std::nullopt);
}

TEST_F(MultiCameraScreenRateTest, AChoiceByHandOverridesUntilFewerThanTwoCameras) {
  auto& r = makeRecorder();
  r.setScreenFrameRate(60);
  arm(r, 2);
  r.setScreenFrameRate(30);  // the same value: nothing at all
  expectState(r, MultiCameraScreenRate::switched(60), 30, 60, 60);
  r.setScreenFrameRate(60);  // by hand
  expectState(r, MultiCameraScreenRate::overridden(), 60, std::nullopt, std::nullopt);
  arm(r, 3);
  expectState(r, MultiCameraScreenRate::overridden(), 60, std::nullopt, std::nullopt);
  r.setScreenFrameRate(24);  // by hand again, still overridden
  expectState(r, MultiCameraScreenRate::overridden(), 24, std::nullopt, std::nullopt);
  arm(r, 1);
  expectState(r, MultiCameraScreenRate::idle(), 24, std::nullopt, std::nullopt);
  r.setScreenFrameRate(60);  // with one camera a change by hand changes nothing of the rule
  expectState(r, MultiCameraScreenRate::idle(), 60, std::nullopt, std::nullopt);
  arm(r, 2);
  expectState(r, MultiCameraScreenRate::switched(60), 30, 60, 60);
}

TEST_F(MultiCameraScreenRateTest, NothingChangesDuringATakeAndRowsWithoutDeviceDoNotCount) {
  auto& r = makeRecorder();
  r.setScreenFrameRate(60);
  r.setSelectedCameraDeviceID(QString("CamA"));
  r.setExtraCameras({cameraRow(std::nullopt)});
  expectState(r, MultiCameraScreenRate::idle(), 60, std::nullopt, std::nullopt);
  r.setIsRecording(true);
  r.setExtraCameras({cameraRow(QString("CamB"))});
  expectState(r, MultiCameraScreenRate::idle(), 60, std::nullopt, std::nullopt);
  r.setIsRecording(false);
  // The next camera change after the take acts.
  r.setExtraCameras({cameraRow(QString("CamB")), cameraRow(std::nullopt)});
  expectState(r, MultiCameraScreenRate::switched(60), 30, 60, 60);
}

}  // namespace
}  // namespace trovix::testing
