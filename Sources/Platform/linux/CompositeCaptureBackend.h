#pragma once
#include <memory>
#include <utility>
#include <vector>

#include "Platform/capture/CaptureBackend.h"

namespace trovix {

// One capture framework over two backends: audio devices from one (the sound
// server), cameras from the other (V4L2). Sessions, outputs, permissions and
// device lookups go to the part that owns the media type; a session may hold
// both kinds and then runs one session in each part. Every event reaches the
// one notification centre given here: the parts post to centres of their own
// (or to this one), and what they post there is passed on, a session runtime
// error naming the session this backend handed out rather than the part's
// own session inside it, so whoever holds that session recognises it.
class CompositeCaptureBackend final : public CaptureBackend,
                                      public std::enable_shared_from_this<CompositeCaptureBackend> {
 public:
  CompositeCaptureBackend(std::shared_ptr<CaptureBackend> audio, std::shared_ptr<CaptureBackend> video,
                          std::shared_ptr<DeviceNotifications> notifications);
  ~CompositeCaptureBackend() override;

  std::vector<std::shared_ptr<CaptureDevice>> devices(MediaType media) override;
  std::shared_ptr<CaptureDevice> deviceWithUniqueID(const std::string& uniqueID) override;
  std::shared_ptr<CaptureDeviceInput> makeDeviceInput(std::shared_ptr<CaptureDevice> device,
                                                      PlatformError* error) override;
  std::shared_ptr<CaptureSession> makeSession() override;
  std::shared_ptr<AudioDataOutput> makeAudioDataOutput() override;
  std::shared_ptr<VideoDataOutput> makeVideoDataOutput() override;
  Permissions& permissions() override { return *permissions_; }
  DeviceNotifications& notifications() override { return *notifications_; }

  CaptureBackend& part(MediaType media) { return media == MediaType::Audio ? *audio_ : *video_; }

  // Which handed-out session a part's session belongs to (the split sessions
  // say so when they make their parts).
  class Owners;

 private:
  class SplitPermissions;
  std::shared_ptr<CaptureBackend> audio_;
  std::shared_ptr<CaptureBackend> video_;
  std::shared_ptr<DeviceNotifications> notifications_;
  std::unique_ptr<Permissions> permissions_;
  std::shared_ptr<Owners> owners_;
  // Observers on the parts' own centres, removed when this goes.
  std::vector<std::pair<DeviceNotifications*, DeviceNotifications::Token>> relays_;
};

}  // namespace trovix
