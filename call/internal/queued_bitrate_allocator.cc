/*
 * Forwards each allocator call except the network observer setter through RunOnQueue. RunOnQueue
 * runs the call on the allocator's task queue and blocks the caller until it finishes, so results
 * come back as plain return values.
 */
#include "call/internal/queued_bitrate_allocator.h"

#include "rtc_base/event.h"
#include "rtc_base/task_queue.h"

namespace vrtc {
namespace internal {

void QueuedBitrateAllocator::RunOnQueue(const std::function<void()>& task) const {
  // Running inline when already on the queue keeps a call made from the queue itself from waiting
  // on a task that could only run after it.
  if (queue_ == nullptr || queue_->IsCurrent()) {
    task();
    return;
  }
  rtc::Event done;
  // Capturing task and done by reference is sound only because the caller blocks on done until the
  // task has run.
  queue_->PostTask([&task, &done] {
    task();
    done.Set();
  });
  done.Wait(rtc::Event::kForever);
}

void QueuedBitrateAllocator::SetMediaNetworkObserver(MediaNetworkObserver* observer) {
  // Called directly on the caller's thread, without the queue.
  allocator_->SetMediaNetworkObserver(observer);
}

void QueuedBitrateAllocator::AddObserver(BitrateAllocatorObserver* observer,
                                         MediaStreamAllocationConfig config) {
  RunOnQueue([this, observer, &config] { allocator_->AddObserver(observer, config); });
}

void QueuedBitrateAllocator::AddObserver(BitrateAllocatorObserver* observer,
                                         MediaStreamAllocationConfig config, bool update) {
  RunOnQueue([this, observer, &config, update] { allocator_->AddObserver(observer, config, update); });
}

void QueuedBitrateAllocator::RemoveObserver(BitrateAllocatorObserver* observer) {
  RunOnQueue([this, observer] { allocator_->RemoveObserver(observer); });
}

int QueuedBitrateAllocator::GetStartBitrate(BitrateAllocatorObserver* observer) const {
  int start_bitrate = 0;
  // The result is written into a local captured by reference and read only after RunOnQueue
  // returns.
  RunOnQueue([this, observer, &start_bitrate] { start_bitrate = allocator_->GetStartBitrate(observer); });
  return start_bitrate;
}

bool QueuedBitrateAllocator::IsNetworkUnavailable() const {
  bool unavailable = false;
  RunOnQueue([this, &unavailable] { unavailable = allocator_->IsNetworkUnavailable(); });
  return unavailable;
}

}  // namespace internal
}  // namespace vrtc
