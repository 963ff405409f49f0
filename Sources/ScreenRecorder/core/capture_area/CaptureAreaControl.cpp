#include "ScreenRecorder/core/capture_area/CaptureAreaControl.h"

#include <QApplication>
#include <QColorDialog>
#include <QCoreApplication>
#include <chrono>

#include "Platform/capture/Platform.h"
#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/SerialQueue.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/overlays/AreaGeometry.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"
#include "ScreenRecorder/overlays/PickableWindow.h"

namespace trovix {

namespace {

constexpr std::chrono::milliseconds kWindowFrameInterval{500};

std::optional<Screen> screenOf(uint32_t displayID) {
  for (const Screen& s : Platform::screen().screens()) {
    if (s.screenNumber && *s.screenNumber == displayID) return s;
  }
  return std::nullopt;
}

// Top edge of the first screen in global y-up coordinates.
double firstScreenTop() {
  const auto screens = Platform::screen().screens();
  if (screens.empty()) return 0;
  return screens.front().frame.y + screens.front().frame.height;
}

}  // namespace

CaptureAreaControl::CaptureAreaControl(Overlays overlays, std::shared_ptr<ClickSource> clicks)
    : overlays_(std::move(overlays)), clicks_(clicks ? std::move(clicks) : ClickSource::system()) {
  if (!overlays_.regionOverlay) overlays_.regionOverlay = std::make_shared<RegionSelectOverlay>();
  if (!overlays_.regionGuide) overlays_.regionGuide = std::make_shared<RegionGuideOverlay>();
  if (!overlays_.windowPicker) overlays_.windowPicker = std::make_shared<WindowSelectOverlay>();
}

CaptureAreaControl::~CaptureAreaControl() {
  stopWindowFrameTracking();
  if (colourPanel_) delete colourPanel_.data();
}

BarState CaptureAreaControl::currentBarState(const ScreenRecorderManager& r) {
  BarState s;
  s.mode = r.screenCaptureMode();
  s.aspect = r.aspectPreset();
  s.frameRate = r.screenFrameRate();
  s.frameRateOptions = {24, 30, 60};
  s.clicksOn = r.showMouseClicks();
  s.clicksAvailable = r.screenCaptureMode() != CaptureModeChoice::window;
  s.clickColour = r.clickRippleColor().qColor();
  s.isRecording = r.isRecording();
  return s;
}

QString CaptureAreaControl::regionLabel(const ScreenRecorderManager& r) {
  if (!r.captureRegion()) return {};
  const auto screen = screenOf(r.captureRegion()->displayID);
  const double scale = screen ? screen->backingScaleFactor : 2.0;
  return AreaGeometry::regionLabel(*r.captureRegion(), scale, r.aspectPreset());
}

void CaptureAreaControl::syncRegionGuide(ScreenRecorderManager& r) {
  overlays_.windowPicker->refresh(currentBarState(r));
  overlays_.regionOverlay->refresh(currentBarState(r));
  const bool composing = r.regionGuideVisible() && !r.isRecording();
  auto& guide = *overlays_.regionGuide;
  auto barAlone = [&] {
    wireRegionGuideCallbacks(r);
    const auto display = r.effectiveDisplay();
    guide.showBarOnly(display ? std::optional<uint32_t>(display->id) : std::nullopt, currentBarState(r));
    stopWindowFrameTracking();
  };

  if (!r.screenEnabled()) {
    guide.hide();
    stopWindowFrameTracking();
    overlays_.windowPicker->dismiss();
    overlays_.regionOverlay->close();
    return;
  }
  // While the picker is open it is the whole capture-area interface, bar
  // included: a guide shown now would lie over it and take its clicks.
  if (overlays_.windowPicker->isOpen()) {
    guide.hide();
    stopWindowFrameTracking();
    return;
  }
  switch (r.effectiveCaptureMode()) {
    case CaptureModeChoice::fullScreen:
      if (composing) {
        barAlone();
      } else {
        guide.hide();
        stopWindowFrameTracking();
      }
      return;
    case CaptureModeChoice::window:
      if (auto area = selectedWindowRegion(r)) {
        wireRegionGuideCallbacks(r);
        guide.update(area, r.selectedWindowTitle().value_or(QStringLiteral("Window")), r.isRecording(), composing,
                     std::nullopt, currentBarState(r));
        startWindowFrameTracking(r);
        return;
      }
      // The window may not have been looked up yet (a restored choice).
      if (windowListFor_ != std::optional(r.selectedWindowID())) refreshWindows(r);
      if (composing) {
        barAlone();
      } else {
        guide.hide();
        stopWindowFrameTracking();
      }
      return;
    case CaptureModeChoice::region: {
      stopWindowFrameTracking();
      if (!r.captureRegion()) {
        guide.hide();
        return;
      }
      QPointer<ScreenRecorderManager> recorder(&r);
      guide.onRegionChanged = [recorder](const QRectF& rect) {
        if (!recorder || !recorder->captureRegion()) return;
        recorder->setCaptureRegion(CaptureRegion{recorder->captureRegion()->displayID, rect});
      };
      wireRegionGuideCallbacks(r);
      guide.update(r.captureRegion(), regionLabel(r), r.isRecording(), composing,
                   AreaGeometry::ratio(r.aspectPreset()), currentBarState(r));
      return;
    }
  }
}

void CaptureAreaControl::wireRegionGuideCallbacks(ScreenRecorderManager& r) {
  auto& guide = *overlays_.regionGuide;
  QPointer<ScreenRecorderManager> recorder(&r);
  std::weak_ptr<char> alive = life_;
  auto self = this;
  guide.onModePicked = [recorder, alive, self](CaptureModeChoice m) {
    if (recorder && alive.lock()) self->chooseCaptureMode(*recorder, m);
  };
  guide.onAspectPicked = [recorder](AspectPreset a) {
    if (recorder) recorder->setAspectPreset(a);
  };
  guide.onFrameRatePicked = [recorder](int n) {
    if (recorder) recorder->setScreenFrameRate(n);
  };
  guide.onClicksToggled = [recorder] {
    if (recorder) recorder->setShowMouseClicks(!recorder->showMouseClicks());
  };
  guide.onClickColourRequested = [recorder, alive, self] {
    if (recorder && alive.lock()) self->presentClickColourPanel(*recorder);
  };
  guide.onDone = [recorder] {
    if (recorder) recorder->setRegionGuideVisible(false);
  };
}

void CaptureAreaControl::aspectPresetChanged(ScreenRecorderManager& r) {
  if (r.screenCaptureMode() == CaptureModeChoice::region && r.captureRegion()) {
    r.setRegionGuideVisible(true);
    reshapeRegionToAspect(r);
  }
}

void CaptureAreaControl::chooseCaptureMode(ScreenRecorderManager& r, CaptureModeChoice mode) {
  const CaptureModeChoice previous = r.screenCaptureMode();
  r.setScreenCaptureMode(mode);
  switch (mode) {
    case CaptureModeChoice::fullScreen:
      r.setRegionGuideVisible(true);
      break;
    case CaptureModeChoice::region:
      if (!r.captureRegion() || previous == CaptureModeChoice::region) {
        beginRegionSelection(r);
      } else {
        r.setRegionGuideVisible(true);
      }
      break;
    case CaptureModeChoice::window:
      r.setRegionGuideVisible(true);
      beginWindowSelection(r);
      break;
  }
}

void CaptureAreaControl::beginRegionSelection(ScreenRecorderManager& r) {
  overlays_.regionGuide->hide();
  const auto display = r.effectiveDisplay();
  if (!display) return;
  const auto screen = screenOf(display->id);
  if (!screen) return;
  auto& overlay = *overlays_.regionOverlay;
  QPointer<ScreenRecorderManager> recorder(&r);
  std::weak_ptr<char> alive = life_;
  auto self = this;
  overlay.onAspectChange = [recorder](AspectPreset a) {
    if (recorder) recorder->setAspectPreset(a);
  };
  overlay.onModeChange = [recorder, alive, self](CaptureModeChoice m) {
    if (recorder && alive.lock()) self->chooseCaptureMode(*recorder, m);
  };
  overlay.onFrameRatePicked = [recorder](int n) {
    if (recorder) recorder->setScreenFrameRate(n);
  };
  overlay.onClicksToggled = [recorder] {
    if (recorder) recorder->setShowMouseClicks(!recorder->showMouseClicks());
  };
  overlay.onClickColourRequested = [recorder, alive, self] {
    if (recorder && alive.lock()) self->presentClickColourPanel(*recorder);
  };
  std::optional<QRectF> initial;
  if (r.captureRegion() && r.captureRegion()->displayID == display->id) initial = r.captureRegion()->rect;
  overlay.begin(*screen, display->id, r.aspectPreset(), initial, currentBarState(r),
                [recorder, alive, self](std::optional<CaptureRegion> region) {
                  if (!recorder || !alive.lock()) return;
                  auto& rec = *recorder;
                  if (region) {
                    rec.setCaptureRegion(region);
                    rec.setScreenCaptureMode(CaptureModeChoice::region);
                    rec.setRegionGuideVisible(true);
                  } else if (!rec.captureRegion()) {
                    rec.setScreenCaptureMode(CaptureModeChoice::fullScreen);
                  }
                  self->syncRegionGuide(rec);
                });
}

void CaptureAreaControl::beginWindowSelection(ScreenRecorderManager& r) {
  overlays_.regionGuide->hide();
  stopWindowFrameTracking();
  const auto display = r.effectiveDisplay();
  if (!display) return;
  const auto screen = screenOf(display->id);
  if (!screen) return;
  auto& picker = *overlays_.windowPicker;
  QPointer<ScreenRecorderManager> recorder(&r);
  std::weak_ptr<char> alive = life_;
  auto self = this;
  picker.onModeChange = [recorder, alive, self](CaptureModeChoice m) {
    if (recorder && alive.lock()) self->chooseCaptureMode(*recorder, m);
  };
  picker.onFrameRatePicked = [recorder](int n) {
    if (recorder) recorder->setScreenFrameRate(n);
  };
  picker.begin(*screen, currentBarState(r), [recorder, alive, self](std::optional<PickableWindow> w) {
    if (!recorder || !alive.lock()) return;
    auto& rec = *recorder;
    if (w) {
      // The list the picker offered already holds the window's frame.
      self->windowListFor_ = std::optional<uint32_t>(w->id);
      rec.setSelectedWindowID(w->id);
      rec.setSelectedWindowTitle(w->label());
      rec.setScreenCaptureMode(CaptureModeChoice::window);
      rec.setRegionGuideVisible(true);
    } else if (!rec.selectedWindowID()) {
      rec.setScreenCaptureMode(CaptureModeChoice::fullScreen);
    }
    self->syncRegionGuide(rec);
  });
  // The window list is read once, as the picker opens.
  Platform::screen().currentContent(
      ShareableContentQuery{true, true}, [recorder, alive, self](ScreenCaptureService::ContentResult result) {
        MainThread::post([recorder, alive, self, result = std::move(result)] {
          if (!recorder || !alive.lock()) return;
          const auto* content = std::get_if<ShareableContent>(&result);
          if (!content) return;
          self->knownWindows_ = content->windows;
          self->overlays_.windowPicker->setWindows(
              pickableWindows(content->windows, int32_t(QCoreApplication::applicationPid()),
                              OverlayWindow::ownWindowIDs(), firstScreenTop()));
        });
      });
}

std::optional<CaptureRegion> CaptureAreaControl::selectedWindowRegion(ScreenRecorderManager& r) {
  if (!r.selectedWindowID()) return std::nullopt;
  const ShareableWindow* found = nullptr;
  for (const auto& w : knownWindows_) {
    if (w.windowID == *r.selectedWindowID()) {
      found = &w;
      break;
    }
  }
  if (!found || found->frame.width <= 0 || found->frame.height <= 0) return std::nullopt;
  // The list's frames have a top-left origin at the first screen's top-left
  // corner; screens are y-up.
  const double top = firstScreenTop();
  const QRectF flipped(found->frame.x, top - (found->frame.y + found->frame.height), found->frame.width,
                       found->frame.height);
  for (const Screen& s : Platform::screen().screens()) {
    const QRectF frame(s.frame.x, s.frame.y, s.frame.width, s.frame.height);
    if (!frame.intersects(flipped)) continue;
    if (!s.screenNumber) return std::nullopt;
    const double maxY = flipped.y() + flipped.height();
    return CaptureRegion{*s.screenNumber, QRectF(flipped.x() - frame.x(), frame.height() - (maxY - frame.y()),
                                                 flipped.width(), flipped.height())};
  }
  return std::nullopt;
}

void CaptureAreaControl::startWindowFrameTracking(ScreenRecorderManager& r) {
  if (windowFrameTimer_) return;
  QPointer<ScreenRecorderManager> recorder(&r);
  std::weak_ptr<char> alive = life_;
  auto self = this;
  windowFrameTimer_ = MainThread::startTimer(kWindowFrameInterval, kWindowFrameInterval, [recorder, alive, self] {
    if (recorder && alive.lock()) self->refreshWindows(*recorder);
  });
}

void CaptureAreaControl::stopWindowFrameTracking() {
  if (!windowFrameTimer_) return;
  windowFrameTimer_->cancel();
  windowFrameTimer_.reset();
}

void CaptureAreaControl::refreshWindows(ScreenRecorderManager& r) {
  if (readingWindows_) return;
  readingWindows_ = true;
  windowListFor_ = r.selectedWindowID();
  QPointer<ScreenRecorderManager> recorder(&r);
  std::weak_ptr<char> alive = life_;
  auto self = this;
  Platform::screen().currentContent(
      ShareableContentQuery{true, true}, [recorder, alive, self](ScreenCaptureService::ContentResult result) {
        MainThread::post([recorder, alive, self, result = std::move(result)] {
          if (!alive.lock()) return;
          self->readingWindows_ = false;
          if (const auto* content = std::get_if<ShareableContent>(&result)) {
            self->knownWindows_ = content->windows;
          } else {
            self->knownWindows_.clear();
          }
          if (recorder) self->syncRegionGuide(*recorder);
        });
      });
}

void CaptureAreaControl::reshapeRegionToAspect(ScreenRecorderManager& r) {
  if (!r.captureRegion()) return;
  const auto ratio = AreaGeometry::ratio(r.aspectPreset());
  if (!ratio) return;
  const auto screen = screenOf(r.captureRegion()->displayID);
  if (!screen) return;
  const QRectF bounds(0, 0, screen->frame.width, screen->frame.height);
  const CaptureRegion region = *r.captureRegion();
  r.setCaptureRegion(CaptureRegion{region.displayID, AreaGeometry::reshaped(region.rect, ratio, bounds)});
}

QColorDialog* CaptureAreaControl::colourPanel() const { return colourPanel_.data(); }

void CaptureAreaControl::presentClickColourPanel(ScreenRecorderManager& r) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (!colourPanel_) {
    colourPanel_ = new QColorDialog();
    colourPanel_->setOption(QColorDialog::ShowAlphaChannel, false);
    colourPanel_->setOption(QColorDialog::NoButtons, true);
    // Above the overlays, which are always on top themselves.
    colourPanel_->setWindowFlags(colourPanel_->windowFlags() | Qt::WindowStaysOnTopHint);
  }
  QObject::disconnect(colourPanel_, &QColorDialog::currentColorChanged, nullptr, nullptr);
  colourPanel_->setCurrentColor(r.clickRippleColor().qColor());
  QPointer<ScreenRecorderManager> recorder(&r);
  QObject::connect(colourPanel_, &QColorDialog::currentColorChanged, [recorder](const QColor& c) {
    if (recorder) recorder->clickColourChanged(c);
  });
  colourPanel_->show();
  colourPanel_->raise();
  colourPanel_->activateWindow();
  // The overlays do not float above everything else on this window system by
  // a level of their own: they go below the panel.
  OverlayWindow::floatAboveOverlays(*colourPanel_);
}

}  // namespace trovix
