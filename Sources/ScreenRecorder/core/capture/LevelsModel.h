#pragma once
#include <QMap>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <memory>

#include "Platform/dispatch/SerialQueue.h"

#include "ScreenRecorder/core/capture/LevelKey.h"
#include "ScreenRecorder/core/capture/PublishGate.h"

namespace trovix {

// The current level of every meter, published on the main thread. Capture
// queues hand levels in through `publish`, which throttles per meter and keeps
// the level in the gate's table without allocating or scheduling anything;
// the main thread collects what is pending on its own timer, eight times a
// second, so a meter shows at most eight values a second.
class LevelsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
  Q_PROPERTY(float dawLevel READ dawLevel NOTIFY dawLevelChanged)
  Q_PROPERTY(QMap<QUuid, float> extraInputLevels READ extraInputLevels NOTIFY extraInputLevelsChanged)

 public:
  explicit LevelsModel(QObject* parent = nullptr);
  ~LevelsModel() override;

  float micLevel() const { return micLevel_; }
  float dawLevel() const { return dawLevel_; }
  const QMap<QUuid, float>& extraInputLevels() const { return extraInputLevels_; }

  // Any thread. A level the gate refuses is discarded, not kept for later.
  void publish(const LevelKey& key, float level);
  // Main thread: stores every level published since the last call (what the
  // timer does every 0.125 s).
  void deliverPending();
  // Main thread. Stores one level and always notifies; a level published
  // before it and not yet delivered is dropped, so a meter set to rest when
  // its session stops stays there.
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
  void store(const LevelKey& key, float level);

  float micLevel_ = 0;
  float dawLevel_ = 0;
  QMap<QUuid, float> extraInputLevels_;
  PublishGate gate_;
  std::shared_ptr<QueueTimer> timer_;
};

}  // namespace trovix
