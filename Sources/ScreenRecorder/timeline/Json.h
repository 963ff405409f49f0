#pragma once
#include <QString>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace trovix::timeline {

// A JSON value whose objects keep their members in the order given, with the
// exact text form the OpenTimelineIO file uses (two-space indentation, empty
// containers inline).
class JSON {
 public:
  using Member = std::pair<QString, JSON>;
  struct Object { std::vector<Member> members; };
  struct Array { std::vector<JSON> items; };
  struct Null {};

  JSON() : value_(Null{}) {}
  static JSON object(std::vector<Member> members) { return JSON(Object{std::move(members)}); }
  static JSON array(std::vector<JSON> items) { return JSON(Array{std::move(items)}); }
  static JSON string(QString s) { return JSON(std::move(s)); }
  static JSON number(double d) { return JSON(d); }
  static JSON integer(int64_t i) { return JSON(i); }
  static JSON boolean(bool b) { return JSON(b); }
  static JSON null() { return JSON(); }

  // The text of this value with its opening bracket at nesting depth `depth`.
  QString text(int depth) const;
  // `s` as a JSON string literal.
  static QString quote(const QString& s);
  // The shortest decimal text that reads back as `d`, with ".0" on whole numbers.
  static QString formatDouble(double d);

 private:
  using Value = std::variant<Object, Array, QString, double, int64_t, bool, Null>;
  template <class T>
  explicit JSON(T v) : value_(std::move(v)) {}
  void write(QString& out, int depth) const;
  Value value_;
};

}  // namespace trovix::timeline
