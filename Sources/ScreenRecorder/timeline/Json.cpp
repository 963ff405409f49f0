#include "ScreenRecorder/timeline/Json.h"

#include <charconv>
#include <cmath>

namespace trovix::timeline {

QString JSON::quote(const QString& s) {
  QString out;
  out.reserve(s.size() + 2);
  out += QLatin1Char('"');
  for (QChar c : s) {
    const char16_t u = c.unicode();
    switch (u) {
      case u'"': out += QLatin1String("\\\""); break;
      case u'\\': out += QLatin1String("\\\\"); break;
      case u'\n': out += QLatin1String("\\n"); break;
      case u'\r': out += QLatin1String("\\r"); break;
      case u'\t': out += QLatin1String("\\t"); break;
      default:
        if (u < 0x20) {
          out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  out += QLatin1Char('"');
  return out;
}

QString JSON::formatDouble(double d) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  QString text = QString::fromLatin1(buffer, result.ptr - buffer);
  if (std::isfinite(d) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
    text += QLatin1String(".0");
  }
  return text;
}

QString JSON::text(int depth) const {
  QString out;
  write(out, depth);
  return out;
}

void JSON::write(QString& out, int depth) const {
  const QString pad(2 * depth, QLatin1Char(' '));
  const QString inner(2 * (depth + 1), QLatin1Char(' '));
  if (const auto* o = std::get_if<Object>(&value_)) {
    if (o->members.empty()) {
      out += QLatin1String("{}");
      return;
    }
    out += QLatin1String("{\n");
    for (std::size_t i = 0; i < o->members.size(); ++i) {
      if (i > 0) out += QLatin1String(",\n");
      out += inner;
      out += quote(o->members[i].first);
      out += QLatin1String(": ");
      o->members[i].second.write(out, depth + 1);
    }
    out += QLatin1Char('\n') + pad + QLatin1Char('}');
  } else if (const auto* a = std::get_if<Array>(&value_)) {
    if (a->items.empty()) {
      out += QLatin1String("[]");
      return;
    }
    out += QLatin1String("[\n");
    for (std::size_t i = 0; i < a->items.size(); ++i) {
      if (i > 0) out += QLatin1String(",\n");
      out += inner;
      a->items[i].write(out, depth + 1);
    }
    out += QLatin1Char('\n') + pad + QLatin1Char(']');
  } else if (const auto* s = std::get_if<QString>(&value_)) {
    out += quote(*s);
  } else if (const auto* d = std::get_if<double>(&value_)) {
    out += formatDouble(*d);
  } else if (const auto* i = std::get_if<int64_t>(&value_)) {
    out += QString::number(*i);
  } else if (const auto* b = std::get_if<bool>(&value_)) {
    out += *b ? QLatin1String("true") : QLatin1String("false");
  } else {
    out += QLatin1String("null");
  }
}

}  // namespace trovix::timeline
