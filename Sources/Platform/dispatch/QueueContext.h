#pragma once

namespace trovix {

class SerialQueue;

// Which serial queue's item the calling thread is running. Dispatchers set it
// around every item they run and restore the previous value afterwards, so
// nested runs (a virtual-time item that waits on another queue) unwind cleanly.
class QueueContextScope {
 public:
  explicit QueueContextScope(SerialQueue* q);
  ~QueueContextScope();
  QueueContextScope(const QueueContextScope&) = delete;
  QueueContextScope& operator=(const QueueContextScope&) = delete;

 private:
  SerialQueue* previous_;
};

}  // namespace trovix
