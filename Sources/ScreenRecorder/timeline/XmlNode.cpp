#include "ScreenRecorder/timeline/XmlNode.h"

#include "ScreenRecorder/timeline/XmlText.h"

namespace trovix::timeline {

Node::Node(QString n, const std::map<QString, QString>& a, std::vector<Node> c)
    : name(std::move(n)), attrs(a.begin(), a.end()), children(std::move(c)) {}

Node::Node(QString n, std::vector<Attribute> a, std::vector<Node> c)
    : name(std::move(n)), attrs(std::move(a)), children(std::move(c)) {}

Node Node::text(QString n, QString v) {
  Node node;
  node.name = std::move(n);
  node.value = std::move(v);
  return node;
}

QString Node::text(int depth) const {
  QString out;
  write(out, depth);
  return out;
}

void Node::write(QString& out, int depth) const {
  out += QString(depth, QLatin1Char('\t'));
  out += QLatin1Char('<') + name;
  for (const auto& [key, v] : attrs) {
    out += QLatin1Char(' ') + key + QLatin1String("=\"") + XmlText::escapeAttribute(v) + QLatin1Char('"');
  }
  if (value) {
    out += QLatin1Char('>') + XmlText::escapeText(*value) + QLatin1String("</") + name + QLatin1Char('>');
  } else if (!children.empty()) {
    out += QLatin1String(">\n");
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (i > 0) out += QLatin1Char('\n');
      children[i].write(out, depth + 1);
    }
    out += QLatin1Char('\n') + QString(depth, QLatin1Char('\t')) + QLatin1String("</") + name + QLatin1Char('>');
  } else {
    out += QLatin1String("/>");
  }
}

}  // namespace trovix::timeline
