/*
 * Keeps DTMF events in a list under one recursive lock. Add appends unless kMaxQueuedEvents are
 * already waiting, and Next hands out and removes the front, so events leave in arrival order.
 */
#include "modules/rtp_rtcp/source/dtmf_queue.h"

namespace vrtc {


DtmfQueue::DtmfQueue() = default;
DtmfQueue::~DtmfQueue() = default;

bool DtmfQueue::Add(const DtmfEvent& event) {
  rtc::RecursiveLockScope scope(&lock_);
  if (queue_.size() >= kMaxQueuedEvents) return false;
  queue_.push_back(event);
  return true;
}

bool DtmfQueue::Next(DtmfEvent* event) {
  rtc::RecursiveLockScope scope(&lock_);
  if (queue_.empty()) return false;
  *event = queue_.front();
  queue_.pop_front();
  return true;
}

bool DtmfQueue::Pending() const {
  rtc::RecursiveLockScope scope(&lock_);
  return !queue_.empty();
}

}  // namespace vrtc
