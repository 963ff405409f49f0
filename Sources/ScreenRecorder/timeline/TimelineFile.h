#pragma once
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

#include "ScreenRecorder/timeline/Media.h"
#include "ScreenRecorder/timeline/Rate.h"
#include "ScreenRecorder/timeline/Take.h"
#include "ScreenRecorder/timeline/TakeFiles.h"
#include "ScreenRecorder/timeline/TimelineEditor.h"

namespace trovix {

// Writing a timeline file failed: a file of the take is missing, or storing
// failed (missing folder, no permission, full disk).
class TimelineFileError : public std::runtime_error {
 public:
  explicit TimelineFileError(const QString& description)
      : std::runtime_error(description.toStdString()), description_(description) {}
  const QString& localizedDescription() const { return description_; }

 private:
  QString description_;
};

// The timeline export: one file per take for the chosen video editor, with
// every file of the take stacked in sync at time zero.
struct TimelineFile {
  using Rate = timeline::Rate;
  using Media = timeline::Media;
  using Take = timeline::Take;

  TimelineFile() = delete;

  // Probes the take's files and writes "<folder>/<take>.<fcpxml|otio|xml>" for
  // the editor, atomically, replacing a file of that name. Runs on a worker
  // thread; returns the file's path, or nothing when no file was wanted or no
  // file could be probed. Throws TimelineFileError when a file of the take is
  // missing or storing fails.
  static QCoro::Task<std::optional<QString>> write(TakeFiles files, TimelineEditor editor);
  // The same, on the calling thread.
  static std::optional<QString> writeNow(const TakeFiles& files, TimelineEditor editor);

  // The file extension of an editor's timeline ("" for none).
  static QString fileExtension(TimelineEditor editor);
  // The document text of an editor's timeline for a probed take.
  static QString document(const Take& take, TimelineEditor editor);
  // The take's files in the order the timeline lists them: screen, cameras and
  // sounds, stably sorted by file name.
  static std::vector<QString> nameOrder(const TakeFiles& files);

  // The writers: pure functions of a take, returning the whole document.
  static QString otio(const Take& take);         // DaVinci Resolve, OpenTimelineIO
  static QString fcpxml(const Take& take);       // Final Cut Pro, FCPXML 1.10
  static QString premiereXML(const Take& take);  // Premiere Pro, xmeml 4

  // An attribute value: XML-escaped and in double quotes.
  static QString attr(const QString& value);
  // value/scale seconds in FCPXML's reduced rational form ("0s", "10s", "21/2s").
  static QString time(int64_t value, int64_t scale);
};

}  // namespace trovix
