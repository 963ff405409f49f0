#include "ScreenRecorder/timeline/XmlText.h"

namespace trovix::timeline {

namespace {

bool isIllegal(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x20) return u != u'\t' && u != u'\n' && u != u'\r';
  return u == 0xFFFE || u == 0xFFFF;
}

QString escaped(const QString& s, bool quote) {
  QString out;
  out.reserve(s.size() + 8);
  for (QChar c : s) {
    if (isIllegal(c)) continue;
    switch (c.unicode()) {
      case u'&': out += QLatin1String("&amp;"); break;
      case u'<': out += QLatin1String("&lt;"); break;
      case u'>': out += QLatin1String("&gt;"); break;
      case u'"':
        if (quote) {
          out += QLatin1String("&quot;");
        } else {
          out += c;
        }
        break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

QString XmlText::legal(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (QChar c : s) {
    if (!isIllegal(c)) out += c;
  }
  return out;
}

QString XmlText::escapeText(const QString& s) { return escaped(s, false); }
QString XmlText::escapeAttribute(const QString& s) { return escaped(s, true); }

}  // namespace trovix::timeline
