#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace trovix {

// A few threads that serve the audio inputs of every writer in the process.
//
// Capture hands the writers a buffer every 10 ms per input; waking one thread
// per input for each of them costs more than the work itself once a take has
// a dozen inputs. The pool instead runs every member in batches: all of them
// every `kBatchInterval`, and one member at once when it asks (`wake`: its
// queue is filling up, or it ended). A member never runs on two threads at
// once, and it keeps running until its `run` returns false.
class WriterThreadPool {
 public:
  static constexpr std::chrono::milliseconds kBatchInterval{50};

  // One member's work, e.g. an input's encoder draining its queue.
  class Job {
   public:
    virtual ~Job() = default;
    // Does what there is to do and returns; false when the job is over (the
    // pool then lets go of it). Runs on one pool thread at a time.
    virtual bool run() = 0;

   private:
    friend class WriterThreadPool;
    // Guarded by the pool's lock.
    bool wanted_ = false;   // run at the next chance
    bool running_ = false;  // on a pool thread now
    bool member_ = false;
    WriterThreadPool* pool_ = nullptr;
  };

  // The process-wide pool (2 to 4 threads, by the number of cores), started
  // with the first writer. Never destroyed, like the timer thread.
  static WriterThreadPool& shared();

  explicit WriterThreadPool(int threads);
  ~WriterThreadPool();
  WriterThreadPool(const WriterThreadPool&) = delete;
  WriterThreadPool& operator=(const WriterThreadPool&) = delete;

  // The job runs at once, then with every batch until its `run` returns false.
  void add(std::shared_ptr<Job> job);
  // Runs the job soon rather than at the next batch. Cheap (one short lock,
  // no allocation); callable from any thread, also for a job that is over.
  static void wake(Job& job);

  int threadCount() const { return threadCount_; }

 private:
  void loop();
  void wakeLocked(Job& job);

  using Clock = std::chrono::steady_clock;
  const int threadCount_;
  std::mutex mutex_;  // guards everything below and the jobs' flags
  std::condition_variable work_;
  std::vector<std::shared_ptr<Job>> jobs_;
  size_t wanted_ = 0;  // jobs with wanted_ set and not running
  Clock::time_point nextBatch_{};
  bool stopping_ = false;
  bool timekeeper_ = false;  // a thread waits for the next batch
  std::vector<std::thread> threads_;
};

}  // namespace trovix
