// What a packet socket reports after each send, for send-side bandwidth
// estimation.
//
// The caller fills rtc::PacketInfo in the packet's options
// (rtc::PacketOptions::info_signaled_after_sent); the socket copies it into an
// rtc::SentPacket, completes the size and IP overhead and raises it with
// SignalSentPacket:
//
//   void OnSentPacket(rtc::AsyncPacketSocket*, const rtc::SentPacket& sent) {
//     estimator.OnSent(sent.packet_id, sent.send_time_ms,
//                      sent.info.packet_size_bytes + sent.info.ip_overhead_bytes);
//   }
#ifndef RTC_BASE_NETWORK_SENT_PACKET_H_
#define RTC_BASE_NETWORK_SENT_PACKET_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"

namespace rtc {

// Per-packet facts carried through the send path and reported back after the
// send. Everything is zero until someone fills it.
// What a sent packet was, for the send-side accounting.
enum class PacketInfoPacketType {
  kUnknown = 0,
  kData = 1,
  kIceConnectivityCheck = 2,
  kIceConnectivityCheckResponse = 3,
  kStunMessage = 4,
  kTurnMessage = 5,
};

// The transport protocol a packet left on.
enum class PacketInfoProtocolType { kUnknown = 0, kUdp = 1, kTcp = 2, kSsltcp = 3, kTls = 4 };

struct PacketInfo {
  // Copied from the media-level send options.
  bool included_in_feedback = false;
  bool included_in_allocation = false;
  // Filled by the socket that sends the packet.
  size_t packet_size_bytes = 0;
  size_t ip_overhead_bytes = 0;
  // Filled by relaying ports.
  size_t turn_overhead_bytes = 0;
  // Filled by the ICE ports.
  PacketInfoPacketType packet_type = PacketInfoPacketType::kUnknown;
  PacketInfoProtocolType protocol = PacketInfoProtocolType::kUnknown;
  absl::optional<uint16_t> network_id;
};

struct SentPacket {
  SentPacket() = default;
  SentPacket(int64_t packet_id, int64_t send_time_ms)
      : packet_id(packet_id), send_time_ms(send_time_ms) {}
  SentPacket(int64_t packet_id, int64_t send_time_ms, const PacketInfo& info)
      : packet_id(packet_id), send_time_ms(send_time_ms), info(info) {}

  // -1 when the packet carries no id.
  int64_t packet_id = -1;
  // rtc::MonotonicMillis() at the send.
  int64_t send_time_ms = -1;
  PacketInfo info;
};

}  // namespace rtc

#endif  // RTC_BASE_NETWORK_SENT_PACKET_H_
