#pragma once
#include <QtGlobal>

namespace trovix::ToolkitMessages {

// The toolkit's messages as its own handler formats them (QT_MESSAGE_PATTERN
// applies), written through the program's standard-error queue
// (StderrLines) instead of the toolkit's blocking write. A fatal message gets
// the queue's exit chance to go out before the toolkit aborts.
void write(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Makes `write` the toolkit's message handler. First thing in main, before
// the application object says anything.
void route();

}  // namespace trovix::ToolkitMessages
