/*
 * Forwards RTP and RTCP packets to the wrapped transport only while the enabled flag is set.
 * Enable and Disable only store that atomic flag, and each send reads it before forwarding.
 */
#include "video/transport_adapter.h"

namespace vrtc {
namespace internal {

TransportAdapter::TransportAdapter(Transport* transport) : transport_(transport) {}

TransportAdapter::~TransportAdapter() = default;

bool TransportAdapter::SendRtp(const uint8_t* packet, size_t length,
                               const PacketOptions& options) {
  // A null transport fails here too, so Enable on an adapter built without a transport never
  // forwards anything.
  if (!enabled_.load(std::memory_order_acquire) || transport_ == nullptr) return false;
  return transport_->SendRtp(packet, length, options);
}

bool TransportAdapter::SendRtcp(const uint8_t* packet, size_t length) {
  if (!enabled_.load(std::memory_order_acquire) || transport_ == nullptr) return false;
  return transport_->SendRtcp(packet, length);
}

void TransportAdapter::Enable() { enabled_.store(true); }

void TransportAdapter::Disable() { enabled_.store(false); }

}  // namespace internal
}  // namespace vrtc
