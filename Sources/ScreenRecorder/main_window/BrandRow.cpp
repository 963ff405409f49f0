// The brand block: header line with logo and status, tagline, notices.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPainter>

#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/Clocks.h"
#include "ScreenRecorder/core/naming/SessionNames.h"
#include "ScreenRecorder/main_window/ContentView.h"
#include "ScreenRecorder/main_window/Symbols.h"
#include "ScreenRecorder/main_window/ViewParts.h"

namespace trovix {

namespace {
const QStringList kNoticeOrder = {QStringLiteral("crash"), QStringLiteral("update"), QStringLiteral("feedback"),
                                  QStringLiteral("multiCamera"), QStringLiteral("audioService"),
                                  QStringLiteral("lastError")};

TextLabel* noticeTitle(QWidget* parent, const QString& t) {
  return ViewParts::text(parent, t, 11, FontWeight::medium, withOpacity(DesignColor::text(), 0.9));
}

TextLabel* noticeExplanation(QWidget* parent, const QString& t) {
  auto* l = ViewParts::text(parent, t, 11, FontWeight::regular, withOpacity(DesignColor::text(), 0.6));
  l->setWrapping(true);
  return l;
}

// The logo, 56 points high, at the screen's pixel ratio.
class LogoView : public QWidget {
 public:
  explicit LogoView(QWidget* parent) : QWidget(parent) {
    const QPixmap pm = Symbols::logo(56, 1);
    setFixedSize(pm.isNull() ? QSize(0, 56) : pm.size());
  }
  bool present() const { return width() > 0; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(0, 0, Symbols::logo(56, devicePixelRatioF()));
  }
};
}  // namespace

QWidget* ContentView::buildBrandBlock() {
  auto* block = new QWidget(this);
  auto* col = ViewParts::column(block, 6);

  auto* header = ViewParts::row(nullptr, 16);
  col->addLayout(header);
  auto* logo = new LogoView(block);
  logo_ = logo;
  if (logo->present()) {
    header->addWidget(logo);
  } else {
    logo->hide();
  }
  if (recorder_.services().shell->showsBetaBadge()) {
    QFont f = AppFont::helvetica(11, FontWeight::bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    auto* beta = new TextLabel(QStringLiteral("BETA"), f, DesignColor::accent(), block);
    beta->setContentsMargins(7, 3, 7, 3);
    beta->setStyleSheet(QStringLiteral("border: 1px solid #7fd5ff;"));
    // The tag's baseline sits 12 points above the logo's bottom edge.
    header->addWidget(beta, 0, Qt::AlignBottom);
  }
  header->addStretch(1);
  auto* status = new QWidget(block);
  auto* scol = ViewParts::column(status, 4, QMargins(0, 3, 0, 0));
  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  statusDot_ = new Dot(8, DesignColor::neutral500(), status);
  line->addWidget(statusDot_);
  statusText_ = ViewParts::text(status, QString(), 14, FontWeight::bold, DesignColor::text());
  line->addWidget(statusText_);
  scol->addLayout(line);
  statusDetail_ = ViewParts::text(status, QString(), 12, FontWeight::semibold, withOpacity(DesignColor::text(), 0.6));
  // Nimbus Sans draws its digits at one width, so the clock does not jitter.
  statusDetail_->setAlignment(Qt::AlignRight);
  scol->addWidget(statusDetail_, 0, Qt::AlignRight);
  header->addWidget(status, 0, Qt::AlignVCenter);

  auto* tagline = ViewParts::text(block, QStringLiteral("Multitrack capture, recorded non-destructively."), 13,
                                  FontWeight::regular, withOpacity(DesignColor::text(), 0.6));
  col->addWidget(tagline);

  auto* notices = new QWidget(block);
  noticeColumn_ = ViewParts::column(notices, 6);
  col->addWidget(notices);

  // 1. Crash report.
  {
    auto* n = new NoticeFrame(6, notices);
    n->column()->addWidget(noticeTitle(n, QStringLiteral("Trovix crashed last time it ran.")));
    crashExplanation_ = noticeExplanation(n, QString());
    n->column()->addWidget(crashExplanation_);
    crashAction_ = new CardButton(QStringLiteral("Send report"), true, false, n);
    crashAction_->setAction([this] { crashAction(); });
    n->column()->addWidget(crashAction_, 0, Qt::AlignLeft);
    crashClose_ = ViewParts::closeButton(n, QStringLiteral("Dismiss"));
    crashClose_->setAction([this] {
      recorder_.setPendingCrashReport(std::nullopt);
      recorder_.setCrashReportCopied(false);
    });
    n->setCloseButton(crashClose_);
    notices_.insert(QStringLiteral("crash"), n);
  }
  // 2. Update ready.
  {
    auto* n = new NoticeFrame(4, notices);
    updateTitle_ = noticeTitle(n, QString());
    n->column()->addWidget(updateTitle_);
    n->column()->addWidget(noticeExplanation(
        n, QStringLiteral("Install it whenever suits you. Nothing interrupts a recording in the meantime.")));
    PlainButton::Look look;
    look.text = QStringLiteral("See what's new");
    look.font = AppFont::helvetica(11, FontWeight::bold);
    look.colour = DesignColor::accent();
    look.padding = QMargins(0, 2, 0, 0);
    auto* see = new PlainButton(look, n);
    see->setAction([this] {
      if (window()) window()->activateWindow();
      if (env_.updateNotice) env_.updateNotice->seeWhatsNew();
    });
    n->column()->addWidget(see);
    auto* close = ViewParts::closeButton(n, QStringLiteral("Remind me at the next check"));
    close->setAction([this] {
      if (env_.updateNotice) env_.updateNotice->close();
    });
    n->setCloseButton(close);
    notices_.insert(QStringLiteral("update"), n);
  }
  // 3. After-take feedback.
  {
    auto* n = new NoticeFrame(4, notices);
    feedbackTitle_ = noticeTitle(n, QString());
    n->column()->addWidget(feedbackTitle_);
    feedbackExplanation_ = noticeExplanation(n, QString());
    n->column()->addWidget(feedbackExplanation_);
    auto button = [this](QWidget* parent, QHBoxLayout* row, const QString& title, bool filled,
                         std::function<void()> action) {
      auto* b = new CardButton(title, filled, true, parent);
      b->setAction(std::move(action));
      row->addWidget(b);
      feedbackButtons_.insert(title, b);
    };
    feedbackAskingButtons_ = new QWidget(n);
    auto* asking = ViewParts::row(feedbackAskingButtons_, 8, QMargins(0, 3, 0, 0));
    button(feedbackAskingButtons_, asking, QStringLiteral("Fine"), false, [this] {
      if (env_.feedbackAsk) env_.feedbackAsk->answer(FeedbackAsk::Answer::fine);
    });
    button(feedbackAskingButtons_, asking, QStringLiteral("Something was off"), true, [this] { reportAfterTake(); });
    asking->addStretch(1);
    n->column()->addWidget(feedbackAskingButtons_);
    feedbackPrivacy_ = ViewParts::text(
        n,
        QStringLiteral("Either button sends your answer with your Trovix build, system version, computer model and "
                       "an anonymous install number; a note goes only if you write one and press Send. "
                       "Nothing about what you recorded."),
        10, FontWeight::regular, withOpacity(DesignColor::text(), 0.4));
    feedbackPrivacy_->setWrapping(true);
    feedbackPrivacy_->setContentsMargins(0, 1, 0, 0);
    n->column()->addWidget(feedbackPrivacy_);
    feedbackNote_ = new QLineEdit(n);
    feedbackNote_->setPlaceholderText(QStringLiteral("What worked, what didn't"));
    feedbackNote_->setFont(AppFont::helvetica(11, FontWeight::regular));
    feedbackNote_->setStyleSheet(QStringLiteral(
        "QLineEdit { background: rgba(9,46,64,128); border: 1px solid rgba(127,213,255,89); border-radius: 5px; "
        "padding: 5px 8px; color: #f3f8fb; }"));
    QPalette pal = feedbackNote_->palette();
    pal.setColor(QPalette::PlaceholderText, withOpacity(DesignColor::text(), 0.35));
    feedbackNote_->setPalette(pal);
    connect(feedbackNote_, &QLineEdit::textEdited, this, [this](const QString& t) {
      if (env_.feedbackAsk) env_.feedbackAsk->setNote(t);
    });
    connect(feedbackNote_, &QLineEdit::returnPressed, this, [this] {
      if (env_.feedbackAsk) env_.feedbackAsk->sendNote();
    });
    n->column()->addWidget(feedbackNote_);
    feedbackNoteButtons_ = new QWidget(n);
    auto* noteRow = ViewParts::row(feedbackNoteButtons_, 8, QMargins(0, 1, 0, 0));
    button(feedbackNoteButtons_, noteRow, QStringLiteral("Send"), true, [this] {
      if (env_.feedbackAsk) env_.feedbackAsk->sendNote();
    });
    button(feedbackNoteButtons_, noteRow, QStringLiteral("Skip"), false, [this] {
      if (env_.feedbackAsk) env_.feedbackAsk->skipNote();
    });
    noteRow->addStretch(1);
    n->column()->addWidget(feedbackNoteButtons_);
    feedbackClose_ = ViewParts::closeButton(n, QStringLiteral("Not now"));
    feedbackClose_->setAction([this] {
      if (env_.feedbackAsk) env_.feedbackAsk->dismiss();
    });
    n->setCloseButton(feedbackClose_);
    notices_.insert(QStringLiteral("feedback"), n);
  }
  // 4. Multi-camera note.
  {
    auto* n = new NoticeFrame(4, notices);
    multiCameraTitle_ =
        noticeTitle(n, QStringLiteral("Screen switched to %1 fps for multiple cameras.").arg(qlonglong(30)));
    n->column()->addWidget(multiCameraTitle_);
    multiCameraText_ = noticeExplanation(n, QString());
    n->column()->addWidget(multiCameraText_);
    multiCameraClose_ = ViewParts::closeButton(n, QStringLiteral("Dismiss"));
    multiCameraClose_->setAction([this] { recorder_.setMultiCameraScreenRateNote(std::nullopt); });
    n->setCloseButton(multiCameraClose_);
    notices_.insert(QStringLiteral("multiCamera"), n);
  }
  // 5. No sound server (shown while there is none).
  {
    auto* n = new NoticeFrame(4, notices);
    auto* text = noticeTitle(n, QStringLiteral("No sound server is running, so there are no microphones or "
                                               "computer audio: Trovix connects to it as soon as it starts."));
    text->setWrapping(true);
    n->column()->addWidget(text);
    notices_.insert(QStringLiteral("audioService"), n);
  }
  // 6. Last error (not framed).
  {
    auto* n = new QWidget(notices);
    auto* c = ViewParts::column(n, 5, QMargins(0, 4, 0, 0));
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    lastErrorText_ = ViewParts::text(n, QString(), 11, FontWeight::regular, DesignColor::meterRed());
    lastErrorText_->setWrapping(true);
    top->addWidget(lastErrorText_, 1, Qt::AlignTop);
    lastErrorClose_ = ViewParts::closeButton(n, QStringLiteral("Dismiss"));
    lastErrorClose_->setAction([this] { recorder_.setLastError(std::nullopt); });
    top->addWidget(lastErrorClose_, 0, Qt::AlignTop);
    c->addLayout(top);
    PlainButton::Look look;
    look.text = QStringLiteral("Copy diagnostics");
    look.font = AppFont::helvetica(11, FontWeight::regular);
    look.colour = withOpacity(DesignColor::meterRed(), 0.65);
    errorCopy_ = new PlainButton(look, n);
    errorCopy_->setToolTip(QStringLiteral("Copy this message and your setup, ready to paste into the bug form"));
    errorCopy_->setAction([this] { copyDiagnostics(); });
    c->addWidget(errorCopy_);
    notices_.insert(QStringLiteral("lastError"), n);
  }
  for (const QString& name : kNoticeOrder) noticeColumn_->addWidget(notices_.value(name));
  return block;
}

void ContentView::crashAction() {
  const QString text = recorder_.crashReportForSharing();
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
  if (!recorder_.crashReportCopied()) {
    const auto url = recorder_.services().shell->reportURL(ShellService::ReportRoute::crash);
    if (url) env_.openURL(QUrl(*url));
  }
  recorder_.setCrashReportCopied(true);
}

void ContentView::reportAfterTake() {
  copyDiagnostics();
  const auto url = recorder_.services().shell->reportURL(ShellService::ReportRoute::afterTake);
  if (url) env_.openURL(QUrl(*url));
  if (env_.feedbackAsk) {
    env_.feedbackAsk->reportOff(
        url ? QStringLiteral(
                  "The form is open in your browser. Your diagnostics are on the clipboard too, in case it asks for "
                  "them.")
            : QStringLiteral("Your diagnostics are on the clipboard: paste them into ") + withoutFormAdvice() +
                  QStringLiteral(" with a line about what was off."));
  }
}

QString ContentView::crashExplanationText(bool copied, bool hasForm) {
  if (hasForm) {
    return copied ? QStringLiteral("Copied. Paste it into the form with Ctrl+V, then close this.")
                  : QStringLiteral(
                        "Sending the report helps get it fixed — it copies the details and opens the form for you to "
                        "paste into.");
  }
  return copied
             ? QStringLiteral("Copied. Paste it into ") + withoutFormAdvice() +
                   QStringLiteral(" with Ctrl+V, then close this.")
             : QStringLiteral("Sending the report helps get it fixed — it copies the details for you to paste into ") +
                   withoutFormAdvice() + QLatin1Char('.');
}

QStringList ContentView::visibleNotices() const {
  QStringList out;
  for (const QString& name : kNoticeOrder)
    if (!notices_.value(name)->isHidden()) out << name;
  return out;
}

QWidget* ContentView::notice(const QString& name) const { return notices_.value(name); }

CardButton* ContentView::feedbackButton(const QString& title) const { return feedbackButtons_.value(title); }

QColor ContentView::statusDotColour() const { return static_cast<Dot*>(statusDot_)->colour(); }

void ContentView::refreshStatusClock() {
  const bool recording = recorder_.isRecording();
  const auto& start = recorder_.recordingStartDate();
  if (recording && start) {
    const auto now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clocks::wallNow().time_since_epoch()).count());
    statusDetail_->setText(elapsedString(*start, now));
  } else {
    statusDetail_->setText(QStringLiteral("%1 armed").arg(qlonglong(recorder_.armedTrackCount())));
  }
}

void ContentView::refreshBrand() {
  const bool recording = recorder_.isRecording();
  static_cast<Dot*>(statusDot_)->setColour(recording ? DesignColor::accent() : DesignColor::neutral500());
  statusText_->setText(recording ? QStringLiteral("Recording") : recorder_.statusMessage());
  refreshStatusClock();
  // The clock ticks every second from the take's start while a take runs.
  if (recording && recorder_.recordingStartDate()) {
    if (!clockTimer_) {
      QPointer<ContentView> self(this);
      const auto start = *recorder_.recordingStartDate();
      const auto nowMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clocks::wallNow().time_since_epoch()).count();
      const qint64 elapsed = std::max<qint64>(0, nowMs - start.toMSecsSinceEpoch());
      const auto first = std::chrono::milliseconds(1000 - elapsed % 1000);
      clockTimer_ = MainThread::startTimer(first, std::chrono::seconds(1), [self] {
        if (self) self->refreshStatusClock();
      });
    }
  } else if (clockTimer_) {
    clockTimer_->cancel();
    clockTimer_.reset();
  }

  // Notices.
  const bool copied = recorder_.crashReportCopied();
  notices_["crash"]->setVisible(recorder_.pendingCrashReport().has_value());
  const bool hasForm = recorder_.services().shell->reportURL(ShellService::ReportRoute::crash).has_value();
  crashExplanation_->setText(crashExplanationText(copied, hasForm));
  crashAction_->setTitle(copied    ? QStringLiteral("Copy again")
                         : hasForm ? QStringLiteral("Send report")
                                   : QStringLiteral("Copy report"));

  const auto waiting = env_.updateNotice ? env_.updateNotice->waiting() : std::nullopt;
  notices_["update"]->setVisible(waiting.has_value());
  if (waiting) updateTitle_->setText(QStringLiteral("Trovix ") + *waiting + QStringLiteral(" is ready to install."));

  const auto state = env_.feedbackAsk ? env_.feedbackAsk->state() : FeedbackAsk::State::hidden;
  notices_["feedback"]->setVisible(state != FeedbackAsk::State::hidden && !recording &&
                                   !recorder_.lastError().has_value());
  const bool asking = state != FeedbackAsk::State::note && state != FeedbackAsk::State::answered;
  const bool note = state == FeedbackAsk::State::note;
  const bool answered = state == FeedbackAsk::State::answered;
  feedbackTitle_->setText(asking ? QStringLiteral("How did that go?")
                                 : note ? QStringLiteral("Anything worth saying?") : QStringLiteral("Thanks."));
  feedbackExplanation_->setText(
      asking ? QStringLiteral("Either answer helps. If something was off, the form opens with your setup already "
                              "filled in, so you only write the sentence.")
      : note ? QStringLiteral("One line is plenty, and it's the most useful thing anyone sends.")
             : (env_.feedbackAsk ? env_.feedbackAsk->answeredMessage() : QString()));
  feedbackAskingButtons_->setVisible(asking);
  feedbackPrivacy_->setVisible(asking);
  const bool noteWasHidden = feedbackNote_->isHidden();
  feedbackNote_->setVisible(note);
  feedbackNoteButtons_->setVisible(note);
  feedbackClose_->setVisible(!answered);
  if (env_.feedbackAsk && feedbackNote_->text() != env_.feedbackAsk->note())
    feedbackNote_->setText(env_.feedbackAsk->note());
  if (note && noteWasHidden && notices_["feedback"]->isVisibleTo(this)) feedbackNote_->setFocus();

  const auto rateNote = recorder_.multiCameraScreenRateNote();
  notices_["multiCamera"]->setVisible(rateNote.has_value());
  if (rateNote) {
    const QString n = QString::number(qlonglong(*rateNote));
    multiCameraText_->setText(QStringLiteral("At ") + n +
                              QStringLiteral(" fps with more than one camera, your computer can skip frames of the "
                                             "screen recording. Trovix goes back to ") +
                              n + QStringLiteral(" fps when you're down to one camera. To keep ") + n +
                              QStringLiteral(" fps anyway, pick it on the Control bar."));
  }

  notices_["audioService"]->setVisible(!recorder_.audioServiceRunning());

  const auto& error = recorder_.lastError();
  notices_["lastError"]->setVisible(error.has_value());
  if (error) lastErrorText_->setText(*error);
  errorCopy_->setText(diagnosticsCopied_ ? QStringLiteral("Copied — paste into the bug form")
                                         : QStringLiteral("Copy diagnostics"));
  errorCopy_->setColour(withOpacity(DesignColor::meterRed(), diagnosticsCopied_ ? 0.9 : 0.65));
}

}  // namespace trovix
