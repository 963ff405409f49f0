// The tracks card's rows beyond the microphone: the display menu, the camera
// rows' resolution choice and "Show preview", the computer-audio row and the
// other virtual input row; the meters' repaints; the window's fixed width.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include "Platform/sim/SimCatalogue.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/main_window/ContentView.h"
#include "ScreenRecorder/main_window/DesignTokens.h"
#include "ScreenRecorder/main_window/Symbols.h"

namespace trovix::testing {
namespace {

class TrackRowsTest : public RecorderTest {
 protected:
  ContentView& makeView() {
    auto& r = recorder_ ? *recorder_ : makeRecorder();
    settle();
    WindowEnvironment env;
    env.chooseFolder = [](const QString&) { return std::optional<QString>(); };
    env.openURL = [](const QUrl&) {};
    env.feedbackAsk = &feedback_;
    env.updateNotice = &update_;
    view_ = std::make_unique<ContentView>(r, env);
    return *view_;
  }
  void TearDown() override {
    view_.reset();
    RecorderTest::TearDown();
  }
  ScreenRecorderManager& r() { return *recorder_; }
  bool shown(const QWidget* w) const { return w && w->isVisibleTo(view_.get()); }

  FeedbackAsk feedback_;
  UpdateNotice update_;
  std::unique_ptr<ContentView> view_;
};

// ---- Capture-area row ----

TEST_F(TrackRowsTest, DisplayMenuOffersEveryListedDisplayFromTwoOn) {
  SimCatalogue cat = SimCatalogue::standard();
  SimDisplaySpec second;
  second.displayID = 7;
  second.originX = 1512;
  second.name = "Studio Display";
  cat.displays.push_back(second);
  useCatalogue(cat);
  auto& v = makeView();
  ASSERT_EQ(r().availableDisplays().size(), 2u);
  EXPECT_TRUE(shown(v.displayMenu()));
  EXPECT_EQ(v.displayMenu()->optionTitles(), (QStringList{"Built-in Display", "Studio Display"}));
  // Nothing chosen yet: the effective display, else the first, is shown.
  const auto effective = r().effectiveDisplay();
  EXPECT_EQ(v.displayMenu()->labelText(), effective ? effective->name : QString("Built-in Display"));
  // A first choice of the shown display still stores it.
  ASSERT_FALSE(r().selectedDisplayID());
  v.displayMenu()->choose(v.displayMenu()->options().indexOf(v.displayMenu()->selection()));
  settle();
  ASSERT_TRUE(r().selectedDisplayID());
  v.displayMenu()->choose(1);
  settle();
  EXPECT_EQ(r().selectedDisplayID(), 7u);
  EXPECT_EQ(v.displayMenu()->labelText(), "Studio Display");
  // An id no display has any more is titled "Display".
  v.displayMenu()->setSelection(QVariant(uint(99)));
  EXPECT_EQ(v.displayMenu()->labelText(), "Display");
  // One display left: no menu, and the button keeps the leading edge.
  r().setAvailableDisplays({r().availableDisplays().front()});
  settle();
  EXPECT_FALSE(shown(v.displayMenu()));
  EXPECT_TRUE(shown(v.captureOptionsButton()));
}

TEST_F(TrackRowsTest, CaptureOptionsShowsTheGuideAndKeepsItShowing) {
  auto& v = makeView();
  r().setRegionGuideVisible(false);
  settle();
  v.captureOptionsButton()->click();
  settle();
  EXPECT_TRUE(r().regionGuideVisible());
  v.captureOptionsButton()->click();
  settle();
  EXPECT_TRUE(r().regionGuideVisible());
  // Unticking the screen keeps the capture-area row.
  r().setScreenEnabled(false);
  settle();
  EXPECT_TRUE(shown(v.captureAreaRow()));
  r().setIsRecording(true);
  settle();
  EXPECT_FALSE(shown(v.captureAreaRow()));
  EXPECT_EQ(v.screenMiddle()->text(), "Off");
  EXPECT_EQ(v.screenMiddle()->colour(), withOpacity(DesignColor::sectionText(), 0.4));
  EXPECT_FALSE(shown(v.screenCheckbox()));
}

// ---- Camera rows ----

TEST_F(TrackRowsTest, ResolutionChoiceOnlyForA4KCameraAndOnlyWhileIdle) {
  SimCatalogue cat = SimCatalogue::standard();
  auto hdOnly = SimCatalogue::standardCamera();
  hdOnly.uniqueID = "SimCamera-HD";
  hdOnly.name = "HD Camera";
  hdOnly.formats.erase(std::remove_if(hdOnly.formats.begin(), hdOnly.formats.end(),
                                      [](const CaptureFormat& f) { return f.height > 1080; }),
                       hdOnly.formats.end());
  cat.cameras.push_back(hdOnly);
  useCatalogue(cat);
  auto& v = makeView();
  const QString uhd = QString::fromUtf8(SimIDs::kCameraUID);
  r().setSelectedCameraDeviceID(uhd);
  settle();
  ASSERT_TRUE(r().cameraOffers4K(uhd));
  auto* choice = v.webcamRow()->resolution();
  ASSERT_TRUE(shown(choice));
  EXPECT_EQ(choice->titles(), (QStringList{"4K", "1080p"}));
  EXPECT_EQ(choice->selection().toInt(), int(CameraResolution::uhd));
  settle();
  choice->clickSegment(1);
  settle();
  EXPECT_EQ(r().cameraResolution(uhd), CameraResolution::hd);
  EXPECT_EQ(choice->selection().toInt(), int(CameraResolution::hd));
  settle();
  choice->clickSegment(0);
  settle();
  EXPECT_EQ(r().cameraResolution(uhd), CameraResolution::uhd);
  r().setIsRecording(true);
  settle();
  EXPECT_FALSE(shown(choice));
  r().setIsRecording(false);
  settle();
  // A camera whose best format is 1080p offers no choice.
  r().setSelectedCameraDeviceID(QString("SimCamera-HD"));
  settle();
  EXPECT_FALSE(r().cameraOffers4K("SimCamera-HD"));
  EXPECT_FALSE(shown(v.webcamRow()->resolution()));
}

TEST_F(TrackRowsTest, ShowPreviewWhileACameraIsChosenAndItsPreviewHidden) {
  SimCatalogue cat = SimCatalogue::standard();
  auto second = SimCatalogue::standardCamera();
  second.uniqueID = "SimCamera-B";
  second.name = "Camera B";
  cat.cameras.push_back(second);
  useCatalogue(cat);
  auto& v = makeView();
  auto* webcamPreview = v.webcamRow()->showPreview();
  r().setWebcamPreviewVisible(false);
  settle();
  EXPECT_FALSE(shown(webcamPreview));  // no camera chosen
  r().setSelectedCameraDeviceID(QString::fromUtf8(SimIDs::kCameraUID));
  settle();
  r().setWebcamPreviewVisible(false);
  settle();
  EXPECT_TRUE(shown(webcamPreview));
  EXPECT_EQ(webcamPreview->text(), "Show preview");
  r().setIsRecording(true);  // still offered during a take
  EXPECT_TRUE(shown(webcamPreview));
  r().setIsRecording(false);
  settle();
  webcamPreview->click();
  settle();
  EXPECT_EQ(log_->count("revealFloatingPreviewWindow"), 1);
  r().setWebcamPreviewVisible(true);
  settle();
  EXPECT_FALSE(shown(webcamPreview));

  v.addWebcamLink()->click();
  settle();
  ASSERT_EQ(r().extraCameras().size(), 1u);
  const QUuid id = r().extraCameras()[0].id;
  v.extraCameraRow(id)->setTicked(true);
  settle();
  ASSERT_EQ(r().extraCameras()[0].deviceID, QString("SimCamera-B"));
  auto* extraPreview = v.extraCameraRow(id)->showPreview();
  monitoring_->rigs.insert(id);
  r().setHiddenExtraCameraPreviews({id});
  settle();
  EXPECT_TRUE(shown(extraPreview));
  extraPreview->click();
  settle();
  EXPECT_FALSE(r().hiddenExtraCameraPreviews().contains(id));
  EXPECT_EQ(log_->count("revealExtraCameraWindow"), 1);
  EXPECT_FALSE(shown(extraPreview));
}

TEST_F(TrackRowsTest, RemovingTheFirstExtraCameraRenumbersTheOthers) {
  SimCatalogue cat = SimCatalogue::standard();
  for (const char* id : {"SimCamera-B", "SimCamera-C", "SimCamera-D"}) {
    auto c = SimCatalogue::standardCamera();
    c.uniqueID = id;
    c.name = id;
    cat.cameras.push_back(c);
  }
  useCatalogue(cat);
  auto& v = makeView();
  for (int i = 0; i < 3; ++i) v.addWebcamLink()->click();
  settle();
  ASSERT_EQ(r().extraCameras().size(), 3u);
  std::vector<QUuid> ids;
  for (const auto& e : r().extraCameras()) ids.push_back(e.id);
  for (const auto& id : ids) v.extraCameraRow(id)->setTicked(true);
  settle();
  const auto secondCamera = r().extraCameras()[1].deviceID, thirdCamera = r().extraCameras()[2].deviceID;
  ASSERT_TRUE(secondCamera && thirdCamera);
  // Four rows for four cameras: no more to add.
  EXPECT_FALSE(shown(v.addWebcamLink()));
  v.extraCameraRow(ids[0])->removeButton()->click();
  settle();
  ASSERT_EQ(r().extraCameras().size(), 2u);
  EXPECT_EQ(v.extraCameraRow(ids[1])->title()->text(), "Webcam 2");
  EXPECT_EQ(v.extraCameraRow(ids[2])->title()->text(), "Webcam 3");
  EXPECT_EQ(v.extraCameraRow(ids[1])->deviceID(), secondCamera);
  EXPECT_EQ(v.extraCameraRow(ids[2])->deviceID(), thirdCamera);
  EXPECT_EQ(v.extraCameraRow(ids[0]), nullptr);
}

// ---- Gain ----

TEST_F(TrackRowsTest, GainTitlesAndTheMenusThatUseThem) {
  const std::pair<double, const char*> titles[] = {{0, "Off"},     {3, "+3dB"},   {9, "+9dB"},
                                                   {24, "+24dB"},  {4.5, "+4dB"}, {12.9, "+12dB"}};
  for (const auto& [db, title] : titles) EXPECT_EQ(GainChoices::title(db), QString(title)) << db;
  QVector<QVariant> nine;
  for (double db = 0; db <= 24; db += 3) nine << QVariant(db);
  EXPECT_EQ(GainChoices::options(), nine);

  auto& v = makeView();
  r().setSelectedMicDeviceID(QString::fromUtf8(SimIDs::kMicrophoneUID));
  settle();
  auto* micGain = v.micRow()->gainMenu();
  ASSERT_TRUE(shown(micGain));
  EXPECT_EQ(micGain->labelText(), "Off");
  micGain->choose(3);
  settle();
  EXPECT_DOUBLE_EQ(r().micGainDB(), 9);
  EXPECT_EQ(micGain->labelText(), "+9dB");
  // The daw slot's gain is one value, shown by both of its rows.
  r().setDawGainDB(4.5);
  settle();
  EXPECT_EQ(v.computerAudio().gain->labelText(), "+4dB");
  EXPECT_EQ(v.otherInput().gain->labelText(), "+4dB");
  v.otherInput().gain->choose(8);
  settle();
  EXPECT_DOUBLE_EQ(r().dawGainDB(), 24);
  EXPECT_EQ(v.computerAudio().gain->labelText(), "+24dB");
}

// ---- Computer-audio row ----

TEST_F(TrackRowsTest, ComputerAudioPartsFollowTheirConditions) {
  auto& v = makeView();
  const auto& ca = v.computerAudio();
  r().setSystemAudioDriverInstalled(true);
  settle();
  r().setSystemOutputStatus(SystemOutputStatus{"Speakers", 48000});
  settle();
  // Idle, unticked: main line, clock row and link.
  EXPECT_EQ(ca.deviceText->text(), "Trovix Audio");
  EXPECT_EQ(ca.deviceText->colour(), withOpacity(DesignColor::sectionText(), 0.55));
  EXPECT_FALSE(shown(ca.gain));
  EXPECT_FALSE(shown(ca.idleMeter));
  EXPECT_TRUE(shown(ca.checkbox));
  EXPECT_FALSE(shown(ca.permissionHint));
  EXPECT_FALSE(shown(ca.monitorRow));
  EXPECT_FALSE(shown(ca.redMessage));
  EXPECT_TRUE(shown(ca.outputClockRow));
  EXPECT_TRUE(shown(ca.link));
  // The link is gone while the other row is shown or has a device.
  v.setOtherVirtualInputShown(true);
  settle();
  EXPECT_FALSE(shown(ca.link));
  v.setOtherVirtualInputShown(false);
  settle();
  EXPECT_TRUE(shown(ca.link));
  r().setSelectedDawDeviceID(QString::fromUtf8(SimIDs::kInterfaceUID));
  settle();
  EXPECT_FALSE(shown(ca.link));
  EXPECT_FALSE(ca.checkbox->isEnabled());  // the other row's device excludes it
  r().setSelectedDawDeviceID(std::nullopt);
  settle();
  EXPECT_TRUE(ca.checkbox->isEnabled());

  // Ticked without a microphone: gain, meter and the permission hint.
  ASSERT_FALSE(r().selectedMicDeviceID());
  ca.checkbox->click();
  settle();
  ASSERT_TRUE(r().captureSystemAudioForDaw());
  EXPECT_TRUE(shown(ca.gain));
  EXPECT_TRUE(shown(ca.idleMeter));
  EXPECT_TRUE(shown(ca.permissionHint));
  EXPECT_EQ(ca.permissionHint->text(), "Your computer's sound arrives through an audio device, so your desktop may show "
                                       "a microphone as in use — no microphone is recorded.");
  EXPECT_FALSE(shown(ca.link));
  EXPECT_TRUE(shown(ca.outputClockRow));  // ticked or not
  r().setSelectedMicDeviceID(QString::fromUtf8(SimIDs::kMicrophoneUID));
  settle();
  EXPECT_FALSE(shown(ca.permissionHint));
  // Routing held: the monitor row instead of any red message.
  r().setIsHoldingAudioRouting(true);
  settle();
  EXPECT_TRUE(shown(ca.monitorRow));
  EXPECT_FALSE(shown(ca.redMessage));
  EXPECT_EQ(ca.monitorMenu->optionTitles().value(0), "Same as before");
  r().setSystemAudioMonitorUID(QString("gone-device"));
  settle();
  EXPECT_EQ(ca.monitorMenu->labelText(), "Unavailable device");
  EXPECT_FALSE(ca.monitorMenu->options().contains(QVariant(QString("gone-device"))));

  // Recording: the wide meter; no check box, gain, monitor row, clock row or link.
  r().setIsRecording(true);
  settle();
  EXPECT_TRUE(shown(ca.recordingMeter));
  EXPECT_EQ(ca.recordingMeter->meterWidth(), 180);
  EXPECT_FALSE(shown(ca.deviceText));
  EXPECT_FALSE(shown(ca.gain));
  EXPECT_FALSE(shown(ca.checkbox));
  EXPECT_FALSE(shown(ca.monitorRow));
  EXPECT_FALSE(shown(ca.outputClockRow));
  EXPECT_FALSE(shown(ca.link));
  r().setIsRecording(false);
  settle();
  // Unticked during a take: "Off" and no sub-line.
  r().setIsHoldingAudioRouting(false);
  settle();
  ca.checkbox->click();
  settle();
  ASSERT_FALSE(r().captureSystemAudioForDaw());
  r().setIsRecording(true);
  settle();
  EXPECT_TRUE(shown(ca.off));
  EXPECT_FALSE(shown(ca.recordingMeter));
  EXPECT_FALSE(shown(ca.routingLine));
  EXPECT_FALSE(shown(ca.permissionHint));
}

TEST_F(TrackRowsTest, OutputClockRowNamesTheDeviceAndRate) {
  auto& v = makeView();
  const auto& ca = v.computerAudio();
  struct Case {
    std::optional<SystemOutputStatus> status;
    bool row;
    const char* text;
    bool note;
  } cases[] = {
      {std::nullopt, false, "", false},
      {SystemOutputStatus{"Speakers", 48000}, true, "Speakers · 48 kHz", false},
      {SystemOutputStatus{"Headphones", 44100}, true, "Headphones · 44.1 kHz", true},
      {SystemOutputStatus{"Interface", 96000}, true, "Interface · 96 kHz", true},
  };
  for (const auto& c : cases) {
    r().setSystemOutputStatus(c.status);
    settle();
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown(ca.outputClockRow), c.row);
    if (!c.row) continue;
    EXPECT_EQ(ca.outputClockText->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(shown(ca.outputClockNote), c.note);
    if (c.note) {
      EXPECT_EQ(ca.outputClockNote->text(), QString::fromUtf8("— recorded at 48 kHz"));
    }
  }
}

// ---- Other virtual input row ----

TEST_F(TrackRowsTest, OtherVirtualInputRowComesWithTheLinkAndGoesWithRemove) {
  auto& v = makeView();
  const auto& ov = v.otherInput();
  EXPECT_FALSE(shown(ov.row));
  v.computerAudio().link->click();
  settle();
  EXPECT_TRUE(v.otherVirtualInputShown());
  EXPECT_TRUE(defaults().boolean("otherVirtualInputShown").value_or(false));
  ASSERT_TRUE(shown(ov.row));
  EXPECT_EQ(ov.device->labelText(), "None");
  EXPECT_FALSE(ov.checkbox->isOn());
  EXPECT_FALSE(shown(ov.gain));
  EXPECT_FALSE(shown(ov.idleMeter));
  EXPECT_FALSE(shown(v.computerAudio().link));
  // The first tick takes the first listed input; every input is offered.
  ov.checkbox->click();
  settle();
  const auto& devices = r().availableAudioInputDevices();
  ASSERT_FALSE(devices.empty());
  const QString first = QString::fromStdString(devices.front()->uniqueID());
  EXPECT_EQ(r().selectedDawDeviceID(), first);
  EXPECT_EQ(ov.device->options().size(), qsizetype(devices.size() + 1));
  EXPECT_TRUE(shown(ov.gain));
  EXPECT_TRUE(shown(ov.idleMeter));
  EXPECT_EQ(ov.idleMeter->meterWidth(), 120);
  // Choosing another input, unticking and ticking brings that input back.
  ov.device->choose(2);
  settle();
  const auto chosen = r().selectedDawDeviceID();
  ASSERT_TRUE(chosen);
  ov.checkbox->click();
  settle();
  EXPECT_FALSE(r().selectedDawDeviceID());
  EXPECT_EQ(v.lastDawDeviceID(), chosen);
  ov.checkbox->click();
  settle();
  EXPECT_EQ(r().selectedDawDeviceID(), chosen);
  // With a device chosen the row stays although the setting is off.
  v.setOtherVirtualInputShown(false);
  settle();
  EXPECT_TRUE(shown(ov.row));
  // Recording: the wide meter, or "Off" without a device; no menu or box.
  r().setIsRecording(true);
  settle();
  EXPECT_TRUE(shown(ov.recordingMeter));
  EXPECT_EQ(ov.recordingMeter->meterWidth(), 180);
  EXPECT_FALSE(shown(ov.device));
  EXPECT_FALSE(shown(ov.checkbox));
  EXPECT_FALSE(shown(ov.remove));
  r().setIsRecording(false);
  settle();
  v.setOtherVirtualInputShown(true);
  settle();
  ov.checkbox->click();
  settle();
  r().setIsRecording(true);
  settle();
  EXPECT_TRUE(shown(ov.off));
  EXPECT_FALSE(shown(ov.recordingMeter));
  r().setIsRecording(false);
  settle();
  ov.remove->click();
  settle();
  EXPECT_FALSE(shown(ov.row));
  EXPECT_FALSE(v.otherVirtualInputShown());
  EXPECT_TRUE(shown(v.computerAudio().link));
}

TEST_F(TrackRowsTest, ComputerAudioAndTheOtherInputExcludeEachOther) {
  auto& v = makeView();
  const auto& ov = v.otherInput();
  r().setSystemAudioDriverInstalled(true);
  settle();
  v.setOtherVirtualInputShown(true);
  settle();
  v.computerAudio().checkbox->click();
  settle();
  ASSERT_TRUE(r().captureSystemAudioForDaw());
  EXPECT_FALSE(ov.device->isEnabled());
  EXPECT_FALSE(ov.checkbox->isEnabled());
  EXPECT_TRUE(ov.remove->isEnabled());
  ov.checkbox->click();  // a disabled box takes no click
  EXPECT_FALSE(r().selectedDawDeviceID());
  // Remove while computer audio is ticked: the row goes, the link waits
  // until computer audio is unticked.
  ov.remove->click();
  settle();
  EXPECT_FALSE(shown(ov.row));
  EXPECT_FALSE(shown(v.computerAudio().link));
  v.computerAudio().checkbox->click();
  settle();
  EXPECT_TRUE(shown(v.computerAudio().link));
}

TEST_F(TrackRowsTest, WithoutAnyInputTickingTheOtherInputLeavesItOff) {
  SimCatalogue cat = SimCatalogue::standard();
  cat.audioDevices.erase(std::remove_if(cat.audioDevices.begin(), cat.audioDevices.end(),
                                        [](const SimAudioDeviceSpec& d) { return !d.inputStreams.empty(); }),
                         cat.audioDevices.end());
  useCatalogue(cat);
  auto& v = makeView();
  ASSERT_TRUE(r().availableAudioInputDevices().empty());
  v.setOtherVirtualInputShown(true);
  settle();
  const auto& ov = v.otherInput();
  EXPECT_EQ(ov.device->optionTitles(), QStringList{"None"});
  ov.checkbox->click();
  settle();
  EXPECT_FALSE(r().selectedDawDeviceID());
  EXPECT_FALSE(ov.checkbox->isOn());
}

// ---- Meters and window ----

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

bool processUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A row switching between its idle and its recording meter starts the one it
// shows without the other's peak, both ways.
TEST_F(TrackRowsTest, ARowsMeterStartsWithoutAPeakWhenATakeStartsOrStops) {
  auto& v = makeView();
  r().setSelectedMicDeviceID(QString::fromUtf8(SimIDs::kMicrophoneUID));
  settle();
  MicTrackRow* row = v.micRow();
  r().levels().set(LevelKey::mic(), 0.8f);
  ASSERT_FLOAT_EQ(row->idleMeter()->peakLevel(), 0.8f);
  ASSERT_FLOAT_EQ(row->recordingMeter()->peakLevel(), 0.8f);
  for (bool recording : {true, false}) {
    r().setIsRecording(recording);
    settle();
    EXPECT_EQ(row->recordingMeter()->isVisibleTo(row), recording);
    EXPECT_EQ(row->idleMeter()->peakLevel(), 0.0f) << recording;
    EXPECT_EQ(row->recordingMeter()->peakLevel(), 0.0f) << recording;
    r().levels().set(LevelKey::mic(), recording ? 0.5f : 0.8f);
    EXPECT_FLOAT_EQ((recording ? row->recordingMeter() : row->idleMeter())->peakLevel(), recording ? 0.5f : 0.8f);
  }
}

TEST_F(TrackRowsTest, AMovingMeterRepaintsOnlyItself) {
  auto& v = makeView();
  r().setSelectedMicDeviceID(QString::fromUtf8(SimIDs::kMicrophoneUID));
  settle();
  v.show();
  auto* meter = v.micRow()->idleMeter();
  ASSERT_TRUE(meter && shown(meter));
  PaintCounter meterPaints(meter);
  ASSERT_TRUE(processUntil([&] { return meterPaints.paints > 0; }));  // the first full paint
  PaintCounter windowPaints(&v);
  // Nothing paints the window again while nothing changes.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  windowPaints.paints = 0;
  PaintCounter cardPaints(meter->parentWidget());
  const int before = meterPaints.paints;
  for (float level : {0.3f, 0.6f, 0.95f}) {
    r().levels().set(LevelKey::mic(), level);
    const int target = meterPaints.paints + 1;
    ASSERT_TRUE(processUntil([&] { return meterPaints.paints >= target; }));
  }
  EXPECT_GE(meterPaints.paints, before + 3);
  EXPECT_EQ(windowPaints.paints, 0);
  EXPECT_EQ(cardPaints.paints, 0);
  // What the meter paints covers its whole rectangle: the card's white
  // under the zones, nothing left for the window to fill in.
  QImage img(meter->size(), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  r().levels().set(LevelKey::mic(), 0.0f);
  meter->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  for (int x = 0; x < img.width(); x += 7) EXPECT_EQ(qAlpha(img.pixel(x, 4)), 255) << x;
}

// The backdrop, painted at any size and pixel ratio, is `bg` under the glow
// the window has at each point (and a part of it, repainted alone, is the
// same as in a whole repaint).
TEST_F(TrackRowsTest, WindowBackdropIsTheGlowOverTheBackground) {
  struct Case {
    QSize size;
    qreal dpr;
  };
  for (const Case& c : {Case{{660, 900}, 1.0}, Case{{660, 900}, 2.0}, Case{{660, 1297}, 1.0}, Case{{300, 200}, 1.0}}) {
    QImage image(c.size * c.dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(c.dpr);
    QImage part = image.copy();
    {
      QPainter p(&image);
      DesignColor::paintWindowBackground(p, QRectF(QPointF(0, 0), QSizeF(c.size)));
      QPainter q(&part);
      part.fill(Qt::black);
      q.setClipRect(QRectF(c.size.width() * 0.3, c.size.height() * 0.2, 40, 30));
      DesignColor::paintWindowBackground(q, QRectF(QPointF(0, 0), QSizeF(c.size)));
    }
    const QColor bg = DesignColor::bg();
    for (const QPointF unit : {QPointF(0.5, 0.02), QPointF(0.2, 0.1), QPointF(0.9, 0.3), QPointF(0.5, 0.5),
                               QPointF(0.35, 0.69), QPointF(0.6, 0.85), QPointF(0.1, 0.97)}) {
      const QColor glow = DesignColor::windowGlowAt(unit.x(), unit.y(), c.size.width(), c.size.height());
      const double a = glow.alphaF();
      auto over = [&](double g, double b) { return int(std::lround(255 * (g * a + b * (1 - a)))); };
      const QPoint at(int(unit.x() * image.width()), int(unit.y() * image.height()));
      const QRgb got = image.pixel(at);
      const std::string where =
          std::to_string(c.size.height()) + "@" + std::to_string(c.dpr) + " at " + std::to_string(unit.x()) + "," +
          std::to_string(unit.y());
      EXPECT_NEAR(qRed(got), over(glow.redF(), bg.redF()), 3) << where;
      EXPECT_NEAR(qGreen(got), over(glow.greenF(), bg.greenF()), 3) << where;
      EXPECT_NEAR(qBlue(got), over(glow.blueF(), bg.blueF()), 3) << where;
    }
    const QPoint inside(int(c.size.width() * 0.3 * c.dpr) + 10, int(c.size.height() * 0.2 * c.dpr) + 10);
    EXPECT_EQ(part.pixel(inside), image.pixel(inside)) << "a part repainted alone";
  }
}

TEST_F(TrackRowsTest, SymbolsAreRenderedOncePerLook) {
  const QPixmap mic = Symbols::pixmap("mic", 15, DesignColor::sectionText(), 1.0);
  EXPECT_EQ(Symbols::pixmap("mic", 15, DesignColor::sectionText(), 1.0).cacheKey(), mic.cacheKey());
  // Any change of look is a picture of its own, drawn as asked.
  const QPixmap red = Symbols::pixmap("mic", 15, DesignColor::meterRed(), 1.0);
  const QPixmap doubled = Symbols::pixmap("mic", 15, DesignColor::sectionText(), 2.0);
  const QPixmap bold = Symbols::pixmap("mic", 15, DesignColor::sectionText(), 1.0, Symbols::Weight::bold);
  EXPECT_NE(red.cacheKey(), mic.cacheKey());
  EXPECT_NE(bold.cacheKey(), mic.cacheKey());
  EXPECT_EQ(doubled.size(), mic.size() * 2);
  auto inked = [](const QPixmap& pm) {
    const QImage img = pm.toImage();
    int n = 0;
    QColor some;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qAlpha(img.pixel(x, y)) == 255) {
          ++n;
          some = QColor(img.pixel(x, y));
        }
    return std::make_pair(n, some);
  };
  EXPECT_EQ(inked(red).second, DesignColor::meterRed());
  EXPECT_GT(inked(bold).first, inked(mic).first);
}

TEST_F(TrackRowsTest, LongDeviceNamesKeepTheWindow660Wide) {
  SimCatalogue cat = SimCatalogue::standard();
  const std::string longName(240, 'M');
  for (auto& d : cat.audioDevices)
    if (!d.inputStreams.empty()) d.name = longName + " " + d.uid.value_or("");
  for (auto& c : cat.cameras) c.name = longName + " camera";
  cat.displays[0].name = longName + " display";
  useCatalogue(cat);
  auto& v = makeView();
  r().setSelectedMicDeviceID(QString::fromUtf8(SimIDs::kMicrophoneUID));
  settle();
  r().setSelectedCameraDeviceID(QString::fromUtf8(SimIDs::kCameraUID));
  settle();
  v.setOtherVirtualInputShown(true);
  settle();
  v.otherInput().checkbox->click();
  settle();
  v.micRow()->addLink()->click();
  settle();
  auto row = r().extraAudioInputs();
  ASSERT_EQ(row.size(), 1u);
  row[0].deviceID = QString::fromUtf8(SimIDs::kInterfaceUID);
  r().setExtraAudioInputs(row);
  settle();
  v.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(v.width(), 660);
  EXPECT_LE(v.sizeHint().width(), 660);
  // Every control stays inside the 604-point column.
  for (auto* w : v.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&v)) continue;
    const QRect inWindow(w->mapTo(&v, QPoint(0, 0)), w->size());
    EXPECT_LE(inWindow.right(), 660 - 28) << w->metaObject()->className();
  }
}

}  // namespace
}  // namespace trovix::testing
