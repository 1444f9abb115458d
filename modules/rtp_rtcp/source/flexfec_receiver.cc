/*
 * Sorts each incoming RTP packet by SSRC into a FlexFEC parity packet or a protected media packet,
 * wraps it for the erasure-code engine, and lets the engine both store it and try to rebuild lost
 * media. The engine appends rebuilt packets to the recovered list this receiver owns. Each one is
 * delivered once: its returned flag is set and it is handed to the recovered-packet receiver.
 * Packets already marked as rebuilt by FEC are dropped on entry, so their re-delivery through the
 * call cannot loop.
 */
#include "modules/rtp_rtcp/source/flexfec_receiver.h"

#include <utility>
#include <vector>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// The smallest FlexFEC header.
constexpr size_t kMinFlexfecHeaderSize = 20;
// Recovery log lines are throttled to at most one per ten seconds of clock time.
constexpr int64_t kRecoveredPacketLogIntervalMs = 10000;

}  // namespace

FlexfecReceiver::FlexfecReceiver(Clock* clock, uint32_t ssrc, uint32_t protected_media_ssrc,
                                 RecoveredPacketReceiver* recovered_packet_receiver)
    : ssrc_(ssrc),
      protected_media_ssrc_(protected_media_ssrc),
      erasure_code_(ForwardErrorCorrection::CreateFlexfec(ssrc, protected_media_ssrc)),
      recovered_packet_receiver_(recovered_packet_receiver),
      clock_(clock) {}

FlexfecReceiver::~FlexfecReceiver() = default;

void FlexfecReceiver::OnRtpPacket(const RtpPacketReceived& packet) {
  // Our own rebuilt packets come back through the call; feeding them in
  // again would loop.
  if (packet.fec_recovery_marker() &&
      *packet.fec_recovery_marker() == RtpPacketReceived::kRecoveredByFec) {
    return;
  }
  // Null means the packet was refused: either a short parity payload or an SSRC of neither stream.
  std::unique_ptr<ForwardErrorCorrection::ReceivedPacket> received = AddReceivedPacket(packet);
  if (!received) return;
  ProcessReceivedPacket(*received);
}

std::unique_ptr<ForwardErrorCorrection::ReceivedPacket> FlexfecReceiver::AddReceivedPacket(
    const RtpPacketReceived& packet) {
  auto received = std::make_unique<ForwardErrorCorrection::ReceivedPacket>();
  received->seq_num = packet.SequenceNumber();
  received->ssrc = packet.Ssrc();
  // The FEC SSRC is tested first, so if both SSRCs were equal every packet would be taken as
  // parity.
  if (received->ssrc == ssrc_) {
    // The smallest header with a 2-byte mask is 20 bytes, so a 19-byte payload is refused here.
    if (packet.payload_size() < kMinFlexfecHeaderSize) {
      RTC_LOG(LS_WARNING) << "Truncated FlexFEC packet, discarding.";
      return nullptr;
    }
    received->is_fec = true;
    ++packet_counter_.num_fec_packets;
    received->pkt = new ForwardErrorCorrection::Packet();
    // Only the payload is kept, so the FlexFEC header starts at byte 0 of the buffer, where the
    // header reader and the rebuild step read it.
    received->pkt->data = packet.PayloadBuffer();
  } else if (received->ssrc == protected_media_ssrc_) {
    received->is_fec = false;
    // Protected as the sender saw it, before the send path stamped its
    // extensions.
    RtpPacketReceived copy(packet);
    copy.ZeroMutableExtensions();
    received->pkt = new ForwardErrorCorrection::Packet();
    // Reserved at kIpPacketSize, the same capacity the sender gives its copies of media packets.
    received->pkt->data =
        rtc::CopyOnWriteBuffer(copy.data(), copy.size(), ForwardErrorCorrection::kIpPacketSize);
  } else {
    return nullptr;
  }
  // Counted only for accepted packets, so a refused packet leaves every counter unchanged.
  ++packet_counter_.num_packets;
  return received;
}

void FlexfecReceiver::ProcessReceivedPacket(
    const ForwardErrorCorrection::ReceivedPacket& received_packet) {
  // Media packets enter the list already marked returned, so only packets the engine rebuilt pass
  // the filter below.
  erasure_code_->DecodeFec(received_packet, &recovered_packets_);
  // Collected first: a delivery may re-enter and change the list.
  std::vector<rtc::scoped_refptr<ForwardErrorCorrection::Packet>> to_deliver;
  for (const auto& recovered_packet : recovered_packets_) {
    RTC_CHECK(recovered_packet);
    if (recovered_packet->returned) continue;
    RTC_CHECK(recovered_packet->pkt->data.size() > 0);
    ++packet_counter_.num_recovered_packets;
    recovered_packet->returned = true;
    to_deliver.push_back(recovered_packet->pkt);
  }
  for (const auto& packet : to_deliver) {
    recovered_packet_receiver_->OnRecoveredPacket(packet->data.cdata(), packet->data.size());
    const int64_t now_ms = clock_->NowMs();
    // last_recovered_packet_ms_ starts at -1, so the first line needs a clock reading of at least
    // 10000 ms; byte 8 of a rebuilt packet is its SSRC.
    if (now_ms - last_recovered_packet_ms_ > kRecoveredPacketLogIntervalMs) {
      RTC_LOG(LS_VERBOSE) << "Recovered media packet with SSRC: "
                          << ReadBigEndian32(packet->data.cdata() + 8)
                          << " from FlexFEC stream with SSRC: " << ssrc_ << ".";
      last_recovered_packet_ms_ = now_ms;
    }
  }
}

}  // namespace vrtc
