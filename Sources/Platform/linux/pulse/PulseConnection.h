#pragma once
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/audio_hw/AudioHardware.h"

namespace trovix {

// One sink or source as the server describes it.
struct PulseEndpoint {
  enum class Kind { Sink, Source };
  Kind kind = Kind::Sink;
  uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
  uint32_t channels = 0;
  uint32_t rate = 0;
  pa_channel_map channelMap{};
  std::string monitorSource;  // sinks: the name of their monitor source
  std::string monitorOf;      // monitor sources: the name of their sink
  uint32_t ownerModule = PA_INVALID_INDEX;  // the module that made it
  bool isMonitor() const { return kind == Kind::Source && !monitorOf.empty(); }
};

// What the server has, as last heard: every sink and source, the default sink
// and source, and the stable object id of every name ever seen.
struct PulseSnapshot {
  std::vector<PulseEndpoint> sinks;    // in the server's index order
  std::vector<PulseEndpoint> sources;  // monitors included
  std::string defaultSink;
  std::string defaultSource;
  std::string serverName;  // "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)"

  const PulseEndpoint* sink(const std::string& name) const;
  const PulseEndpoint* source(const std::string& name) const;
};

// A change the server announced, after the snapshot took it in.
struct PulseChange {
  // Connected: a lasting connection reached a server again (after its
  // devices were announced as Added).
  enum class Kind { Added, Removed, FormatChanged, DefaultSinkChanged, DefaultSourceChanged, ConnectionLost, Connected };
  Kind kind = Kind::Added;
  PulseEndpoint endpoint;  // Added / Removed / FormatChanged: the endpoint (old state for Removed)
  PulseEndpoint previous;  // FormatChanged (format, channel map or description): the state before
};

// The client's link to PulseAudio (or PipeWire's pulse server): a threaded
// main loop, one context subscribed to sink, source and server events, and the
// snapshot those events keep current. Every stream of the backend lives on this
// loop; its callbacks run on the loop's thread with the loop's lock held.
class PulseConnection : public std::enable_shared_from_this<PulseConnection> {
 public:
  using Observer = std::function<void(const PulseChange&)>;

  // Connects to the server PULSE_SERVER (or the user's default) names and reads
  // its sinks, sources and defaults; nullptr with the reason when no server
  // answers within `timeoutMs`.
  static std::shared_ptr<PulseConnection> connect(std::string* why, int timeoutMs = 5000);
  // Like connect, but never gives up: when no server answers now it returns a
  // connection that is not connected yet (`why` says why) and tries again
  // every second, and a server lost later is tried again the same way. On
  // every new connection the server's devices are announced as Added, then
  // Connected.
  static std::shared_ptr<PulseConnection> lasting(std::string* why, int timeoutMs = 5000);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  bool inLoopThread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }
  bool isConnected() const;

  // Holds the loop's lock (does nothing on the loop's own thread, which holds
  // it already).
  class Lock {
   public:
    explicit Lock(const PulseConnection& c) : loop_(c.inLoopThread() ? nullptr : c.loop_) {
      if (loop_) pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() {
      if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Waits, with the loop locked by the caller and off the loop thread, until
  // `done()` holds or `timeoutMs` passed. Callbacks wake it through signal().
  bool waitLocked(const std::function<bool()>& done, int timeoutMs = 5000);
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // Runs an operation to its end (call with the loop locked, off its thread).
  // The operation's callback receives `ok` through runOperation's own state.
  bool runSuccessOperation(const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start);
  // For operations whose callback is not a context success callback: call
  // this from it with the user data runSuccessOperation handed out.
  static void finishOperation(void* userdata, bool ok);

  PulseSnapshot snapshot() const;
  // The stable id of a sink or source name: the same name always gets the
  // same id while the process lives; ids start at 2 (0 unknown, 1 the system).
  AudioObjectID idFor(const std::string& name);
  std::optional<std::string> nameFor(AudioObjectID id) const;

  // Observers run on the loop thread after the snapshot changed. Add them
  // before anything depends on events; they are never removed.
  void addObserver(Observer observer);

  // Sets the server's default sink and waits for its answer.
  bool setDefaultSink(const std::string& name);

 private:
  PulseConnection();
  bool start(std::string* why, int timeoutMs);
  pa_context* makeContext();
  void dropContext();
  // Lasting connections, on the loop thread (or with the loop locked).
  void scheduleRetry();
  void retry();
  void readAgain();
  // Asks for every sink, source and the server's defaults; readsLeft_ counts
  // the answers still to come (listRead).
  void readLists();
  void listRead();
  void subscribed(pa_subscription_event_type_t type, uint32_t index);
  void sinkInfo(const pa_sink_info* info);
  void sourceInfo(const pa_source_info* info);
  void serverInfo(const pa_server_info* info);
  void removed(PulseEndpoint::Kind kind, uint32_t index);
  void put(PulseEndpoint endpoint);
  void announce(const PulseChange& change);
  void contextState();

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool connectedOnce_ = false;  // the current context got ready
  bool lasting_ = false;
  bool starting_ = false;     // the first connection is being made (start waits for it)
  bool loopRunning_ = false;
  pa_time_event* retryTimer_ = nullptr;  // loop lock
  int readsLeft_ = 0;                    // loop lock: lists still being read
  std::vector<pa_operation*> pending_;  // loop lock: info requests events started

  mutable std::mutex mutex_;  // guards snapshot_, ids_, names_
  PulseSnapshot snapshot_;
  std::map<std::string, AudioObjectID> ids_;
  std::map<AudioObjectID, std::string> names_;
  AudioObjectID nextId_ = 2;

  std::mutex observersMutex_;
  std::vector<std::shared_ptr<Observer>> observers_;
};

// Channel count in a cycle's float buffer, and other small helpers.
std::string pulseErrorText(pa_context* context);

}  // namespace trovix
