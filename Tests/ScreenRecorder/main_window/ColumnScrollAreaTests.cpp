// The main window's column in its scroll area: exactly the column's size
// while the room allows, capped with a scroll bar beside the column when not.
#include <gtest/gtest.h>

#include <QScrollBar>

#include "ScreenRecorder/app/ColumnScrollArea.h"

namespace trovix::testing {
namespace {

TEST(ColumnScrollAreaTest, AsksForTheColumnsSizeUntilTheRoomIsShorter) {
  auto* column = new QWidget;
  column->setFixedSize(660, 845);
  ColumnScrollArea area(column);
  const int bar = area.verticalScrollBar()->sizeHint().width();
  ASSERT_GT(bar, 0);
  struct Case {
    int room;
    QSize asked;
    bool scrolls;
  };
  const Case cases[] = {
      {QWIDGETSIZE_MAX, {660, 845}, false},
      {1000, {660, 845}, false},
      {845, {660, 845}, false},
      {844, {660 + bar, 844}, true},
      {640, {660 + bar, 640}, true},
      // Never less than a usable strip.
      {20, {660 + bar, ColumnScrollArea::kMinimumViewportHeight}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    area.setMaximumViewportHeight(c.room);
    EXPECT_EQ(area.sizeHint(), c.asked);
    EXPECT_EQ(area.minimumSizeHint(), c.asked);
    EXPECT_EQ(area.scrolls(), c.scrolls);
  }
  // A taller column (a notice came) is followed.
  area.setMaximumViewportHeight(QWIDGETSIZE_MAX);
  column->setFixedSize(660, 900);
  EXPECT_EQ(area.sizeHint(), QSize(660, 900));
  area.setMaximumViewportHeight(880);
  EXPECT_TRUE(area.scrolls());
}

}  // namespace
}  // namespace trovix::testing
