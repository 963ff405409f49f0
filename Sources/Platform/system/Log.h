#pragma once
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace trovix {

// Unified logging: subsystem "com.pellowmarsh.screenrecorder.v2", a category
// per logger, three levels. Messages use printf-style formats.
class Log {
 public:
  enum class Level { Info, Default, Error };
  struct Entry {
    std::string subsystem;
    std::string category;
    Level level;
    std::string message;
  };
  static constexpr const char* kSubsystem = "com.pellowmarsh.screenrecorder.v2";

  explicit Log(std::string category) : category_(std::move(category)) {}
  const std::string& category() const { return category_; }

  void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void notice(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));  // default level
  void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void write(Level level, const std::string& message) const;

  // "info", "default" or "error".
  static const char* levelName(Level level);
  // The line the standard-error sink writes: "<subsystem> [<category>] <level>: <message>".
  static std::string formatLine(const Entry& e);

  // Sinks. Standard error is on by default (TROVIX_LOG_QUIET=1 turns it off);
  // its lines go through StderrLines, so no caller ever waits on its reader:
  // a line it cannot take is dropped there whole and still kept in memory.
  static void setStderrEnabled(bool on);
  // The in-memory sink tests read: entries since the last clear.
  static std::vector<Entry> memoryEntries();
  static std::vector<std::string> memoryMessages(const std::string& category);
  static void clearMemory();

 private:
  void vwrite(Level level, const char* fmt, va_list args) const;
  std::string category_;
};

}  // namespace trovix
