// vrtc::PacketReceiver: where received RTP and RTCP packets enter the media
// stack (the call), and where an emulated network delivers what it let
// through.
//
//   vrtc::PacketReceiver::DeliveryStatus status = call->DeliverPacket(
//       vrtc::MediaType::AUDIO, std::move(datagram), packet_time_us);
//   if (status == vrtc::PacketReceiver::DELIVERY_UNKNOWN_SSRC) ...
//
// Packets rebuilt by a FEC decoder come back through
// vrtc::RecoveredPacketReceiver (modules/rtp_rtcp/include).
#ifndef CALL_PACKET_RECEIVER_H_
#define CALL_PACKET_RECEIVER_H_

#include <stdint.h>

#include "rtc_base/copy_on_write_buffer.h"

namespace vrtc {

// The media a received packet belongs to; ANY when the deliverer does not
// know (the call then tries every kind of stream).
enum class MediaType : int32_t { ANY = 0, AUDIO = 1, VIDEO = 2 };

class PacketReceiver {
 public:
  enum DeliveryStatus : int32_t {
    DELIVERY_OK = 0,
    DELIVERY_UNKNOWN_SSRC = 1,
    DELIVERY_PACKET_ERROR = 2,
  };

  // `packet_time_us` is the socket receive time, or -1 when unknown. Never
  // throws; a packet nobody takes is reported through the status.
  virtual DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                                       int64_t packet_time_us) = 0;

 protected:
  virtual ~PacketReceiver() = default;
};

}  // namespace vrtc

#endif  // CALL_PACKET_RECEIVER_H_
