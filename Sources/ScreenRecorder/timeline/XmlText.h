#pragma once
#include <QString>

namespace trovix::timeline {

// Text made safe for an XML document.
struct XmlText {
  // Leaves out what XML 1.0 cannot hold at all: U+0000-U+001F other than tab,
  // line feed and carriage return, U+FFFE and U+FFFF. A session or track name
  // holding one would otherwise make the whole file unreadable.
  static QString legal(const QString& s);
  // Legal text with "&", "<" and ">" replaced by entities (element text).
  static QString escapeText(const QString& s);
  // Legal text with "&", "<", ">" and the double quote replaced (attributes).
  static QString escapeAttribute(const QString& s);
};

}  // namespace trovix::timeline
