#include "ScreenRecorder/core/capture/LevelsModel.h"

#include <chrono>

#include "Platform/dispatch/MainThread.h"

namespace trovix {

LevelsModel::LevelsModel(QObject* parent) : QObject(parent) {
  const auto interval = std::chrono::nanoseconds(int64_t(PublishGate::kInterval * 1e9));
  // The timer is cancelled with the model, so no fire sees it gone.
  timer_ = MainThread::startTimer(interval, interval, [this] { deliverPending(); });
}

LevelsModel::~LevelsModel() {
  if (timer_) timer_->cancel();
}

void LevelsModel::publish(const LevelKey& key, float level) { gate_.offer(key, level); }

void LevelsModel::deliverPending() {
  gate_.collect([this](const LevelKey& key, float level) { store(key, level); });
}

void LevelsModel::set(const LevelKey& key, float level) {
  gate_.discardPending(key);
  store(key, level);
}

void LevelsModel::store(const LevelKey& key, float level) {
  switch (key.kind) {
    case LevelKey::Kind::mic:
      micLevel_ = level;
      emit micLevelChanged();
      break;
    case LevelKey::Kind::daw:
      dawLevel_ = level;
      emit dawLevelChanged();
      break;
    case LevelKey::Kind::extra:
      extraInputLevels_[key.id] = level;
      emit extraInputLevelsChanged();
      break;
  }
}

void LevelsModel::pruneExtraLevels(const QSet<QUuid>& keeping) {
  gate_.forgetExtras(keeping);
  bool allKept = true;
  for (auto it = extraInputLevels_.cbegin(); it != extraInputLevels_.cend(); ++it)
    if (!keeping.contains(it.key())) {
      allKept = false;
      break;
    }
  if (allKept) return;
  QMap<QUuid, float> kept;
  for (auto it = extraInputLevels_.cbegin(); it != extraInputLevels_.cend(); ++it)
    if (keeping.contains(it.key())) kept.insert(it.key(), it.value());
  extraInputLevels_ = std::move(kept);
  emit extraInputLevelsChanged();
}

}  // namespace trovix
