#include "ScreenRecorder/shell/FeedbackAsk.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cmath>

#include "Platform/media/Clocks.h"
#include "Platform/system/Defaults.h"

namespace trovix {
namespace {

const QString kTakesFinished = QStringLiteral("TrovixTakesFinished");
const QString kAsks = QStringLiteral("TrovixFeedbackAsks");
const QString kLastAsked = QStringLiteral("TrovixFeedbackLastAsked");
const QString kTestSwitch = QStringLiteral("TrovixTestFeedbackAsk");

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(Clocks::wallNow().time_since_epoch()).count();
}

void mainThreadAfter(double seconds, QObject* context, std::function<void()> fn) {
  QTimer::singleShot(std::chrono::milliseconds(std::llround(seconds * 1000)), context, std::move(fn));
}

}  // namespace

FeedbackAsk::FeedbackAsk(QObject* parent)
    : FeedbackAsk(
          nullptr, [](FeedbackReport::Answer a, const QString& n) { FeedbackReport::send(a, n); }, mainThreadAfter,
          parent) {
  setCanSend([] { return FeedbackReport::hasEndpoint(Defaults::standard()); });
}

FeedbackAsk::FeedbackAsk(Defaults* defaults, Sender sender, Scheduler scheduler, QObject* parent)
    : QObject(parent), defaults_(defaults), sender_(std::move(sender)), scheduler_(std::move(scheduler)) {}

Defaults& FeedbackAsk::defaults() const { return defaults_ ? *defaults_ : Defaults::standard(); }

void FeedbackAsk::setNote(const QString& note) {
  if (note == note_) return;
  note_ = note;
  emit changed();
}

void FeedbackAsk::setState(State state, const QString& message) {
  if (state == state_ && message == answeredMessage_) return;
  state_ = state;
  answeredMessage_ = message;
  emit changed();
}

void FeedbackAsk::takeFinished(double seconds, bool wentWrong) {
  auto& d = defaults();
  const bool testSwitch = d.boolean(kTestSwitch).value_or(false);
  if (!testSwitch && !(seconds >= kMinimumTakeSeconds)) return;  // NaN fails too
  d.set(kTakesFinished, d.integer(kTakesFinished).value_or(0) + 1);
  if (wentWrong) return;
  if (canSend_ && !canSend_()) return;  // nowhere to send an answer: never ask
  if (!testSwitch) {
    if (d.integer(kTakesFinished).value_or(0) < kTakesBeforeFirstAsk) return;
    if (d.integer(kAsks).value_or(0) >= kMaximumAsks) return;
    if (auto last = d.number(kLastAsked)) {
      const double since = nowSeconds() - *last;
      if (since < kAskIntervalSeconds) return;  // a date in the future too
    }
  }
  d.set(kAsks, d.integer(kAsks).value_or(0) + 1);
  d.set(kLastAsked, nowSeconds());
  setState(State::asking);
}

void FeedbackAsk::flush(bool withNote) {
  if (!unsent_) return;
  const auto answer = *unsent_;
  unsent_.reset();
  if (sender_) sender_(answer, withNote ? note_ : QString());
  setNote(QString());
}

void FeedbackAsk::recordingStarted() {
  flush(false);
  setState(State::hidden);
}

void FeedbackAsk::skipNote() { recordingStarted(); }
void FeedbackAsk::dismiss() { recordingStarted(); }

void FeedbackAsk::answer(FeedbackReport::Answer answer) {
  unsent_ = answer;
  setState(State::note);
}

void FeedbackAsk::sendNote() {
  flush(true);
  const bool lastAsk = !defaults().boolean(kTestSwitch).value_or(false) &&
                       defaults().integer(kAsks).value_or(0) >= kMaximumAsks;
  acknowledge(lastAsk ? lastAskMessage() : twoWeeksMessage());
}

void FeedbackAsk::reportOff(const QString& acknowledging) {
  if (sender_) sender_(FeedbackReport::Answer::off, QString());
  acknowledge(acknowledging);
}

void FeedbackAsk::acknowledge(const QString& message) {
  setState(State::answered, message);
  QPointer<FeedbackAsk> self(this);
  scheduler_(kAcknowledgementSeconds, this, [self] {
    if (self && self->state_ == State::answered) self->setState(State::hidden);
  });
}

}  // namespace trovix
