#include "ScreenRecorder/shell/Acknowledgements.h"

#include <QFile>
#include <QStringDecoder>

namespace trovix::Acknowledgements {

std::vector<Line> parse(const QString& contents) {
  std::vector<Line> lines;
  for (const QString& line : contents.split(QLatin1Char('\n'))) {
    if (line.startsWith(QStringLiteral("# "))) {
      lines.push_back({true, line.mid(2)});
    } else {
      lines.push_back({false, line});
    }
  }
  return lines;
}

std::optional<QString> load(const QString& resourcePath) {
  QFile file(resourcePath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(file.readAll());
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace trovix::Acknowledgements
