/*
 * Collects the media packets of one block in media_packets_ and, on each packet that ends a frame
 * (marker bit set), decides whether to have fec_ encode parity packets into
 * generated_fec_packets_. GetUlpfecPacketsAsRed wraps those parity packets in RED, copying the
 * last media packet's RTP header, and then ends the block. Parameters given to SetFecParameters
 * reach params_ only when a new block starts, so one block is encoded with one set of parameters.
 * ResetState ends a block: on the next add if parity packets were left unfetched, after fetching,
 * or when encoding produced nothing.
 */
#include "modules/rtp_rtcp/source/ulpfec_generator.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// The RED header is a single byte because each RED packet carries exactly one block.
constexpr size_t kRedForFecHeaderLength = 1;
// Largest tolerated excess of the parity overhead over the rate, in 1/256.
constexpr int kMaxExcessOverhead = 50;
// Minimum media packets per block when the rate is above kHighProtectionThreshold.
constexpr int kMinMediaPackets = 4;
// A fec_rate above this requires at least kMinMediaPackets media packets before a block may be
// encoded early.
constexpr int kHighProtectionThreshold = 80;

}  // namespace

// The buffer is uninitialised until CreateHeader and AssignPayload fill it.
RedPacket::RedPacket(size_t length) : data_(new uint8_t[length]), length_(length) {}
RedPacket::~RedPacket() = default;

void RedPacket::CreateHeader(const uint8_t* rtp_header, size_t header_length,
                             int red_payload_type, int payload_type) {
  RTC_CHECK_LE(header_length + kRedForFecHeaderLength, length_);
  memcpy(data_.get(), rtp_header, header_length);
  // Keeps the marker bit of byte 1 and puts the RED payload type in its low seven bits.
  data_[1] = static_cast<uint8_t>((data_[1] & 0x80) + red_payload_type);
  // The RED header byte follows the RTP header, with the F bit clear and the block's payload type.
  data_[header_length] = static_cast<uint8_t>(payload_type & 0x7F);
  header_length_ = header_length + kRedForFecHeaderLength;
}

// Bytes 2-3 of the RTP header hold the sequence number, big-endian.
void RedPacket::SetSeqNum(uint16_t seq_num) { WriteBigEndian16(data_.get() + 2, seq_num); }

// Writes after header_length_, so CreateHeader must come first.
void RedPacket::AssignPayload(const uint8_t* payload, size_t length) {
  RTC_CHECK_LE(header_length_ + length, length_);
  memcpy(data_.get() + header_length_, payload, length);
}

void RedPacket::ClearMarkerBit() { data_[1] &= 0x7F; }

UlpfecGenerator::UlpfecGenerator() : UlpfecGenerator(ForwardErrorCorrection::CreateUlpfec(0)) {}

UlpfecGenerator::UlpfecGenerator(std::unique_ptr<ForwardErrorCorrection> fec)
    : fec_(std::move(fec)) {}

UlpfecGenerator::~UlpfecGenerator() = default;

void UlpfecGenerator::SetFecParameters(const FecProtectionParams& params) {
  new_params_ = params;
  // Applies at once, unlike new_params_: for example fec_rate 100 gives 4 and fec_rate 80 gives 1.
  min_num_media_packets_ = params.fec_rate > kHighProtectionThreshold ? kMinMediaPackets : 1;
}

int UlpfecGenerator::AddRtpPacketAndGenerateFec(const rtc::CopyOnWriteBuffer& data_buffer,
                                                size_t rtp_header_length) {
  // Parity packets nobody fetched belong to a finished block.
  if (!generated_fec_packets_.empty()) ResetState();
  if (media_packets_.empty()) params_ = new_params_;
  // Byte 1 must exist to read the marker bit.
  if (data_buffer.size() < 2) return 0;
  // Once the block is full, further packets are dropped, but their marker bits still count frames.
  if (media_packets_.size() < ForwardErrorCorrection::kMaxMediaPackets) {
    auto packet = std::make_unique<ForwardErrorCorrection::Packet>();
    packet->data = data_buffer;
    media_packets_.push_back(std::move(packet));
    last_media_packet_rtp_header_length_ = rtp_header_length;
  }
  const bool marker_bit = (data_buffer.cdata()[1] & 0x80) != 0;
  if (!marker_bit) return 0;
  ++num_protected_frames_;
  // Encodes early when the parity overhead is near the rate and there are enough media packets,
  // otherwise at max_fec_frames frames.
  if (num_protected_frames_ == params_.max_fec_frames ||
      (ExcessOverheadBelowMax() && MinimumMediaPacketsReached())) {
    const int ret = fec_->EncodeFec(media_packets_, static_cast<uint8_t>(params_.fec_rate), 0,
                                    false, static_cast<FecMaskType>(params_.fec_mask_type),
                                    &generated_fec_packets_);
    // Nothing to send, so the block is dropped; otherwise the parity packets wait to be fetched.
    if (generated_fec_packets_.empty()) ResetState();
    return ret;
  }
  return 0;
}

bool UlpfecGenerator::ExcessOverheadBelowMax() const {
  const int media = static_cast<int>(media_packets_.size());
  if (media == 0) return false;
  const int num_fec = ForwardErrorCorrection::NumFecPackets(media, params_.fec_rate);
  // Overhead in 1/256 of the media count: if 3 media packets need 1 parity packet, 256/3 = 85, and
  // with fec_rate 50 the excess of 35 is below 50.
  const int overhead = (num_fec << 8) / media;
  return overhead - params_.fec_rate < kMaxExcessOverhead;
}

bool UlpfecGenerator::MinimumMediaPacketsReached() const {
  const int media = static_cast<int>(media_packets_.size());
  // num_protected_frames_ is at least 1 here, because it is incremented before this is called.
  const float average_packets_per_frame = static_cast<float>(media) / num_protected_frames_;
  // Frames averaging two or more packets need one extra packet: 6 packets over 2 frames average 3,
  // so 2 are required when the minimum is 1.
  if (average_packets_per_frame < 2.0f) return media >= min_num_media_packets_;
  return media >= min_num_media_packets_ + 1;
}

std::vector<std::unique_ptr<RedPacket>> UlpfecGenerator::GetUlpfecPacketsAsRed(
    int red_payload_type, int ulpfec_payload_type, uint16_t first_seq_num) {
  std::vector<std::unique_ptr<RedPacket>> red_packets;
  red_packets.reserve(generated_fec_packets_.size());
  if (media_packets_.empty()) {
    ResetState();
    return red_packets;
  }
  const ForwardErrorCorrection::Packet& last_media = *media_packets_.back();
  // Guards against a stored header length longer than the packet.
  const size_t header_length =
      std::min(last_media_packet_rtp_header_length_, last_media.data.size());
  uint16_t seq_num = first_seq_num;
  for (const ForwardErrorCorrection::Packet* fec_packet : generated_fec_packets_) {
    auto red = std::make_unique<RedPacket>(header_length + kRedForFecHeaderLength +
                                           fec_packet->data.size());
    red->CreateHeader(last_media.data.cdata(), header_length, red_payload_type,
                      ulpfec_payload_type);
    // Consecutive sequence numbers, wrapping at 16 bits.
    red->SetSeqNum(seq_num++);
    // The copied header may carry the media frame's marker bit.
    red->ClearMarkerBit();
    red->AssignPayload(fec_packet->data.cdata(), fec_packet->data.size());
    red_packets.push_back(std::move(red));
  }
  // After this, the parity pointers from generated_fec_packets() are no longer valid.
  ResetState();
  return red_packets;
}

void UlpfecGenerator::ResetState() {
  media_packets_.clear();
  last_media_packet_rtp_header_length_ = 0;
  generated_fec_packets_.clear();
  num_protected_frames_ = 0;
}

}  // namespace vrtc
