/*
 * Turns an H.265 frame into RTP payloads and parses received H.265 RTP payloads back into units
 * with header info. On the send side, each NAL unit is checked against the packet budget for its
 * place in the frame and is either queued whole or split into FU fragments. FillNextPacket then
 * drains the queue in order, writing one payload per call and setting the marker on the frame's
 * last packet. On the receive side, ParsePayload dispatches on the type in the first byte. FU
 * packets are reassembled by rebuilding the unit header into a scratch buffer on the first
 * fragment, while AP and single-unit packets are walked to collect parameter-set ids, frame type
 * and dimensions. offset_, length_ and has_modified_buffer_ are reset on every call and decide
 * where the returned view points.
 */
#include "modules/rtp_rtcp/source/rtp_format_h265.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "absl/types/optional.h"
#include "common_video/h265/h265_parameter_set_ids.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/internal/log_once_per_packet.h"
#include "modules/rtp_rtcp/source/internal/nal_unit_payloads.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// NAL unit header: F(1) type(6) layer id(6) temporal id + 1(3).
constexpr size_t kHevcNalHeaderSize = 2;
// Size of the unit-length field that precedes each unit inside an AP.
constexpr size_t kHevcLengthFieldSize = 2;
// Payload header + FU header.
constexpr size_t kHevcFuHeaderSize = 3;
// Payload header + the first length field.
constexpr size_t kHevcApHeaderSize = kHevcNalHeaderSize + kHevcLengthFieldSize;

// NAL unit types.
constexpr uint8_t kTrailN = 0;
constexpr uint8_t kTrailR = 1;
constexpr uint8_t kIdrWRadl = 19;
constexpr uint8_t kIdrNLp = 20;
constexpr uint8_t kCra = 21;
constexpr uint8_t kVps = 32;
constexpr uint8_t kSps = 33;
constexpr uint8_t kPps = 34;
// Payload-format types: these are never the type of a coded unit, so finding one inside an AP is
// an error.
constexpr uint8_t kAp = 48;
constexpr uint8_t kFu = 49;

// In the first header byte: F and the top bit of the layer id, and the type.
constexpr uint8_t kFAndLayerIdTopBit = 0x81;
// The 6-bit type sits in bits 1 to 6 of the first header byte, so the mask is followed by a shift
// of one.
constexpr uint8_t kTypeMask = 0x7E;
// FU header.
constexpr uint8_t kSBit = 0x80;
constexpr uint8_t kEBit = 0x40;
// The low six bits of the FU header carry the fragmented unit's type. The same mask extracts the
// type from a 16-bit header shifted right by 9.
constexpr uint8_t kFuTypeMask = 0x3F;

// Example: first byte 0x40 gives (0x40 & 0x7E) >> 1 = 32 (VPS), and 0x26 gives 19 (IDR_W_RADL).
uint8_t NaluType(uint8_t first_header_byte) { return (first_header_byte & kTypeMask) >> 1; }

}  // namespace

RtpPacketizerH265::RtpPacketizerH265(absl::Span<const uint8_t> payload, PayloadLimits limits,
                                     H265PacketizationMode packetization_mode,
                                     const RTPFragmentationHeader& fragmentation)
    : limits_(limits) {
  // Any other packetization mode aborts here rather than producing packets.
  RTC_CHECK(packetization_mode == H265PacketizationMode::NonInterleaved ||
            packetization_mode == H265PacketizationMode::SingleNalUnit);
  const std::vector<absl::Span<const uint8_t>> units =
      internal::NalUnitsOf(payload, fragmentation);
  // Kept as a front-popped list: FillNextPacket removes a unit once its last packet has been
  // written.
  input_fragments_.assign(units.begin(), units.end());
  if (!GeneratePackets()) {
    // Nothing of a frame that cannot be sent whole goes out.
    num_packets_left_ = 0;
    // std::queue has no clear(), so the queue is emptied by swapping with a fresh empty one.
    std::queue<PacketUnit>().swap(packets_);
  }
}

size_t RtpPacketizerH265::RemainingPackets() const { return num_packets_left_; }

// Picks a byte budget per unit from its position in the frame, then sends the unit whole or
// fragmented. Example: max 1200, first reduction 100 and three units gives unit 0 a budget of 1100
// and unit 1 a budget of 1200. A lone unit uses the single-packet reduction instead. Returns false
// as soon as one unit cannot be fragmented.
bool RtpPacketizerH265::GeneratePackets() {
  const size_t num_fragments = input_fragments_.size();
  for (size_t i = 0; i < num_fragments; ++i) {
    int capacity = limits_.max_payload_len;
    if (num_fragments == 1) {
      capacity -= limits_.single_packet_reduction_len;
    } else if (i == 0) {
      capacity -= limits_.first_packet_reduction_len;
    } else if (i + 1 == num_fragments) {
      capacity -= limits_.last_packet_reduction_len;
    }
    // The whole unit, including its 2-byte NAL header, is the payload in this case, so its full
    // size is compared.
    if (capacity >= static_cast<int>(input_fragments_[i].size())) {
      PacketizeSingleNalu(i);
    } else if (!PacketizeFu(i)) {
      return false;
    }
  }
  return true;
}

// Queues a unit to be sent unchanged in one packet. header holds the first two bytes, and a
// one-byte unit gets a zero low byte.
void RtpPacketizerH265::PacketizeSingleNalu(size_t fragment_index) {
  const absl::Span<const uint8_t> fragment = input_fragments_[fragment_index];
  const uint16_t header =
      fragment.size() >= kHevcNalHeaderSize ? ReadBigEndian16(fragment.data()) : fragment[0] << 8;
  // Marked as both first and last fragment, which FillNextPacket treats as a whole-unit packet.
  packets_.push(PacketUnit{fragment, true, true, false, header});
  ++num_packets_left_;
}

bool RtpPacketizerH265::PacketizeFu(size_t fragment_index) {
  // The payload header and FU header take the place of the NAL header,
  // which the receiver rebuilds from them.
  const absl::Span<const uint8_t> fragment = input_fragments_[fragment_index];
  const size_t last_index = input_fragments_.size() - 1;
  PayloadLimits limits = limits_;
  // Every fragment carries the 3 payload-header and FU-header bytes, so they come out of each
  // packet's budget before splitting.
  limits.max_payload_len -= static_cast<int>(kHevcFuHeaderSize);
  // When the frame has several units, single_packet_reduction_len is replaced by the reduction for
  // this unit's position: last, first, or none for a middle unit. A lone unit keeps the frame's
  // own single-packet value.
  if (input_fragments_.size() != 1) {
    if (fragment_index == last_index) {
      limits.single_packet_reduction_len = limits_.last_packet_reduction_len;
    } else if (fragment_index == 0) {
      limits.single_packet_reduction_len = limits_.first_packet_reduction_len;
    } else {
      limits.single_packet_reduction_len = 0;
    }
  }
  // First and last reductions stay only for the frame's first and last unit; a middle unit's
  // fragments get neither.
  if (fragment_index != 0) limits.first_packet_reduction_len = 0;
  if (fragment_index != last_index) limits.last_packet_reduction_len = 0;

  // A unit shorter than its own header gives a length of zero or less,
  // which splits into nothing.
  const int payload_left_signed =
      static_cast<int>(fragment.size()) - static_cast<int>(kHevcNalHeaderSize);
  // Example: a 3002-byte unit leaves 3000 bytes to split, and the sizes returned must add up to
  // 3000, as checked below. An empty result means the unit cannot be split within the limits, and
  // the whole frame is then dropped.
  const std::vector<int> payload_sizes = SplitPayloadEvenly(payload_left_signed, limits);
  if (payload_sizes.empty()) return false;
  size_t payload_left = static_cast<size_t>(payload_left_signed);
  size_t offset = kHevcNalHeaderSize;
  // Stored in every fragment so NextFragmentPacket can build the payload and FU headers without
  // reading the unit again.
  const uint16_t header = ReadBigEndian16(fragment.data());
  for (size_t i = 0; i < payload_sizes.size(); ++i) {
    const size_t packet_length = static_cast<size_t>(payload_sizes[i]);
    RTC_CHECK_GT(packet_length, 0);
    // Slices start at offset 2, so the original NAL header is never copied into a fragment.
    packets_.push(PacketUnit{fragment.subspan(offset, packet_length), i == 0,
                             i + 1 == payload_sizes.size(), false, header});
    offset += packet_length;
    payload_left -= packet_length;
  }
  num_packets_left_ += payload_sizes.size();
  RTC_CHECK_EQ(0, payload_left);
  return true;
}

// Writes the next queued unit into rtp_packet. Returns false once the queue is empty.
bool RtpPacketizerH265::FillNextPacket(RtpPacketToSend* rtp_packet) {
  RTC_DCHECK(rtp_packet);
  if (packets_.empty()) return false;
  const PacketUnit& packet = packets_.front();
  if (packet.first_fragment && packet.last_fragment) {
    const size_t bytes_to_send = packet.source_fragment.size();
    uint8_t* buffer = rtp_packet->AllocatePayload(bytes_to_send);
    RTC_CHECK(buffer) << "buffer";
    // A whole unit is copied as is, header included. Its input fragment is released together with
    // its only packet.
    memcpy(buffer, packet.source_fragment.data(), bytes_to_send);
    packets_.pop();
    input_fragments_.pop_front();
  } else {
    NextFragmentPacket(rtp_packet);
  }
  // The marker goes only on the packet that empties the queue, which is the frame's last.
  rtp_packet->SetMarker(packets_.empty());
  --num_packets_left_;
  return true;
}

// Example: header 0x2601 (type 19, temporal id + 1 = 1) gives payload header bytes (0x26 & 0x81) |
// (49 << 1) = 0x62 and 0x01. The FU header is (0x2601 >> 9) & 0x3F = 19, or 0x93 with the start
// bit set.
void RtpPacketizerH265::NextFragmentPacket(RtpPacketToSend* rtp_packet) {
  const PacketUnit& packet = packets_.front();
  // Payload header: the unit's header with type FU (F, layer id and
  // temporal id kept). FU header: start, end and the unit's own type.
  const uint8_t payload_hdr_h =
      static_cast<uint8_t>(((packet.header >> 8) & kFAndLayerIdTopBit) | (kFu << 1));
  const uint8_t payload_hdr_l = static_cast<uint8_t>(packet.header & 0xFF);
  uint8_t fu_header = static_cast<uint8_t>((packet.header >> 9) & kFuTypeMask);
  if (packet.first_fragment) fu_header |= kSBit;
  if (packet.last_fragment) fu_header |= kEBit;
  const absl::Span<const uint8_t> fragment = packet.source_fragment;
  uint8_t* buffer = rtp_packet->AllocatePayload(kHevcFuHeaderSize + fragment.size());
  RTC_CHECK(buffer) << "buffer";
  buffer[0] = payload_hdr_h;
  buffer[1] = payload_hdr_l;
  buffer[2] = fu_header;
  memcpy(buffer + kHevcFuHeaderSize, fragment.data(), fragment.size());
  // The input fragment is popped only with its last fragment, so its span stays valid while
  // earlier fragments are written.
  if (packet.last_fragment) input_fragments_.pop_front();
  packets_.pop();
}

// Fills parsed_payload and points it either into payload_data or into modified_buffer_. The view
// into modified_buffer_ stays valid only until the next call rebuilds it.
bool RtpDepacketizerH265::ParsePayload(DepacketizedPayload* parsed_payload,
                                       const uint8_t* payload_data, size_t payload_data_length) {
  RTC_DCHECK(parsed_payload);
  offset_ = 0;
  length_ = payload_data_length;
  has_modified_buffer_ = false;
  // emplace gives each call a fresh H.265 header, so unit lists from an earlier packet are not
  // carried over.
  parsed_payload->video_header.video_type_header.emplace<RTPVideoHeaderH265>();
  if (payload_data_length == 0) {
    RTC_LOG(LS_ERROR) << "Empty payload.";
    return false;
  }
  const uint8_t nal_type = NaluType(payload_data[0]);
  const bool parsed = nal_type == kFu ? ParseFuNalu(parsed_payload, payload_data)
                                      : ProcessApOrSingleNalu(parsed_payload, payload_data);
  if (!parsed) return false;
  // Only the first FU fragment rewrites bytes; every other path returns a view into the caller's
  // data.
  const uint8_t* payload = has_modified_buffer_ ? modified_buffer_.data() : payload_data;
  parsed_payload->payload = payload + offset_;
  parsed_payload->payload_length = length_;
  return true;
}

// Handles both single-unit packets and APs by turning each into a list of unit start offsets and
// then walking each unit.
bool RtpDepacketizerH265::ProcessApOrSingleNalu(DepacketizedPayload* parsed_payload,
                                                const uint8_t* payload_data) {
  const size_t payload_length = length_;
  RTPVideoHeader& header = parsed_payload->video_header;
  header.width = 0;
  header.height = 0;
  header.codec = kVideoCodecH265;
  header.is_first_packet_in_frame = true;
  auto& h265 = absl::get<RTPVideoHeaderH265>(header.video_type_header);
  const uint8_t nal_type = NaluType(payload_data[0]);

  std::vector<size_t> nalu_start_offsets;
  if (nal_type == kAp) {
    // The AP header and at least one byte of a unit.
    if (payload_length <= kHevcApHeaderSize) {
      if (peer_warnings_.truncated_ap.Count()) {
        RTC_LOG(LS_ERROR) << "AP header truncated.";
      }
      return false;
    }
    if (!internal::ParseAggregatedUnitStarts(payload_data + kHevcNalHeaderSize,
                                             payload_length - kHevcNalHeaderSize, kHevcNalHeaderSize,
                                             &nalu_start_offsets)) {
      if (peer_warnings_.bad_ap_lengths.Count()) {
        RTC_LOG(LS_ERROR) << "AP packet with incorrect NALU packet lengths.";
      }
      return false;
    }
    h265.packetization_type = kH265AP;
  } else {
    h265.packetization_type = kH265SingleNalu;
    // A single-unit packet holds one unit starting at byte 0, with its own NAL header there.
    nalu_start_offsets.push_back(0);
  }
  h265.nalu_type = nal_type;
  header.frame_type = VideoFrameType::kVideoFrameDelta;
  // A unit ends where the next one's length field begins.
  nalu_start_offsets.push_back(payload_length + kHevcLengthFieldSize);

  // An AP may repeat a complaint in every unit: each is logged once per
  // packet at most, and rate-limited across packets.
  bool raised_unparsed_slice = false;
  bool raised_unparsed_vps = false;
  bool raised_unparsed_sps = false;
  bool raised_unparsed_pps = false;
  bool raised_too_many_nalus = false;
  for (size_t i = 0; i + 1 < nalu_start_offsets.size(); ++i) {
    const size_t start_offset = nalu_start_offsets[i];
    const size_t end_offset = nalu_start_offsets[i + 1] - kHevcLengthFieldSize;
    // Each unit must hold at least its own 2-byte header before its data can be read.
    if (end_offset < start_offset + kHevcNalHeaderSize) {
      // The packet ends here: one line per packet at most.
      if (peer_warnings_.short_unit.Count()) {
        RTC_LOG(LS_ERROR) << "AP packet too short";
      }
      return false;
    }
    H265NaluInfo nalu;
    nalu.type = NaluType(payload_data[start_offset]);
    nalu.vps_id = -1;
    nalu.sps_id = -1;
    nalu.pps_id = -1;
    const uint8_t* nalu_data = payload_data + start_offset + kHevcNalHeaderSize;
    const size_t nalu_data_length = end_offset - start_offset - kHevcNalHeaderSize;
    switch (nalu.type) {
      // These types make the frame a key frame, then fall through so their slice PPS id is parsed
      // like any trailing slice.
      case kIdrWRadl:
      case kIdrNLp:
      case kCra:
        header.frame_type = VideoFrameType::kVideoFrameKey;
        [[fallthrough]];
      case kTrailN:
      case kTrailR: {
        absl::optional<uint32_t> pps_id =
            H265PpsIdFromSliceSegment(nalu_data, nalu_data_length, nalu.type);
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
      case kVps: {
        absl::optional<uint32_t> vps_id = H265VpsId(nalu_data, nalu_data_length);
        if (vps_id) {
          nalu.vps_id = static_cast<int>(*vps_id);
        } else if (internal::LogOncePerPacket(&raised_unparsed_vps,
                                              &peer_warnings_.unparsed_vps)) {
          RTC_LOG(LS_WARNING) << "Failed to parse VPS id from VPS slice.";
        }
        break;
      }
      case kSps: {
        absl::optional<H265SpsInfo> sps = H265ParseSps(nalu_data, nalu_data_length);
        if (sps) {
          // In an AP with several SPS units, the last one parsed sets the dimensions.
          header.width = static_cast<uint16_t>(sps->width);
          header.height = static_cast<uint16_t>(sps->height);
          nalu.sps_id = static_cast<int>(sps->sps_id);
          nalu.vps_id = static_cast<int>(sps->vps_id);
        } else if (internal::LogOncePerPacket(&raised_unparsed_sps,
                                              &peer_warnings_.unparsed_sps)) {
          RTC_LOG(LS_WARNING) << "Failed to parse SPS and VPS id from SPS slice.";
        }
        // An SPS marks the frame as key even when it fails to parse.
        header.frame_type = VideoFrameType::kVideoFrameKey;
        break;
      }
      case kPps: {
        uint32_t pps_id;
        uint32_t sps_id;
        if (H265PpsAndSpsIds(nalu_data, nalu_data_length, &pps_id, &sps_id)) {
          nalu.pps_id = static_cast<int>(pps_id);
          nalu.sps_id = static_cast<int>(sps_id);
        } else if (internal::LogOncePerPacket(&raised_unparsed_pps,
                                              &peer_warnings_.unparsed_pps)) {
          RTC_LOG(LS_WARNING) << "Failed to parse PPS id and SPS id from PPS slice.";
        }
        break;
      }
      // A single-unit packet cannot reach this case, since types 48 and 49 are dispatched earlier,
      // so only a unit nested inside an AP lands here.
      case kAp:
      case kFu:
        // The packet ends here, so the line is logged once per packet at
        // most already.
        if (peer_warnings_.nested_ap_or_fu.Count()) {
          RTC_LOG(LS_WARNING) << "Unexpected AP or FU received.";
        }
        return false;
      default:
        break;
    }
    // The nalus array is bounded. Units beyond it are still checked for length and type but their
    // ids are not recorded.
    if (h265.nalus_length < kMaxNalusPerPacket) {
      h265.nalus[h265.nalus_length++] = nalu;
    } else if (internal::LogOncePerPacket(&raised_too_many_nalus,
                                          &peer_warnings_.too_many_nalus)) {
      RTC_LOG(LS_WARNING) << "Received packet containing more than " << kMaxNalusPerPacket
                          << " NAL units. Will not keep track sps and pps ids for all of them.";
    }
  }
  return true;
}

// Keeps the FU header's start bit, the fragmented unit's type and the payload header's F and top
// layer-id bits. Only the first fragment yields unit info.
bool RtpDepacketizerH265::ParseFuNalu(DepacketizedPayload* parsed_payload,
                                      const uint8_t* payload_data) {
  const size_t payload_length = length_;
  // The 2-byte payload header and the 1-byte FU header must both be present.
  if (payload_length < kHevcFuHeaderSize) {
    if (peer_warnings_.truncated_fu.Count()) {
      RTC_LOG(LS_ERROR) << "FU NAL units truncated.";
    }
    return false;
  }
  const uint8_t f_and_layer = payload_data[0] & kFAndLayerIdTopBit;
  const uint8_t original_nal_type = payload_data[2] & kFuTypeMask;
  const bool first_fragment = (payload_data[2] & kSBit) != 0;
  auto& h265 = absl::get<RTPVideoHeaderH265>(parsed_payload->video_header.video_type_header);
  if (first_fragment) {
    H265NaluInfo nalu;
    nalu.type = original_nal_type;
    nalu.vps_id = -1;
    nalu.sps_id = -1;
    nalu.pps_id = -1;
    absl::optional<uint32_t> pps_id =
        H265PpsIdFromSliceSegment(payload_data + kHevcFuHeaderSize,
                                  payload_length - kHevcFuHeaderSize, original_nal_type);
    if (pps_id) {
      nalu.pps_id = static_cast<int>(*pps_id);
    } else if (peer_warnings_.unparsed_fu_pps.Count()) {
      RTC_LOG(LS_WARNING) << "Failed to parse PPS from first fragment of FU NAL unit with "
                             "original type: "
                          << static_cast<int>(original_nal_type);
    }
    // The unit's own 2-byte header rebuilt in a copy: the received packet
    // stays as it came. Byte 1 of the payload header (rest of the layer id,
    // temporal id) is the unit's second header byte as it is.
    modified_buffer_.SetSize(0);
    // The 3 header bytes shrink to the 2-byte NAL header, so the copy is one byte shorter.
    // Example: a 1003-byte packet becomes 2 header bytes plus 1000 data bytes, for 1002.
    modified_buffer_.EnsureCapacity(payload_length - 1);
    const uint8_t rebuilt_header = static_cast<uint8_t>(f_and_layer | (original_nal_type << 1));
    modified_buffer_.AppendData(&rebuilt_header, 1);
    modified_buffer_.AppendData(payload_data + 1, 1);
    modified_buffer_.AppendData(payload_data + kHevcFuHeaderSize,
                                payload_length - kHevcFuHeaderSize);
    has_modified_buffer_ = true;
    offset_ = 0;
    length_ = payload_length - 1;
    h265.nalus[h265.nalus_length++] = nalu;
  } else {
    // Later fragments need no rewrite: the view just skips the 3 header bytes of the received
    // packet.
    offset_ = kHevcFuHeaderSize;
    length_ = payload_length - kHevcFuHeaderSize;
  }
  RTPVideoHeader& header = parsed_payload->video_header;
  // The frame type comes from the fragmented unit's type alone, so the same three IRAP types mark
  // a key frame on every fragment.
  header.frame_type = (original_nal_type == kIdrWRadl || original_nal_type == kIdrNLp ||
                       original_nal_type == kCra)
                          ? VideoFrameType::kVideoFrameKey
                          : VideoFrameType::kVideoFrameDelta;
  header.width = 0;
  header.height = 0;
  header.codec = kVideoCodecH265;
  // Only the fragment with the start bit set begins a frame here; every later fragment continues
  // one.
  header.is_first_packet_in_frame = first_fragment;
  h265.packetization_type = kH265FU;
  h265.nalu_type = original_nal_type;
  return true;
}

}  // namespace vrtc
