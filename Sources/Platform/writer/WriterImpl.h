#pragma once
#include <memory>

#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/WriterCore.h"

namespace trovix {

// The writer's private part: its shared core.
struct AssetWriter::Impl {
  std::shared_ptr<WriterCore> core;
};

}  // namespace trovix
