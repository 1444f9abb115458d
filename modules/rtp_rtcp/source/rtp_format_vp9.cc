/*
 * Writes and reads the VP9 RTP payload descriptor. Length helpers compute the descriptor size in
 * advance, and the packetizer's constructor takes that size off the payload limits before
 * SplitPayloadEvenly picks the slice sizes. FillNextPacket writes the flag byte and then each
 * announced field in a fixed order (picture id, layer info, reference differences, scalability
 * structure), and it copies the next slice of payload after them. The depacketizer reads the flags
 * and the fields in that same order, fills an RTPVideoHeaderVP9, and returns a pointer into the
 * input just past the descriptor. The write and read orders must match, and each length helper
 * must count exactly the bytes its writer produces.
 */
#include "modules/rtp_rtcp/source/rtp_format_vp9.h"

#include <string.h>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/bit_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Layer indices carry at most 5 spatial layers (0..4).
constexpr uint8_t kMaxSpatialLayersInIndices = 5;
// The scalability structure counts its layers in 3 bits (1..8).
constexpr size_t kMaxSpatialLayersInStructure = 8;

bool PictureIdPresent(const RTPVideoHeaderVP9& hdr) { return hdr.picture_id != kNoPictureId; }

size_t PictureIdLength(const RTPVideoHeaderVP9& hdr) {
  if (!PictureIdPresent(hdr)) return 0;
  // With the one-byte maximum the id goes in a 7-bit field (one byte with M); any other maximum
  // uses the 15-bit form (two bytes).
  return hdr.max_picture_id == kMaxOneBytePictureId ? 1 : 2;
}

bool LayerInfoPresent(const RTPVideoHeaderVP9& hdr) {
  return hdr.temporal_idx != kNoTemporalIdx || hdr.spatial_idx != kNoSpatialIdx;
}

size_t LayerInfoLength(const RTPVideoHeaderVP9& hdr) {
  if (!LayerInfoPresent(hdr)) return 0;
  // Flexible mode drops the TL0PICIDX byte, so layer info is 1 byte there and 2 bytes otherwise.
  return hdr.flexible_mode ? 1 : 2;
}

size_t RefIndicesLength(const RTPVideoHeaderVP9& hdr) {
  if (!hdr.inter_pic_predicted || !hdr.flexible_mode) return 0;
  // Each reference takes one byte; the count is not checked here, because WriteRefIndices rejects
  // counts it cannot write.
  return hdr.num_ref_pics;
}

size_t ScalabilityStructureLength(const RTPVideoHeaderVP9& hdr) {
  if (!hdr.ss_data_available) return 0;
  size_t length = 1;
  // Each layer adds a 16-bit width and a 16-bit height: three layers add 12 bytes.
  if (hdr.spatial_layer_resolution_present) length += 4 * hdr.num_spatial_layers;
  if (hdr.gof.num_frames_in_gof > 0) ++length;
  // The loop stops at kMaxVp9FramesInGof so it never reads past the per-frame arrays, even when
  // num_frames_in_gof is larger.
  for (size_t i = 0; i < hdr.gof.num_frames_in_gof && i < kMaxVp9FramesInGof; ++i) {
    length += 1 + hdr.gof.num_ref_pics[i];
  }
  return length;
}

size_t PayloadDescriptorLength(const RTPVideoHeaderVP9& hdr) {
  // The scalability structure is left out because only the first packet carries it; the
  // constructor adds it as a first-packet reduction.
  return 1 + PictureIdLength(hdr) + LayerInfoLength(hdr) + RefIndicesLength(hdr);
}

// Returns false from the enclosing function as soon as x is false.
#define RETURN_FALSE_ON_ERROR(x) \
  if (!(x)) {                    \
    return false;                \
  }

//      +-+-+-+-+-+-+-+-+
// I:   |M| PICTURE ID  |   M: the 15-bit form follows
//      +-+-+-+-+-+-+-+-+
// M:   | EXTENDED PID  |
//      +-+-+-+-+-+-+-+-+
bool WritePictureId(const RTPVideoHeaderVP9& hdr, rtc::BitBufferWriter* writer) {
  // M is derived from PictureIdLength, so the bits written always match the byte count reserved
  // for them.
  const bool m_bit = PictureIdLength(hdr) == 2;
  RETURN_FALSE_ON_ERROR(writer->WriteBits(m_bit ? 1 : 0, 1));
  RETURN_FALSE_ON_ERROR(writer->WriteBits(static_cast<uint16_t>(hdr.picture_id), m_bit ? 15 : 7));
  return true;
}

//      +-+-+-+-+-+-+-+-+
// L:   |  T  |U|  S  |D|
//      +-+-+-+-+-+-+-+-+
//      |   TL0PICIDX   |   (non-flexible mode only)
//      +-+-+-+-+-+-+-+-+
bool WriteLayerInfo(const RTPVideoHeaderVP9& hdr, rtc::BitBufferWriter* writer) {
  // Once L is present, both index fields are written, so a missing index is sent as 0.
  const uint8_t temporal = hdr.temporal_idx == kNoTemporalIdx ? 0 : hdr.temporal_idx;
  const uint8_t spatial = hdr.spatial_idx == kNoSpatialIdx ? 0 : hdr.spatial_idx;
  RETURN_FALSE_ON_ERROR(writer->WriteBits(temporal, 3));
  RETURN_FALSE_ON_ERROR(writer->WriteBits(hdr.temporal_up_switch ? 1 : 0, 1));
  RETURN_FALSE_ON_ERROR(writer->WriteBits(spatial, 3));
  RETURN_FALSE_ON_ERROR(writer->WriteBits(hdr.inter_layer_predicted ? 1 : 0, 1));
  if (!hdr.flexible_mode) {
    const uint8_t tl0 = hdr.tl0_pic_idx == kNoTl0PicIdx ? 0 : static_cast<uint8_t>(hdr.tl0_pic_idx);
    RETURN_FALSE_ON_ERROR(writer->WriteUInt8(tl0));
  }
  return true;
}

//      +-+-+-+-+-+-+-+-+
// P,F: | P_DIFF      |N|  up to 3 times; N: another difference follows
//      +-+-+-+-+-+-+-+-+
bool WriteRefIndices(const RTPVideoHeaderVP9& hdr, rtc::BitBufferWriter* writer) {
  // Zero references would contradict the byte count RefIndicesLength reserved, and the receiver
  // resolves each difference against the picture id, so both cases are refused along with counts
  // over the maximum.
  if (!PictureIdPresent(hdr) || hdr.num_ref_pics == 0 || hdr.num_ref_pics > kMaxVp9RefPics) {
    return false;
  }
  for (uint8_t i = 0; i < hdr.num_ref_pics; ++i) {
    // N is set on every byte but the last: differences 1 and 5 become 0x03 and 0x0A.
    const bool n_bit = i + 1 != hdr.num_ref_pics;
    RETURN_FALSE_ON_ERROR(writer->WriteBits(hdr.pid_diff[i], 7));
    RETURN_FALSE_ON_ERROR(writer->WriteBits(n_bit ? 1 : 0, 1));
  }
  return true;
}

//      +-+-+-+-+-+-+-+-+
// V:   | N_S |Y|G|-|-|-|
//      +-+-+-+-+-+-+-+-+              -|
// Y:   |     WIDTH     | (16 bits)     . N_S + 1 times
//      |     HEIGHT    | (16 bits)     .
//      +-+-+-+-+-+-+-+-+              -|
// G:   |      N_G      |
//      +-+-+-+-+-+-+-+-+                           -|
// N_G: |  T  |U| R |-|-| (R: reference count)       . N_G times
//      |    P_DIFF     | (R times)                  .
//      +-+-+-+-+-+-+-+-+                           -|
bool WriteSsData(const RTPVideoHeaderVP9& hdr, rtc::BitBufferWriter* writer) {
  // N_S holds the layer count minus one in 3 bits, so only 1 to 8 layers can be written.
  if (hdr.num_spatial_layers == 0 || hdr.num_spatial_layers > kMaxSpatialLayersInStructure ||
      hdr.gof.num_frames_in_gof > kMaxVp9FramesInGof) {
    return false;
  }
  const bool g_bit = hdr.gof.num_frames_in_gof > 0;
  RETURN_FALSE_ON_ERROR(writer->WriteBits(hdr.num_spatial_layers - 1, 3));
  RETURN_FALSE_ON_ERROR(writer->WriteBits(hdr.spatial_layer_resolution_present ? 1 : 0, 1));
  RETURN_FALSE_ON_ERROR(writer->WriteBits(g_bit ? 1 : 0, 1));
  RETURN_FALSE_ON_ERROR(writer->WriteBits(0, 3));
  if (hdr.spatial_layer_resolution_present) {
    for (size_t i = 0; i < hdr.num_spatial_layers; ++i) {
      RETURN_FALSE_ON_ERROR(writer->WriteUInt16(hdr.width[i]));
      RETURN_FALSE_ON_ERROR(writer->WriteUInt16(hdr.height[i]));
    }
  }
  if (g_bit) RETURN_FALSE_ON_ERROR(writer->WriteUInt8(static_cast<uint8_t>(hdr.gof.num_frames_in_gof)));
  for (size_t i = 0; i < hdr.gof.num_frames_in_gof; ++i) {
    // R is a 2-bit field, so a count over the maximum is refused rather than truncated.
    if (hdr.gof.num_ref_pics[i] > kMaxVp9RefPics) return false;
    RETURN_FALSE_ON_ERROR(writer->WriteBits(hdr.gof.temporal_idx[i], 3));
    RETURN_FALSE_ON_ERROR(writer->WriteBits(hdr.gof.temporal_up_switch[i] ? 1 : 0, 1));
    RETURN_FALSE_ON_ERROR(writer->WriteBits(hdr.gof.num_ref_pics[i], 2));
    RETURN_FALSE_ON_ERROR(writer->WriteBits(0, 2));
    for (uint8_t r = 0; r < hdr.gof.num_ref_pics[i]; ++r) {
      RETURN_FALSE_ON_ERROR(writer->WriteUInt8(hdr.gof.pid_diff[i][r]));
    }
  }
  return true;
}

bool ParsePictureId(rtc::BitBuffer* parser, RTPVideoHeaderVP9* vp9) {
  uint32_t picture_id;
  uint32_t m_bit;
  RETURN_FALSE_ON_ERROR(parser->ReadBits(&m_bit, 1));
  if (m_bit) {
    RETURN_FALSE_ON_ERROR(parser->ReadBits(&picture_id, 15));
    vp9->max_picture_id = kMaxTwoBytePictureId;
  } else {
    RETURN_FALSE_ON_ERROR(parser->ReadBits(&picture_id, 7));
    vp9->max_picture_id = kMaxOneBytePictureId;
  }
  // A 15-bit id always fits in int16_t without becoming negative.
  vp9->picture_id = static_cast<int16_t>(picture_id);
  return true;
}

bool ParseLayerInfo(rtc::BitBuffer* parser, RTPVideoHeaderVP9* vp9) {
  uint32_t t, u_bit, s, d_bit;
  RETURN_FALSE_ON_ERROR(parser->ReadBits(&t, 3));
  RETURN_FALSE_ON_ERROR(parser->ReadBits(&u_bit, 1));
  RETURN_FALSE_ON_ERROR(parser->ReadBits(&s, 3));
  RETURN_FALSE_ON_ERROR(parser->ReadBits(&d_bit, 1));
  vp9->temporal_idx = static_cast<uint8_t>(t);
  vp9->temporal_up_switch = u_bit != 0;
  // S values of 5 to 7 fit the 3 bits but are rejected.
  if (s >= kMaxSpatialLayersInIndices) return false;
  vp9->spatial_idx = static_cast<uint8_t>(s);
  vp9->inter_layer_predicted = d_bit != 0;
  // This relies on flexible_mode, which ParsePayload sets from F before calling this function.
  if (!vp9->flexible_mode) {
    uint8_t tl0_pic_idx;
    RETURN_FALSE_ON_ERROR(parser->ReadUInt8(&tl0_pic_idx));
    vp9->tl0_pic_idx = tl0_pic_idx;
  }
  return true;
}

bool ParseRefIndices(rtc::BitBuffer* parser, RTPVideoHeaderVP9* vp9) {
  if (vp9->picture_id == kNoPictureId) return false;
  vp9->num_ref_pics = 0;
  uint32_t n_bit;
  do {
    // The check comes before the arrays are written, so a chain of N bits cannot write past
    // kMaxVp9RefPics entries.
    if (vp9->num_ref_pics == kMaxVp9RefPics) return false;
    uint32_t p_diff;
    RETURN_FALSE_ON_ERROR(parser->ReadBits(&p_diff, 7));
    RETURN_FALSE_ON_ERROR(parser->ReadBits(&n_bit, 1));
    vp9->pid_diff[vp9->num_ref_pics] = static_cast<uint8_t>(p_diff);
    int scaled_pid = vp9->picture_id;
    // A difference reaching back past id 0 wraps around the id space.
    if (static_cast<int>(p_diff) > scaled_pid) scaled_pid += vp9->max_picture_id + 1;
    // With id 2, difference 5 and a 7-bit maximum of 127, the stored reference is 2 + 128 - 5 =
    // 125.
    vp9->ref_picture_id[vp9->num_ref_pics++] = static_cast<int16_t>(scaled_pid - p_diff);
  } while (n_bit);
  return true;
}

bool ParseSsData(rtc::BitBuffer* parser, RTPVideoHeaderVP9* vp9) {
  uint32_t n_s, y_bit, g_bit;
  RETURN_FALSE_ON_ERROR(parser->ReadBits(&n_s, 3));
  RETURN_FALSE_ON_ERROR(parser->ReadBits(&y_bit, 1));
  RETURN_FALSE_ON_ERROR(parser->ReadBits(&g_bit, 1));
  RETURN_FALSE_ON_ERROR(parser->ConsumeBits(3));
  // N_S + 1 gives 1 to 8 layers, so the resolution loop reads at most eight width and height
  // pairs.
  vp9->num_spatial_layers = n_s + 1;
  vp9->spatial_layer_resolution_present = y_bit != 0;
  // This is reset first, so a structure without G reports no group of frames.
  vp9->gof.num_frames_in_gof = 0;
  if (y_bit) {
    for (size_t i = 0; i < vp9->num_spatial_layers; ++i) {
      RETURN_FALSE_ON_ERROR(parser->ReadUInt16(&vp9->width[i]));
      RETURN_FALSE_ON_ERROR(parser->ReadUInt16(&vp9->height[i]));
    }
  }
  if (g_bit) {
    uint8_t n_g;
    RETURN_FALSE_ON_ERROR(parser->ReadUInt8(&n_g));
    vp9->gof.num_frames_in_gof = n_g;
  }
  for (size_t i = 0; i < vp9->gof.num_frames_in_gof; ++i) {
    uint32_t t, u_bit, r;
    RETURN_FALSE_ON_ERROR(parser->ReadBits(&t, 3));
    RETURN_FALSE_ON_ERROR(parser->ReadBits(&u_bit, 1));
    RETURN_FALSE_ON_ERROR(parser->ReadBits(&r, 2));
    RETURN_FALSE_ON_ERROR(parser->ConsumeBits(2));
    vp9->gof.temporal_idx[i] = static_cast<uint8_t>(t);
    vp9->gof.temporal_up_switch[i] = u_bit != 0;
    vp9->gof.num_ref_pics[i] = static_cast<uint8_t>(r);
    for (uint8_t p = 0; p < vp9->gof.num_ref_pics[i]; ++p) {
      RETURN_FALSE_ON_ERROR(parser->ReadUInt8(&vp9->gof.pid_diff[i][p]));
    }
  }
  return true;
}

}  // namespace

// The descriptor is charged to every packet, and the structure is charged as an extra reduction to
// the first packet and to a single packet. With a 5-byte descriptor and a 1200-byte limit, each
// packet carries at most 1195 bytes.
RtpPacketizerVp9::RtpPacketizerVp9(absl::Span<const uint8_t> payload, PayloadLimits limits,
                                   const RTPVideoHeaderVP9& hdr)
    : hdr_(hdr),
      header_size_(PayloadDescriptorLength(hdr_)),
      first_packet_extra_header_size_(ScalabilityStructureLength(hdr_)),
      remaining_payload_(payload) {
  limits.max_payload_len -= static_cast<int>(header_size_);
  limits.first_packet_reduction_len += static_cast<int>(first_packet_extra_header_size_);
  limits.single_packet_reduction_len += static_cast<int>(first_packet_extra_header_size_);
  // The length of payload_sizes_ fixes the packet count that RemainingPackets reports.
  payload_sizes_ = SplitPayloadEvenly(static_cast<int>(payload.size()), limits);
}

size_t RtpPacketizerVp9::RemainingPackets() const {
  return payload_sizes_.size() - current_packet_;
}

bool RtpPacketizerVp9::FillNextPacket(RtpPacketToSend* packet) {
  if (current_packet_ >= payload_sizes_.size()) return false;
  const size_t packet_payload_len = static_cast<size_t>(payload_sizes_[current_packet_]);
  const bool layer_begin = current_packet_ == 0;
  // These two flags become the B and E bits, and only the first packet also pays for the
  // structure.
  const bool layer_end = current_packet_ + 1 == payload_sizes_.size();
  const size_t header_size =
      header_size_ + (layer_begin ? first_packet_extra_header_size_ : 0);
  uint8_t* buffer = packet->AllocatePayload(header_size + packet_payload_len);
  RTC_CHECK(buffer) << "buffer";
  // On failure nothing is copied and current_packet_ stays put, so callers must stop on false
  // rather than loop on RemainingPackets.
  if (!WriteHeader(layer_begin, layer_end, absl::MakeSpan(buffer, header_size))) return false;
  memcpy(buffer + header_size, remaining_payload_.data(), packet_payload_len);
  // Each call consumes its slice, so the next packet continues exactly where this one ended.
  remaining_payload_ = remaining_payload_.subspan(packet_payload_len);
  ++current_packet_;
  // The marker is set only on the last packet of a picture whose end_of_picture flag is set.
  packet->SetMarker(layer_end && hdr_.end_of_picture);
  return true;
}

// The descriptor:
//      +-+-+-+-+-+-+-+-+
//      |I|P|L|F|B|E|V|Z| (then the fields each flag announces)
//      +-+-+-+-+-+-+-+-+
bool RtpPacketizerVp9::WriteHeader(bool layer_begin, bool layer_end,
                                   absl::Span<uint8_t> buffer) const {
  const bool i_bit = PictureIdPresent(hdr_);
  const bool p_bit = hdr_.inter_pic_predicted;
  const bool l_bit = LayerInfoPresent(hdr_);
  const bool f_bit = hdr_.flexible_mode;
  // V is set only on the first packet, matching the extra bytes reserved for it.
  const bool v_bit = hdr_.ss_data_available && layer_begin;
  const bool z_bit = hdr_.non_ref_for_inter_layer_pred;

  memset(buffer.data(), 0, buffer.size());
  rtc::BitBufferWriter writer(buffer.data(), buffer.size());
  const bool flags_written =
      writer.WriteBits(i_bit, 1) && writer.WriteBits(p_bit, 1) && writer.WriteBits(l_bit, 1) &&
      writer.WriteBits(f_bit, 1) && writer.WriteBits(layer_begin, 1) &&
      writer.WriteBits(layer_end, 1) && writer.WriteBits(v_bit, 1) && writer.WriteBits(z_bit, 1);
  RETURN_FALSE_ON_ERROR(flags_written);
  if (i_bit && !WritePictureId(hdr_, &writer)) {
    RTC_LOG(LS_ERROR) << "Failed writing VP9 picture id.";
    return false;
  }
  if (l_bit && !WriteLayerInfo(hdr_, &writer)) {
    RTC_LOG(LS_ERROR) << "Failed writing VP9 layer info.";
    return false;
  }
  // References are written only with both P and F, the same rule RefIndicesLength uses to reserve
  // their bytes.
  if (p_bit && f_bit && !WriteRefIndices(hdr_, &writer)) {
    RTC_LOG(LS_ERROR) << "Failed writing VP9 ref indices.";
    return false;
  }
  if (v_bit && !WriteSsData(hdr_, &writer)) {
    RTC_LOG(LS_ERROR) << "Failed writing VP9 SS data.";
    return false;
  }
  size_t offset_bytes = 0;
  size_t offset_bits = 0;
  writer.GetCurrentOffset(&offset_bytes, &offset_bits);
  // The buffer size comes from the length helpers, so this catches in debug builds any writer that
  // produces a different number of bytes.
  RTC_DCHECK_EQ(offset_bits, 0);
  RTC_DCHECK_EQ(offset_bytes, buffer.size());
  return true;
}

bool RtpDepacketizerVp9::ParsePayload(DepacketizedPayload* parsed_payload,
                                      const uint8_t* payload_data, size_t payload_data_length) {
  RTC_DCHECK(parsed_payload);
  // An empty payload is rejected before any read.
  if (payload_data_length == 0) {
    RTC_LOG(LS_ERROR) << "Payload length is zero.";
    return false;
  }
  rtc::BitBuffer parser(payload_data, payload_data_length);
  uint32_t i_bit, p_bit, l_bit, f_bit, b_bit, e_bit, v_bit, z_bit;
  RETURN_FALSE_ON_ERROR(parser.ReadBits(&i_bit, 1));
  RETURN_FALSE_ON_ERROR(parser.ReadBits(&p_bit, 1));
  RETURN_FALSE_ON_ERROR(parser.ReadBits(&l_bit, 1));
  RETURN_FALSE_ON_ERROR(parser.ReadBits(&f_bit, 1));
  RETURN_FALSE_ON_ERROR(parser.ReadBits(&b_bit, 1));
  RETURN_FALSE_ON_ERROR(parser.ReadBits(&e_bit, 1));
  RETURN_FALSE_ON_ERROR(parser.ReadBits(&v_bit, 1));
  RETURN_FALSE_ON_ERROR(parser.ReadBits(&z_bit, 1));

  RTPVideoHeader& header = parsed_payload->video_header;
  header.width = 0;
  header.height = 0;
  header.simulcastIdx = 0;
  header.codec = kVideoCodecVP9;
  // Only P decides the frame type: without inter-picture prediction the packet is reported as a
  // key frame.
  header.frame_type = p_bit ? VideoFrameType::kVideoFrameDelta : VideoFrameType::kVideoFrameKey;

  // emplace replaces any earlier codec header, and the fields are then reset to their initial
  // values.
  auto& vp9 = header.video_type_header.emplace<RTPVideoHeaderVP9>();
  vp9.InitRTPVideoHeaderVP9();
  // One layer is the default until a scalability structure says otherwise.
  vp9.num_spatial_layers = 1;
  vp9.inter_pic_predicted = p_bit != 0;
  vp9.flexible_mode = f_bit != 0;
  vp9.beginning_of_frame = b_bit != 0;
  vp9.end_of_frame = e_bit != 0;
  vp9.ss_data_available = v_bit != 0;
  vp9.non_ref_for_inter_layer_pred = z_bit != 0;

  if (i_bit && !ParsePictureId(&parser, &vp9)) {
    RTC_LOG(LS_ERROR) << "Failed parsing VP9 picture id.";
    return false;
  }
  if (l_bit && !ParseLayerInfo(&parser, &vp9)) {
    RTC_LOG(LS_ERROR) << "Failed parsing VP9 layer info.";
    return false;
  }
  if (p_bit && f_bit && !ParseRefIndices(&parser, &vp9)) {
    RTC_LOG(LS_ERROR) << "Failed parsing VP9 ref indices.";
    return false;
  }
  if (v_bit) {
    if (!ParseSsData(&parser, &vp9)) {
      RTC_LOG(LS_ERROR) << "Failed parsing VP9 SS data.";
      return false;
    }
    if (vp9.spatial_layer_resolution_present) {
      header.width = vp9.width[0];
      header.height = vp9.height[0];
    }
  }
  // B alone is not enough: when layer info shows inter-layer prediction, the packet belongs to a
  // frame that has already started.
  header.is_first_packet_in_frame = b_bit && (!l_bit || !vp9.inter_layer_predicted);

  size_t byte_offset;
  size_t bit_offset;
  parser.GetCurrentOffset(&byte_offset, &bit_offset);
  RTC_DCHECK_EQ(bit_offset, 0);
  // The descriptor must leave at least one payload byte.
  if (byte_offset >= payload_data_length) {
    RTC_LOG(LS_ERROR) << "Failed parsing VP9 payload data.";
    return false;
  }
  // The payload points into the caller's buffer, so it is valid only as long as that buffer lives.
  parsed_payload->payload = payload_data + byte_offset;
  parsed_payload->payload_length = payload_data_length - byte_offset;
  return true;
}

}  // namespace vrtc
