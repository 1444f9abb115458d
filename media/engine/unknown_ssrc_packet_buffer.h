// rtcmedia::UnknownSsrcPacketBuffer: the last 50 RTP packets whose SSRC no
// receive stream claimed, kept so that they can be replayed once streams for
// those SSRCs exist (the first packets of a stream often arrive before its
// signalling).
//
//   rtcmedia::UnknownSsrcPacketBuffer buffer;
//   buffer.AddPacket(ssrc, packet_time_us, packet);
//   ...
//   buffer.BackfillPackets({ssrc}, [&](uint32_t ssrc, int64_t time_us,
//                                      const rtc::CopyOnWriteBuffer& packet) {
//     DeliverPacket(packet, time_us);
//   });
//
// Worker thread only.
#ifndef MEDIA_ENGINE_UNKNOWN_SSRC_PACKET_BUFFER_H_
#define MEDIA_ENGINE_UNKNOWN_SSRC_PACKET_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "absl/types/span.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace rtcmedia {

class UnknownSsrcPacketBuffer {
 public:
  static constexpr size_t kMaxStashedPackets = 50;

  UnknownSsrcPacketBuffer();
  ~UnknownSsrcPacketBuffer();

  // Keeps the packet, overwriting the oldest once 50 are kept.
  void AddPacket(uint32_t ssrc, int64_t packet_time_us, const rtc::CopyOnWriteBuffer& packet);
  // Hands the kept packets of `ssrcs` to `consumer`, oldest first, and keeps
  // the others in their order.
  void BackfillPackets(
      absl::Span<const uint32_t> ssrcs,
      const std::function<void(uint32_t, int64_t, const rtc::CopyOnWriteBuffer&)>& consumer);

  size_t size() const { return stashed_packets_.size(); }

 private:
  struct StashedPacket {
    uint32_t ssrc;
    int64_t packet_time_us;
    rtc::CopyOnWriteBuffer packet;
  };

  size_t insert_pos_ = 0;
  std::vector<StashedPacket> stashed_packets_;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_UNKNOWN_SSRC_PACKET_BUFFER_H_
