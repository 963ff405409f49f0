#include "ScreenRecorder/core/monitoring/StoppedTracks.h"

#include "ScreenRecorder/finishing/TakeSentences.h"

namespace trovix {

namespace {

QString listed(const QStringList& names) {
  std::vector<std::string> items;
  for (const auto& n : names) items.push_back(n.toStdString());
  return QString::fromStdString(naturalList(items, "and"));
}

}  // namespace

void StoppedTracks::add(const QStringList& names) {
  for (const auto& name : names) {
    if (!names_.contains(name)) names_ << name;
  }
}

std::optional<QString> StoppedTracks::others(const QStringList& told, const QStringList& take, Voice voice) const {
  QStringList stoppedToo;
  for (const auto& name : names_) {
    if (!told.contains(name)) stoppedToo << name;
  }
  if (stoppedToo.isEmpty()) return std::nullopt;
  QStringList recording;
  for (const auto& name : take) {
    if (!told.contains(name) && !names_.contains(name)) recording << name;
  }
  const bool one = stoppedToo.size() == 1;
  QString s = listed(stoppedToo) +
              (voice == Voice::stillRecording ? " stopped too" : one ? " has stopped too" : " have stopped too");
  if (recording.isEmpty()) return s + ", and nothing else is being recorded";
  const QString verb = recording.size() == 1 ? " is" : " are";
  return s + ", and " + listed(recording) + verb +
         (voice == Voice::stillRecording ? " still recording" : " unaffected");
}

}  // namespace trovix
