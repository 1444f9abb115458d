/*
 * Rebuilds media packets from received RTX retransmissions and hands them to the media sink. Each
 * RTX packet is first counted, then its leading two-byte original sequence number is stripped and
 * its RTX payload type is mapped to a media payload type. The rebuilt packet carries the media
 * SSRC, is marked as recovered and received as RTX, and keeps the RTX packet's arrival time.
 */
#include "call/rtx_receive_stream.h"

#include <string.h>

#include <utility>

#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/logging.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/vexo_perf_monitor.h"

namespace vrtc {

namespace {
// The original sequence number (OSN) that opens every RTX payload.
constexpr size_t kOsnBytes = 2;
}  // namespace

RtxReceiveStream::RtxReceiveStream(RtpPacketSinkInterface* media_sink,
                                   std::map<int, int> associated_payload_types, uint32_t media_ssrc,
                                   bool is_audio, ReceiveStatistics* receive_statistics)
    : media_sink_(media_sink),
      associated_payload_types_(std::move(associated_payload_types)),
      media_ssrc_(media_ssrc),
      is_audio_(is_audio),
      receive_statistics_(receive_statistics) {
  // Construction still succeeds, but with no mapping every packet is later dropped at the payload
  // type lookup.
  if (associated_payload_types_.empty()) {
    RTC_LOG(LS_WARNING) << "RtxReceiveStream created with empty payload type mapping.";
  }
}

RtxReceiveStream::~RtxReceiveStream() = default;

void RtxReceiveStream::OnRtpPacket(const RtpPacketReceived& rtx_packet) {
  rtc::NetworkRateStats::GetInstance()->OnPacketReceived(
      is_audio_ ? rtc::kPacketTypeAudioRtx : rtc::kPacketTypeVideoRtx,
      static_cast<int64_t>(rtx_packet.size()));
  // Counted under the RTX SSRC, as it arrived.
  if (receive_statistics_ != nullptr) receive_statistics_->OnRtpPacket(rtx_packet);

  const auto payload = rtx_packet.payload();
  // Packets too short for the sequence number are dropped, though they were already counted above.
  if (payload.size() < kOsnBytes) return;

  auto media_type = associated_payload_types_.find(rtx_packet.PayloadType());
  if (media_type == associated_payload_types_.end()) {
    RTC_LOG(LS_SENSITIVE) << "Unknown payload type " << static_cast<int>(rtx_packet.PayloadType())
                          << " on rtx ssrc " << rtx_packet.Ssrc();
    return;
  }

  // Room for the whole RTX packet: the media packet is two bytes shorter.
  RtpPacketReceived media_packet(nullptr, rtx_packet.size());
  // Copied first so the SSRC, sequence number and payload type set next replace the RTX values
  // while other header fields carry over.
  media_packet.CopyHeaderFrom(rtx_packet);
  media_packet.SetSsrc(media_ssrc_);
  // The sequence number is big-endian, so payload bytes 0x12 0x34 give 0x1234, which is 4660.
  media_packet.SetSequenceNumber(static_cast<uint16_t>((payload[0] << 8) | payload[1]));
  media_packet.SetPayloadType(static_cast<uint8_t>(media_type->second));
  media_packet.set_recovered(true);
  media_packet.set_received_as_rtx(true);
  media_packet.set_arrival_time_ms(rtx_packet.arrival_time_ms());

  // This cannot underflow because of the size check; a two-byte payload gives zero, and the memcpy
  // below is then skipped.
  const size_t media_payload_size = payload.size() - kOsnBytes;
  uint8_t* media_payload = media_packet.AllocatePayload(media_payload_size);
  if (media_payload == nullptr) return;
  if (media_payload_size > 0) memcpy(media_payload, payload.data() + kOsnBytes, media_payload_size);

  media_sink_->OnRtpPacket(media_packet);
}

}  // namespace vrtc
