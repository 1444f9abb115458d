// A reusable one-shot gate between two threads, for benchmarks that time a
// hand-off: one thread opens it, the other waits until it is open and closes
// it again on the way out, ready for the next round.
//
//   test::Latch ran;
//   queue->PostTask([&] { ran.Open(); });
//   ran.Wait();
//
// Built on a plain mutex and condition variable rather than rtc::Event, so a
// latency figure measures the queue under test and not the library's own
// wake-up primitive.
#ifndef TEST_LATCH_H_
#define TEST_LATCH_H_

#include <condition_variable>
#include <mutex>

namespace test {

class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_one();
  }
  // Returns once the latch is open, and closes it.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
    open_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace test

#endif  // TEST_LATCH_H_
