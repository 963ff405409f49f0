#include "ScreenRecorder/main_window/TrackLevelMeter.h"

#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>

#include "ScreenRecorder/core/capture/LevelsModel.h"
#include "ScreenRecorder/main_window/DesignTokens.h"

namespace trovix {

namespace {
TrackLevelMeter::Clock& clockSlot() {
  static TrackLevelMeter::Clock clock;
  return clock;
}
}  // namespace

QColor MeterMaths::barColour(float level) {
  if (level >= 1.0f) return DesignColor::meterRed();
  if (level >= 0.9f) return DesignColor::meterYellow();
  return DesignColor::meterGreen();
}

float MeterMaths::decayedPeak(float peak, double elapsed, double hold, double decay) {
  if (elapsed <= hold) return peak;
  const double fraction = std::min(1.0, (elapsed - hold) / decay);
  return float(double(peak) * (1.0 - fraction));
}

void TrackLevelMeter::setClock(Clock clock) { clockSlot() = std::move(clock); }

double TrackLevelMeter::now() {
  if (clockSlot()) return clockSlot()();
  static QElapsedTimer timer;
  if (!timer.isValid()) timer.start();
  return double(timer.nsecsElapsed()) / 1e9;
}

TrackLevelMeter::TrackLevelMeter(LevelsModel& levels, LevelKey source, double width, double hold, double decay,
                                 QWidget* parent)
    : QWidget(parent), levels_(&levels), source_(source), width_(width), hold_(hold), decay_(decay) {
  setFixedSize(int(width), 8);
  // The meter lies on a white card and paints its own backdrop, so a level
  // change repaints the meter alone, not the card and the window behind it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  lastLevel_ = level();
  auto changed = [this] { levelChanged(); };
  // Any published level redraws every meter (the decay advances with them).
  connect(&levels, &LevelsModel::micLevelChanged, this, changed);
  connect(&levels, &LevelsModel::dawLevelChanged, this, changed);
  connect(&levels, &LevelsModel::extraInputLevelsChanged, this, changed);
}

float TrackLevelMeter::level() const {
  if (!levels_) return 0;
  switch (source_.kind) {
    case LevelKey::Kind::mic: return levels_->micLevel();
    case LevelKey::Kind::daw: return levels_->dawLevel();
    case LevelKey::Kind::extra: return levels_->extraInputLevels().value(source_.id, 0.0f);
  }
  return 0;
}

float TrackLevelMeter::decayedPeak(double at) const {
  return MeterMaths::decayedPeak(peakLevel_, at - peakTimestamp_, hold_, decay_);
}

void TrackLevelMeter::restart() {
  peakLevel_ = 0;
  peakTimestamp_ = -1e300;
  lastLevel_ = level();
  update();
}

void TrackLevelMeter::levelChanged() {
  const float current = level();
  if (current != lastLevel_) {
    lastLevel_ = current;
    const double t = now();
    if (current >= decayedPeak(t)) {
      peakLevel_ = current;
      peakTimestamp_ = t;
    }
  }
  update();
}

void TrackLevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double w = width_;
  const double h = 8;
  const float current = level();
  const float peak = decayedPeak(now());
  p.fillRect(QRectF(0, 0, w, h), DesignColor::sectionFill());
  p.fillRect(QRectF(0, 0, w * 0.85, h), withOpacity(DesignColor::meterGreen(), 0.18));
  p.fillRect(QRectF(w * 0.85, 0, w * 0.12, h), withOpacity(DesignColor::meterYellow(), 0.2));
  p.fillRect(QRectF(w * 0.97, 0, w * 0.03, h), withOpacity(DesignColor::meterRed(), 0.22));
  p.fillRect(QRectF(0, 0, MeterMaths::barWidth(w, current), h), MeterMaths::barColour(current));
  if (peak > MeterMaths::kMarkerFloor) {
    p.fillRect(QRectF(w * double(peak) - 1, 0, 2, h), withOpacity(DesignColor::sectionText(), 0.85));
  }
}

}  // namespace trovix
