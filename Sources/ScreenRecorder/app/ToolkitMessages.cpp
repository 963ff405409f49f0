#include "ScreenRecorder/app/ToolkitMessages.h"

#include <QString>

#include "Platform/system/StderrLines.h"

namespace trovix::ToolkitMessages {

void write(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
  StderrLines::push({std::string_view(line.constData(), size_t(line.size()))});
  if (type == QtFatalMsg) StderrLines::drain(StderrLines::kExitWait);
}

void route() { qInstallMessageHandler(write); }

}  // namespace trovix::ToolkitMessages
