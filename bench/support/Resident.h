// The process's own memory as the system counts it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trovix::bench {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when unreadable.
inline long residentKiB(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, std::strlen(field)) == 0) kib = std::atol(line + std::strlen(field));
  }
  std::fclose(f);
  return kib;
}

}  // namespace trovix::bench
