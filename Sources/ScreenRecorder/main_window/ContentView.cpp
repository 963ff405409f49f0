#include "ScreenRecorder/main_window/ContentView.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <chrono>

#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/Clocks.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/naming/SessionNames.h"
#include "ScreenRecorder/main_window/ViewParts.h"

namespace trovix {

namespace {
const QString kOutputFolderPath = QStringLiteral("outputFolderPath");
const QString kOtherVirtualInputShown = QStringLiteral("otherVirtualInputShown");
const QString kTimelineEditor = QStringLiteral("timelineEditor");

QCoro::Task<> runThenNotify(QCoro::Task<> work, QPointer<ContentView> view, std::function<void(ContentView&)> after) {
  co_await std::move(work);
  if (view && after) after(*view);
}
}  // namespace

WindowEnvironment& WindowEnvironment::completed() {
  if (!chooseFolder) {
    chooseFolder = [](const QString& title) -> std::optional<QString> {
      const QString dir = QFileDialog::getExistingDirectory(nullptr, title, QString(), QFileDialog::ShowDirsOnly);
      if (dir.isEmpty()) return std::nullopt;
      return dir;
    };
  }
  if (!openURL) openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return *this;
}

SectionCard::SectionCard(int spacing, QWidget* parent) : QWidget(parent) {
  column_ = ViewParts::column(this, spacing, QMargins(16, 16, 16, 16));
}

void SectionCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 12, 12);
  p.fillPath(path, DesignColor::sectionFill());
}

ContentView::ContentView(ScreenRecorderManager& recorder, WindowEnvironment env, QWidget* parent)
    : QWidget(parent), recorder_(recorder), env_(std::move(env.completed())) {
  AppFont::loadBundledFonts();
  setWindowTitle(QStringLiteral("TROVIX Recorder"));
  setAutoFillBackground(false);
  // paintEvent covers every pixel with the opaque backdrop: nothing needs
  // clearing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* outer = ViewParts::column(this, 20, QMargins(28, 28, 28, 32));
  outer->setSizeConstraint(QLayout::SetFixedSize);
  setFixedWidth(660);

  // The column is 604 points wide whatever its content asks for: a long
  // device or display name is cut in its menu, never widens the window.
  auto column = [outer](QWidget* section) {
    section->setFixedWidth(604);
    outer->addWidget(section);
  };
  column(buildBrandBlock());
  column(buildOutputCard());
  column(buildTracksCard());
  recordButton_ = new FlatButton(QStringLiteral("Start Recording"), FlatButton::Style::primary, this);
  recordButton_->setAction([this] { toggleRecording(); });
  column(recordButton_);
  column(buildFeedbackRow());

  // Every published property of the recorder redraws the window.
  const QMetaObject* meta = recorder_.metaObject();
  const int slot = metaObject()->indexOfMethod("scheduleRefresh()");
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty prop = meta->property(i);
    if (prop.hasNotifySignal()) QMetaObject::connect(&recorder_, prop.notifySignalIndex(), this, slot);
  }
  // The rows remember the last non-empty choice of the webcam and the other
  // virtual input (changes only, not the first showing).
  connect(&recorder_, &ScreenRecorderManager::selectedCameraDeviceIDChanged, this, [this] {
    if (recorder_.selectedCameraDeviceID()) lastCameraDeviceID_ = recorder_.selectedCameraDeviceID();
  });
  connect(&recorder_, &ScreenRecorderManager::selectedDawDeviceIDChanged, this, [this] {
    if (recorder_.selectedDawDeviceID()) lastDawDeviceID_ = recorder_.selectedDawDeviceID();
  });
  if (env_.updateNotice) connect(env_.updateNotice, &UpdateNotice::waitingChanged, this, &ContentView::refresh);
  if (env_.feedbackAsk) connect(env_.feedbackAsk, &FeedbackAsk::changed, this, &ContentView::refresh);
  if (sessionName_.isEmpty()) setSessionName(generateSessionName());
  refresh();
}

ContentView::~ContentView() = default;

void ContentView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (sessionName_.isEmpty()) setSessionName(generateSessionName());
}

void ContentView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  DesignColor::paintWindowBackground(p, QRectF(rect()));
}

// ---- Settings ----

QString ContentView::outputFolderPath() const {
  return Defaults::standard().string(kOutputFolderPath).value_or(QString());
}

void ContentView::setOutputFolderPath(const QString& path) {
  Defaults::standard().set(kOutputFolderPath, path);
  refresh();
}

bool ContentView::otherVirtualInputShown() const {
  return Defaults::standard().boolean(kOtherVirtualInputShown).value_or(false);
}

void ContentView::setOtherVirtualInputShown(bool shown) {
  Defaults::standard().set(kOtherVirtualInputShown, shown);
  refresh();
}

TimelineEditor ContentView::timelineEditor() const {
  return TimelineEditor::chosen(Defaults::standard().string(kTimelineEditor), TimelineEditor::installedDefault());
}

void ContentView::setTimelineEditor(TimelineEditor editor) {
  Defaults::standard().set(kTimelineEditor, editor.rawValue());
  refresh();
}

QString ContentView::outputFolderURL() const {
  const QString stored = outputFolderPath();
  return stored.isEmpty() ? ScreenRecorderManager::defaultOutputFolder() : stored;
}

bool ContentView::outputFolderMissing() const {
  const QString stored = outputFolderPath();
  return !stored.isEmpty() && !QFileInfo::exists(stored);
}

void ContentView::setSessionName(const QString& name) {
  sessionName_ = name;
  if (sessionField_ && sessionField_->text() != name) sessionField_->setText(name);
}

// ---- Record button ----

QString ContentView::footerButtonTitle() const {
  if (recorder_.isBusy()) return recorder_.isRecording() ? QStringLiteral("Stopping…") : QStringLiteral("Starting…");
  return recorder_.isRecording() ? QStringLiteral("Stop Recording") : QStringLiteral("Start Recording");
}

bool ContentView::footerButtonDisabled() const {
  if (recorder_.isBusy()) return true;
  if (recorder_.isRecording()) return false;
  return outputFolderMissing() || recorder_.armedTrackCount() == 0;
}

void ContentView::toggleRecording() {
  QPointer<ContentView> self(this);
  if (!recorder_.isRecording()) {
    const QString folder = ScreenRecorderManager::prepareOutputFolder(outputFolderPath());
    const QString name = sanitizedSessionName(sessionName_);
    const QString url = QDir(folder).filePath(name + QStringLiteral("_video.mov"));
    activeSessionName_ = name;
    refresh();
    runThenNotify(recorder_.startRecording(url), self, [](ContentView& v) {
      v.setSessionName(generateSessionName());
      emit v.takeActionFinished();
    });
    return;
  }
  runThenNotify(recorder_.stopRecording(), self, [](ContentView& v) { emit v.takeActionFinished(); });
}

// ---- Output card ----

QWidget* ContentView::buildOutputCard() {
  auto* card = new SectionCard(10, this);
  auto* col = card->column();
  col->addWidget(new SectionLabel(QStringLiteral("Output"), card));

  const QColor faint = withOpacity(DesignColor::sectionText(), 0.65);
  takeRow_ = new QWidget(card);
  auto* take = ViewParts::row(takeRow_, 10);
  take->addWidget(new SymbolView(QStringLiteral("folder"), 14, DesignColor::neutral700(), 0, takeRow_));
  takeText_ = ViewParts::text(takeRow_, QString(), 13, FontWeight::regular, faint);
  takeText_->setElideMode(Qt::ElideMiddle);
  take->addWidget(takeText_, 1);
  col->addWidget(takeRow_);

  folderRow_ = new QWidget(card);
  auto* folder = ViewParts::row(folderRow_, 10);
  folder->addWidget(new SymbolView(QStringLiteral("folder"), 14, DesignColor::neutral700(), 0, folderRow_));
  folderText_ = ViewParts::text(folderRow_, QString(), 13, FontWeight::regular, faint);
  folderText_->setElideMode(Qt::ElideMiddle);
  folder->addWidget(folderText_, 1);
  showInFolder_ = new FlatInlineButton(QStringLiteral("Show in Folder"), folderRow_);
  showInFolder_->setAction([this] { env_.openURL(QUrl::fromLocalFile(outputFolderURL())); });
  folder->addWidget(showInFolder_);
  choose_ = new FlatInlineButton(QStringLiteral("Choose…"), folderRow_);
  choose_->setAction([this] { chooseOutputFolder(); });
  folder->addWidget(choose_);
  col->addWidget(folderRow_);

  sessionBox_ = new QWidget(card);
  sessionBox_->setObjectName(QStringLiteral("sessionBox"));
  sessionBox_->setMinimumHeight(36);
  auto* box = ViewParts::row(sessionBox_, 0, QMargins(10, 6, 10, 6));
  sessionField_ = makeCardTextField(QStringLiteral("Session name"), AppFont::helvetica(14, FontWeight::regular), sessionBox_);
  sessionField_->setText(sessionName_);
  connect(sessionField_, &QLineEdit::textEdited, this, [this](const QString& t) { sessionName_ = t; });
  // The box's 1-point outline follows the focus. The handler holds the box
  // and the field, not the view: focus also moves while the view is being
  // destroyed (its QWidget part ends after the view's own part, and the box
  // with it).
  auto outline = [box = sessionBox_](bool focused) {
    box->setStyleSheet(QStringLiteral("#sessionBox { background: #ffffff; border: 1px solid %1; }")
                           .arg(focused ? QStringLiteral("#7fd5ff") : QStringLiteral("rgba(9,46,64,46)")));
  };
  outline(false);
  connect(qApp, &QApplication::focusChanged, sessionBox_,
          [field = sessionField_, outline](QWidget*, QWidget* now) { outline(now == field); });
  sessionBox_->setAttribute(Qt::WA_StyledBackground);
  box->addWidget(sessionField_);
  col->addWidget(sessionBox_);

  timelineRow_ = new QWidget(card);
  timelineRow_->setToolTip(QStringLiteral(
      "Saves a timeline file with each recording. Open it in your editor and every track arrives lined up."));
  auto* tl = ViewParts::row(timelineRow_, 10);
  tl->addWidget(new SymbolView(QStringLiteral("film"), 14, DesignColor::neutral700(), 0, timelineRow_));
  tl->addWidget(ViewParts::text(timelineRow_, QStringLiteral("Timeline for"), 13, FontWeight::regular, faint));
  tl->addStretch(1);
  QVector<QVariant> editors;
  for (auto c : TimelineEditor::allCases) editors << QVariant(int(c));
  timeline_ = new FlatSegmented(editors, [](const QVariant& v) {
    switch (TimelineEditor::Case(v.toInt())) {
      case TimelineEditor::finalCut: return QStringLiteral("Final Cut");
      case TimelineEditor::resolve: return QStringLiteral("Resolve");
      case TimelineEditor::premiere: return QStringLiteral("Premiere");
      case TimelineEditor::none: return QStringLiteral("None");
    }
    return QString();
  }, timelineRow_);
  timeline_->setOnSelect([this](const QVariant& v) { setTimelineEditor(TimelineEditor::Case(v.toInt())); });
  tl->addWidget(timeline_);
  col->addWidget(timelineRow_);
  return card;
}

void ContentView::chooseOutputFolder() {
  const auto chosen = env_.chooseFolder(QStringLiteral("Choose a folder to save recordings in"));
  if (chosen && !chosen->isEmpty()) setOutputFolderPath(*chosen);
}

void ContentView::refreshOutput() {
  const bool recording = recorder_.isRecording();
  takeRow_->setVisible(recording);
  folderRow_->setVisible(!recording);
  sessionBox_->setVisible(!recording);
  timelineRow_->setVisible(!recording);
  takeText_->setText(outputFolderURL() + QStringLiteral("/") + activeSessionName_);
  const bool missing = outputFolderMissing();
  folderText_->setText(outputFolderURL() + (missing ? QStringLiteral(" — missing") : QString()));
  folderText_->setColour(missing ? DesignColor::meterRed() : withOpacity(DesignColor::sectionText(), 0.65));
  showInFolder_->setDisabled(!QFileInfo::exists(outputFolderURL()));
  timeline_->setSelection(QVariant(int(timelineEditor())));
}

// ---- Feedback row and diagnostics ----

QWidget* ContentView::buildFeedbackRow() {
  auto* w = new QWidget(this);
  auto* row = ViewParts::row(w, 10);
  PlainButton::Look bug;
  bug.symbol = QStringLiteral("ladybug");
  bug.symbolPoints = 11;
  bug.text = QStringLiteral("Report a bug");
  bug.font = AppFont::helvetica(12, FontWeight::bold);
  bug.colour = DesignColor::accent();
  bug.spacing = 5;
  reportBug_ = new PlainButton(bug, w);
  reportBug_->setAction([this] { openBugReport(); });
  row->addWidget(reportBug_);
  row->addWidget(ViewParts::text(w, QStringLiteral("·"), 12, FontWeight::regular, withOpacity(DesignColor::text(), 0.3)));
  PlainButton::Look copy;
  copy.text = QStringLiteral("Copy diagnostics");
  copy.font = AppFont::helvetica(12, FontWeight::regular);
  copy.colour = withOpacity(DesignColor::text(), 0.5);
  footerCopy_ = new PlainButton(copy, w);
  footerCopy_->setAction([this] { copyDiagnostics(); });
  row->addWidget(footerCopy_);
  row->addStretch(1);
  auto& shell = *recorder_.services().shell;
  version_ = ViewParts::text(w, QStringLiteral("v%1 (%2)").arg(shell.appVersion(), shell.buildVersion()), 11,
                             FontWeight::regular, withOpacity(DesignColor::text(), 0.35));
  row->addWidget(version_);
  return w;
}

void ContentView::setDiagnosticsCopied(bool copied) {
  diagnosticsCopied_ = copied;
  refresh();
}

void ContentView::copyDiagnostics() {
  const QString text = recorder_.crashReportForSharing();
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
  setDiagnosticsCopied(true);
  // Each copy starts its own reset; an earlier one is not cancelled.
  QPointer<ContentView> self(this);
  copiedResets_.push_back(MainThread::startTimer(std::chrono::seconds(3), std::chrono::nanoseconds(0), [self] {
    if (self) self->setDiagnosticsCopied(false);
  }));
}

void ContentView::openBugReport() {
  copyDiagnostics();
  const auto url = recorder_.services().shell->reportURL(ShellService::ReportRoute::button);
  if (url) {
    env_.openURL(QUrl(*url));
    return;
  }
  // No form is configured in this build: say so plainly.
  recorder_.setLastError(QStringLiteral("The bug report form isn't available in this build. Your diagnostics were "
                                        "copied to the clipboard — please paste them into ") +
                         withoutFormAdvice() + QLatin1Char('.'));
}

// ---- Refresh ----

void ContentView::scheduleRefresh() {
  if (refreshScheduled_) return;
  refreshScheduled_ = true;
  QPointer<ContentView> self(this);
  MainThread::post([self] {
    if (!self) return;
    self->refreshScheduled_ = false;
    self->refresh();
  });
}

void ContentView::refresh() {
  if (refreshing_) return;
  refreshing_ = true;
  // Showing a part lays out every layout above it at once, and the window
  // follows its content's size: with the column's layout on, a take's start
  // or stop, which shows a dozen parts, would resize (and reallocate and
  // repaint) the window a dozen times. It is laid out once, at the end.
  QLayout* column = layout();
  const bool laysOut = column && column->isEnabled();
  if (laysOut) column->setEnabled(false);
  refreshBrand();
  refreshOutput();
  refreshTracks();
  recordButton_->setTitle(footerButtonTitle());
  recordButton_->setStyle(recorder_.isRecording() ? FlatButton::Style::destructive : FlatButton::Style::primary);
  recordButton_->setDisabled(footerButtonDisabled());
  footerCopy_->setText(diagnosticsCopied_ ? QStringLiteral("Copied — paste into the form")
                                          : QStringLiteral("Copy diagnostics"));
  footerCopy_->setColour(withOpacity(DesignColor::text(), diagnosticsCopied_ ? 0.75 : 0.5));
  if (laysOut) {
    column->setEnabled(true);
    column->activate();
  }
  refreshing_ = false;
}

}  // namespace trovix
