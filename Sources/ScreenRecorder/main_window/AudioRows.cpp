// The computer-audio row and the other-virtual-input row of the tracks card.
#include <QMouseEvent>

#include "ScreenRecorder/main_window/ContentView.h"
#include "ScreenRecorder/main_window/ViewParts.h"

namespace trovix {

namespace {
// The two sentences the recorder writes into lastError when a relay start
// failed (the second ends a sentence about mismatched rates).
bool isRoutingFailure(const std::optional<QString>& error) {
  if (!error) return false;
  return error->startsWith(QStringLiteral("Couldn't route computer audio to your output device")) ||
         error->contains(QStringLiteral("couldn't match the two, so computer audio is unavailable"));
}

// A text that toggles a value on a single click.
class ToggleText : public TextLabel {
 public:
  ToggleText(const QString& t, std::function<void()> onClick, QWidget* parent)
      : TextLabel(t, AppFont::helvetica(12, FontWeight::regular), withOpacity(DesignColor::sectionText(), 0.7), parent),
        onClick_(std::move(onClick)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

QWidget* padded(QWidget* parent, QWidget* content, int bottom) {
  auto* w = new QWidget(parent);
  auto* l = ViewParts::row(w, 0, QMargins(32, 0, 0, bottom));
  l->addWidget(content, 1);
  return w;
}
}  // namespace

QWidget* ContentView::buildComputerAudioRow() {
  auto* row = new RowFrame(this);
  auto* col = ViewParts::column(row, 0);
  auto& ca = ca_;

  auto* main = new QWidget(row);
  auto* line = ViewParts::row(main, 12, QMargins(0, 11, 0, 11));
  line->addWidget(new SymbolView(QStringLiteral("speaker.wave.2"), 15, DesignColor::sectionText(), 20, main));
  auto* title =
      ViewParts::text(main, QStringLiteral("Computer audio"), 14, FontWeight::semibold, DesignColor::sectionText());
  title->setFixedWidth(118);
  line->addWidget(title);
  ca.deviceText = ViewParts::text(main, QString(), 13, FontWeight::regular, DesignColor::sectionText());
  line->addWidget(ca.deviceText, 1);
  ca.gain = new FlatMenu([](const QVariant& v) { return GainChoices::title(v.toDouble()); }, main);
  ca.gain->setOptions(GainChoices::options());
  ca.gain->setFixedWidth(56);
  ca.gain->setOnSelect([this](const QVariant& v) { recorder_.setDawGainDB(v.toDouble()); });
  line->addWidget(ca.gain);
  ca.off = ViewParts::text(main, QStringLiteral("Off"), 12, FontWeight::regular, withOpacity(DesignColor::sectionText(), 0.4));
  line->addWidget(ca.off, 1);
  auto* check = new QWidget(main);
  check->setFixedWidth(44);
  auto* cl = ViewParts::row(check, 0);
  cl->addStretch(1);
  ca.checkbox = new FlatCheckbox(check);
  ca.checkbox->setOnToggle([this](bool on) { recorder_.setCaptureSystemAudioForDaw(on); });
  cl->addWidget(ca.checkbox);
  line->addWidget(check);
  col->addWidget(main);

  // Routing line.
  auto* routing = new QWidget(row);
  auto* rl = ViewParts::row(routing, 7);
  rl->addWidget(ViewParts::dot(routing, 6, DesignColor::accent()), 0, Qt::AlignVCenter);
  ca.routingText = ViewParts::text(routing, QString(), 11, FontWeight::regular, withOpacity(DesignColor::sectionText(), 0.6));
  ca.routingText->setWrapping(true);
  rl->addWidget(ca.routingText, 1);
  ca.routingLine = padded(row, routing, 8);
  col->addWidget(ca.routingLine);

  ca.permissionHint = ViewParts::text(
      row,
      QStringLiteral("Your computer's sound arrives through an audio device, so your desktop may show a microphone "
                     "as in use — no microphone is recorded."),
      11, FontWeight::regular, withOpacity(DesignColor::sectionText(), 0.55));
  ca.permissionHint->setWrapping(true);
  ca.permissionHint->setContentsMargins(32, 0, 0, 8);
  col->addWidget(ca.permissionHint);

  // Monitor destination row.
  auto* monitor = new QWidget(row);
  auto* ml = ViewParts::row(monitor, 7);
  ml->addWidget(ViewParts::dot(monitor, 6, DesignColor::accent()), 0, Qt::AlignVCenter);
  ml->addWidget(ViewParts::text(monitor, QStringLiteral("Hearing it through"), 12, FontWeight::regular,
                                withOpacity(DesignColor::sectionText(), 0.7)));
  ca.monitorMenu = new FlatMenu([this](const QVariant& v) {
    if (v.isNull()) return QStringLiteral("Same as before");
    for (const auto& [uid, name] : recorder_.services().routing->availableOutputs())
      if (uid == v.toString()) return name;
    return QStringLiteral("Unavailable device");
  }, monitor);
  ca.monitorMenu->setFixedWidth(190);
  ca.monitorMenu->setOnSelect([this](const QVariant& v) {
    recorder_.setSystemAudioMonitorUID(v.isNull() ? std::nullopt : std::optional<QString>(v.toString()));
  });
  ml->addWidget(ca.monitorMenu);
  auto* lowLatency = new QWidget(monitor);
  auto* ll = ViewParts::row(lowLatency, 9, QMargins(15, 0, 0, 0));
  ca.lowLatency = new FlatCheckbox(lowLatency);
  ca.lowLatency->setOnToggle([this](bool on) { recorder_.setLowLatencyMonitoring(on); });
  ll->addWidget(ca.lowLatency);
  ll->addWidget(new ToggleText(QStringLiteral("Low latency monitoring"), [this] {
    if (!recorder_.isRecording()) recorder_.setLowLatencyMonitoring(!recorder_.lowLatencyMonitoring());
  }, lowLatency));
  lowLatency->setToolTip(QStringLiteral(
      "For playing an instrument through a DAW while you record. Hearing your computer's sound gets closer to real "
      "time. It uses a little more processor and leaves less room for error, so if the sound breaks up, turn it off."));
  ml->addWidget(lowLatency);
  ml->addStretch(1);
  ca.monitorRow = padded(row, monitor, 8);
  col->addWidget(ca.monitorRow);

  ca.redMessage = ViewParts::text(row, QString(), 11, FontWeight::regular, DesignColor::meterRed());
  ca.redMessage->setWrapping(true);
  ca.redMessage->setContentsMargins(32, 0, 0, 8);
  col->addWidget(ca.redMessage);

  // Output clock row.
  auto* clock = new QWidget(row);
  auto* kl = ViewParts::row(clock, 6);
  const QColor faint = withOpacity(DesignColor::sectionText(), 0.5);
  kl->addWidget(new SymbolView(QStringLiteral("waveform"), 10, faint, 0, clock));
  ca.outputClockText = ViewParts::text(clock, QString(), 11, FontWeight::regular, faint);
  ca.outputClockText->setElideMode(Qt::ElideRight);
  kl->addWidget(ca.outputClockText, 1);
  ca.outputClockNote = ViewParts::text(clock, QString(), 11, FontWeight::regular, faint);
  kl->addWidget(ca.outputClockNote);
  kl->addStretch(0);
  ca.outputClockRow = padded(row, clock, 10);
  col->addWidget(ca.outputClockRow);

  ca.link = ViewParts::addLink(row, QStringLiteral("Use a different virtual input"));
  ca.link->setAction([this] { setOtherVirtualInputShown(true); });
  auto* linkRow = new QWidget(row);
  auto* lr = ViewParts::row(linkRow, 0, QMargins(32, 0, 0, 10));
  lr->addWidget(ca.link);
  lr->addStretch(1);
  ca.link->setProperty("row", QVariant::fromValue<QObject*>(linkRow));
  col->addWidget(linkRow);

  // A failed relay start is known from the recorder's own message; it holds
  // until routing works or the box is cleared.
  connect(&recorder_, &ScreenRecorderManager::lastErrorChanged, this, [this] {
    if (recorder_.captureSystemAudioForDaw() && !recorder_.isHoldingAudioRouting() &&
        isRoutingFailure(recorder_.lastError())) {
      setProperty("routingFailed", true);
      refresh();
    }
  });
  auto clearFailure = [this] {
    if (!recorder_.captureSystemAudioForDaw() || recorder_.isHoldingAudioRouting()) setProperty("routingFailed", false);
  };
  connect(&recorder_, &ScreenRecorderManager::captureSystemAudioForDawChanged, this, clearFailure);
  connect(&recorder_, &ScreenRecorderManager::isHoldingAudioRoutingChanged, this, clearFailure);
  return row;
}

void ContentView::refreshComputerAudio() {
  auto& ca = ca_;
  auto& r = recorder_;
  const bool recording = r.isRecording();
  const bool ticked = r.captureSystemAudioForDaw();
  const bool holding = r.isHoldingAudioRouting();
  auto* main = ca.deviceText->parentWidget();
  if (!ca.idleMeter || recording != caWasRecording_) {
    delete ca.idleMeter;
    delete ca.recordingMeter;
    auto* line = static_cast<QHBoxLayout*>(main->layout());
    ca.idleMeter = new TrackLevelMeter(r.levels(), LevelKey::daw(), 120, 1.0, 0.6, main);
    ca.recordingMeter = new TrackLevelMeter(r.levels(), LevelKey::daw(), 180, 1.0, 0.6, main);
    line->insertWidget(line->indexOf(ca.gain) + 1, ca.idleMeter);
    line->insertWidget(line->indexOf(ca.off), ca.recordingMeter, 1, Qt::AlignLeft | Qt::AlignVCenter);
    caWasRecording_ = recording;
  }
  const bool installed = r.systemAudioDriverInstalled();
  ca.deviceText->setText(installed ? QStringLiteral("Trovix Audio") : QStringLiteral("Trovix Audio not installed"));
  ca.deviceText->setColour(withOpacity(DesignColor::sectionText(), installed ? 0.55 : 0.4));
  ca.deviceText->setVisible(!recording);
  ca.gain->setVisible(!recording && ticked);
  ca.gain->setSelection(QVariant(r.dawGainDB()));
  ca.idleMeter->setVisible(!recording && ticked);
  ca.recordingMeter->setVisible(recording && ticked);
  ca.off->setVisible(recording && !ticked);
  ca.checkbox->parentWidget()->setVisible(!recording);
  ca.checkbox->setOn(ticked);
  ca.checkbox->setEnabled(!r.selectedDawDeviceID().has_value());

  const auto relayName = holding ? r.services().routing->relayOutputDeviceName(r) : std::nullopt;
  ca.routingLine->setVisible(recording && holding && relayName.has_value());
  if (relayName) {
    ca.routingText->setText(QStringLiteral("Routing your audio through Trovix · you're hearing it via ") + *relayName);
  }
  ca.permissionHint->setVisible(ticked && !r.selectedMicDeviceID().has_value());

  // The listening device's menu, or in its place the red message.
  const bool idleTicked = !recording && ticked;
  ca.monitorRow->setVisible(idleTicked && holding);
  if (idleTicked && holding) {
    QVector<QVariant> options{QVariant()};
    QSet<QString> seen;
    for (const auto& [uid, name] : r.services().routing->availableOutputs()) {
      // A device listed twice is offered once.
      if (seen.contains(uid)) continue;
      seen.insert(uid);
      options << QVariant(uid);
    }
    ca.monitorMenu->setOptions(options);
    const auto& uid = r.systemAudioMonitorUID();
    ca.monitorMenu->setSelection(uid ? QVariant(*uid) : QVariant());
    ca.monitorMenu->setEnabled(!recording);
    ca.lowLatency->setOn(r.lowLatencyMonitoring());
    ca.lowLatency->setEnabled(!recording);
  }
  // Between ticking and the relay's start routing is not held yet: the red
  // message waits for a start that actually failed (or a missing Trovix
  // Audio device, which no start can get past).
  const bool failed = property("routingFailed").toBool() || !installed;
  ca.redMessage->setVisible(idleTicked && !holding && failed);
  ca.redMessage->setText(
      installed ? QStringLiteral("Couldn't route your computer's audio through Trovix, so it won't be recorded. Check "
                                 "your output device is connected and working.")
                : QStringLiteral("The Trovix Audio device isn't installed, so your computer's audio can't be recorded."));

  const auto& status = r.systemOutputStatus();
  ca.outputClockRow->setVisible(!recording && status.has_value());
  if (status) {
    ca.outputClockText->setText(status->deviceName + QStringLiteral(" · ") + SystemOutputStatus::format(status->sampleRate));
    ca.outputClockNote->setVisible(status->sampleRate != 48000);
    ca.outputClockNote->setText(QStringLiteral("— recorded at ") + SystemOutputStatus::format(48000));
  }
  auto* linkRow = qobject_cast<QWidget*>(ca.link->property("row").value<QObject*>());
  linkRow->setVisible(!recording && !ticked && !otherVirtualInputShown() && !r.selectedDawDeviceID().has_value());
}

// ---- Other virtual input ----

QWidget* ContentView::buildOtherInputRow() {
  auto* row = new RowFrame(this);
  auto* line = ViewParts::row(row, 12, QMargins(0, 11, 0, 11));
  line->addWidget(new SymbolView(QStringLiteral("cable.connector"), 15, DesignColor::sectionText(), 20, row));
  auto* title =
      ViewParts::text(row, QStringLiteral("Other virtual input"), 14, FontWeight::semibold, DesignColor::sectionText());
  title->setFixedWidth(118);
  line->addWidget(title);
  ov_.device = new FlatMenu([this](const QVariant& v) {
    return MicTrackRow::deviceTitle(recorder_.availableAudioInputDevices(),
                                    v.isNull() ? std::nullopt : std::optional<QString>(v.toString()));
  }, row);
  ov_.device->setOnSelect([this](const QVariant& v) {
    recorder_.setSelectedDawDeviceID(v.isNull() ? std::nullopt : std::optional<QString>(v.toString()));
  });
  line->addWidget(ov_.device, 1);
  ov_.gain = new FlatMenu([](const QVariant& v) { return GainChoices::title(v.toDouble()); }, row);
  ov_.gain->setOptions(GainChoices::options());
  ov_.gain->setFixedWidth(56);
  ov_.gain->setOnSelect([this](const QVariant& v) { recorder_.setDawGainDB(v.toDouble()); });
  line->addWidget(ov_.gain);
  ov_.off = ViewParts::text(row, QStringLiteral("Off"), 12, FontWeight::regular, withOpacity(DesignColor::sectionText(), 0.4));
  line->addWidget(ov_.off, 1);
  auto* trailing = new QWidget(row);
  trailing->setFixedWidth(44);
  auto* tl = ViewParts::row(trailing, 10);
  tl->addStretch(1);
  ov_.checkbox = new FlatCheckbox(trailing);
  ov_.checkbox->setOnToggle([this](bool on) { setDawTicked(on); });
  tl->addWidget(ov_.checkbox);
  ov_.remove = ViewParts::removeButton(trailing);
  ov_.remove->setToolTip(QStringLiteral("Remove this row — Trovix's own audio device is still available above"));
  ov_.remove->setAction([this] {
    recorder_.setSelectedDawDeviceID(std::nullopt);
    setOtherVirtualInputShown(false);
  });
  tl->addWidget(ov_.remove);
  line->addWidget(trailing);
  return row;
}

void ContentView::setDawTicked(bool on) {
  if (!on) {
    recorder_.setSelectedDawDeviceID(std::nullopt);
    return;
  }
  const auto& devices = recorder_.availableAudioInputDevices();
  auto offered = [&](const QString& id) {
    for (const auto& d : devices)
      if (QString::fromStdString(d->uniqueID()) == id) return true;
    return false;
  };
  // The last device comes back only while it is still offered.
  std::optional<QString> choice;
  if (lastDawDeviceID_ && offered(*lastDawDeviceID_)) {
    choice = lastDawDeviceID_;
  } else if (!devices.empty()) {
    choice = QString::fromStdString(devices.front()->uniqueID());
  }
  recorder_.setSelectedDawDeviceID(choice);
}

void ContentView::refreshOtherInput() {
  auto& r = recorder_;
  const bool recording = r.isRecording();
  const auto device = r.selectedDawDeviceID();
  ov_.row->setVisible(otherVirtualInputShown() || device.has_value());
  if (!ov_.idleMeter || recording != ovWasRecording_) {
    delete ov_.idleMeter;
    delete ov_.recordingMeter;
    auto* line = static_cast<QHBoxLayout*>(ov_.row->layout());
    ov_.idleMeter = new TrackLevelMeter(r.levels(), LevelKey::daw(), 120, 1.0, 0.6, ov_.row);
    ov_.recordingMeter = new TrackLevelMeter(r.levels(), LevelKey::daw(), 180, 1.0, 0.6, ov_.row);
    line->insertWidget(line->indexOf(ov_.gain) + 1, ov_.idleMeter);
    line->insertWidget(line->indexOf(ov_.off), ov_.recordingMeter, 1, Qt::AlignLeft | Qt::AlignVCenter);
    ovWasRecording_ = recording;
  }
  QVector<QVariant> options{QVariant()};
  for (const auto& d : r.availableAudioInputDevices()) options << QVariant(QString::fromStdString(d->uniqueID()));
  ov_.device->setOptions(options);
  ov_.device->setSelection(device ? QVariant(*device) : QVariant());
  ov_.device->setEnabled(!r.captureSystemAudioForDaw());
  ov_.device->setVisible(!recording);
  ov_.gain->setVisible(!recording && device);
  ov_.gain->setSelection(QVariant(r.dawGainDB()));
  ov_.idleMeter->setVisible(!recording && device);
  ov_.recordingMeter->setVisible(recording && device);
  ov_.off->setVisible(recording && !device);
  ov_.checkbox->parentWidget()->setVisible(!recording);
  ov_.checkbox->setOn(device.has_value());
  ov_.checkbox->setEnabled(!r.captureSystemAudioForDaw());
}

}  // namespace trovix
