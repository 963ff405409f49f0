#include "ScreenRecorder/overlays/ControlBar.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ScreenRecorder/overlays/OverlayFonts.h"
#include "ScreenRecorder/overlays/UpGeometry.h"

namespace trovix {

namespace {

constexpr double kGroupGap = 18;
constexpr double kGap = 6;
constexpr double kBottom = 44;
constexpr double kButtonHeight = 30;
constexpr double kSwatchWidth = 30;
constexpr double kRowHeight = 28;
const QString kMenuMark = QStringLiteral("  \u2303");

double measured(const ControlBar::TextWidth& measure, const QString& text) {
  if (measure) return measure(text);
  return QFontMetricsF(ControlBar::labelFont()).horizontalAdvance(text);
}

struct Entry {
  BarAction action;
  double width;
  bool startsGroup;
};

std::vector<Entry> entries(const BarState& state, const ControlBar::TextWidth& measure) {
  std::vector<Entry> out;
  auto labelled = [&](BarAction a, bool group) {
    out.push_back({a, measured(measure, ControlBar::title(a, state)) + 24, group});
  };
  using K = BarAction::Kind;
  if (state.isRecording) {
    if (state.clicksAvailable && state.clicksOn) out.push_back({BarAction::of(K::clickColour), kSwatchWidth, false});
    labelled(BarAction::of(K::done), true);
    return out;
  }
  for (auto m : CaptureModeChoices::allCases) labelled(BarAction::modeButton(m), false);
  if (state.mode == CaptureModeChoice::region) labelled(BarAction::of(K::aspectMenu), true);
  labelled(BarAction::of(K::frameRateMenu), true);
  if (state.clicksAvailable) {
    labelled(BarAction::of(K::clicks), true);
    out.push_back({BarAction::of(K::clickColour), kSwatchWidth, false});
  }
  labelled(BarAction::of(K::done), true);
  return out;
}

QString rateTitle(int rate) { return QString::number(rate) + QStringLiteral(" fps"); }

}  // namespace

const QFont& ControlBar::labelFont() {
  static const QFont font = [] {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f = overlayFont(f, 12);
    f.setWeight(QFont::Medium);
    return f;
  }();
  return font;
}

QString ControlBar::title(const BarAction& action, const BarState& state) {
  using K = BarAction::Kind;
  switch (action.kind) {
    case K::mode: return CaptureModeChoices::title(action.mode);
    case K::aspectMenu: return AspectPresets::title(state.aspect) + kMenuMark;
    case K::frameRateMenu: return rateTitle(state.frameRate) + kMenuMark;
    case K::clicks: return QStringLiteral("Show clicks");
    case K::clickColour: return {};
    case K::done: return QStringLiteral("Done");
  }
  return {};
}

std::vector<BarButton> ControlBar::layout(const QRectF& bounds, const BarState& state, const TextWidth& measure) {
  const auto list = entries(state, measure);
  double total = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    total += list[i].width;
    if (i > 0) total += list[i].startsGroup ? kGroupGap : kGap;
  }
  std::vector<BarButton> out;
  double x = up::midX(bounds) - total / 2;
  const double y = up::minY(bounds) + kBottom;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) x += list[i].startsGroup ? kGroupGap : kGap;
    out.push_back({list[i].action, QRectF(x, y, list[i].width, kButtonHeight)});
    x += list[i].width;
  }
  return out;
}

QRectF ControlBar::containerRect(const QRectF& bounds, const BarState& state, const TextWidth& measure) {
  const auto buttons = layout(bounds, state, measure);
  if (buttons.empty()) return {};
  const QRectF& f = buttons.front().rect;
  const QRectF& l = buttons.back().rect;
  return QRectF(up::minX(f) - 10, up::minY(f) - 8, (up::maxX(l) - up::minX(f)) + 20, 46);
}

std::vector<BarMenuRow> ControlBar::menuItems(const QRectF& bounds, const BarState& state,
                                              std::optional<BarMenuKind> openMenu, const TextWidth& measure) {
  if (!openMenu) return {};
  const auto wanted = *openMenu == BarMenuKind::aspect ? BarAction::Kind::aspectMenu : BarAction::Kind::frameRateMenu;
  std::optional<QRectF> anchor;
  for (const auto& b : layout(bounds, state, measure)) {
    if (b.action.kind == wanted) anchor = b.rect;
  }
  if (!anchor) return {};
  QStringList titles;
  int ticked = -1;
  if (*openMenu == BarMenuKind::aspect) {
    for (size_t i = 0; i < AspectPresets::allCases.size(); ++i) {
      titles << AspectPresets::title(AspectPresets::allCases[i]);
      if (AspectPresets::allCases[i] == state.aspect) ticked = int(i);
    }
  } else {
    for (size_t i = 0; i < state.frameRateOptions.size(); ++i) {
      titles << rateTitle(state.frameRateOptions[i]);
      if (ticked < 0 && state.frameRateOptions[i] == state.frameRate) ticked = int(i);
    }
  }
  double width = anchor->width();
  for (const auto& t : titles) width = std::max(width, measured(measure, t) + 24);
  std::vector<BarMenuRow> rows;
  for (int i = 0; i < titles.size(); ++i) {
    rows.push_back({i, titles[i], QRectF(up::minX(*anchor), up::maxY(*anchor) + 8 + kRowHeight * i, width, kRowHeight),
                    i == ticked});
  }
  return rows;
}

std::optional<QRectF> ControlBar::menuContainer(const QRectF& bounds, const BarState& state,
                                                std::optional<BarMenuKind> openMenu, const TextWidth& measure) {
  const auto rows = menuItems(bounds, state, openMenu, measure);
  if (rows.empty()) return std::nullopt;
  const QRectF& f = rows.front().rect;
  const QRectF& l = rows.back().rect;
  return QRectF(up::minX(f) - 4, up::minY(f) - 4, f.width() + 8, (up::maxY(l) - up::minY(f)) + 8);
}

namespace {

QColor white(double alpha) {
  QColor c(Qt::white);
  c.setAlphaF(float(alpha));
  return c;
}
QColor black(double alpha) {
  QColor c(Qt::black);
  c.setAlphaF(float(alpha));
  return c;
}

void fillRounded(QPainter& p, const QRectF& r, double radius, const QColor& colour) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p.fillPath(path, colour);
}

// Draws `text` with its measured box centred on `centre` (y-down).
void drawCentred(QPainter& p, const QString& text, const QPointF& centre, const QColor& colour) {
  const QFontMetricsF fm(p.font());
  const double w = fm.horizontalAdvance(text);
  const double h = fm.height();
  p.setPen(colour);
  p.drawText(QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h), Qt::AlignCenter, text);
}

}  // namespace

void ControlBar::draw(QPainter& painter, const QRectF& bounds, const BarState& state,
                      std::optional<BarMenuKind> openMenu) {
  const auto buttons = layout(bounds, state);
  if (buttons.empty()) return;
  const double H = bounds.height();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(labelFont());
  fillRounded(painter, up::flipped(containerRect(bounds, state), H), 10, black(0.8));
  for (size_t i = 1; i < buttons.size(); ++i) {
    const QRectF& a = buttons[i - 1].rect;
    const QRectF& b = buttons[i].rect;
    if (up::minX(b) - up::maxX(a) > 7) {
      const double x = (up::maxX(a) + up::minX(b)) / 2 - 0.5;
      painter.fillRect(up::flipped(QRectF(x, up::minY(b) + 5, 1, 20), H), white(0.18));
    }
  }
  for (const auto& b : buttons) {
    const QRectF r = up::flipped(b.rect, H);
    if (b.action.kind == BarAction::Kind::clickColour) {
      const QRectF dot = r.adjusted(7, 7, -7, -7);
      painter.setPen(Qt::NoPen);
      painter.setBrush(state.clickColour);
      painter.drawEllipse(dot);
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(white(0.6), 1));
      painter.drawEllipse(dot);
      continue;
    }
    const bool selected = (b.action.kind == BarAction::Kind::mode && b.action.mode == state.mode) ||
                          (b.action.kind == BarAction::Kind::clicks && state.clicksOn);
    fillRounded(painter, r, 6, selected ? QColor(Qt::white) : white(0.14));
    drawCentred(painter, title(b.action, state), r.center(), selected ? QColor(Qt::black) : white(0.85));
  }
  painter.restore();
  drawMenu(painter, bounds, state, openMenu);
}

void ControlBar::drawMenu(QPainter& painter, const QRectF& bounds, const BarState& state,
                          std::optional<BarMenuKind> openMenu) {
  const auto rows = menuItems(bounds, state, openMenu);
  if (rows.empty()) return;
  const double H = bounds.height();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(labelFont());
  fillRounded(painter, up::flipped(*menuContainer(bounds, state, openMenu), H), 8, black(0.92));
  const QFontMetricsF fm(labelFont());
  for (const auto& row : rows) {
    const QRectF r = up::flipped(row.rect, H);
    if (row.isOn) fillRounded(painter, r.adjusted(2, 2, -2, -2), 5, white(0.16));
    const QColor colour = white(row.isOn ? 1.0 : 0.8);
    painter.setPen(colour);
    const double textTop = r.center().y() - fm.height() / 2;
    painter.drawText(QRectF(r.x() + 12, textTop, r.width() - 12, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     row.title);
    if (row.isOn) {
      painter.drawText(QRectF(r.x() + r.width() - 20, textTop, 20, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("\u2713"));
    }
  }
  painter.restore();
}

BarClick ControlBar::click(const QRectF& bounds, const BarState& state, std::optional<BarMenuKind>& openMenu,
                           QPointF p) {
  BarClick result;
  if (openMenu) {
    result.onBar = true;
    const auto kind = *openMenu;
    for (const auto& row : menuItems(bounds, state, openMenu)) {
      if (!up::contains(row.rect, p)) continue;
      if (kind == BarMenuKind::frameRate) {
        if (size_t(row.index) < state.frameRateOptions.size()) result.frameRate = state.frameRateOptions[size_t(row.index)];
      } else if (size_t(row.index) < AspectPresets::allCases.size()) {
        result.aspect = AspectPresets::allCases[size_t(row.index)];
      }
      break;
    }
    openMenu.reset();
    return result;
  }
  for (const auto& b : layout(bounds, state)) {
    if (!up::contains(b.rect, p)) continue;
    result.onBar = true;
    using K = BarAction::Kind;
    switch (b.action.kind) {
      case K::aspectMenu:
        openMenu = openMenu == BarMenuKind::aspect ? std::nullopt : std::optional(BarMenuKind::aspect);
        break;
      case K::frameRateMenu:
        openMenu = openMenu == BarMenuKind::frameRate ? std::nullopt : std::optional(BarMenuKind::frameRate);
        break;
      case K::clicks: result.clicks = true; break;
      case K::clickColour: result.clickColour = true; break;
      case K::done: result.done = true; break;
      case K::mode: result.mode = b.action.mode; break;
    }
    return result;
  }
  return result;
}

}  // namespace trovix
