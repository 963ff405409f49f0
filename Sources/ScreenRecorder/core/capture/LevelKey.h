#pragma once
#include <QHashFunctions>
#include <QUuid>
#include <cstddef>
#include <functional>

namespace trovix {

// Which meter a level belongs to: the microphone, the DAW slot (computer audio
// or the other virtual input), or one extra input by its id.
struct LevelKey {
  enum class Kind { mic, daw, extra };
  Kind kind = Kind::mic;
  QUuid id;  // only for `extra`

  static LevelKey mic() { return {Kind::mic, {}}; }
  static LevelKey daw() { return {Kind::daw, {}}; }
  static LevelKey extra(const QUuid& id) { return {Kind::extra, id}; }

  friend bool operator==(const LevelKey& a, const LevelKey& b) {
    return a.kind == b.kind && (a.kind != Kind::extra || a.id == b.id);
  }
};

}  // namespace trovix

template <>
struct std::hash<trovix::LevelKey> {
  size_t operator()(const trovix::LevelKey& k) const noexcept {
    size_t h = size_t(k.kind);
    if (k.kind == trovix::LevelKey::Kind::extra) h ^= size_t(qHash(k.id)) * 31u;
    return h;
  }
};
