/*
 * Turns the media packets of one stream into FlexFEC RTP packets on their own SSRC and payload
 * type. Each media packet is copied whole into the FEC generator, which collects a block and
 * computes parity. GetFecPackets then wraps every parity buffer in an RTP packet with a running
 * sequence number and a clock-derived timestamp, and clears the block. Only five header extensions
 * are registered, and their sizes plus the largest FlexFEC header make up the reported per-packet
 * overhead.
 */
#include "modules/rtp_rtcp/source/flexfec_sender.h"

#include <string.h>

#include <utility>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// The 32-byte form with all three mask parts; MaxPacketOverhead counts it in full whatever mask a
// packet ends up using.
constexpr size_t kFlexfecMaxHeaderSize = 32;
// RTP timestamps of video run at 90 kHz.
constexpr int kMsToRtpTimestamp = 90;
constexpr int64_t kGeneratedPacketLogIntervalMs = 10000;

// Five URIs pass: transport sequence number, absolute send time, timestamp offset, MID and
// repaired RID.
bool IsSupportedExtension(absl::string_view uri) {
  return uri == RtpExtension::kTransportSequenceNumberUri ||
         uri == RtpExtension::kAbsSendTimeUri || uri == RtpExtension::kTimestampOffsetUri ||
         uri == RtpExtension::kMidUri || uri == RtpExtension::kRepairedRidUri;
}

// Each unsupported extension is logged once and left out of the map, so packets built on this map
// cannot carry it.
RtpHeaderExtensionMap RegisterSupportedExtensions(const std::vector<RtpExtension>& extensions) {
  RtpHeaderExtensionMap map;
  for (const RtpExtension& extension : extensions) {
    if (IsSupportedExtension(extension.uri)) {
      map.RegisterByUri(extension.id, extension.uri);
    } else {
      RTC_LOG(LS_INFO) << "FlexfecSender only supports RTP header extensions for "
                       << "BWE and MID, so the extension " << extension.ToString()
                       << " will not be used.";
    }
  }
  return map;
}

}  // namespace

FlexfecSender::FlexfecSender(int payload_type, uint32_t ssrc, uint32_t protected_media_ssrc,
                             const std::string& mid,
                             const std::vector<RtpExtension>& rtp_header_extensions,
                             absl::Span<const RtpExtensionSize> extension_sizes,
                             const RtpState* rtp_state, Clock* clock)
    : clock_(clock),
      random_(static_cast<uint64_t>(clock->NowUs())),
      payload_type_(payload_type),
      timestamp_offset_(rtp_state ? rtp_state->start_timestamp
                                  : static_cast<uint32_t>(random_.NextOutput())),
      ssrc_(ssrc),
      protected_media_ssrc_(protected_media_ssrc),
      mid_(mid),
      // Never 0, and far from the wrap, so the first packets cannot be
      // mistaken for old ones.
      seq_num_(rtp_state ? rtp_state->sequence_number
                         : static_cast<uint16_t>(1 + random_.RandUpTo(32766))),
      ulpfec_generator_(ForwardErrorCorrection::CreateFlexfec(ssrc, protected_media_ssrc)),
      rtp_header_extension_map_(RegisterSupportedExtensions(rtp_header_extensions)),
      header_extensions_size_(
          HeaderExtensionBlockSize(extension_sizes, rtp_header_extension_map_)) {}

FlexfecSender::~FlexfecSender() = default;

void FlexfecSender::SetFecParameters(const FecProtectionParams& params) {
  ulpfec_generator_.SetFecParameters(params);
}

bool FlexfecSender::AddRtpPacketAndGenerateFec(const RtpPacketToSend& packet) {
  // The whole RTP packet, header included, is copied into a buffer with IP-packet capacity; the
  // header size lets the generator find the payload.
  rtc::CopyOnWriteBuffer buffer(packet.data(), packet.size(), ForwardErrorCorrection::kIpPacketSize);
  // The generator returns zero on acceptance; any other value becomes false.
  return ulpfec_generator_.AddRtpPacketAndGenerateFec(buffer, packet.headers_size()) == 0;
}

std::vector<std::unique_ptr<RtpPacketToSend>> FlexfecSender::GetFecPackets(
    const std::string& rrid) {
  std::vector<std::unique_ptr<RtpPacketToSend>> fec_packets;
  fec_packets.reserve(ulpfec_generator_.NumAvailableFecPackets());
  const int64_t now_ms = clock_->NowMs();
  for (const ForwardErrorCorrection::Packet* parity : ulpfec_generator_.generated_fec_packets()) {
    auto packet = std::make_unique<RtpPacketToSend>(&rtp_header_extension_map_);
    packet->set_packet_type(RtpPacketToSend::Type::kVideoForwardErrorCorrection);
    // Parity packets are never resent.
    packet->set_allow_retransmission(false);
    packet->SetMarker(false);
    packet->SetPayloadType(static_cast<uint8_t>(payload_type_));
    packet->SetSequenceNumber(seq_num_++);
    // The timestamp follows the clock at 90 ticks per ms and wraps mod 2^32: with offset 0 and
    // now_ms 1000 it is 90000.
    packet->SetTimestamp(timestamp_offset_ +
                         static_cast<uint32_t>(kMsToRtpTimestamp * now_ms));
    packet->set_capture_time_ms(now_ms);
    packet->SetSsrc(ssrc_);
    // Stamped by the transport when the packet leaves.
    packet->ReserveExtension<AbsoluteSendTime>();
    packet->ReserveExtension<TransmissionOffset>();
    packet->ReserveExtension<TransportSequenceNumber>();
    if (!rrid.empty()) packet->SetExtension<RepairedRtpStreamId>(rrid);
    if (!mid_.empty()) packet->SetExtension<RtpMid>(mid_);
    // A packet whose payload cannot be allocated is skipped; its sequence number has already been
    // taken.
    uint8_t* payload = packet->AllocatePayload(parity->data.size());
    if (payload == nullptr) continue;
    memcpy(payload, parity->data.cdata(), parity->data.size());
    fec_packets.push_back(std::move(packet));
  }
  // The block is cleared even when no packet was built, so the next frame always starts a new
  // block.
  ulpfec_generator_.ResetState();
  // At most one line per 10 s, and only when packets were produced; with last_generated_packet_ms_
  // at -1 the first line needs now_ms of at least 10000.
  if (!fec_packets.empty() && now_ms - last_generated_packet_ms_ > kGeneratedPacketLogIntervalMs) {
    RTC_LOG(LS_VERBOSE) << "Generated " << fec_packets.size()
                        << " FlexFEC packets with payload type: " << payload_type_
                        << " and SSRC: " << ssrc_ << ".";
    last_generated_packet_ms_ = now_ms;
  }
  return fec_packets;
}

size_t FlexfecSender::MaxPacketOverhead() const {
  // With the test's sizes, a 24-byte extension block plus 32 gives 56.
  return header_extensions_size_ + kFlexfecMaxHeaderSize;
}

}  // namespace vrtc
