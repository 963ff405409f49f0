#pragma once
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

#include "ScreenRecorder/overlays/BarState.h"

class QPainter;

namespace trovix {

// Everything the region guide shows, drawn from its displayed state: the
// dimmed display with the area cut out, the outline and corner brackets, the
// label, the bar while composing, and without an area a centred notice.
struct GuideLook {
  QRectF hole;            // y-up view coordinates; empty: no area
  QString label;
  bool recording = false;
  bool composing = true;
  BarState barState;
  std::optional<BarMenuKind> openMenu;
  // Translucent fills only blend under a compositor; without one the guide
  // leaves the dimming out, the notice keeps its panel, its text on it, and
  // the frame and brackets lie on a dark rim.
  bool dimming = true;
};

namespace GuideDrawing {

// The frame colour while recording: calibrated RGB (1.0, 0.37, 0.34).
QColor recordingColour();

// Where the full-screen notice goes on a display of bounds `r` (y-up).
struct NoticeLayout {
  double s = 0;           // title size
  double bottom = 0;      // Y: the block's bottom (the arrow's tip)
  QRectF panel;           // y-up
  QPointF subtitleOrigin; // y-up, lower-left of the text
  QPointF titleOrigin;
  QRectF subtitle;        // y-up, each line's box
  QRectF title;
};
// `title` and `subtitle` are the measured text sizes at s and 0.62 s.
double noticeTitleSize(const QRectF& r);
NoticeLayout noticeLayout(const QRectF& r, const QRectF& barContainer, QSizeF title, QSizeF subtitle);
// The notice on a display of bounds `r` with the bar of `bar`, its lines
// measured in their fonts.
NoticeLayout notice(const QRectF& r, const BarState& bar);

// Paints the guide on a y-down widget of `bounds`' size.
void draw(QPainter& painter, const QRectF& bounds, const GuideLook& look);

}  // namespace GuideDrawing

}  // namespace trovix
