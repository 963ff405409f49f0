#pragma once
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <optional>

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/main_window/FlatControls.h"
#include "ScreenRecorder/main_window/TrackLevelMeter.h"

namespace trovix {

// The row of the microphone and of each extra input: icon, name, device,
// channel and gain, a level meter, the tick box, and a remove button or the
// link that adds another input. It changes the recorder only through the
// bindings it is given.
class MicTrackRow : public QWidget {
  Q_OBJECT
 public:
  // What the row reads and writes; the caller binds them to the recorder.
  struct Bindings {
    std::function<QString()> name;
    std::function<void(const QString&)> setName;
    std::function<std::optional<QString>()> deviceID;
    std::function<void(const std::optional<QString>&)> setDeviceID;
    std::function<int()> channelIndex;
    std::function<void(int)> setChannelIndex;
    std::function<double()> gainDB;
    std::function<void(double)> setGainDB;
  };
  struct Inputs {
    CaptureDeviceList availableDevices;
    ChannelCounts channelCounts;
    bool isRecording = false;
    bool disabled = false;
    bool showAddLink = false;
    std::function<void()> onAdd;     // empty: no link
    std::function<void()> onRemove;  // empty: no remove button
  };

  MicTrackRow(Bindings bindings, LevelsModel& levels, LevelKey meterSource, const QString& namePlaceholder,
              QWidget* parent = nullptr);
  void update(const Inputs& inputs);

  // The tick box's value and its writes: ticking restores the last device
  // when it is still offered, else the first offered device.
  bool ticked() const;
  void setTicked(bool on);
  int channelCount() const;
  static QString deviceTitle(const CaptureDeviceList& devices, const std::optional<QString>& id);

  // Parts, for tests and screenshots.
  QLineEdit* nameField() const { return name_; }
  FlatMenu* deviceMenu() const { return deviceMenu_; }
  FlatMenu* channelMenu() const { return channelMenu_; }
  FlatMenu* gainMenu() const { return gainMenu_; }
  FlatCheckbox* checkbox() const { return checkbox_; }
  PlainButton* removeButton() const { return remove_; }
  PlainButton* addLink() const { return addLink_; }
  TrackLevelMeter* idleMeter() const { return idleMeter_; }
  TrackLevelMeter* recordingMeter() const { return recordingMeter_; }
  TextLabel* offText() const { return off_; }
  const std::optional<QString>& lastDeviceID() const { return lastDeviceID_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Bindings b_;
  Inputs in_;
  LevelsModel& levels_;
  LevelKey source_;
  std::optional<QString> lastDeviceID_;
  QLineEdit* name_;
  QWidget* middle_;
  FlatMenu* deviceMenu_;
  FlatMenu* channelMenu_;
  FlatMenu* gainMenu_;
  TrackLevelMeter* idleMeter_ = nullptr;
  TrackLevelMeter* recordingMeter_ = nullptr;
  TextLabel* off_;
  FlatCheckbox* checkbox_;
  PlainButton* remove_;
  PlainButton* addLink_;
  QWidget* trailing_;
  QWidget* linkRow_;
  bool wasRecording_ = false;
};

// The plain, light one-line text field of the cards.
QLineEdit* makeCardTextField(const QString& placeholder, const QFont& font, QWidget* parent);

}  // namespace trovix
