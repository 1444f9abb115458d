// SwapQueue: a fixed ring of preallocated entries passed between one
// producer and one consumer thread by swapping contents, so that neither
// copies nor allocates. Insert fails when full, Remove when empty.
//
//   SwapQueue<std::vector<float>> queue(100, std::vector<float>(480));
//   std::vector<float> chunk(480);
//   if (!queue.Insert(&chunk)) ...;            // producer; `chunk` gets an old entry
//   std::vector<float> out(480);
//   while (queue.Remove(&out)) Use(out);       // consumer
#ifndef MODULES_AUDIO_PROCESSING_INTERNAL_SWAP_QUEUE_H_
#define MODULES_AUDIO_PROCESSING_INTERNAL_SWAP_QUEUE_H_

#include <stddef.h>

#include <atomic>
#include <utility>
#include <vector>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

template <typename T>
class SwapQueue {
 public:
  SwapQueue(size_t capacity, const T& prototype) : ring_(capacity, prototype) {}
  SwapQueue(const SwapQueue&) = delete;
  SwapQueue& operator=(const SwapQueue&) = delete;

  // Only while neither side runs (the module's set-up holds both locks).
  void Clear() {
    read_index_ = 0;
    write_index_ = 0;
    count_.store(0, std::memory_order_release);
  }

  bool Insert(T* input) {
    if (count_.load(std::memory_order_acquire) == ring_.size()) return false;
    using std::swap;
    swap(*input, ring_[write_index_]);
    write_index_ = Next(write_index_);
    count_.fetch_add(1, std::memory_order_release);
    return true;
  }

  bool Remove(T* output) {
    if (count_.load(std::memory_order_acquire) == 0) return false;
    using std::swap;
    swap(*output, ring_[read_index_]);
    read_index_ = Next(read_index_);
    count_.fetch_sub(1, std::memory_order_release);
    return true;
  }

  size_t capacity() const { return ring_.size(); }

 private:
  size_t Next(size_t index) const { return index + 1 == ring_.size() ? 0 : index + 1; }

  std::vector<T> ring_;
  size_t read_index_ = 0;
  size_t write_index_ = 0;
  std::atomic<size_t> count_{0};
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INTERNAL_SWAP_QUEUE_H_
