#include "modules/rtp_rtcp/source/rtp_format_h264.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "absl/types/optional.h"
#include "common_video/h264/h264_parameter_set_ids.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/internal/log_once_per_packet.h"
#include "modules/rtp_rtcp/source/internal/nal_unit_payloads.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr size_t kNalHeaderSize = 1;
constexpr size_t kFuAHeaderSize = 2;
constexpr size_t kLengthFieldSize = 2;
constexpr size_t kStapAHeaderSize = kNalHeaderSize + kLengthFieldSize;

// NAL unit types.
constexpr uint8_t kSlice = 1;
constexpr uint8_t kIdr = 5;
constexpr uint8_t kSps = 7;
constexpr uint8_t kPps = 8;
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;

// NAL unit header: forbidden bit, reference importance, type.
constexpr uint8_t kFBit = 0x80;
constexpr uint8_t kNriMask = 0x60;
constexpr uint8_t kTypeMask = 0x1F;
// FU header: start and end of the fragmented unit.
constexpr uint8_t kSBit = 0x80;
constexpr uint8_t kEBit = 0x40;

}  // namespace

RtpPacketizerH264::RtpPacketizerH264(absl::Span<const uint8_t> payload, PayloadLimits limits,
                                     H264PacketizationMode packetization_mode,
                                     const RTPFragmentationHeader& fragmentation)
    : limits_(limits) {
  RTC_CHECK(packetization_mode == H264PacketizationMode::NonInterleaved ||
            packetization_mode == H264PacketizationMode::SingleNalUnit);
  const std::vector<absl::Span<const uint8_t>> units =
      internal::NalUnitsOf(payload, fragmentation);
  input_fragments_.assign(units.begin(), units.end());
  if (!GeneratePackets(packetization_mode)) {
    // Nothing of a frame that cannot be sent whole goes out.
    num_packets_left_ = 0;
    std::queue<PacketUnit>().swap(packets_);
  }
}

size_t RtpPacketizerH264::RemainingPackets() const { return num_packets_left_; }

int RtpPacketizerH264::SingleNaluCapacity(size_t fragment_index) const {
  int capacity = limits_.max_payload_len;
  if (input_fragments_.size() == 1) {
    capacity -= limits_.single_packet_reduction_len;
  } else if (fragment_index == 0) {
    capacity -= limits_.first_packet_reduction_len;
  } else if (fragment_index + 1 == input_fragments_.size()) {
    capacity -= limits_.last_packet_reduction_len;
  }
  return capacity;
}

bool RtpPacketizerH264::GeneratePackets(H264PacketizationMode packetization_mode) {
  for (size_t i = 0; i < input_fragments_.size();) {
    if (packetization_mode == H264PacketizationMode::SingleNalUnit) {
      if (!PacketizeSingleNalu(i)) return false;
      ++i;
      continue;
    }
    const int fragment_len = static_cast<int>(input_fragments_[i].size());
    if (fragment_len > SingleNaluCapacity(i)) {
      if (!PacketizeFuA(i)) return false;
      ++i;
    } else {
      i = PacketizeStapA(i);
    }
  }
  return true;
}

bool RtpPacketizerH264::PacketizeFuA(size_t fragment_index) {
  // The FU-A header takes the place of the NAL header, which the receiver
  // rebuilds from it.
  const absl::Span<const uint8_t> fragment = input_fragments_[fragment_index];
  const size_t last_index = input_fragments_.size() - 1;
  PayloadLimits limits = limits_;
  limits.max_payload_len -= static_cast<int>(kFuAHeaderSize);
  // A unit among several is never alone in the frame: the reduction of a
  // packet holding one whole fragment is that of its place in the frame.
  if (input_fragments_.size() != 1) {
    if (fragment_index == last_index) {
      limits.single_packet_reduction_len = limits_.last_packet_reduction_len;
    } else if (fragment_index == 0) {
      limits.single_packet_reduction_len = limits_.first_packet_reduction_len;
    } else {
      limits.single_packet_reduction_len = 0;
    }
  }
  if (fragment_index != 0) limits.first_packet_reduction_len = 0;
  if (fragment_index != last_index) limits.last_packet_reduction_len = 0;

  size_t payload_left = fragment.size() - kNalHeaderSize;
  size_t offset = kNalHeaderSize;
  const std::vector<int> payload_sizes =
      SplitPayloadEvenly(static_cast<int>(payload_left), limits);
  if (payload_sizes.empty()) return false;
  for (size_t i = 0; i < payload_sizes.size(); ++i) {
    const size_t packet_length = static_cast<size_t>(payload_sizes[i]);
    RTC_CHECK_GT(packet_length, 0);
    packets_.push(PacketUnit{fragment.subspan(offset, packet_length), i == 0,
                             i + 1 == payload_sizes.size(), false, fragment[0]});
    offset += packet_length;
    payload_left -= packet_length;
  }
  num_packets_left_ += payload_sizes.size();
  RTC_CHECK_EQ(0, payload_left);
  return true;
}

size_t RtpPacketizerH264::PacketizeStapA(size_t fragment_index) {
  // Aggregate as many fragments as fit; a run of one is a single NAL unit
  // packet, since its unit is both first and last.
  const size_t num_fragments = input_fragments_.size();
  int payload_size_left = limits_.max_payload_len;
  if (num_fragments == 1) {
    payload_size_left -= limits_.single_packet_reduction_len;
  } else if (fragment_index == 0) {
    payload_size_left -= limits_.first_packet_reduction_len;
  }
  int aggregated_fragments = 0;
  int fragment_headers_length = 0;
  absl::Span<const uint8_t> fragment = input_fragments_[fragment_index];
  RTC_CHECK_GE(payload_size_left, static_cast<int>(fragment.size()));
  ++num_packets_left_;

  // A run from the first fragment to the last makes a packet that is both
  // first and last: it must also leave the single-packet reduction free.
  const bool run_starts_frame = fragment_index == 0;
  auto payload_size_needed = [&] {
    int fragment_size = static_cast<int>(fragment.size()) + fragment_headers_length;
    if (num_fragments > 1 && fragment_index + 1 == num_fragments) {
      // The last fragment of the frame goes in the last packet.
      int reduction = limits_.last_packet_reduction_len;
      if (run_starts_frame) {
        reduction = std::max(reduction, limits_.single_packet_reduction_len -
                                            limits_.first_packet_reduction_len);
      }
      return fragment_size + reduction;
    }
    return fragment_size;
  };

  while (payload_size_left >= payload_size_needed()) {
    RTC_CHECK_GT(fragment.size(), 0u);
    packets_.push(PacketUnit{fragment, aggregated_fragments == 0, false, true, fragment[0]});
    payload_size_left -= static_cast<int>(fragment.size());
    payload_size_left -= fragment_headers_length;
    // The next unit needs its length field; after the first one also the
    // STAP-A header and the first unit's length field.
    fragment_headers_length = static_cast<int>(kLengthFieldSize);
    if (aggregated_fragments == 0) {
      fragment_headers_length += static_cast<int>(kNalHeaderSize + kLengthFieldSize);
    }
    ++aggregated_fragments;
    ++fragment_index;
    if (fragment_index == num_fragments) break;
    fragment = input_fragments_[fragment_index];
  }
  packets_.back().last_fragment = true;
  return fragment_index;
}

bool RtpPacketizerH264::PacketizeSingleNalu(size_t fragment_index) {
  const int payload_size_left = SingleNaluCapacity(fragment_index);
  const absl::Span<const uint8_t> fragment = input_fragments_[fragment_index];
  if (payload_size_left < static_cast<int>(fragment.size())) {
    RTC_LOG(LS_ERROR) << "Failed to fit a fragment to packet in SingleNalu packetization mode. "
                         "Payload size left "
                      << payload_size_left << ", fragment length " << fragment.size()
                      << ", packet capacity " << limits_.max_payload_len;
    return false;
  }
  RTC_CHECK_GT(fragment.size(), 0u);
  packets_.push(PacketUnit{fragment, true, true, false, fragment[0]});
  ++num_packets_left_;
  return true;
}

bool RtpPacketizerH264::FillNextPacket(RtpPacketToSend* rtp_packet) {
  RTC_DCHECK(rtp_packet);
  if (packets_.empty()) return false;
  const PacketUnit& packet = packets_.front();
  if (packet.first_fragment && packet.last_fragment) {
    // A single NAL unit packet: the unit as it is.
    const size_t bytes_to_send = packet.source_fragment.size();
    uint8_t* buffer = rtp_packet->AllocatePayload(bytes_to_send);
    RTC_CHECK(buffer) << "buffer";
    memcpy(buffer, packet.source_fragment.data(), bytes_to_send);
    packets_.pop();
    input_fragments_.pop_front();
  } else if (packet.aggregated) {
    NextAggregatePacket(rtp_packet);
  } else {
    NextFragmentPacket(rtp_packet);
  }
  rtp_packet->SetMarker(packets_.empty());
  --num_packets_left_;
  return true;
}

void RtpPacketizerH264::NextAggregatePacket(RtpPacketToSend* rtp_packet) {
  // Reserve everything the packet can hold and shrink it to what was
  // written: the plan already made sure the units fit.
  rtp_packet->SetPayloadSize(0);
  const size_t payload_capacity = rtp_packet->FreeCapacity();
  RTC_CHECK_GE(payload_capacity, kNalHeaderSize);
  uint8_t* buffer = rtp_packet->AllocatePayload(payload_capacity);
  RTC_CHECK(buffer) << "buffer";
  const PacketUnit* packet = &packets_.front();
  RTC_DCHECK(packet->first_fragment);
  // F and NRI of the first unit.
  buffer[0] = static_cast<uint8_t>((packet->header & (kFBit | kNriMask)) | kStapA);
  size_t index = kNalHeaderSize;
  bool is_last_fragment = packet->last_fragment;
  while (packet->aggregated) {
    const absl::Span<const uint8_t> fragment = packet->source_fragment;
    RTC_CHECK_LE(index + kLengthFieldSize + fragment.size(), payload_capacity);
    WriteBigEndian16(&buffer[index], static_cast<uint16_t>(fragment.size()));
    index += kLengthFieldSize;
    memcpy(&buffer[index], fragment.data(), fragment.size());
    index += fragment.size();
    packets_.pop();
    input_fragments_.pop_front();
    if (is_last_fragment) break;
    packet = &packets_.front();
    is_last_fragment = packet->last_fragment;
  }
  RTC_DCHECK(is_last_fragment);
  rtp_packet->SetPayloadSize(index);
}

void RtpPacketizerH264::NextFragmentPacket(RtpPacketToSend* rtp_packet) {
  const PacketUnit& packet = packets_.front();
  // FU indicator: F and NRI of the unit, type FU-A. FU header: start, end
  // and the unit's own type.
  const uint8_t fu_indicator = static_cast<uint8_t>((packet.header & (kFBit | kNriMask)) | kFuA);
  uint8_t fu_header = packet.header & kTypeMask;
  if (packet.first_fragment) fu_header |= kSBit;
  if (packet.last_fragment) fu_header |= kEBit;
  const absl::Span<const uint8_t> fragment = packet.source_fragment;
  uint8_t* buffer = rtp_packet->AllocatePayload(kFuAHeaderSize + fragment.size());
  RTC_CHECK(buffer) << "buffer";
  buffer[0] = fu_indicator;
  buffer[1] = fu_header;
  memcpy(buffer + kFuAHeaderSize, fragment.data(), fragment.size());
  if (packet.last_fragment) input_fragments_.pop_front();
  packets_.pop();
}

bool RtpDepacketizerH264::ParsePayload(DepacketizedPayload* parsed_payload,
                                       const uint8_t* payload_data, size_t payload_data_length) {
  RTC_DCHECK(parsed_payload);
  offset_ = 0;
  length_ = payload_data_length;
  has_modified_buffer_ = false;
  parsed_payload->video_header.video_type_header.emplace<RTPVideoHeaderH264>();
  if (payload_data_length == 0) {
    RTC_LOG(LS_ERROR) << "Empty payload.";
    return false;
  }
  const uint8_t nal_type = payload_data[0] & kTypeMask;
  const bool parsed = nal_type == kFuA ? ParseFuaNalu(parsed_payload, payload_data)
                                       : ProcessStapAOrSingleNalu(parsed_payload, payload_data);
  if (!parsed) return false;
  const uint8_t* payload = has_modified_buffer_ ? modified_buffer_.data() : payload_data;
  parsed_payload->payload = payload + offset_;
  parsed_payload->payload_length = length_;
  return true;
}

bool RtpDepacketizerH264::ProcessStapAOrSingleNalu(DepacketizedPayload* parsed_payload,
                                                   const uint8_t* payload_data) {
  const size_t payload_length = length_;
  RTPVideoHeader& header = parsed_payload->video_header;
  header.width = 0;
  header.height = 0;
  header.codec = kVideoCodecH264;
  header.simulcastIdx = 0;
  const uint8_t nal_type = payload_data[0] & kTypeMask;
  if (nal_type == kSlice || nal_type == kSps) {
    // A slice whose first_mb_in_slice is 0 starts with a 1 bit. A payload
    // of one byte has no byte 1 to look at.
    header.is_first_packet_in_frame = payload_length > 1 && (payload_data[1] & 0x80) != 0;
  } else if (nal_type == kIdr) {
    header.is_first_packet_in_frame = false;
  } else {
    header.is_first_packet_in_frame = true;
  }
  auto& h264 = absl::get<RTPVideoHeaderH264>(header.video_type_header);

  std::vector<size_t> nalu_start_offsets;
  if (nal_type == kStapA) {
    // A STAP-A header and at least one byte of a unit.
    if (payload_length <= kStapAHeaderSize) {
      if (peer_warnings_.truncated_stap_a.Count()) {
        RTC_LOG(LS_ERROR) << "StapA header truncated.";
      }
      return false;
    }
    if (!internal::ParseAggregatedUnitStarts(payload_data + kNalHeaderSize,
                                             payload_length - kNalHeaderSize, kNalHeaderSize,
                                             &nalu_start_offsets)) {
      if (peer_warnings_.bad_stap_a_lengths.Count()) {
        RTC_LOG(LS_ERROR) << "StapA packet with incorrect NALU packet lengths.";
      }
      return false;
    }
    h264.packetization_type = kH264StapA;
    h264.nalu_type = payload_data[kStapAHeaderSize] & kTypeMask;
  } else {
    h264.packetization_type = kH264SingleNalu;
    h264.nalu_type = nal_type;
    nalu_start_offsets.push_back(0);
  }
  header.frame_type = VideoFrameType::kVideoFrameDelta;
  // A unit ends where the next one's length field begins.
  nalu_start_offsets.push_back(payload_length + kLengthFieldSize);

  struct RewrittenUnit {
    size_t start_offset;  // the NAL header
    size_t data_offset;   // after the NAL header
    size_t end_offset;
  };
  absl::optional<RewrittenUnit> rewritten_sps;
  rtc::Buffer rewritten_sps_data;
  rtc::Buffer sps_scratch;
  // A STAP-A may repeat a complaint in every unit: each is logged once per
  // packet at most, and rate-limited across packets.
  bool raised_unparsed_sps = false;
  bool raised_sps_rewritten_again = false;
  bool raised_unparsed_pps = false;
  bool raised_unparsed_slice = false;
  bool raised_too_many_nalus = false;
  for (size_t i = 0; i + 1 < nalu_start_offsets.size(); ++i) {
    const size_t start_offset = nalu_start_offsets[i];
    const size_t end_offset = nalu_start_offsets[i + 1] - kLengthFieldSize;
    if (end_offset <= start_offset) {
      // The packet ends here: one line per packet at most.
      if (peer_warnings_.empty_stap_a_unit.Count()) {
        RTC_LOG(LS_ERROR) << "STAP-A packet too short";
      }
      return false;
    }
    NaluInfo nalu;
    nalu.type = payload_data[start_offset] & kTypeMask;
    nalu.sps_id = -1;
    nalu.pps_id = -1;
    const size_t data_offset = start_offset + kNalHeaderSize;
    const uint8_t* nalu_data = payload_data + data_offset;
    const size_t nalu_data_length = end_offset - data_offset;
    switch (nalu.type) {
      case kSps: {
        // The decoder side may want the VUI changed (to keep the decoder
        // from buffering frames): the rewritten unit then replaces the
        // original in a copy of the payload. The rewrite goes to a buffer of
        // its own and the copy is made once, after the walk: a copy per SPS
        // made a packet of many SPS units cost the square of its size.
        sps_scratch.Clear();
        absl::optional<H264SpsInfo> sps;
        const H264SpsVuiRewrite result =
            H264RewriteSpsVui(nalu_data, nalu_data_length, &sps, &sps_scratch);
        if (result == H264SpsVuiRewrite::kVuiRewritten) {
          if (rewritten_sps && internal::LogOncePerPacket(&raised_sps_rewritten_again,
                                                          &peer_warnings_.sps_rewritten_again)) {
            RTC_LOG(LS_WARNING)
                << "More than one H264 SPS NAL units needing rewriting found within a single "
                   "STAP-A packet. Keeping the first and rewriting the last.";
          }
          // The length counts the NAL header and the rewritten data.
          if (h264.packetization_type == kH264StapA &&
              kNalHeaderSize + sps_scratch.size() > 0xFFFF) {
            if (peer_warnings_.oversized_rewritten_sps.Count()) {
              RTC_LOG(LS_ERROR) << "Rewritten SPS too large for a STAP-A.";
            }
            return false;
          }
          // Only the last rewrite replaces its unit; earlier units stay as
          // they came.
          swap(rewritten_sps_data, sps_scratch);
          rewritten_sps = RewrittenUnit{start_offset, data_offset, end_offset};
        }
        if (sps) {
          header.width = static_cast<uint16_t>(sps->width);
          header.height = static_cast<uint16_t>(sps->height);
          nalu.sps_id = static_cast<int>(sps->id);
        } else if (internal::LogOncePerPacket(&raised_unparsed_sps,
                                              &peer_warnings_.unparsed_sps)) {
          RTC_LOG(LS_WARNING) << "Failed to parse SPS id from SPS slice.";
        }
        header.frame_type = VideoFrameType::kVideoFrameKey;
        break;
      }
      case kPps: {
        uint32_t pps_id;
        uint32_t sps_id;
        if (H264PpsAndSpsIds(nalu_data, nalu_data_length, &pps_id, &sps_id)) {
          nalu.pps_id = static_cast<int>(pps_id);
          nalu.sps_id = static_cast<int>(sps_id);
        } else if (internal::LogOncePerPacket(&raised_unparsed_pps,
                                              &peer_warnings_.unparsed_pps)) {
          RTC_LOG(LS_WARNING) << "Failed to parse PPS id and SPS id from PPS slice.";
        }
        break;
      }
      case kIdr:
        header.frame_type = VideoFrameType::kVideoFrameKey;
        [[fallthrough]];
      case kSlice: {
        absl::optional<uint32_t> pps_id = H264PpsIdFromSlice(nalu_data, nalu_data_length);
        if (pps_id) {
          nalu.pps_id = static_cast<int>(*pps_id);
        } else if (internal::LogOncePerPacket(&raised_unparsed_slice,
                                              &peer_warnings_.unparsed_slice)) {
          // The type of the packet's first unit that failed.
          RTC_LOG(LS_WARNING) << "Failed to parse PPS id from slice of type: "
                              << static_cast<int>(nalu.type);
        }
        break;
      }
      case kStapA:
      case kFuA:
        // The packet ends here, so the line is logged once per packet at
        // most already.
        if (peer_warnings_.nested_stap_a_or_fu_a.Count()) {
          RTC_LOG(LS_WARNING) << "Unexpected STAP-A or FU-A received.";
        }
        return false;
      default:
        break;
    }
    if (h264.nalus_length < kMaxNalusPerPacket) {
      h264.nalus[h264.nalus_length++] = nalu;
    } else if (internal::LogOncePerPacket(&raised_too_many_nalus,
                                          &peer_warnings_.too_many_nalus)) {
      RTC_LOG(LS_WARNING) << "Received packet containing more than " << kMaxNalusPerPacket
                          << " NAL units. Will not keep track sps and pps ids for all of them.";
    }
  }
  if (rewritten_sps) {
    const RewrittenUnit& unit = *rewritten_sps;
    modified_buffer_.Clear();
    modified_buffer_.EnsureCapacity(unit.data_offset + rewritten_sps_data.size() +
                                    (payload_length - unit.end_offset));
    modified_buffer_.AppendData(payload_data, unit.data_offset);
    if (h264.packetization_type == kH264StapA) {
      WriteBigEndian16(&modified_buffer_[unit.start_offset - kLengthFieldSize],
                       static_cast<uint16_t>(kNalHeaderSize + rewritten_sps_data.size()));
    }
    modified_buffer_.AppendData(rewritten_sps_data.data(), rewritten_sps_data.size());
    modified_buffer_.AppendData(payload_data + unit.end_offset, payload_length - unit.end_offset);
    has_modified_buffer_ = true;
    length_ = modified_buffer_.size();
  }
  return true;
}

bool RtpDepacketizerH264::ParseFuaNalu(DepacketizedPayload* parsed_payload,
                                       const uint8_t* payload_data) {
  const size_t payload_length = length_;
  if (payload_length < kFuAHeaderSize) {
    if (peer_warnings_.truncated_fu_a.Count()) {
      RTC_LOG(LS_ERROR) << "FU-A NAL units truncated.";
    }
    return false;
  }
  const uint8_t fnri = payload_data[0] & (kFBit | kNriMask);
  const uint8_t original_nal_type = payload_data[1] & kTypeMask;
  const bool first_fragment = (payload_data[1] & kSBit) != 0;
  auto& h264 = absl::get<RTPVideoHeaderH264>(parsed_payload->video_header.video_type_header);
  if (first_fragment) {
    NaluInfo nalu;
    nalu.type = original_nal_type;
    nalu.sps_id = -1;
    nalu.pps_id = -1;
    absl::optional<uint32_t> pps_id =
        H264PpsIdFromSlice(payload_data + kFuAHeaderSize, payload_length - kFuAHeaderSize);
    if (pps_id) {
      nalu.pps_id = static_cast<int>(*pps_id);
    } else if (peer_warnings_.unparsed_fu_a_pps.Count()) {
      RTC_LOG(LS_WARNING) << "Failed to parse PPS from first fragment of FU-A NAL unit with "
                             "original type: "
                          << static_cast<int>(nalu.type);
    }
    // The unit's own header, rebuilt in a copy: the received packet stays
    // as it came (it may be stored for retransmission or FEC).
    modified_buffer_.SetData(payload_data + kNalHeaderSize, payload_length - kNalHeaderSize);
    modified_buffer_[0] = static_cast<uint8_t>(fnri | original_nal_type);
    has_modified_buffer_ = true;
    offset_ = 0;
    length_ = payload_length - kNalHeaderSize;
    h264.nalus[h264.nalus_length++] = nalu;
  } else {
    offset_ = kFuAHeaderSize;
    length_ = payload_length - kFuAHeaderSize;
  }
  RTPVideoHeader& header = parsed_payload->video_header;
  header.frame_type = original_nal_type == kIdr ? VideoFrameType::kVideoFrameKey
                                                : VideoFrameType::kVideoFrameDelta;
  header.width = 0;
  header.height = 0;
  header.codec = kVideoCodecH264;
  header.simulcastIdx = 0;
  header.is_first_packet_in_frame = first_fragment;
  h264.packetization_type = kH264FuA;
  h264.nalu_type = original_nal_type;
  return true;
}

}  // namespace vrtc
