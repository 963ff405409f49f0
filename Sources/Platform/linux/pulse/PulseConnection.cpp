#include "Platform/linux/pulse/PulseConnection.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <thread>

#include "Platform/linux/pulse/RealtimeLoop.h"

namespace trovix {

namespace {

constexpr pa_usec_t kRetryMicros = 1'000'000;  // a lasting connection tries again after this

// State shared by a waiting caller and the callback of one operation.
struct OperationState {
  PulseConnection* connection = nullptr;
  bool done = false;
  bool ok = false;
};

void successDone(pa_context*, int success, void* userdata) {
  auto* s = static_cast<OperationState*>(userdata);
  s->ok = success != 0;
  s->done = true;
  s->connection->signal();
}

void timeExpired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* flag = static_cast<std::pair<bool*, PulseConnection*>*>(userdata);
  *flag->first = true;
  flag->second->signal();
}

}  // namespace

const PulseEndpoint* PulseSnapshot::sink(const std::string& name) const {
  for (const auto& s : sinks)
    if (s.name == name) return &s;
  return nullptr;
}

const PulseEndpoint* PulseSnapshot::source(const std::string& name) const {
  for (const auto& s : sources)
    if (s.name == name) return &s;
  return nullptr;
}

std::string pulseErrorText(pa_context* context) {
  const char* text = context ? pa_strerror(pa_context_errno(context)) : nullptr;
  return text ? text : "unknown error";
}

PulseConnection::PulseConnection() = default;

void PulseConnection::finishOperation(void* userdata, bool ok) {
  successDone(nullptr, ok ? 1 : 0, userdata);
}

namespace {

// Stops the loop, closes the context and frees both. Not on the loop's own
// thread: stopping waits for that thread to end.
void closeLoop(pa_threaded_mainloop* loop, pa_context* context) {
  if (loop) pa_threaded_mainloop_stop(loop);
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  if (loop) pa_threaded_mainloop_free(loop);
}

}  // namespace

PulseConnection::~PulseConnection() {
  connectedOnce_ = false;
  // Requests still on their way would call back into this object, and so
  // would a retry still to come.
  auto cancelPending = [this] {
    lasting_ = false;
    if (retryTimer_) pa_threaded_mainloop_get_api(loop_)->time_free(retryTimer_);
    retryTimer_ = nullptr;
    for (auto* op : pending_) {
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    pending_.clear();
  };
  if (loop_ && inLoopThread()) {
    cancelPending();
    // The last owner let go inside one of the loop's own callbacks (an event
    // observer, a deferred stream close). The loop cannot stop itself from its
    // thread, so another thread closes it once this callback has returned.
    // Nothing here may be called from then on.
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    }
    std::thread([loop = loop_, context = context_] { closeLoop(loop, context); }).detach();
    return;
  }
  if (loop_) {
    Lock lock(*this);
    cancelPending();
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    }
  }
  closeLoop(loop_, context_);
}

std::shared_ptr<PulseConnection> PulseConnection::connect(std::string* why, int timeoutMs) {
  std::shared_ptr<PulseConnection> c(new PulseConnection());
  c->starting_ = true;
  if (!c->start(why, timeoutMs)) return nullptr;
  Lock lock(*c);
  c->starting_ = false;
  return c;
}

std::shared_ptr<PulseConnection> PulseConnection::lasting(std::string* why, int timeoutMs) {
  std::shared_ptr<PulseConnection> c(new PulseConnection());
  c->lasting_ = true;
  c->starting_ = true;
  const bool now = c->start(why, timeoutMs);
  if (!c->loop_) return nullptr;
  if (!c->loopRunning_) {
    if (pa_threaded_mainloop_start(c->loop_) < 0) return nullptr;
    RealtimeLoop::request(c->loop_);
  }
  c->loopRunning_ = true;
  Lock lock(*c);
  c->starting_ = false;
  if (now) return c;
  {
    std::lock_guard guard(c->mutex_);
    c->snapshot_ = {};
  }
  c->connectedOnce_ = false;
  c->scheduleRetry();
  return c;
}

pa_context* PulseConnection::makeContext() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Trovix");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.pellowmarsh.screenrecorder");
  pa_context* c = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Trovix", props);
  pa_proplist_free(props);
  if (!c) return nullptr;
  pa_context_set_state_callback(
      c, [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->contextState(); }, this);
  pa_context_set_subscribe_callback(
      c,
      [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
        static_cast<PulseConnection*>(self)->subscribed(type, index);
      },
      this);
  return c;
}

bool PulseConnection::start(std::string* why, int timeoutMs) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return fail("the PulseAudio main loop could not be made");
  context_ = makeContext();
  if (!context_) return fail("the PulseAudio context could not be made");
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail("no sound server: " + pulseErrorText(context_));
  if (pa_threaded_mainloop_start(loop_) < 0) return fail("the PulseAudio main loop did not start");
  RealtimeLoop::request(loop_);
  loopRunning_ = true;

  Lock lock(*this);
  auto state = [&] { return pa_context_get_state(context_); };
  const bool settled = waitLocked(
      [&] {
        auto s = state();
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
      },
      timeoutMs);
  if (!settled || state() != PA_CONTEXT_READY)
    return fail(settled ? "no sound server: " + pulseErrorText(context_) : "the sound server did not answer");
  connectedOnce_ = true;

  auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                     PA_SUBSCRIPTION_MASK_SERVER);
  if (!runSuccessOperation([&](pa_context_success_cb_t cb, void* ud) {
        return pa_context_subscribe(context_, mask, cb, ud);
      }))
    return fail("the sound server refused to announce its devices");

  // Read every sink, source and the defaults once; events keep them current.
  readLists();
  const bool read = waitLocked([&] { return readsLeft_ <= 0; }, timeoutMs);
  if (!read) return fail("the sound server did not list its devices");
  return true;
}

bool PulseConnection::isConnected() const {
  Lock lock(*this);
  return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::waitLocked(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  bool expired = false;
  std::pair<bool*, PulseConnection*> flag{&expired, this};
  pa_time_event* timer =
      pa_context_rttime_new(context_, pa_rtclock_now() + pa_usec_t(timeoutMs) * 1000, timeExpired, &flag);
  while (!done() && !expired) pa_threaded_mainloop_wait(loop_);
  if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return done();
}

bool PulseConnection::runSuccessOperation(const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start) {
  OperationState state{this, false, false};
  pa_operation* op = start(successDone, &state);
  if (!op) return false;
  const bool finished = waitLocked([&] { return state.done; });
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  return finished && state.ok;
}

void PulseConnection::contextState() {
  // An observer may let go of the last owner; this stays whole until the end.
  const auto keep = weak_from_this().lock();
  signal();
  const auto s = pa_context_get_state(context_);
  if (s == PA_CONTEXT_READY && lasting_ && !starting_ && !connectedOnce_) {
    // A server reached again: its devices are read anew.
    connectedOnce_ = true;
    readAgain();
    return;
  }
  if (!PA_CONTEXT_IS_GOOD(s)) {
    if (connectedOnce_) {
      connectedOnce_ = false;
      // The server went away: every device with it.
      PulseSnapshot old;
      {
        std::lock_guard lock(mutex_);
        old = std::move(snapshot_);
        snapshot_ = {};
      }
      for (auto& e : old.sources) announce({PulseChange::Kind::Removed, e, {}});
      for (auto& e : old.sinks) announce({PulseChange::Kind::Removed, e, {}});
      announce({PulseChange::Kind::ConnectionLost, {}, {}});
    }
    if (lasting_ && !starting_ && keep) scheduleRetry();
  }
}

void PulseConnection::scheduleRetry() {
  if (retryTimer_ || !lasting_) return;
  auto* api = pa_threaded_mainloop_get_api(loop_);
  timeval when;
  pa_gettimeofday(&when);
  pa_timeval_add(&when, kRetryMicros);
  retryTimer_ = api->time_new(
      api, &when,
      [](pa_mainloop_api* a, pa_time_event* e, const struct timeval*, void* self) {
        auto* c = static_cast<PulseConnection*>(self);
        a->time_free(e);
        c->retryTimer_ = nullptr;
        c->retry();
      },
      this);
}

void PulseConnection::dropContext() {
  for (auto* op : pending_) {
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  pending_.clear();
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  connectedOnce_ = false;
}

void PulseConnection::retry() {
  const auto keep = weak_from_this().lock();
  if (!keep || !lasting_) return;  // going away
  // Streams made on the old context hold it themselves until they are let go.
  dropContext();
  context_ = makeContext();
  if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) scheduleRetry();
}

void PulseConnection::readAgain() {
  auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                     PA_SUBSCRIPTION_MASK_SERVER);
  if (auto* op = pa_context_subscribe(context_, mask, nullptr, nullptr)) pa_operation_unref(op);
  readLists();
}

void PulseConnection::readLists() {
  readsLeft_ = 3;
  pa_operation* ops[3];
  ops[0] = pa_context_get_sink_info_list(
      context_,
      [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
        auto* self = static_cast<PulseConnection*>(ud);
        if (eol) {
          self->listRead();
        } else if (i) {
          self->sinkInfo(i);
        }
      },
      this);
  ops[1] = pa_context_get_source_info_list(
      context_,
      [](pa_context*, const pa_source_info* i, int eol, void* ud) {
        auto* self = static_cast<PulseConnection*>(ud);
        if (eol) {
          self->listRead();
        } else if (i) {
          self->sourceInfo(i);
        }
      },
      this);
  ops[2] = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* i, void* ud) {
        auto* self = static_cast<PulseConnection*>(ud);
        if (i) self->serverInfo(i);
        self->listRead();
      },
      this);
  for (auto* op : ops) {
    if (op)
      pending_.push_back(op);
    else
      listRead();
  }
}

void PulseConnection::listRead() {
  signal();  // start() waits for the lists
  if (--readsLeft_ == 0 && !starting_) announce({PulseChange::Kind::Connected, {}, {}});
}

void PulseConnection::subscribed(pa_subscription_event_type_t type, uint32_t index) {
  const auto keep = weak_from_this().lock();  // as in contextState: pending_ is used after announcing
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  pa_operation* op = nullptr;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
    if (what == PA_SUBSCRIPTION_EVENT_REMOVE) {
      removed(PulseEndpoint::Kind::Sink, index);
    } else {
      op = pa_context_get_sink_info_by_index(
          context_, index,
          [](pa_context*, const pa_sink_info* i, int eol, void* self) {
            if (!eol && i) static_cast<PulseConnection*>(self)->sinkInfo(i);
          },
          this);
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
    if (what == PA_SUBSCRIPTION_EVENT_REMOVE) {
      removed(PulseEndpoint::Kind::Source, index);
    } else {
      op = pa_context_get_source_info_by_index(
          context_, index,
          [](pa_context*, const pa_source_info* i, int eol, void* self) {
            if (!eol && i) static_cast<PulseConnection*>(self)->sourceInfo(i);
          },
          this);
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* i, void* self) {
          if (i) static_cast<PulseConnection*>(self)->serverInfo(i);
        },
        this);
  }
  // Answered requests are let go of; the ones still open are kept so that
  // closing can cancel them.
  std::erase_if(pending_, [](pa_operation* o) {
    if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) return false;
    pa_operation_unref(o);
    return true;
  });
  if (op) pending_.push_back(op);
}

void PulseConnection::sinkInfo(const pa_sink_info* i) {
  PulseEndpoint e;
  e.kind = PulseEndpoint::Kind::Sink;
  e.index = i->index;
  e.name = i->name ? i->name : "";
  e.description = i->description ? i->description : e.name;
  e.channels = i->sample_spec.channels;
  e.rate = i->sample_spec.rate;
  e.channelMap = i->channel_map;
  e.monitorSource = i->monitor_source_name ? i->monitor_source_name : "";
  e.ownerModule = i->owner_module;
  put(std::move(e));
}

void PulseConnection::sourceInfo(const pa_source_info* i) {
  PulseEndpoint e;
  e.kind = PulseEndpoint::Kind::Source;
  e.index = i->index;
  e.name = i->name ? i->name : "";
  e.description = i->description ? i->description : e.name;
  e.channels = i->sample_spec.channels;
  e.rate = i->sample_spec.rate;
  e.channelMap = i->channel_map;
  if (i->monitor_of_sink != PA_INVALID_INDEX) e.monitorOf = i->monitor_of_sink_name ? i->monitor_of_sink_name : "";
  e.ownerModule = i->owner_module;
  put(std::move(e));
}

void PulseConnection::serverInfo(const pa_server_info* i) {
  const auto keep = weak_from_this().lock();  // as in contextState
  std::vector<PulseChange> changes;
  {
    std::lock_guard lock(mutex_);
    std::string sink = i->default_sink_name ? i->default_sink_name : "";
    std::string source = i->default_source_name ? i->default_source_name : "";
    snapshot_.serverName = i->server_name ? i->server_name : "";
    if (sink != snapshot_.defaultSink) {
      snapshot_.defaultSink = sink;
      changes.push_back({PulseChange::Kind::DefaultSinkChanged, {}, {}});
    }
    if (source != snapshot_.defaultSource) {
      snapshot_.defaultSource = source;
      changes.push_back({PulseChange::Kind::DefaultSourceChanged, {}, {}});
    }
  }
  for (auto& c : changes) announce(c);
}

void PulseConnection::put(PulseEndpoint e) {
  if (e.name.empty()) return;
  idFor(e.name);
  PulseChange change;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    auto& list = e.kind == PulseEndpoint::Kind::Sink ? snapshot_.sinks : snapshot_.sources;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.index == e.index; });
    if (it == list.end()) {
      change = {PulseChange::Kind::Added, e, {}};
      auto at = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.index > e.index; });
      list.insert(at, e);
      changed = true;
    } else {
      if (it->channels != e.channels || it->rate != e.rate || it->description != e.description ||
          !pa_channel_map_equal(&it->channelMap, &e.channelMap)) {
        change = {PulseChange::Kind::FormatChanged, e, *it};
        changed = true;
      }
      *it = e;
    }
  }
  if (changed) announce(change);
}

void PulseConnection::removed(PulseEndpoint::Kind kind, uint32_t index) {
  PulseEndpoint gone;
  {
    std::lock_guard lock(mutex_);
    auto& list = kind == PulseEndpoint::Kind::Sink ? snapshot_.sinks : snapshot_.sources;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.index == index; });
    if (it == list.end()) return;
    gone = *it;
    list.erase(it);
  }
  announce({PulseChange::Kind::Removed, gone, {}});
}

void PulseConnection::announce(const PulseChange& change) {
  const auto keep = weak_from_this().lock();  // as in contextState
  signal();  // callers waiting for the snapshot to change
  std::vector<std::shared_ptr<Observer>> observers;
  {
    std::lock_guard lock(observersMutex_);
    observers = observers_;
  }
  for (auto& o : observers) (*o)(change);
}

void PulseConnection::addObserver(Observer observer) {
  std::lock_guard lock(observersMutex_);
  observers_.push_back(std::make_shared<Observer>(std::move(observer)));
}

PulseSnapshot PulseConnection::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

AudioObjectID PulseConnection::idFor(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = ids_.find(name);
  if (it != ids_.end()) return it->second;
  AudioObjectID id = nextId_++;
  ids_[name] = id;
  names_[id] = name;
  return id;
}

std::optional<std::string> PulseConnection::nameFor(AudioObjectID id) const {
  std::lock_guard lock(mutex_);
  auto it = names_.find(id);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

bool PulseConnection::setDefaultSink(const std::string& name) {
  if (inLoopThread()) return false;
  Lock lock(*this);
  const bool ok = runSuccessOperation([&](pa_context_success_cb_t cb, void* ud) {
    return pa_context_set_default_sink(context_, name.c_str(), cb, ud);
  });
  if (ok) {
    bool changed = false;
    {
      std::lock_guard guard(mutex_);
      changed = snapshot_.defaultSink != name;
      snapshot_.defaultSink = name;
    }
    if (changed) announce({PulseChange::Kind::DefaultSinkChanged, {}, {}});
  }
  return ok;
}

}  // namespace trovix
