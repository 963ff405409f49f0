#pragma once
#include <cerrno>

#include "Platform/writer/AssetWriter.h"

namespace trovix {

// Hooks for tests only: they reach into a writer to stage slow encoders and
// failing disks.
struct WriterTestHooks {
  // While held, the input's writer thread takes nothing from its queue (an
  // encoder that cannot keep up).
  static void holdEncoder(AssetWriterInput& input, bool held);
  // Samples appended to the input that its writer thread has not taken yet.
  static size_t queuedSamples(const AssetWriterInput& input);
  // From now on the writer's file data goes to `devicePath` (e.g. "/dev/full").
  static bool redirectOutput(AssetWriter& writer, const char* devicePath);
  // The writer's file cannot grow past `bytes`: the disk is full there, or
  // fails there with `error` (an errno value).
  static void limitFileSize(AssetWriter& writer, int64_t bytes, int error = ENOSPC);
};

}  // namespace trovix
