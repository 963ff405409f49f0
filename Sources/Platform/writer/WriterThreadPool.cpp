#include "Platform/writer/WriterThreadPool.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>

namespace trovix {

WriterThreadPool& WriterThreadPool::shared() {
  // A process made by fork has none of its parent's threads: it starts a pool
  // of its own (the parent's is left alone, never destroyed).
  static std::mutex mutex;
  static WriterThreadPool* pool = nullptr;
  static pid_t owner = 0;
  std::lock_guard lock(mutex);
  if (!pool || owner != getpid()) {
    pool = new WriterThreadPool(std::clamp(int(std::thread::hardware_concurrency()) / 2, 2, 4));
    owner = getpid();
  }
  return *pool;
}

WriterThreadPool::WriterThreadPool(int threads) : threadCount_(std::max(1, threads)) {
  // The threads start under the lock: none looks at the pool before it is whole.
  std::lock_guard lock(mutex_);
  threads_.reserve(size_t(threadCount_));
  for (int i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { loop(); });
}

WriterThreadPool::~WriterThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void WriterThreadPool::add(std::shared_ptr<Job> job) {
  {
    std::lock_guard lock(mutex_);
    job->pool_ = this;
    job->member_ = true;
    jobs_.push_back(job);
    if (jobs_.size() == 1) nextBatch_ = Clock::now() + kBatchInterval;
    wakeLocked(*job);
  }
}

void WriterThreadPool::wake(Job& job) {
  // pool_ is set once, before the job is shared with other threads.
  WriterThreadPool* pool = job.pool_;
  if (!pool) return;
  std::lock_guard lock(pool->mutex_);
  pool->wakeLocked(job);
}

void WriterThreadPool::wakeLocked(Job& job) {
  if (!job.member_ || job.wanted_) return;
  job.wanted_ = true;
  if (job.running_) return;  // it runs again when it returns
  ++wanted_;
  work_.notify_one();
}

void WriterThreadPool::loop() {
  pthread_setname_np(pthread_self(), "trovix.writer");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (wanted_ == 0) {
      // Nothing asked for: one thread keeps time for the next batch, the
      // others sleep until there is work for them.
      if (jobs_.empty() || timekeeper_) {
        work_.wait(lock);
        continue;
      }
      const auto now = Clock::now();
      if (now < nextBatch_) {
        timekeeper_ = true;
        work_.wait_until(lock, nextBatch_);
        timekeeper_ = false;
        continue;
      }
      nextBatch_ += kBatchInterval;
      if (nextBatch_ <= now) nextBatch_ = now + kBatchInterval;  // late: no burst of batches
      for (auto& j : jobs_) {
        if (j->wanted_) continue;
        j->wanted_ = true;
        if (!j->running_) ++wanted_;
      }
      // Helpers for a batch of several members.
      for (size_t i = 1; i < std::min(wanted_, size_t(threadCount_)); ++i) work_.notify_one();
      continue;
    }
    std::shared_ptr<Job> job;
    for (auto& j : jobs_) {
      if (j->wanted_ && !j->running_) {
        job = j;
        break;
      }
    }
    if (!job) {  // cannot happen while the count is right; recount
      wanted_ = 0;
      continue;
    }
    job->wanted_ = false;
    job->running_ = true;
    --wanted_;
    lock.unlock();
    const bool more = job->run();
    lock.lock();
    job->running_ = false;
    if (!more) {
      job->member_ = false;
      job->wanted_ = false;
      jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
    } else if (job->wanted_) {
      ++wanted_;  // woken while it ran
    }
    if (job.use_count() == 1) {
      // The last reference: let it go outside the lock.
      lock.unlock();
      job.reset();
      lock.lock();
    }
  }
}

}  // namespace trovix
