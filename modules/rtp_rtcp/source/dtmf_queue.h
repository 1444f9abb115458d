// The out-of-band DTMF events waiting to be sent by the audio RTP sender, at
// most 20 at a time, oldest first.
//
//   vrtc::DtmfQueue queue;
//   queue.Add({/*duration_ms=*/160, /*payload_type=*/126, /*key=*/5, /*level=*/10});
//   vrtc::DtmfEvent event;
//   while (queue.Next(&event)) SendTelephoneEvent(event);
//
// Safe to use from several threads.
#ifndef MODULES_RTP_RTCP_SOURCE_DTMF_QUEUE_H_
#define MODULES_RTP_RTCP_SOURCE_DTMF_QUEUE_H_

#include <stddef.h>
#include <stdint.h>

#include <list>

#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

struct DtmfEvent {
  uint16_t duration_ms = 0;
  uint8_t payload_type = 0;
  uint8_t key = 0;
  uint8_t level = 0;
};

class DtmfQueue {
 public:
  static constexpr size_t kMaxQueuedEvents = 20;

  DtmfQueue();
  ~DtmfQueue();
  DtmfQueue(const DtmfQueue&) = delete;
  DtmfQueue& operator=(const DtmfQueue&) = delete;

  // False (the event dropped) while 20 events wait.
  bool Add(const DtmfEvent& event);
  // Takes out the oldest event; false when none waits.
  bool Next(DtmfEvent* event);
  bool Pending() const;

 private:
  mutable rtc::RecursiveLock lock_;
  std::list<DtmfEvent> queue_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_DTMF_QUEUE_H_
