#pragma once
#include <QObject>
#include <QString>
#include <optional>

namespace trovix {

// The feedback prompt the application hands the recorder; the recorder holds
// it weakly and tells it about takes. The main window shows its state and
// calls its answers. This base keeps only the prompt's states; the shell's
// prompt decides when to ask and sends the answers.
class FeedbackAsk : public QObject {
  Q_OBJECT
 public:
  enum class State { hidden, asking, note, answered };
  enum class Answer { fine, off };
  using QObject::QObject;
  // A waiting answer is sent with the current note, and the prompt hidden.
  virtual void recordingStarted() {}
  // Decides by itself whether to offer the prompt after this take.
  virtual void takeFinished(double /*seconds*/, bool /*wentWrong*/) {}

  State state() const { return state_; }
  // The acknowledgement shown in the answered state.
  const QString& answeredMessage() const { return answeredMessage_; }
  const QString& note() const { return note_; }
  void setNote(const QString& note) {
    if (note == note_) return;
    note_ = note;
    emit changed();
  }
  // "Fine" or "Something was off" in the asking state: the answer waits for
  // the note.
  virtual void answer(Answer) { setState(State::note); }
  // Sends the waiting answer with the note and thanks the user.
  virtual void sendNote() { setState(State::answered, QStringLiteral("Thanks, that helps.")); }
  // Sends the waiting answer with the note as it is and hides the prompt.
  virtual void skipNote() {
    note_.clear();
    setState(State::hidden);
  }
  // "Not now": a waiting answer is still sent; the prompt hides.
  virtual void dismiss() { setState(State::hidden); }
  // Sends "off" at once with an empty note and shows `message`.
  virtual void reportOff(const QString& message) { setState(State::answered, message); }

 signals:
  void changed();

 protected:
  void setState(State s, const QString& message = QString()) {
    state_ = s;
    answeredMessage_ = message;
    emit changed();
  }

 private:
  State state_ = State::hidden;
  QString answeredMessage_;
  QString note_;
};

// An update waiting to be installed, as the update framework reports it.
class UpdateNotice : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The waiting update's version text; nothing when no update waits.
  const std::optional<QString>& waiting() const { return waiting_; }
  void setWaiting(const std::optional<QString>& v) {
    if (v == waiting_) return;
    waiting_ = v;
    emit waitingChanged();
  }
  // Whether a check for updates can start now.
  virtual bool canCheck() const { return false; }
  // Hands over to the update framework, which shows the update from there.
  virtual void checkForUpdates() {}

 signals:
  void waitingChanged();
  void canCheckChanged();

 private:
  std::optional<QString> waiting_;
};

// What the recorder asks of the application shell.
class ShellService {
 public:
  virtual ~ShellService() = default;
  // The newest crash report of the last 24 hours, cut to `maxCharacters`
  // characters. Synchronous file reads: called off the main thread.
  virtual std::optional<QString> latestCrashReport(int maxCharacters);

  // Build facts and the bug-report form, as the main window shows them.
  enum class ReportRoute { button, crash, afterTake };
  // The bug-report form's address for that route, or nothing when no form is
  // configured (the default).
  virtual std::optional<QString> reportURL(ReportRoute) { return std::nullopt; }
  virtual QString appVersion() const;
  virtual QString buildVersion() const;
  virtual bool showsBetaBadge() const { return false; }
};

}  // namespace trovix
