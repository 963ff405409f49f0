#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace trovix {

// The tracks of the running take that stopped receiving data, as the
// sentences name them ("the microphone", "computer audio", a camera's label),
// in the order they stopped; and what a sentence telling of a stop says of the
// other tracks. While no other track has stopped it keeps its usual words
// ("other tracks are still recording"); once one has, those words would call
// a stopped track fine, so the sentence names the tracks that stopped too and
// what still records instead. Main thread.
class StoppedTracks {
 public:
  // How the sentence goes on about the tracks that still record.
  enum class Voice {
    stillRecording,  // "the microphone stopped too, and the screen is still recording"
    unaffected,      // "the microphone has stopped too, and the screen is unaffected"
  };

  // A take starts: nothing has stopped.
  void clear() { names_.clear(); }
  // Notes the tracks as stopped; each is kept once, where it first stopped.
  void add(const QStringList& names);
  bool contains(const QString& name) const { return names_.contains(name); }
  bool empty() const { return names_.isEmpty(); }
  const QStringList& names() const { return names_; }

  // What a sentence telling of `told` says of the other tracks of the take
  // (`take`, all of them in their order), when one of them has stopped too;
  // nothing while none has, and the sentence keeps its usual words.
  std::optional<QString> others(const QStringList& told, const QStringList& take, Voice voice) const;

 private:
  QStringList names_;
};

}  // namespace trovix
