#pragma once
#include <QSet>
#include <QString>
#include <QStringList>
#include <limits>

namespace trovix {

// The file plan of one take: the track names handed out (unique regardless of
// case) and every file the take will create, in planning order. Main thread
// only; emptied at the start of every take.
class TakeFilePlan {
 public:
  // Makes `name` unique within the take: the name itself when free, else the
  // name plus "-2", "-3", ... (always appended to the given name); records the
  // lower-cased form and returns the name in the case it was given. The name
  // is first cut to `maxBytes` UTF-8 bytes, the numbered names too (the
  // number kept whole), so that a long name still gives a file that can be
  // made.
  QString reserveTrackName(const QString& name, int maxBytes = std::numeric_limits<int>::max());
  // Records `path` as a file of the take and returns it.
  QString planOutput(const QString& path);
  // The last path components of planned files that already exist, in plan
  // order.
  QStringList existingFiles() const;
  void reset();

  const QSet<QString>& reservedTrackNames() const { return reserved_; }
  const QStringList& plannedOutputURLs() const { return planned_; }

 private:
  QSet<QString> reserved_;
  QStringList planned_;
};

}  // namespace trovix
