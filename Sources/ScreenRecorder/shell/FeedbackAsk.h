#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "ScreenRecorder/shell/FeedbackReport.h"

namespace trovix {

class Defaults;

// The after-take feedback prompt: decides when to ask (rarely, never after a
// short or failed take), holds the prompt's step and the note being typed,
// and sends what the user chose to send. Main thread only.
class FeedbackAsk : public QObject {
  Q_OBJECT

 public:
  // hidden: nothing shown; asking: the question; note: the optional note;
  // answered: a thank-you (answeredMessage()) that hides itself.
  enum class State { hidden, asking, note, answered };
  using Answer = FeedbackReport::Answer;

  using Sender = std::function<void(FeedbackReport::Answer, const QString& note)>;
  // Runs `fn` on the main thread after `seconds` unless `context` is gone.
  using Scheduler = std::function<void(double seconds, QObject* context, std::function<void()> fn)>;

  // The standard settings, the real feedback post and a main-thread timer;
  // the prompt is asked only when the build has somewhere to send answers.
  explicit FeedbackAsk(QObject* parent = nullptr);
  FeedbackAsk(Defaults* defaults, Sender sender, Scheduler scheduler, QObject* parent = nullptr);

  // Whether answers have anywhere to go; without, the prompt never shows.
  // Always, unless set.
  void setCanSend(std::function<bool()> canSend) { canSend_ = std::move(canSend); }

  State state() const { return state_; }
  const QString& answeredMessage() const { return answeredMessage_; }
  const QString& note() const { return note_; }
  void setNote(const QString& note);

  // The recorder's reports.
  virtual void recordingStarted();
  virtual void takeFinished(double seconds, bool wentWrong);

  // The prompt's buttons.
  void answer(FeedbackReport::Answer answer);
  void sendNote();
  void skipNote();
  void dismiss();
  void reportOff(const QString& acknowledging);

  static constexpr double kMinimumTakeSeconds = 20;
  static constexpr double kAskIntervalSeconds = 1209600;  // 14 days
  static constexpr double kAcknowledgementSeconds = 8;
  static constexpr int kMaximumAsks = 2;
  static constexpr int kTakesBeforeFirstAsk = 3;

  // The thanks after "Send": the two-weeks line while another ask can come,
  // the plain one after the last.
  static QString twoWeeksMessage() { return QStringLiteral("Trovix won't ask again for two weeks."); }
  static QString lastAskMessage() { return QStringLiteral("Trovix won't ask again."); }

 signals:
  // The state, the answered message or the note changed.
  void changed();

 private:
  void setState(State state, const QString& message = QString());
  // Sends a chosen answer that has not gone out yet. The typed note goes with
  // it only when the user pressed Send.
  void flush(bool withNote);
  void acknowledge(const QString& message);
  Defaults& defaults() const;

  Defaults* defaults_ = nullptr;
  Sender sender_;
  Scheduler scheduler_;
  std::function<bool()> canSend_;
  State state_ = State::hidden;
  QString answeredMessage_;
  QString note_;
  std::optional<FeedbackReport::Answer> unsent_;
};

}  // namespace trovix
