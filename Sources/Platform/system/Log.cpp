#include "Platform/system/Log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "Platform/system/StderrLines.h"

namespace trovix {
namespace {

// The memory sink keeps the newest entries only, so a long run cannot grow it
// without bound.
constexpr size_t kMemoryCapacity = 10000;

struct MemorySink {
  std::mutex mutex;
  std::deque<Log::Entry> entries;
};
MemorySink& memory() {
  static auto* m = new MemorySink;  // never destroyed: logging works during exit
  return *m;
}

std::atomic<bool>& stderrEnabled() {
  static std::atomic<bool> on{[] {
    const char* quiet = std::getenv("TROVIX_LOG_QUIET");
    return !(quiet && std::strcmp(quiet, "1") == 0);
  }()};
  return on;
}

}  // namespace

const char* Log::levelName(Level level) {
  switch (level) {
    case Level::Info:
      return "info";
    case Level::Default:
      return "default";
    case Level::Error:
      return "error";
  }
  return "default";
}

std::string Log::formatLine(const Entry& e) {
  std::string line;
  line.reserve(e.subsystem.size() + e.category.size() + e.message.size() + 16);
  line.append(e.subsystem).append(" [").append(e.category).append("] ").append(levelName(e.level));
  line.append(": ").append(e.message);
  return line;
}

void Log::info(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  vwrite(Level::Info, fmt, args);
  va_end(args);
}

void Log::notice(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  vwrite(Level::Default, fmt, args);
  va_end(args);
}

void Log::error(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  vwrite(Level::Error, fmt, args);
  va_end(args);
}

void Log::vwrite(Level level, const char* fmt, va_list args) const {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) {
    write(level, fmt);  // a broken format: keep the format text itself
    return;
  }
  if (size_t(n) < sizeof small) {
    write(level, std::string(small, size_t(n)));
    return;
  }
  std::string big(size_t(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, args);
  big.resize(size_t(n));
  write(level, big);
}

void Log::write(Level level, const std::string& message) const {
  Entry entry{kSubsystem, category_, level, message};
  if (stderrEnabled().load(std::memory_order_relaxed)) {
    // One line of the queue's: lines of different threads never interleave.
    StderrLines::push({entry.subsystem, " [", entry.category, "] ", levelName(level), ": ", entry.message});
  }
  MemorySink& m = memory();
  std::lock_guard lock(m.mutex);
  if (m.entries.size() >= kMemoryCapacity) m.entries.pop_front();
  m.entries.push_back(std::move(entry));
}

void Log::setStderrEnabled(bool on) { stderrEnabled().store(on, std::memory_order_relaxed); }

std::vector<Log::Entry> Log::memoryEntries() {
  MemorySink& m = memory();
  std::lock_guard lock(m.mutex);
  return {m.entries.begin(), m.entries.end()};
}

std::vector<std::string> Log::memoryMessages(const std::string& category) {
  MemorySink& m = memory();
  std::lock_guard lock(m.mutex);
  std::vector<std::string> out;
  for (const Entry& e : m.entries)
    if (e.category == category) out.push_back(e.message);
  return out;
}

void Log::clearMemory() {
  MemorySink& m = memory();
  std::lock_guard lock(m.mutex);
  m.entries.clear();
}

}  // namespace trovix
