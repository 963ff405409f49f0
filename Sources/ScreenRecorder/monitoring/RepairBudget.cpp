#include "ScreenRecorder/monitoring/RepairBudget.h"

#include <algorithm>

namespace trovix {

RepairBudget::Entry& RepairBudget::entry(const std::string& key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (it != entries_.end()) return *it;
  entries_.push_back({key, 0, false});
  return entries_.back();
}

int RepairBudget::nextAttempt(const std::string& key) {
  auto& e = entry(key);
  if (e.attempts >= kMaxRepairs) return 0;
  return ++e.attempts;
}

bool RepairBudget::takeGiveUp(const std::string& key) {
  auto& e = entry(key);
  if (e.attempts < kMaxRepairs || e.toldUser) return false;
  e.toldUser = true;
  return true;
}

void RepairBudget::healthy(const std::string& key) {
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
}

int RepairBudget::attempts(const std::string& key) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  return it == entries_.end() ? 0 : it->attempts;
}

std::vector<std::string> RepairBudget::keys() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.key);
  return out;
}

}  // namespace trovix
