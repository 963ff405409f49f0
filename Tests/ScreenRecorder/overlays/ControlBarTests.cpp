#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "ScreenRecorder/overlays/ControlBar.h"
#include "ScreenRecorder/overlays/UpGeometry.h"

using namespace trovix;

namespace {

// Every character 7 points wide: the layout's arithmetic without font metrics.
double sevenPerChar(const QString& s) { return 7.0 * s.size(); }

const QRectF kDisplay(0, 0, 1440, 900);

BarState regionIdle() {
  BarState s;
  s.mode = CaptureModeChoice::region;
  s.aspect = AspectPreset::widescreen;
  s.frameRate = 60;
  s.clicksAvailable = true;
  return s;
}

std::vector<double> gaps(const std::vector<BarButton>& buttons) {
  std::vector<double> out;
  for (size_t i = 1; i < buttons.size(); ++i) out.push_back(up::minX(buttons[i].rect) - up::maxX(buttons[i - 1].rect));
  return out;
}

QStringList titles(const std::vector<BarButton>& buttons, const BarState& s) {
  QStringList out;
  for (const auto& b : buttons) out << (b.action.kind == BarAction::Kind::clickColour ? "swatch" : ControlBar::title(b.action, s));
  return out;
}

TEST(ControlBarLayout, RegionModeIdleHasEightButtonsInGroups) {
  const BarState s = regionIdle();
  const auto buttons = ControlBar::layout(kDisplay, s, sevenPerChar);
  EXPECT_EQ(titles(buttons, s), (QStringList{"Full screen", "Selected area", "Window", "16:9  \u2303", "60 fps  \u2303",
                                             "Show clicks", "swatch", "Done"}));
  EXPECT_EQ(gaps(buttons), (std::vector<double>{6, 6, 18, 18, 18, 6, 18}));
  // Widths: label width + 24; the swatch 30.
  EXPECT_DOUBLE_EQ(buttons[0].rect.width(), 7 * 11 + 24);
  EXPECT_DOUBLE_EQ(buttons[6].rect.width(), 30);
  // Centred on the display's midline, 44 pt above its bottom, 30 pt high.
  const double left = up::minX(buttons.front().rect), right = up::maxX(buttons.back().rect);
  EXPECT_DOUBLE_EQ((left + right) / 2, 720);
  for (const auto& b : buttons) {
    EXPECT_DOUBLE_EQ(up::minY(b.rect), 44);
    EXPECT_DOUBLE_EQ(b.rect.height(), 30);
  }
  const QRectF c = ControlBar::containerRect(kDisplay, s, sevenPerChar);
  EXPECT_EQ(c, QRectF(left - 10, 36, right - left + 20, 46));
}

TEST(ControlBarLayout, ButtonsOfEachSituation) {
  struct Case {
    const char* name;
    BarState state;
    QStringList expected;
  };
  BarState full = regionIdle();
  full.mode = CaptureModeChoice::fullScreen;
  BarState window = regionIdle();
  window.mode = CaptureModeChoice::window;
  window.clicksAvailable = false;
  BarState recordingClicks = regionIdle();
  recordingClicks.isRecording = true;
  recordingClicks.clicksOn = true;
  BarState recordingNoClicks = recordingClicks;
  recordingNoClicks.clicksOn = false;
  BarState recordingUnavailable = recordingClicks;
  recordingUnavailable.clicksAvailable = false;
  BarState odd = full;
  odd.frameRate = 25;
  const std::vector<Case> cases{
      {"full screen", full, {"Full screen", "Selected area", "Window", "60 fps  \u2303", "Show clicks", "swatch", "Done"}},
      {"window", window, {"Full screen", "Selected area", "Window", "60 fps  \u2303", "Done"}},
      {"recording with clicks", recordingClicks, {"swatch", "Done"}},
      {"recording without clicks", recordingNoClicks, {"Done"}},
      {"recording, clicks unavailable", recordingUnavailable, {"Done"}},
      {"25 fps", odd, {"Full screen", "Selected area", "Window", "25 fps  \u2303", "Show clicks", "swatch", "Done"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles(ControlBar::layout(kDisplay, c.state, sevenPerChar), c.state), c.expected) << c.name;
  }
  EXPECT_EQ(gaps(ControlBar::layout(kDisplay, recordingClicks, sevenPerChar)), (std::vector<double>{18}));
}

TEST(ControlBarLayout, DoneAloneIsCentredInAPanelTwentyWiderAndSixteenTaller) {
  BarState s = regionIdle();
  s.isRecording = true;
  const auto buttons = ControlBar::layout(kDisplay, s, sevenPerChar);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_DOUBLE_EQ(up::midX(buttons[0].rect), 720);
  const QRectF c = ControlBar::containerRect(kDisplay, s, sevenPerChar);
  EXPECT_DOUBLE_EQ(c.width(), buttons[0].rect.width() + 20);
  EXPECT_DOUBLE_EQ(c.height(), buttons[0].rect.height() + 16);
}

TEST(ControlBarLayout, ExactlyOneModeButtonIsTheCurrentMode) {
  for (auto mode : CaptureModeChoices::allCases) {
    BarState s = regionIdle();
    s.mode = mode;
    int current = 0;
    for (const auto& b : ControlBar::layout(kDisplay, s, sevenPerChar)) {
      if (b.action.kind == BarAction::Kind::mode && b.action.mode == s.mode) ++current;
    }
    EXPECT_EQ(current, 1);
  }
}

TEST(ControlBarMenu, RowsOpenUpwardFromTheirButton) {
  const BarState s = regionIdle();
  const auto buttons = ControlBar::layout(kDisplay, s, sevenPerChar);
  const QRectF anchor = buttons[4].rect;  // the frame-rate menu
  const auto rows = ControlBar::menuItems(kDisplay, s, BarMenuKind::frameRate, sevenPerChar);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[size_t(i)].index, i);
    EXPECT_EQ(rows[size_t(i)].rect, QRectF(up::minX(anchor), up::maxY(anchor) + 8 + 28 * i, anchor.width(), 28));
  }
  EXPECT_EQ(rows[0].title, "24 fps");
  EXPECT_FALSE(rows[0].isOn);
  EXPECT_TRUE(rows[2].isOn);
  const auto panel = ControlBar::menuContainer(kDisplay, s, BarMenuKind::frameRate, sevenPerChar);
  ASSERT_TRUE(panel);
  EXPECT_EQ(*panel, QRectF(up::minX(anchor) - 4, up::maxY(anchor) + 8 - 4, anchor.width() + 8, 3 * 28 + 8));
}

TEST(ControlBarMenu, AspectRowsTickTheCurrentPresetAndWidenToTheLongestTitle) {
  const BarState s = regionIdle();
  // "16:9  ⌃" is 7 characters (49 + 24 = 73 wide); "Freeform" is 8 (80).
  const auto rows = ControlBar::menuItems(kDisplay, s, BarMenuKind::aspect, sevenPerChar);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].title, "Freeform");
  for (const auto& row : rows) {
    EXPECT_DOUBLE_EQ(row.rect.width(), 80);
    EXPECT_EQ(row.isOn, row.index == 1);
  }
  // Short titles keep the rows as wide as the button.
  const auto rateRows = ControlBar::menuItems(kDisplay, s, BarMenuKind::frameRate, sevenPerChar);
  EXPECT_DOUBLE_EQ(rateRows[0].rect.width(), 7 * 9 + 24);
}

TEST(ControlBarMenu, NoRowsWithoutTheMenusButton) {
  BarState full = regionIdle();
  full.mode = CaptureModeChoice::fullScreen;
  EXPECT_TRUE(ControlBar::menuItems(kDisplay, full, BarMenuKind::aspect, sevenPerChar).empty());
  EXPECT_FALSE(ControlBar::menuContainer(kDisplay, full, BarMenuKind::aspect, sevenPerChar));
  BarState recording = regionIdle();
  recording.isRecording = true;
  EXPECT_TRUE(ControlBar::menuItems(kDisplay, recording, BarMenuKind::frameRate, sevenPerChar).empty());
  EXPECT_TRUE(ControlBar::menuItems(kDisplay, regionIdle(), std::nullopt, sevenPerChar).empty());
}

TEST(ControlBarMenu, ARateNotOfferedTicksNoRow) {
  BarState s = regionIdle();
  s.frameRate = 25;
  for (const auto& row : ControlBar::menuItems(kDisplay, s, BarMenuKind::frameRate, sevenPerChar)) {
    EXPECT_FALSE(row.isOn) << row.title.toStdString();
  }
}

}  // namespace
