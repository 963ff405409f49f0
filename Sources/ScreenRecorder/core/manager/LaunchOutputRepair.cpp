#include "ScreenRecorder/core/manager/LaunchOutputRepair.h"

#include <QPointer>
#include <utility>
#include <vector>

#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/QueueTasks.h"
#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"

namespace trovix {

namespace {

const char* const kGateName = "trovix.launchOutputRepair";

// Held by the recorder (a child object) while its repair runs; those waiting
// go on once it has finished, or when the recorder goes.
class RepairGate final : public QObject {
 public:
  explicit RepairGate(QObject* recorder) : QObject(recorder) { setObjectName(QString::fromLatin1(kGateName)); }
  ~RepairGate() override { open(); }
  void open() {
    open_ = true;
    for (const auto& waiter : std::exchange(waiters_, {})) waiter.resume();
  }
  Continuation<void> wait() {
    Continuation<void> c;
    if (open_) {
      c.resume();
    } else {
      waiters_.push_back(c);
    }
    return c;
  }

 private:
  bool open_ = false;
  std::vector<Continuation<void>> waiters_;
};

// Moves a default output left on the companion device back to a real one, and
// says so in lastError.
QCoro::Task<> repairDeadEndOutput(QPointer<ScreenRecorderManager> self, QPointer<RepairGate> gate) {
  if (!self) co_return;
  auto hardware = self->platform()->audio;
  // The work is made outside the co_await expression: no temporary with
  // captures lives across the suspension.
  auto repaired = runDetachedTask([hardware] { return SystemOutputRouter::repairDeadEndOutput(*hardware); });
  const auto repair = co_await repaired;
  if (self && repair) {
    const char* message =
        repair->wasOurs ? ScreenRecorderManager::kRepairedOursMessage : ScreenRecorderManager::kRepairedOtherMessage;
    self->setLastError(QString::fromUtf8(message) + QString::fromStdString(repair->deviceName) + QStringLiteral("."));
  }
  if (gate) gate->open();
}

}  // namespace

void LaunchOutputRepair::start(ScreenRecorderManager& recorder) {
  QPointer<ScreenRecorderManager> self(&recorder);
  QPointer<RepairGate> gate(new RepairGate(&recorder));
  MainThread::post([self, gate] { repairDeadEndOutput(self, gate); });
}

Continuation<void> LaunchOutputRepair::done(ScreenRecorderManager& recorder) {
  if (auto* gate = dynamic_cast<RepairGate*>(recorder.findChild<QObject*>(QString::fromLatin1(kGateName),
                                                                         Qt::FindDirectChildrenOnly))) {
    return gate->wait();
  }
  Continuation<void> now;
  now.resume();
  return now;
}

}  // namespace trovix
