#pragma once
#include <string>

namespace trovix {

// An error a platform service reports, with a readable description (the text
// a user reads).
struct PlatformError {
  std::string domain;
  int code = 0;
  std::string description;
  const std::string& localizedDescription() const { return description; }
};

enum class MediaType { Audio, Video };

}  // namespace trovix
