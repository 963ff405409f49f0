#pragma once
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "ScreenRecorder/core/capture/LevelKey.h"

namespace trovix {

class LevelsModel;

// The arithmetic of a level meter: levels 0…1 on a 60 dB scale.
struct MeterMaths {
  // Bar colour: green below 0.9, yellow from 0.9, red from 1.0.
  static QColor barColour(float level);
  static double barWidth(double width, float level) { return width * double(level); }
  // The peak drawn `elapsed` seconds after it was set: held for `hold`, then
  // falling linearly to zero within `decay`.
  static float decayedPeak(float peak, double elapsed, double hold, double decay);
  // A marker is drawn only above this.
  static constexpr float kMarkerFloor = 0.02f;
};

// The thin meter of an audio row: three zones, the current level as a bar and
// a peak marker that holds for a second and then falls back. Redrawn whenever
// the levels model publishes; it has no timer of its own. It paints its whole
// rectangle (the card's white under the zones), so its repaints stay its own.
class TrackLevelMeter : public QWidget {
  Q_OBJECT
 public:
  using Clock = std::function<double()>;  // seconds, monotonic
  TrackLevelMeter(LevelsModel& levels, LevelKey source, double width, double holdDuration = 1.0,
                  double decayDuration = 0.6, QWidget* parent = nullptr);

  float level() const;
  float decayedPeak(double at) const;
  float peakLevel() const { return peakLevel_; }
  const LevelKey& source() const { return source_; }
  double meterWidth() const { return width_; }
  // Forgets the peak, as a new meter would: a row switching between its idle
  // and its recording meter starts the one it shows afresh.
  void restart();
  // Tests drive time through this; the default is the monotonic clock.
  static void setClock(Clock clock);
  static double now();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void levelChanged();

  QPointer<LevelsModel> levels_;
  LevelKey source_;
  double width_;
  double hold_;
  double decay_;
  float peakLevel_ = 0;
  double peakTimestamp_ = -1e300;
  float lastLevel_ = 0;
};

}  // namespace trovix
