#include "ScreenRecorder/overlays/GuideDrawing.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ScreenRecorder/overlays/AreaGeometry.h"
#include "ScreenRecorder/overlays/ControlBar.h"
#include "ScreenRecorder/overlays/OverlayFonts.h"
#include "ScreenRecorder/overlays/OverlayOutline.h"
#include "ScreenRecorder/overlays/UpGeometry.h"

namespace trovix::GuideDrawing {

namespace {

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

// A named family when it is installed, else the system font; at `size` points.
QFont namedOrSystem(const QString& family, bool bold, double size) {
  QFont f(family);
  f.setBold(bold);
  f = overlayFont(f, size);
  if (QFontInfo(f).family().compare(family, Qt::CaseInsensitive) != 0) {
    f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setBold(bold);
    f = overlayFont(f, size);
  }
  return f;
}

const QString kTitle = QStringLiteral("Capture options are open");
const QString kSubtitle = QStringLiteral("Click Done to use the rest of your computer");

struct NoticeFonts {
  QFont title, subtitle;
};
NoticeFonts noticeFonts(double s) {
  return {namedOrSystem(QStringLiteral("Helvetica Neue"), true, s),
          namedOrSystem(QStringLiteral("Helvetica Neue"), false, 0.62 * s)};
}

void drawNotice(QPainter& p, const QRectF& r, const GuideLook& look) {
  const NoticeLayout n = notice(r, look.barState);
  const double s = n.s;
  const NoticeFonts fonts = noticeFonts(s);
  const double H = r.height();
  // The panel is drawn with or without the dimming: without a compositor the
  // window is shaped to it, and the text would otherwise lie straight over
  // whatever is below.
  QPainterPath panel;
  panel.addRoundedRect(up::flipped(n.panel, H), 0.5 * s, 0.5 * s);
  p.fillPath(panel, withAlpha(Qt::black, 0.62));
  // Text origins are the lower-left corner of each line's box.
  p.setFont(fonts.subtitle);
  p.setPen(withAlpha(Qt::white, 0.75));
  p.drawText(up::flipped(n.subtitle, H), Qt::AlignLeft | Qt::AlignVCenter, kSubtitle);
  p.setFont(fonts.title);
  p.setPen(withAlpha(Qt::white, 0.95));
  p.drawText(up::flipped(n.title, H), Qt::AlignLeft | Qt::AlignVCenter, kTitle);
  // The arrow down at the bar.
  const QColor arrow = withAlpha(Qt::white, 0.6);
  const double midX = up::midX(r), Y = n.bottom;
  QPen pen(arrow, std::max(s / 14, 1.5));
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.drawLine(up::flipped(QPointF(midX, Y + 0.7 * s), H), up::flipped(QPointF(midX, Y + 0.294 * s), H));
  QPainterPath tip;
  tip.moveTo(up::flipped(QPointF(midX, Y), H));
  tip.lineTo(up::flipped(QPointF(midX - 0.217 * s, Y + 0.35 * s), H));
  tip.lineTo(up::flipped(QPointF(midX + 0.217 * s, Y + 0.35 * s), H));
  tip.closeSubpath();
  p.fillPath(tip, arrow);
}

}  // namespace

QColor recordingColour() { return QColor::fromRgbF(1.0f, 0.37f, 0.34f); }

double noticeTitleSize(const QRectF& r) { return std::max(r.height() / 55, 22.0); }

NoticeLayout noticeLayout(const QRectF& r, const QRectF& bar, QSizeF t1, QSizeF t2) {
  NoticeLayout n;
  const double s = noticeTitleSize(r);
  n.s = s;
  const double W = std::max(t1.width(), t2.width());
  const double B = 0.7 * s + 0.45 * s + t2.height() + 6 + t1.height();
  double Y = up::midY(r) - B / 2;
  if (!bar.isEmpty() && Y - 24 < up::maxY(bar)) Y = up::maxY(bar) + 40;
  n.bottom = Y;
  n.panel = QRectF(up::midX(r) - W / 2 - 1.2 * s, Y - 0.8 * s, W + 2.4 * s, B + 1.6 * s);
  n.subtitleOrigin = QPointF(up::midX(r) - t2.width() / 2, Y + 1.15 * s);
  n.titleOrigin = QPointF(up::midX(r) - t1.width() / 2, Y + 1.15 * s + t2.height() + 6);
  n.subtitle = QRectF(n.subtitleOrigin, t2);
  n.title = QRectF(n.titleOrigin, t1);
  return n;
}

NoticeLayout notice(const QRectF& r, const BarState& bar) {
  const NoticeFonts fonts = noticeFonts(noticeTitleSize(r));
  const QFontMetricsF tm(fonts.title), sm(fonts.subtitle);
  return noticeLayout(r, ControlBar::containerRect(r, bar), QSizeF(tm.horizontalAdvance(kTitle), tm.height()),
                      QSizeF(sm.horizontalAdvance(kSubtitle), sm.height()));
}

void draw(QPainter& p, const QRectF& bounds, const GuideLook& look) {
  const double H = bounds.height();
  const QRectF widget(0, 0, bounds.width(), H);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (look.hole.width() > 1 && look.hole.height() > 1) {
    QColor frame = Qt::white;
    if (look.composing || look.recording) {
      if (look.dimming) {
        p.fillRect(widget, withAlpha(Qt::black, 0.28));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(up::flipped(look.hole, H), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      }
      if (look.recording) frame = recordingColour();
    }
    const QPen framePen(withAlpha(frame, 0.9), 2);
    QPainterPath outline;
    outline.addRect(up::flipped(up::grown(look.hole, 1), H));
    const QRectF o = up::grown(look.hole, 2);
    const double L = AreaGeometry::bracketArm(look.hole);
    const double x0 = up::minX(o), x1 = up::maxX(o), y0 = up::minY(o), y1 = up::maxY(o);
    QPainterPath brackets;
    auto arm = [&](QPointF a, QPointF b, QPointF c) {
      brackets.moveTo(up::flipped(a, H));
      brackets.lineTo(up::flipped(b, H));
      brackets.lineTo(up::flipped(c, H));
    };
    arm({x0, y0 + L}, {x0, y0}, {x0 + L, y0});
    arm({x1 - L, y0}, {x1, y0}, {x1, y0 + L});
    arm({x0, y1 - L}, {x0, y1}, {x0 + L, y1});
    arm({x1 - L, y1}, {x1, y1}, {x1, y1 - L});
    QPen bracketPen(frame, 4);
    bracketPen.setCapStyle(Qt::FlatCap);
    bracketPen.setJoinStyle(Qt::MiterJoin);
    if (!look.dimming) {
      OverlayOutline::drawBeneath(
          p, OverlayOutline::strokeShape(outline, framePen).united(OverlayOutline::strokeShape(brackets, bracketPen)),
          up::flipped(look.hole, H));
    }
    p.strokePath(outline, framePen);
    p.strokePath(brackets, bracketPen);
    if (look.composing) ControlBar::draw(p, bounds, look.barState, look.openMenu);
    if (!look.label.isEmpty() && look.hole.width() > 60) {
      QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      font = overlayFont(font, 11);
      font.setWeight(QFont::Medium);
      const QFontMetricsF fm(font);
      const double tw = fm.horizontalAdvance(look.label), th = fm.height();
      const QRectF box(up::minX(look.hole) + 4, up::maxY(look.hole) - th - 10, tw + 12, th + 6);
      QPainterPath path;
      path.addRoundedRect(up::flipped(box, H), 4, 4);
      p.fillPath(path, withAlpha(Qt::black, 0.65));
      p.setFont(font);
      p.setPen(Qt::white);
      p.drawText(up::flipped(QRectF(up::minX(box) + 6, up::midY(box) - th / 2, tw, th), H),
                 Qt::AlignLeft | Qt::AlignVCenter, look.label);
    }
  } else {
    if (look.dimming) p.fillRect(widget, withAlpha(Qt::black, 0.22));
    drawNotice(p, bounds, look);
    ControlBar::draw(p, bounds, look.barState, look.openMenu);
  }
  p.restore();
}

}  // namespace trovix::GuideDrawing
