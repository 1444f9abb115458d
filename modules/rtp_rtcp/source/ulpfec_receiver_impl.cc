/*
 * Turns RED packets of one SSRC into queued entries and later delivers media and recovered
 * packets. AddReceivedRedPacket checks and counts each packet under lock_ and queues either the
 * parity block or a rebuilt media packet, made of the RTP header plus the block with the block's
 * payload type. ProcessReceivedFec drains that queue: each media packet is delivered to the
 * callback with the lock released, then normalised, and every queued packet is passed to
 * fec_->DecodeFec. Recovered packets not yet returned are marked, counted and delivered after the
 * lock is released. The recursive lock lets the callback re-enter.
 */
#include "modules/rtp_rtcp/source/ulpfec_receiver_impl.h"

#include <string.h>

#include <utility>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// A set F bit means more RED blocks follow.
constexpr uint8_t kRedFBit = 0x80;
constexpr uint8_t kRtpPaddingBit = 0x20;

}  // namespace

std::unique_ptr<UlpfecReceiver> UlpfecReceiver::Create(uint32_t ssrc,
                                                       RecoveredPacketReceiver* callback,
                                                       const std::vector<RtpExtension>& extensions,
                                                       const rtc::MonotonicClock* clock) {
  return std::make_unique<UlpfecReceiverImpl>(ssrc, callback, extensions,
                                              clock ? clock : rtc::MonotonicClock::System());
}

UlpfecReceiverImpl::UlpfecReceiverImpl(uint32_t ssrc, RecoveredPacketReceiver* callback,
                                       const std::vector<RtpExtension>& extensions,
                                       const rtc::MonotonicClock* clock)
    : ssrc_(ssrc),
      extensions_(extensions),
      recovered_packet_callback_(callback),
      fec_(ForwardErrorCorrection::CreateUlpfec(ssrc)),
      clock_(clock) {}

UlpfecReceiverImpl::~UlpfecReceiverImpl() {
  rtc::RecursiveLockScope scope(&lock_);
  received_packets_.clear();
  // Returns the engine's recovered packets before the members go away.
  fec_->ResetState(&recovered_packets_);
}

FecPacketCounter UlpfecReceiverImpl::GetPacketCounter() const {
  rtc::RecursiveLockScope scope(&lock_);
  return packet_counter_;
}

bool UlpfecReceiverImpl::AddReceivedRedPacket(const RtpPacketReceived& rtp_packet,
                                              uint8_t ulpfec_payload_type) {
  // These checks read only the packet, so they run before the lock is taken.
  if (rtp_packet.Ssrc() != ssrc_) {
    RTC_LOG(LS_WARNING) << "Received RED packet with different SSRC than expected; dropping.";
    return false;
  }
  if (rtp_packet.size() > ForwardErrorCorrection::kIpPacketSize) {
    RTC_LOG(LS_WARNING) << "Received RED packet with length exceeds maximum IP packet size; "
                           "dropping.";
    return false;
  }
  rtc::RecursiveLockScope scope(&lock_);
  // At least the RED header byte is needed.
  if (rtp_packet.payload_size() == 0) {
    RTC_LOG(LS_WARNING) << "Corrupt/truncated FEC packet.";
    return false;
  }
  const uint8_t red_header = rtp_packet.payload()[0];
  const uint8_t block_payload_type = red_header & 0x7F;
  if (red_header & kRedFBit) {
    RTC_LOG(LS_WARNING) << "More than 1 block in RED packet is not supported.";
    return false;
  }
  auto received = std::make_unique<ForwardErrorCorrection::ReceivedPacket>();
  received->pkt = new ForwardErrorCorrection::Packet();
  received->ssrc = rtp_packet.Ssrc();
  received->seq_num = rtp_packet.SequenceNumber();
  // Any block type other than the ULPFEC type is treated as media.
  received->is_fec = block_payload_type == ulpfec_payload_type;

  ++packet_counter_.num_packets;
  packet_counter_.num_bytes += static_cast<int64_t>(rtp_packet.size());
  if (packet_counter_.first_packet_time_ms == -1) {
    packet_counter_.first_packet_time_ms = clock_->NowMillis();
  }

  // The block starts after the RTP headers and the one-byte RED header.
  const size_t block_offset = rtp_packet.headers_size() + 1;
  const size_t block_length = rtp_packet.payload_size() - 1;
  if (received->is_fec) {
    ++packet_counter_.num_fec_packets;
    // Parity blocks are kept as a slice of the packet's buffer.
    received->pkt->data = rtp_packet.Buffer().Slice(block_offset, block_length);
  } else {
    rtc::CopyOnWriteBuffer& data = received->pkt->data;
    data.EnsureCapacity(rtp_packet.headers_size() + block_length);
    data.SetData(rtp_packet.data(), rtp_packet.headers_size());
    data.AppendData(rtp_packet.data() + block_offset, block_length);
    uint8_t* bytes = data.MutableData();
    // Keeps the marker bit and replaces the RED payload type with the block's.
    bytes[1] = static_cast<uint8_t>((bytes[1] & 0x80) + block_payload_type);
    // RED's padding stays behind with RED; the media packet has none.
    bytes[0] &= static_cast<uint8_t>(~kRtpPaddingBit);
  }
  // An empty block is counted and reported as accepted but not queued.
  if (received->pkt->data.size() > 0) received_packets_.push_back(std::move(received));
  return true;
}

int32_t UlpfecReceiverImpl::ProcessReceivedFec() {
  // Entered and left by hand because the lock is dropped around each callback.
  lock_.Enter();
  // A delivery may come back here; it must not see these packets again.
  std::vector<std::unique_ptr<ForwardErrorCorrection::ReceivedPacket>> received_packets;
  received_packets.swap(received_packets_);
  for (const auto& received : received_packets) {
    if (!received->is_fec) {
      // Copied under the lock so the callback sees stable data.
      const rtc::CopyOnWriteBuffer media = received->pkt->data;
      lock_.Leave();
      recovered_packet_callback_->OnRecoveredPacket(media.cdata(), media.size());
      lock_.Enter();
      RtpPacketReceived rtp_packet(&extensions_);
      // If parsing fails, the packet goes to the decoder unnormalised.
      if (!rtp_packet.Parse(media)) {
        RTC_LOG(LS_WARNING) << "Corrupted media packet";
      } else {
        // Protected as the sender saw them, before the send path stamped
        // its extensions.
        rtp_packet.ZeroMutableExtensions();
        received->pkt->data =
            rtc::CopyOnWriteBuffer(rtp_packet.data(), rtp_packet.size(),
                                   ForwardErrorCorrection::kIpPacketSize);
      }
    }
    // Media and parity packets alike feed the decoder, which may add to recovered_packets_.
    fec_->DecodeFec(*received, &recovered_packets_);
  }
  // Collected first: a delivery may re-enter and change the list.
  std::vector<rtc::scoped_refptr<ForwardErrorCorrection::Packet>> to_deliver;
  for (const auto& recovered : recovered_packets_) {
    // The returned flag keeps each recovered packet from being delivered more than once across
    // calls.
    if (recovered->returned) continue;
    ++packet_counter_.num_recovered_packets;
    recovered->returned = true;
    // Holding a reference keeps the packet alive if a re-entrant call changes the list.
    to_deliver.push_back(recovered->pkt);
  }
  lock_.Leave();
  for (const auto& packet : to_deliver) {
    recovered_packet_callback_->OnRecoveredPacket(packet->data.cdata(), packet->data.size());
  }
  return 0;
}

}  // namespace vrtc
