#include "Platform/probe/MediaProbe.h"
#include "ScreenRecorder/timeline/Media.h"

namespace trovix::timeline {

std::optional<Media> Media::probe(const QString& url, PlatformError* error) {
  auto probed = MediaProbe::probe(url, error);
  if (!probed) return std::nullopt;
  return fromProbe(url, *probed);
}

}  // namespace trovix::timeline
