// vrtc::RtcpPacketForwarder: the peer connection's RTCP handler. The
// transport controller calls it on the network thread for every RTCP packet
// its transports read; it shares the packet's buffer into a fire-and-forget
// task that delivers it to the call on the worker thread, so the network
// thread never waits for the call.
//
//   vrtc::RtcpPacketForwarder rtcp(worker_thread, [this](rtc::CopyOnWriteBuffer packet, int64_t time_us) {
//     if (call_) call_->Receiver()->DeliverPacket(vrtc::PacketReceiver::kAny, std::move(packet), time_us);
//   });
//   settings.rtcp_packet_handler = [&rtcp](const rtc::CopyOnWriteBuffer& packet, int64_t time_us) {
//     rtcp.OnRtcpPacket(packet, time_us);
//   };
#ifndef PC_RTCP_PACKET_FORWARDER_H_
#define PC_RTCP_PACKET_FORWARDER_H_

#include <stdint.h>

#include <functional>

#include "rtc_base/async_invoker.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/thread.h"

namespace vrtc {

class RtcpPacketForwarder {
 public:
  // Runs on the worker thread, once per packet, in arrival order.
  using Deliver = std::function<void(rtc::CopyOnWriteBuffer packet, int64_t arrival_time_us)>;

  RtcpPacketForwarder(rtc::Thread* worker_thread, Deliver deliver);
  // Packets not yet delivered are dropped; a delivery running on the worker
  // thread is waited for.
  ~RtcpPacketForwarder();
  RtcpPacketForwarder(const RtcpPacketForwarder&) = delete;
  RtcpPacketForwarder& operator=(const RtcpPacketForwarder&) = delete;

  // Any thread; shares the buffer, never blocks.
  void OnRtcpPacket(const rtc::CopyOnWriteBuffer& packet, int64_t arrival_time_us);

 private:
  rtc::Thread* const worker_thread_;
  const Deliver deliver_;
  rtc::AsyncInvoker invoker_;
};

}  // namespace vrtc

#endif  // PC_RTCP_PACKET_FORWARDER_H_
