#pragma once
#include <QMap>
#include <QObject>
#include <QSet>
#include <QUuid>

#include "ScreenRecorder/core/capture/LevelKey.h"
#include "ScreenRecorder/core/capture/PublishGate.h"

namespace trovix {

// The current level of every meter, published on the main thread. Capture
// queues hand levels in through `publish`, which throttles per meter before
// any main-thread work is scheduled.
class LevelsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
  Q_PROPERTY(float dawLevel READ dawLevel NOTIFY dawLevelChanged)
  Q_PROPERTY(QMap<QUuid, float> extraInputLevels READ extraInputLevels NOTIFY extraInputLevelsChanged)

 public:
  explicit LevelsModel(QObject* parent = nullptr) : QObject(parent) {}

  float micLevel() const { return micLevel_; }
  float dawLevel() const { return dawLevel_; }
  const QMap<QUuid, float>& extraInputLevels() const { return extraInputLevels_; }

  // Any thread. A level the gate refuses is discarded, not kept for later.
  void publish(const LevelKey& key, float level);
  // Main thread. Stores one level and always notifies.
  void set(const LevelKey& key, float level);
  // Main thread. Drops the meters of extra inputs not in `keeping`; no
  // notification when nothing would be dropped.
  void pruneExtraLevels(const QSet<QUuid>& keeping);

  PublishGate& gate() { return gate_; }

 signals:
  void micLevelChanged();
  void dawLevelChanged();
  void extraInputLevelsChanged();

 private:
  float micLevel_ = 0;
  float dawLevel_ = 0;
  QMap<QUuid, float> extraInputLevels_;
  PublishGate gate_;
};

}  // namespace trovix
