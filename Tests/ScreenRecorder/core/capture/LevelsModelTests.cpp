#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "ManualClock.h"
#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "ScreenRecorder/core/capture/LevelsModel.h"

using namespace trovix;

namespace {
// What the model's own timer does every eighth of a second.
void runMainThread(LevelsModel& model) {
  QCoreApplication::processEvents();
  model.deliverPending();
}
}  // namespace

TEST(PublishGate, LetsOneLevelPerKeyThroughEveryEighthOfASecond) {
  captest::ScopedManualClock clock;
  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
  struct Step {
    double at;  // seconds since the test began
    LevelKey key;
    bool allowed;
  };
  const Step steps[] = {
      {0.000, LevelKey::mic(), true},       // the first level of a key always passes
      {0.000, LevelKey::extra(a), true},    // other keys are not held back
      {0.000, LevelKey::extra(b), true},
      {0.000, LevelKey::daw(), true},
      {0.100, LevelKey::mic(), false},      // 0.1 s later: refused
      {0.125, LevelKey::mic(), true},       // exactly 0.125 s after the last one let through
      {0.200, LevelKey::extra(a), true},
      {0.249, LevelKey::mic(), false},      // refusals do not move the gate
      {0.250, LevelKey::mic(), true},
      {0.300, LevelKey::extra(a), false},
  };
  PublishGate gate;
  const int64_t t0 = clock->hostNanos();
  for (const auto& s : steps) {
    clock->setNanos(t0 + int64_t(std::llround(s.at * 1e9)));
    EXPECT_EQ(gate.allow(s.key), s.allowed) << "at " << s.at;
  }
}

TEST(LevelsModel, PublishedLevelsReachTheMainThreadThroughTheGate) {
  captest::ScopedManualClock clock;
  LevelsModel model;
  QSignalSpy mic(&model, &LevelsModel::micLevelChanged);
  QSignalSpy extras(&model, &LevelsModel::extraInputLevelsChanged);
  const QUuid id = QUuid::createUuid();

  model.publish(LevelKey::mic(), 0.5f);
  model.publish(LevelKey::extra(id), 0.25f);
  EXPECT_EQ(model.micLevel(), 0.0f);  // not stored until the main thread runs
  runMainThread(model);
  EXPECT_EQ(model.micLevel(), 0.5f);
  EXPECT_EQ(model.extraInputLevels().value(id), 0.25f);

  clock->advance(0.05);
  model.publish(LevelKey::mic(), 0.9f);  // discarded, and never shown later
  runMainThread(model);
  clock->advance(0.2);
  runMainThread(model);
  EXPECT_EQ(model.micLevel(), 0.5f);
  EXPECT_EQ(mic.count(), 1);

  model.publish(LevelKey::mic(), 0.7f);
  runMainThread(model);
  EXPECT_EQ(model.micLevel(), 0.7f);
  EXPECT_EQ(extras.count(), 1);
}

TEST(LevelsModel, SetAlwaysNotifies) {
  LevelsModel model;
  QSignalSpy daw(&model, &LevelsModel::dawLevelChanged);
  model.set(LevelKey::daw(), 0.3f);
  model.set(LevelKey::daw(), 0.3f);
  EXPECT_EQ(daw.count(), 2);
  EXPECT_EQ(model.dawLevel(), 0.3f);
}

// A meter set to rest on the main thread (its session stopped) stays there:
// a level its capture published just before, still in the gate, is not
// shown after it.
TEST(LevelsModel, ALevelSetOnTheMainThreadIsNotOverwrittenByOnePublishedBefore) {
  captest::ScopedManualClock clock;
  LevelsModel model;
  const QUuid id = QUuid::createUuid();
  for (const LevelKey key : {LevelKey::mic(), LevelKey::daw(), LevelKey::extra(id)}) {
    model.publish(key, 0.5f);
    model.set(key, 0.0f);
    runMainThread(model);
  }
  EXPECT_EQ(model.micLevel(), 0.0f);
  EXPECT_EQ(model.dawLevel(), 0.0f);
  EXPECT_EQ(model.extraInputLevels().value(id, -1.0f), 0.0f);

  // Published after the set, a level is shown as ever.
  clock->advance(0.2);
  model.publish(LevelKey::mic(), 0.7f);
  runMainThread(model);
  EXPECT_EQ(model.micLevel(), 0.7f);
}

TEST(LevelsModel, PruningDropsGoneInputsWithOneNotification) {
  LevelsModel model;
  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
  QSignalSpy spy(&model, &LevelsModel::extraInputLevelsChanged);

  model.pruneExtraLevels({});  // empty map: nothing to drop, no notification
  EXPECT_EQ(spy.count(), 0);

  model.set(LevelKey::extra(a), 0.1f);
  model.set(LevelKey::extra(b), 0.2f);
  spy.clear();
  model.pruneExtraLevels({a, b, QUuid::createUuid()});
  EXPECT_EQ(spy.count(), 0);

  model.pruneExtraLevels({b});
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(model.extraInputLevels().keys(), QList<QUuid>{b});

  // A level for an input pruned a moment ago puts it back; the next pruning
  // removes it again.
  model.set(LevelKey::extra(a), 0.4f);
  EXPECT_TRUE(model.extraInputLevels().contains(a));
  spy.clear();
  model.pruneExtraLevels({});
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(model.extraInputLevels().isEmpty());
}

// Under virtual time the model's timer collects the pending levels every
// 0.125 s on the main thread, and nothing reaches the meters in between.
TEST(LevelsModel, ItsTimerDeliversEighthOfASecondApart) {
  auto vt = VirtualTimeExecutor::install();
  {
    LevelsModel model;
    QSignalSpy mic(&model, &LevelsModel::micLevelChanged);
    vt->advanceBy(std::chrono::milliseconds(10));
    model.publish(LevelKey::mic(), 0.5f);
    vt->advanceBy(std::chrono::milliseconds(100));
    vt->runUntilIdle();
    EXPECT_EQ(model.micLevel(), 0.0f);
    vt->advanceBy(std::chrono::milliseconds(15));  // the timer's first fire
    vt->runUntilIdle();
    EXPECT_EQ(model.micLevel(), 0.5f);
    EXPECT_EQ(mic.count(), 1);
    vt->advanceBy(std::chrono::milliseconds(500));  // nothing new: no notification
    vt->runUntilIdle();
    EXPECT_EQ(mic.count(), 1);
  }
  vt->runUntilIdle();
  VirtualTimeExecutor::uninstall();
}

// The gate's table is fixed; pruned extra inputs free their entries, so a
// long session that adds and removes inputs keeps metering new ones.
TEST(LevelsModel, PrunedInputsFreeTheirPlaceInTheGate) {
  captest::ScopedManualClock clock;
  LevelsModel model;
  EXPECT_TRUE(model.gate().offer(LevelKey::mic(), 0.1f));
  EXPECT_TRUE(model.gate().offer(LevelKey::daw(), 0.1f));
  QSet<QUuid> live;
  for (size_t i = 2; i < PublishGate::kCapacity; ++i) {
    const QUuid id = QUuid::createUuid();
    live.insert(id);
    EXPECT_TRUE(model.gate().offer(LevelKey::extra(id), 0.2f));
  }
  const QUuid late = QUuid::createUuid();
  EXPECT_FALSE(model.gate().offer(LevelKey::extra(late), 0.3f));  // the table is full
  runMainThread(model);
  EXPECT_EQ(model.extraInputLevels().size(), qsizetype(PublishGate::kCapacity - 2));

  model.pruneExtraLevels({});
  EXPECT_TRUE(model.extraInputLevels().isEmpty());
  EXPECT_TRUE(model.gate().offer(LevelKey::extra(late), 0.3f));
  runMainThread(model);
  EXPECT_EQ(model.extraInputLevels().value(late), 0.3f);
  EXPECT_EQ(model.extraInputLevels().size(), 1);
}
