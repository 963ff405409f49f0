#pragma once
#include <string>
#include <vector>

namespace trovix {

// How many times each failed source (keyed by a name of the caller's choice)
// has been rebuilt since it last worked: at most kMaxRepairs rebuilds, then
// one sentence, until the source works again.
class RepairBudget {
 public:
  static constexpr int kMaxRepairs = 3;

  // The next rebuild's number (1 to kMaxRepairs), or 0 when the budget is spent.
  int nextAttempt(const std::string& key);
  // True exactly once per spent budget: the caller tells the user now.
  bool takeGiveUp(const std::string& key);
  // The source works again: its budget is whole again.
  void healthy(const std::string& key);
  int attempts(const std::string& key) const;
  // The keys with rebuilds counted (the caller checks them for recovery).
  std::vector<std::string> keys() const;

 private:
  struct Entry {
    std::string key;
    int attempts = 0;
    bool toldUser = false;
  };
  Entry& entry(const std::string& key);
  std::vector<Entry> entries_;
};

}  // namespace trovix
