#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace trovix {

class Dispatcher;

// A labelled serial queue: work items run one at a time, in the order queued,
// never on the caller's stack (except `sync` from the queue itself, which runs
// inline). Queues run on real threads, or on the virtual-time executor when one
// is installed at the queue's creation (tests).
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  static std::shared_ptr<SerialQueue> create(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues `fn`; returns at once.
  void async(std::function<void()> fn);

  // Runs `fn` on the queue and returns its result once it ran (run-and-await).
  template <class F>
  auto sync(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (isCurrent()) return fn();
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto future = task.get_future();
    runAndWait([&task] { task(); });
    return future.get();
  }

  // Returns once every item queued before this call has run.
  void drain() { runAndWait([] {}); }

  // True while the calling thread is running an item of this queue.
  bool isCurrent() const;
  // The queue whose item the calling thread is running, if any.
  static SerialQueue* current();

  Dispatcher& dispatcher() const { return *dispatcher_; }

 private:
  SerialQueue(std::string label, std::shared_ptr<Dispatcher> d);
  void runAndWait(std::function<void()> fn);

  std::string label_;
  std::shared_ptr<Dispatcher> dispatcher_;
  void* state_ = nullptr;  // the dispatcher's per-queue state
  friend class Dispatcher;
};

// A timer that fires on a queue: first at now + `firstFire` on the host clock,
// then every `interval` (zero: once); `leeway` is how late a fire may come.
class QueueTimer : public std::enable_shared_from_this<QueueTimer> {
 public:
  using Duration = std::chrono::nanoseconds;
  static std::shared_ptr<QueueTimer> start(std::shared_ptr<SerialQueue> queue, Duration firstFire, Duration interval,
                                           Duration leeway, std::function<void()> handler);
  // The handler holds its owner weakly: a fire after the owner is gone is skipped.
  template <class Owner>
  static std::shared_ptr<QueueTimer> start(std::shared_ptr<SerialQueue> queue, Duration firstFire, Duration interval,
                                           Duration leeway, std::weak_ptr<Owner> owner,
                                           std::function<void(Owner&)> handler) {
    return start(std::move(queue), firstFire, interval, leeway, [owner = std::move(owner), handler = std::move(handler)] {
      if (auto strong = owner.lock()) handler(*strong);
    });
  }
  ~QueueTimer();
  // After cancel returns no further fire starts. Safe from any thread, also
  // from inside the handler.
  void cancel();
  bool isCancelled() const;

  // For implementations.
  struct State;
  explicit QueueTimer(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

// What runs the queues and timers: real threads, or virtual time.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual void* attach(SerialQueue& q) = 0;     // returns per-queue state
  virtual void detach(SerialQueue& q) = 0;      // called from the queue's destructor
  virtual void post(SerialQueue& q, std::function<void()> fn) = 0;
  virtual void runAndWait(SerialQueue& q, std::function<void()> fn) = 0;
  virtual std::shared_ptr<QueueTimer> startTimer(std::shared_ptr<SerialQueue> q, QueueTimer::Duration first,
                                                 QueueTimer::Duration interval, QueueTimer::Duration leeway,
                                                 std::function<void()> handler) = 0;
  // Runs `fn` on a background thread (detached task).
  virtual void detached(std::function<void()> fn) = 0;

  // The dispatcher new queues bind to: the installed virtual one, or real threads.
  static std::shared_ptr<Dispatcher> current();
  static std::shared_ptr<Dispatcher> install(std::shared_ptr<Dispatcher> d);  // nullptr: real threads

 protected:
  static void*& stateOf(SerialQueue& q) { return q.state_; }
};

// Starts `fn` on a background thread and forgets it.
void runDetached(std::function<void()> fn);

}  // namespace trovix
