// The bitrate allocator as the call's streams see it. The allocator is not
// thread-safe and runs on the send transport controller's task queue (where
// the estimates arrive); streams register from the worker thread. This front
// runs each registration on that queue and waits for it, so a stream is
// registered before its creation returns and is never called after its
// removal returns.
//
//   internal::QueuedBitrateAllocator front(&allocator, transport->GetWorkerQueue());
//   stream = std::make_unique<AudioSendStream>(..., &front, ...);
#ifndef CALL_INTERNAL_QUEUED_BITRATE_ALLOCATOR_H_
#define CALL_INTERNAL_QUEUED_BITRATE_ALLOCATOR_H_

#include <functional>

#include "call/bitrate_allocator.h"

namespace rtc {
class TaskQueue;
}  // namespace rtc

namespace vrtc {
namespace internal {

class QueuedBitrateAllocator : public BitrateAllocatorInterface {
 public:
  // Neither is owned; both outlive the front. `queue` null: calls run on the
  // caller's thread.
  QueuedBitrateAllocator(BitrateAllocator* allocator, rtc::TaskQueue* queue)
      : allocator_(allocator), queue_(queue) {}
  ~QueuedBitrateAllocator() override = default;

  void SetMediaNetworkObserver(MediaNetworkObserver* observer) override;
  void AddObserver(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config) override;
  void AddObserver(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config,
                   bool update) override;
  void RemoveObserver(BitrateAllocatorObserver* observer) override;
  int GetStartBitrate(BitrateAllocatorObserver* observer) const override;
  bool IsNetworkUnavailable() const override;

 private:
  void RunOnQueue(const std::function<void()>& task) const;

  BitrateAllocator* const allocator_;
  rtc::TaskQueue* const queue_;
};

}  // namespace internal
}  // namespace vrtc

#endif  // CALL_INTERNAL_QUEUED_BITRATE_ALLOCATOR_H_
