/*
 * Hands each RTCP packet to the worker thread, where the stored callback delivers it.
 */
#include "pc/rtcp_packet_forwarder.h"

#include <utility>

#include "rtc_base/location.h"

namespace vrtc {

RtcpPacketForwarder::RtcpPacketForwarder(rtc::Thread* worker_thread, Deliver deliver)
    : worker_thread_(worker_thread), deliver_(std::move(deliver)) {}

RtcpPacketForwarder::~RtcpPacketForwarder() = default;

void RtcpPacketForwarder::OnRtcpPacket(const rtc::CopyOnWriteBuffer& packet, int64_t arrival_time_us) {
  // The by-value capture shares the buffer; invoker_ drops pending tasks on destruction, keeping
  // this valid.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, worker_thread_,
                             [this, packet, arrival_time_us] { deliver_(packet, arrival_time_us); });
}

}  // namespace vrtc
