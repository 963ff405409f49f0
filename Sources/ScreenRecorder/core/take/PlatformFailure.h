#pragma once
#include <exception>

#include "Platform/writer/AssetWriter.h"

namespace trovix {

// A platform error passed on unchanged through a take start (a writer that
// cannot be made, a capture that cannot start); its description is what the
// user reads.
class PlatformFailure : public std::exception {
 public:
  explicit PlatformFailure(PlatformError error) : error_(std::move(error)) {}
  const PlatformError& error() const { return error_; }
  const char* what() const noexcept override { return error_.description.c_str(); }

 private:
  PlatformError error_;
};

}  // namespace trovix
