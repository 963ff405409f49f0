// Writing a take's timeline file: probe every file, build the take model, hand
// it to the chosen editor's writer and store the text atomically beside the
// take.

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>

#include <qcoro/qcorofuture.h>

#include "Platform/dispatch/ThreadHandover.h"
#include "Platform/system/Log.h"
#include "Platform/system/ReplaceFile.h"
#include "ScreenRecorder/timeline/TimelineFile.h"

namespace trovix {

namespace {

const Log& timelineLog() {
  static const Log log("timeline");
  return log;
}

void store(const QString& path, const QByteArray& bytes) {
  QString why;
  if (!replaceFile(path, bytes, &why)) throw TimelineFileError(QStringLiteral("%1: %2").arg(path, why));
}

}  // namespace

std::optional<QString> TimelineFile::writeNow(const TakeFiles& files, TimelineEditor editor) {
  if (editor == TimelineEditor::none) return std::nullopt;

  const std::vector<QString> sorted = nameOrder(files);
  std::map<QString, Media> media;
  std::vector<QString> order;
  for (const QString& url : sorted) {
    if (!media.count(url)) {
      // A file of the take that is gone is never left out unsaid: the
      // timeline would show a take without it as if whole.
      const QFileInfo file(url);
      if (!file.isFile() || !file.isReadable()) {
        throw TimelineFileError(QStringLiteral("\u201C%1\u201D is missing from \u201C%2\u201D")
                                    .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath())));
      }
      // A file that holds nothing to place (a track that got no sample) is
      // left out.
      auto probed = Media::probe(url);
      if (!probed || !(probed->duration.seconds() > 0)) continue;
      media.emplace(url, std::move(*probed));
    }
    order.push_back(url);
  }
  const Take take(files, std::move(media), order);
  if (take.order.empty()) return std::nullopt;

  const QString text = document(take, editor);
  const QString path = QDir(files.folder).filePath(files.take + QLatin1Char('.') + fileExtension(editor));
  store(path, text.toUtf8());

  timelineLog().info("wrote %s: %ld files at %f fps", QFileInfo(path).fileName().toUtf8().constData(),
                     long(take.order.size()), take.rate.fps());
  return path;
}

QCoro::Task<std::optional<QString>> TimelineFile::write(TakeFiles files, TimelineEditor editor) {
  struct Outcome {
    std::optional<QString> path;
    std::exception_ptr error;
  };
  if (editor == TimelineEditor::none) co_return std::nullopt;

  auto promise = std::make_shared<QPromise<Outcome>>();
  QFuture<Outcome> future = promise->future();
  promise->start();
  // The task is made whole before it is handed over, and the outcome stored
  // before it is handed back (see ThreadHandover.h); the mark lies outside
  // the task, which is not read before it.
  static const char handedOver = 0;
  QRunnable* task = QRunnable::create([promise, files = std::move(files), editor] {
    takeOver(&handedOver);
    Outcome outcome;
    try {
      outcome.path = writeNow(files, editor);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    promise->addResult(std::move(outcome));
    handOver(&handedOver);
    promise->finish();
  });
  handOver(&handedOver);
  QThreadPool::globalInstance()->start(task);
  const Outcome outcome = co_await future;
  takeOver(&handedOver);
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return outcome.path;
}

}  // namespace trovix
