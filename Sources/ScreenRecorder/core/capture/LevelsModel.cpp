#include "ScreenRecorder/core/capture/LevelsModel.h"

#include <QMetaObject>

namespace trovix {

void LevelsModel::publish(const LevelKey& key, float level) {
  if (!gate_.allow(key)) return;
  // Runs on the main thread; dropped if the model is gone by then.
  QMetaObject::invokeMethod(
      this, [this, key, level] { set(key, level); }, Qt::QueuedConnection);
}

void LevelsModel::set(const LevelKey& key, float level) {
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
