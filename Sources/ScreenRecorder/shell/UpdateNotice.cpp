#include "ScreenRecorder/shell/UpdateNotice.h"

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/shell/ServiceAddress.h"

namespace trovix {

void UpdateNotice::setWaiting(std::optional<QString> waiting) {
  if (waiting == waiting_) return;
  waiting_ = std::move(waiting);
  emit waitingChanged();
}

void UpdateNotice::willHandleShowingUpdate(bool handleShowing, const UpdateItem& item) {
  if (!handleShowing) setWaiting(describe(item));
}

void UpdateNotice::didGiveUserAttention(const UpdateItem&) { setWaiting(std::nullopt); }

void UpdateNotice::willFinishUpdateSession() { setWaiting(std::nullopt); }

std::optional<QString> UpdateNotice::feedURLString(Defaults& defaults, bool testBuild) {
  if (!testBuild) return std::nullopt;
  auto stored = defaults.string(QStringLiteral("TrovixTestFeedURL"));
  if (!stored) return std::nullopt;
  if (!isAllowedServiceAddress(QUrl(*stored, QUrl::StrictMode), true)) return std::nullopt;
  return stored;
}

void UpdateNotice::seeWhatsNew() {
  if (activateApplication) activateApplication();
  if (controller) controller->checkForUpdates();
}

}  // namespace trovix
