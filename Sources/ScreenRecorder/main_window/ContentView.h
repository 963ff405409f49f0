#pragma once
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/main_window/FlatControls.h"
#include "ScreenRecorder/main_window/MicTrackRow.h"
#include "ScreenRecorder/main_window/TrackLevelMeter.h"
#include "ScreenRecorder/main_window/WindowEnvironment.h"
#include "ScreenRecorder/timeline/TimelineEditor.h"

class QVBoxLayout;

namespace trovix {

class QueueTimer;
class CameraRow;
class NoticeFrame;

// A white card: its content with 16 points of padding on a rounded white
// rectangle.
class SectionCard : public QWidget {
  Q_OBJECT
 public:
  SectionCard(int spacing, QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QVBoxLayout* column_;
};

// The main window's content: the brand block with its notices, the output
// card, the tracks card, the record button and the feedback row, in a column
// 660 points wide over the window background. It owns the window's settings
// ("outputFolderPath", "otherVirtualInputShown", "timelineEditor") and changes
// the recorder only through its published properties and methods.
class ContentView : public QWidget {
  Q_OBJECT
 public:
  explicit ContentView(ScreenRecorderManager& recorder, WindowEnvironment env = {}, QWidget* parent = nullptr);
  ~ContentView() override;

  ScreenRecorderManager& recorder() const { return recorder_; }

  // Settings and view state.
  QString outputFolderPath() const;
  void setOutputFolderPath(const QString& path);
  bool otherVirtualInputShown() const;
  void setOtherVirtualInputShown(bool shown);
  TimelineEditor timelineEditor() const;
  void setTimelineEditor(TimelineEditor editor);
  QString outputFolderURL() const;
  bool outputFolderMissing() const;
  const QString& sessionName() const { return sessionName_; }
  void setSessionName(const QString& name);
  const QString& activeSessionName() const { return activeSessionName_; }
  bool diagnosticsCopied() const { return diagnosticsCopied_; }
  const std::optional<QString>& lastCameraDeviceID() const { return lastCameraDeviceID_; }
  const std::optional<QString>& lastDawDeviceID() const { return lastDawDeviceID_; }

  // The crash notice's explanation; without a bug-report form in this build
  // it says where the copied report can go instead.
  static QString crashExplanationText(bool copied, bool hasForm);
  // Where diagnostics can go when this build has no bug-report form.
  static QString withoutFormAdvice() { return QStringLiteral("an email or issue to the Trovix team"); }

  // Record button.
  QString footerButtonTitle() const;
  bool footerButtonDisabled() const;
  // The record button's action; the started task's completion is reported by
  // `takeActionFinished`.
  void toggleRecording();
  void chooseOutputFolder();
  void copyDiagnostics();
  void openBugReport();

  // Camera menus: nothing (the "None" choice) first, then the free cameras.
  std::vector<std::optional<QString>> cameraOptions(const std::optional<QUuid>& excluding) const;
  // Ticking the main webcam / the other virtual input.
  void setWebcamTicked(bool on);
  void setDawTicked(bool on);


  // Parts, for tests and screenshots.
  FlatButton* recordButton() const { return recordButton_; }
  TextLabel* statusText() const { return statusText_; }
  TextLabel* statusDetail() const { return statusDetail_; }
  QColor statusDotColour() const;
  TextLabel* folderText() const { return folderText_; }
  TextLabel* takeText() const { return takeText_; }
  FlatInlineButton* showInFolderButton() const { return showInFolder_; }
  FlatInlineButton* chooseButton() const { return choose_; }
  QLineEdit* sessionField() const { return sessionField_; }
  FlatSegmented* timelineControl() const { return timeline_; }
  // Visible notices, top to bottom, by name: "crash", "update", "feedback",
  // "multiCamera", "lastError".
  QStringList visibleNotices() const;
  QWidget* notice(const QString& name) const;
  CardButton* crashActionButton() const { return crashAction_; }
  TextLabel* crashExplanation() const { return crashExplanation_; }
  PlainButton* crashCloseButton() const { return crashClose_; }
  TextLabel* multiCameraExplanation() const { return multiCameraText_; }
  PlainButton* multiCameraClose() const { return multiCameraClose_; }
  TextLabel* lastErrorText() const { return lastErrorText_; }
  PlainButton* lastErrorClose() const { return lastErrorClose_; }
  PlainButton* errorCopyLink() const { return errorCopy_; }
  PlainButton* reportBugLink() const { return reportBug_; }
  PlainButton* footerCopyLink() const { return footerCopy_; }
  TextLabel* versionText() const { return version_; }
  TextLabel* updateTitle() const { return updateTitle_; }
  TextLabel* feedbackTitle() const { return feedbackTitle_; }
  CardButton* feedbackButton(const QString& title) const;
  Tag* tracksTag() const { return tracksTag_; }
  // Track rows in card order, by kind: "screen", "webcam", "extraCamera",
  // "mic", "extraInput", "computerAudio", "otherVirtualInput".
  QStringList trackRowKinds() const;
  TextLabel* screenMiddle() const { return screenMiddle_; }
  FlatCheckbox* screenCheckbox() const { return screenCheckbox_; }
  QWidget* captureAreaRow() const { return captureAreaRow_; }
  FlatMenu* displayMenu() const { return displayMenu_; }
  PlainButton* captureOptionsButton() const { return captureOptions_; }
  CameraRow* webcamRow() const { return webcamRow_; }
  CameraRow* extraCameraRow(const QUuid& id) const;
  PlainButton* addWebcamLink() const;
  MicTrackRow* micRow() const { return micRow_; }
  MicTrackRow* extraInputRow(const QUuid& id) const;
  // Computer-audio row parts.
  struct ComputerAudioParts {
    TextLabel* deviceText;
    FlatMenu* gain;
    TrackLevelMeter* idleMeter;
    TrackLevelMeter* recordingMeter;
    TextLabel* off;
    FlatCheckbox* checkbox;
    QWidget* routingLine;
    TextLabel* routingText;
    TextLabel* permissionHint;
    QWidget* monitorRow;
    FlatMenu* monitorMenu;
    FlatCheckbox* lowLatency;
    TextLabel* redMessage;
    QWidget* outputClockRow;
    TextLabel* outputClockText;
    TextLabel* outputClockNote;
    PlainButton* link;
  };
  const ComputerAudioParts& computerAudio() const { return ca_; }
  struct OtherInputParts {
    QWidget* row;
    FlatMenu* device;
    FlatMenu* gain;
    TrackLevelMeter* idleMeter;
    TrackLevelMeter* recordingMeter;
    TextLabel* off;
    FlatCheckbox* checkbox;
    PlainButton* remove;
  };
  const OtherInputParts& otherInput() const { return ov_; }

 public slots:
  // Brings every part in line with the recorder and the settings.
  void refresh();
  // One refresh in the event loop's next turn, however many changes come
  // before it: a take's start or stop changes a dozen properties at once.
  void scheduleRefresh();

 signals:
  // A start or stop task begun by the record button has returned.
  void takeActionFinished();

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  QWidget* buildBrandBlock();
  QWidget* buildOutputCard();
  QWidget* buildTracksCard();
  QWidget* buildFeedbackRow();
  QWidget* buildComputerAudioRow();
  QWidget* buildOtherInputRow();
  void refreshBrand();
  void refreshOutput();
  void refreshTracks();
  void refreshCameraRows();
  void refreshMicRows();
  void refreshComputerAudio();
  void refreshOtherInput();
  void refreshStatusClock();
  void reportAfterTake();
  void crashAction();
  void setDiagnosticsCopied(bool copied);
  MicTrackRow* makeExtraInputRow(const QUuid& id);

  ScreenRecorderManager& recorder_;
  WindowEnvironment env_;
  QString sessionName_;
  QString activeSessionName_;
  bool diagnosticsCopied_ = false;
  std::optional<QString> lastCameraDeviceID_;
  std::optional<QString> lastDawDeviceID_;
  std::vector<std::shared_ptr<QueueTimer>> copiedResets_;
  std::shared_ptr<QueueTimer> clockTimer_;
  bool refreshing_ = false;
  bool refreshScheduled_ = false;

  // Brand block.
  QWidget* logo_ = nullptr;
  TextLabel* statusText_ = nullptr;
  TextLabel* statusDetail_ = nullptr;
  QWidget* statusDot_ = nullptr;
  QVBoxLayout* noticeColumn_ = nullptr;
  QHash<QString, QWidget*> notices_;
  TextLabel* crashExplanation_ = nullptr;
  CardButton* crashAction_ = nullptr;
  PlainButton* crashClose_ = nullptr;
  TextLabel* updateTitle_ = nullptr;
  TextLabel* feedbackTitle_ = nullptr;
  TextLabel* feedbackExplanation_ = nullptr;
  QWidget* feedbackAskingButtons_ = nullptr;
  TextLabel* feedbackPrivacy_ = nullptr;
  QLineEdit* feedbackNote_ = nullptr;
  QWidget* feedbackNoteButtons_ = nullptr;
  PlainButton* feedbackClose_ = nullptr;
  QHash<QString, CardButton*> feedbackButtons_;
  TextLabel* multiCameraTitle_ = nullptr;
  TextLabel* multiCameraText_ = nullptr;
  PlainButton* multiCameraClose_ = nullptr;
  TextLabel* lastErrorText_ = nullptr;
  PlainButton* lastErrorClose_ = nullptr;
  PlainButton* errorCopy_ = nullptr;

  // Output card.
  QWidget* takeRow_ = nullptr;
  TextLabel* takeText_ = nullptr;
  QWidget* folderRow_ = nullptr;
  TextLabel* folderText_ = nullptr;
  FlatInlineButton* showInFolder_ = nullptr;
  FlatInlineButton* choose_ = nullptr;
  QWidget* sessionBox_ = nullptr;
  QLineEdit* sessionField_ = nullptr;
  QWidget* timelineRow_ = nullptr;
  FlatSegmented* timeline_ = nullptr;

  // Tracks card.
  Tag* tracksTag_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QWidget* screenRow_ = nullptr;
  TextLabel* screenMiddle_ = nullptr;
  QWidget* screenCheckColumn_ = nullptr;
  FlatCheckbox* screenCheckbox_ = nullptr;
  QWidget* captureAreaRow_ = nullptr;
  PlainButton* captureOptions_ = nullptr;
  FlatMenu* displayMenu_ = nullptr;
  QWidget* displayGap_ = nullptr;
  CameraRow* webcamRow_ = nullptr;
  std::vector<std::pair<QUuid, CameraRow*>> extraCameraRows_;
  MicTrackRow* micRow_ = nullptr;
  std::vector<std::pair<QUuid, MicTrackRow*>> extraInputRows_;
  QWidget* computerAudioRow_ = nullptr;
  ComputerAudioParts ca_{};
  bool caWasRecording_ = false;
  OtherInputParts ov_{};
  bool ovWasRecording_ = false;

  // Record button and feedback row.
  FlatButton* recordButton_ = nullptr;
  PlainButton* reportBug_ = nullptr;
  PlainButton* footerCopy_ = nullptr;
  TextLabel* version_ = nullptr;
};

// A camera row: the main webcam's or an extra camera's.
class CameraRow : public QWidget {
  Q_OBJECT
 public:
  CameraRow(ContentView& view, std::optional<QUuid> extraID, QWidget* parent = nullptr);
  void refresh(int number);
  const std::optional<QUuid>& extraID() const { return extraID_; }
  std::optional<QString> deviceID() const;
  TextLabel* title() const { return title_; }
  TextLabel* status() const { return status_; }
  FlatMenu* menu() const { return menu_; }
  FlatCheckbox* checkbox() const { return checkbox_; }
  PlainButton* removeButton() const { return remove_; }
  FlatSegmented* resolution() const { return resolution_; }
  PlainButton* showPreview() const { return showPreview_; }
  PlainButton* addLink() const { return addLink_; }
  void setTicked(bool on);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void setDevice(const std::optional<QString>& id);

  ContentView& view_;
  std::optional<QUuid> extraID_;
  TextLabel* title_;
  TextLabel* status_;
  FlatMenu* menu_;
  QWidget* checkColumn_;
  FlatCheckbox* checkbox_;
  PlainButton* remove_ = nullptr;
  QWidget* resolutionLine_;
  FlatSegmented* resolution_;
  QWidget* previewLine_;
  PlainButton* showPreview_;
  QWidget* addLine_ = nullptr;
  PlainButton* addLink_ = nullptr;
};

}  // namespace trovix
