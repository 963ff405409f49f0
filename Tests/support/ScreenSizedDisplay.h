// A simulated platform with one display the size of the toolkit's primary
// screen (one point a pixel), so that the overlays made for it cover the
// screen of the X server the tests run on.
#pragma once
#include <QGuiApplication>
#include <QScreen>
#include <memory>

#include "Platform/sim/SimPlatform.h"

namespace trovix::testing {

inline std::shared_ptr<SimPlatform> screenSizedSimPlatform() {
  const QRect g = QGuiApplication::primaryScreen()->geometry();
  SimCatalogue catalogue = SimCatalogue::empty();
  SimDisplaySpec display = SimCatalogue::standardDisplay();
  display.widthPoints = g.width();
  display.heightPoints = g.height();
  display.scale = 1;
  catalogue.displays.push_back(display);
  return SimPlatform::make(catalogue);
}

}  // namespace trovix::testing
