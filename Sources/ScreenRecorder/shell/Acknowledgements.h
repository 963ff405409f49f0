#pragma once
#include <QString>
#include <optional>
#include <vector>

namespace trovix {

// The licence texts of the components Trovix includes: a UTF-8 resource where
// a line that starts with "# " is a heading and every other line is body text.
namespace Acknowledgements {

struct Line {
  bool heading = false;
  QString text;  // without the "# " of a heading
  friend bool operator==(const Line&, const Line&) = default;
};

// Split at line feeds only (carriage returns stay in the lines); an empty text
// is one empty line.
std::vector<Line> parse(const QString& contents);

// The resource's text, or nothing when it is missing or not UTF-8.
std::optional<QString> load(const QString& resourcePath = QStringLiteral(":/shell/Acknowledgements.txt"));

inline QString missingText() { return QStringLiteral("The acknowledgements are missing from this copy of Trovix."); }

}  // namespace Acknowledgements
}  // namespace trovix
