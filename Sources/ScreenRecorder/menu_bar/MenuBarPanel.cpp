#include "ScreenRecorder/menu_bar/MenuBarPanel.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/Clocks.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/naming/SessionNames.h"
#include "ScreenRecorder/main_window/ViewParts.h"
#include "ScreenRecorder/shell/UpdateNotice.h"

namespace trovix {

namespace {
const QString kOutputFolderPath = QStringLiteral("outputFolderPath");

QCoro::Task<> runThenNotify(QCoro::Task<> work, QPointer<MenuBarPanel> panel) {
  co_await std::move(work);
  if (panel) emit panel->takeActionFinished();
}

qint64 wallNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clocks::wallNow().time_since_epoch()).count();
}

// A 1-point line across the panel in the divider colour.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), DesignColor::divider());
  }
};
}  // namespace

// ---- PanelRowButton ----

PanelRowButton::PanelRowButton(QWidget* parent) : QWidget(parent) {
  column_ = ViewParts::column(this, 2);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PanelRowButton::click() {
  if (isEnabled() && action_) action_();
}

void PanelRowButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

// ---- MenuBarPanel ----

MenuBarPanel::MenuBarPanel(ScreenRecorderManager& recorder, UpdateNotice* updateNotice, Actions actions,
                           QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), recorder_(recorder), updateNotice_(updateNotice),
      actions_(std::move(actions)) {
  AppFont::loadBundledFonts();
  setWindowTitle(QStringLiteral("TROVIX Recorder"));
  setFixedWidth(kWidth);
  auto* col = ViewParts::column(this, 10, QMargins(12, 12, 12, 12));

  // Status row: dot, state, and the elapsed time while a take runs.
  auto* status = new QWidget(this);
  auto* row = ViewParts::row(status, 8);
  dot_ = new Dot(8, DesignColor::neutral500(), status);
  row->addWidget(dot_);
  statusText_ = ViewParts::text(status, QString(), 12, FontWeight::bold, DesignColor::text());
  row->addWidget(statusText_);
  row->addStretch(1);
  clock_ = ViewParts::text(status, QString(), 12, FontWeight::medium, withOpacity(DesignColor::text(), 0.6));
  row->addWidget(clock_);
  col->addWidget(status);

  // The last problem, wrapped over as many lines as it needs.
  error_ = ViewParts::text(this, QString(), 11, FontWeight::regular, DesignColor::meterRed());
  error_->setWrapping(true);
  col->addWidget(error_);

  // A waiting update.
  updateRow_ = new PanelRowButton(this);
  updateTitle_ = ViewParts::text(updateRow_, QStringLiteral("Update ready to install"), 12, FontWeight::bold,
                                 DesignColor::accent());
  updateRow_->column()->addWidget(updateTitle_);
  updateDetail_ =
      ViewParts::text(updateRow_, QString(), 11, FontWeight::regular, withOpacity(DesignColor::text(), 0.6));
  updateDetail_->setWrapping(true);
  updateRow_->column()->addWidget(updateDetail_);
  updateRow_->setAction([this] { openUpdate(); });
  col->addWidget(updateRow_);

  col->addWidget(new Divider(this));

  record_ = new FlatButton(QStringLiteral("Start Recording"), FlatButton::Style::primary, this);
  record_->setAction([this] { toggleRecording(); });
  col->addWidget(record_);

  open_ = new PanelRowButton(this);
  open_->column()->addWidget(
      ViewParts::text(open_, QStringLiteral("Open TROVIX Recorder"), 13, FontWeight::regular, DesignColor::text()));
  open_->setAction([this] { openMainWindow(); });
  col->addWidget(open_);

  col->addWidget(new Divider(this));

  quit_ = new PanelRowButton(this);
  quit_->column()->addWidget(ViewParts::text(quit_, QStringLiteral("Quit TROVIX Recorder"), 13, FontWeight::regular,
                                             withOpacity(DesignColor::text(), 0.75)));
  quit_->setAction([this] {
    if (actions_.quit) actions_.quit();
  });
  col->addWidget(quit_);

  // Every published property of the recorder redraws the panel.
  const QMetaObject* meta = recorder_.metaObject();
  const int slot = metaObject()->indexOfMethod("refresh()");
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty prop = meta->property(i);
    if (prop.hasNotifySignal()) QMetaObject::connect(&recorder_, prop.notifySignalIndex(), this, slot);
  }
  if (updateNotice_) connect(updateNotice_, &UpdateNotice::waitingChanged, this, &MenuBarPanel::refresh);
  refresh();
}

MenuBarPanel::~MenuBarPanel() {
  if (clockTimer_) clockTimer_->cancel();
}

QString MenuBarPanel::outputFolderPath() const {
  return Defaults::standard().string(kOutputFolderPath).value_or(QString());
}

bool MenuBarPanel::outputFolderMissing() const {
  const QString stored = outputFolderPath();
  return !stored.isEmpty() && !QFileInfo::exists(stored);
}

QString MenuBarPanel::recordButtonTitle() const {
  if (recorder_.isBusy()) return recorder_.isRecording() ? QStringLiteral("Stopping…") : QStringLiteral("Starting…");
  return recorder_.isRecording() ? QStringLiteral("Stop Recording") : QStringLiteral("Start Recording");
}

bool MenuBarPanel::recordButtonDisabled() const {
  if (recorder_.isBusy()) return true;
  if (recorder_.isRecording()) return false;
  return outputFolderMissing() || recorder_.armedTrackCount() == 0;
}

void MenuBarPanel::toggleRecording() {
  QPointer<MenuBarPanel> self(this);
  if (recorder_.isRecording()) {
    runThenNotify(recorder_.stopRecording(), self);
  } else {
    // Always a new name: the name typed in the main window is not used here.
    const QString folder = ScreenRecorderManager::prepareOutputFolder(outputFolderPath());
    const QString url = QDir(folder).filePath(generateSessionName() + QStringLiteral("_video.mov"));
    runThenNotify(recorder_.startRecording(url), self);
  }
  dismiss();
}

void MenuBarPanel::dismiss() { close(); }

void MenuBarPanel::openUpdate() {
  dismiss();
  // Activates the application and hands over to the updater while it lives.
  if (updateNotice_) updateNotice_->seeWhatsNew();
}

void MenuBarPanel::openMainWindow() {
  if (actions_.openMainWindow) actions_.openMainWindow();
  dismiss();
}

void MenuBarPanel::refreshClock() {
  const auto& start = recorder_.recordingStartDate();
  const bool shown = recorder_.isRecording() && start.has_value();
  clock_->setVisible(shown);
  if (shown) clock_->setText(elapsedString(*start, QDateTime::fromMSecsSinceEpoch(wallNowMs())));
}

void MenuBarPanel::refresh() {
  const bool recording = recorder_.isRecording();
  dot_->setColour(recording ? DesignColor::accent() : DesignColor::neutral500());
  statusText_->setText(recording ? QStringLiteral("Recording") : QStringLiteral("Not recording"));
  refreshClock();
  // The clock ticks once a second, on the second of the take's start.
  if (recording && recorder_.recordingStartDate()) {
    if (!clockTimer_) {
      QPointer<MenuBarPanel> self(this);
      const qint64 elapsed = std::max<qint64>(0, wallNowMs() - recorder_.recordingStartDate()->toMSecsSinceEpoch());
      const auto first = std::chrono::milliseconds(1000 - elapsed % 1000);
      clockTimer_ = MainThread::startTimer(first, std::chrono::seconds(1), [self] {
        if (self) self->refreshClock();
      });
    }
  } else if (clockTimer_) {
    clockTimer_->cancel();
    clockTimer_.reset();
  }

  const auto& error = recorder_.lastError();
  error_->setVisible(error.has_value());
  error_->setText(error.value_or(QString()));

  const std::optional<QString> waiting = updateNotice_ ? updateNotice_->waiting() : std::nullopt;
  updateRow_->setVisible(waiting.has_value());
  if (waiting) updateDetail_->setText(QStringLiteral("Trovix ") + *waiting + QStringLiteral(" · See what's new"));

  record_->setTitle(recordButtonTitle());
  record_->setStyle(recording ? FlatButton::Style::destructive : FlatButton::Style::primary);
  record_->setDisabled(recordButtonDisabled());
  fitHeight();
}

void MenuBarPanel::fitHeight() {
  // The width is fixed; the height is whatever the rows need at that width
  // (a wrapped error or update text adds lines).
  QLayout* l = layout();
  l->activate();
  const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(kWidth) : l->totalSizeHint().height();
  if (h == height()) return;
  resize(kWidth, h);
  // An open panel stays beside its icon as it grows or shrinks (above a
  // bottom tray it grows upwards).
  if (anchor_ && isVisible()) move(placement(*anchor_, size(), availableAround(*anchor_)));
}

bool MenuBarPanel::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  if (e->type() == QEvent::LayoutRequest) fitHeight();
  return handled;
}

QColor MenuBarPanel::statusDotColour() const { return dot_->colour(); }

void MenuBarPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), DesignColor::bg());
}

void MenuBarPanel::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  emit dismissed();
}

void MenuBarPanel::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  QWidget::keyPressEvent(e);
}

QPoint MenuBarPanel::placement(const QRect& anchor, const QSize& size, const QRect& available) {
  const bool below = anchor.center().y() < available.center().y();
  int x = anchor.right() + 1 - size.width();
  int y = below ? anchor.bottom() + 1 + 4 : anchor.top() - 4 - size.height();
  x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
  y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
  return {x, y};
}

QRect MenuBarPanel::availableAround(const QRect& anchor) const {
  QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(anchor.topLeft(), size());
}

void MenuBarPanel::showAnchored(const QRect& anchor) {
  anchor_ = anchor;
  fitHeight();
  move(placement(anchor, size(), availableAround(anchor)));
  show();
  raise();
  activateWindow();
}

}  // namespace trovix
