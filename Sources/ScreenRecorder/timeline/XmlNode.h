#pragma once
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace trovix::timeline {

// One XML element of the Premiere Pro interchange document, rendered with tab
// indentation.
struct Node {
  using Attribute = std::pair<QString, QString>;

  QString name;
  std::vector<Attribute> attrs;  // written in this order
  std::optional<QString> value;  // text content; children are ignored when set
  std::vector<Node> children;

  // Attributes sorted by key.
  Node(QString name, const std::map<QString, QString>& attrs, std::vector<Node> children = {});
  // Attributes in the order given.
  Node(QString name, std::vector<Attribute> orderedAttrs, std::vector<Node> children);
  // An element holding only text.
  static Node text(QString name, QString value);

  // The element and its subtree at `depth` tabs, without a trailing line break.
  QString text(int depth) const;

 private:
  Node() = default;
  void write(QString& out, int depth) const;
};

}  // namespace trovix::timeline
