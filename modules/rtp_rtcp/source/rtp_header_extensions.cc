/*
 * Parses and writes the value bytes of the RTP header extensions, with one Parse/Write pair per
 * extension and a ValueSize where the length depends on the record. Each Parse returns false for a
 * value length its format does not allow. Most Write calls need `data` sized exactly for the value
 * and return false rather than resize it. Multi-byte fields are big-endian, but the generic frame
 * descriptor's frame id is written low byte first. The generic frame descriptor's two versions
 * share one parser and one writer, which differ only in the flag bits of the first byte.
 */
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"

namespace vrtc {

// --- Transmission time offset ----------------------------------------------

bool TransmissionOffset::Parse(absl::Span<const uint8_t> data, int32_t* rtp_time) {
  if (data.size() != kValueSizeBytes) return false;
  // Example: raw 0xFFFFFF shifts up to 0xFFFFFF00, which as int32 is -256, and the arithmetic
  // shift back gives -1; raw 0x7FFFFF stays 8388607.
  uint32_t raw = ReadBigEndian24(data.data());
  // Sign-extend the 24-bit value.
  *rtp_time = static_cast<int32_t>(raw << 8) >> 8;
  return true;
}

bool TransmissionOffset::Write(absl::Span<uint8_t> data, int32_t rtp_time) {
  if (data.size() != kValueSizeBytes) return false;
  RTC_DCHECK_LE(rtp_time, 0x007fffff);
  RTC_DCHECK_GE(rtp_time, -0x00800000);
  // The mask keeps the low 24 bits of the two's-complement value, so -1 is written as 0xFFFFFF and
  // reads back as -1; the range DCHECKs run only in debug builds.
  WriteBigEndian24(data.data(), static_cast<uint32_t>(rtp_time) & 0x00FFFFFF);
  return true;
}

// --- Audio level -----------------------------------------------------------

bool AudioLevel::Parse(absl::Span<const uint8_t> data, bool* voice_activity,
                       uint8_t* audio_level) {
  if (data.size() != kValueSizeBytes) return false;
  *voice_activity = (data[0] & 0x80) != 0;
  *audio_level = data[0] & 0x7F;
  return true;
}

bool AudioLevel::Write(absl::Span<uint8_t> data, bool voice_activity, uint8_t audio_level) {
  if (data.size() != kValueSizeBytes) return false;
  // RTC_CHECK aborts in every build when the level does not fit the 7 bits beside the
  // voice-activity flag.
  RTC_CHECK_LE(audio_level, 0x7f);
  data[0] = (voice_activity ? 0x80 : 0x00) | audio_level;
  return true;
}

// --- Absolute send time ----------------------------------------------------

bool AbsoluteSendTime::Parse(absl::Span<const uint8_t> data, uint32_t* time_24bits) {
  if (data.size() != kValueSizeBytes) return false;
  *time_24bits = ReadBigEndian24(data.data());
  return true;
}

bool AbsoluteSendTime::Write(absl::Span<uint8_t> data, uint32_t time_24bits) {
  if (data.size() != kValueSizeBytes) return false;
  RTC_DCHECK_LE(time_24bits, 0x00FFFFFFu);
  WriteBigEndian24(data.data(), time_24bits);
  return true;
}

// --- Absolute capture time -------------------------------------------------

bool AbsoluteCaptureTimeExtension::Parse(absl::Span<const uint8_t> data,
                                         AbsoluteCaptureTime* extension) {
  // There are two lengths: the short one carries only the 64-bit capture timestamp, and the long
  // one adds the 64-bit clock offset at byte 8.
  if (data.size() != kValueSizeBytes &&
      data.size() != kValueSizeBytesWithoutEstimatedCaptureClockOffset) {
    return false;
  }
  extension->absolute_capture_timestamp = ReadBigEndian64(data.data());
  if (data.size() == kValueSizeBytes) {
    extension->estimated_capture_clock_offset = static_cast<int64_t>(ReadBigEndian64(data.data() + 8));
  } else {
    // The offset is reset so that a reused record does not keep one from an earlier packet.
    extension->estimated_capture_clock_offset.reset();
  }
  return true;
}

size_t AbsoluteCaptureTimeExtension::ValueSize(const AbsoluteCaptureTime& extension) {
  return extension.estimated_capture_clock_offset
             ? kValueSizeBytes
             : kValueSizeBytesWithoutEstimatedCaptureClockOffset;
}

bool AbsoluteCaptureTimeExtension::Write(absl::Span<uint8_t> data,
                                         const AbsoluteCaptureTime& extension) {
  // The buffer length must match whether the offset is present; a buffer sized for the other form
  // is refused.
  if (data.size() != ValueSize(extension)) return false;
  WriteBigEndian64(data.data(), extension.absolute_capture_timestamp);
  if (extension.estimated_capture_clock_offset) {
    WriteBigEndian64(data.data() + 8,
                     static_cast<uint64_t>(*extension.estimated_capture_clock_offset));
  }
  return true;
}

// --- Video orientation -----------------------------------------------------

bool VideoOrientation::Parse(absl::Span<const uint8_t> data, int32_t* rotation_degrees) {
  // Only the low two bits count, so byte 0x06 reads as 2 * 90 = 180 degrees.
  if (data.size() != kValueSizeBytes) return false;
  *rotation_degrees = (data[0] & 0x03) * 90;
  return true;
}

bool VideoOrientation::Write(absl::Span<uint8_t> data, int32_t rotation_degrees) {
  if (data.size() != kValueSizeBytes) return false;
  uint8_t cvo = 0;
  switch (rotation_degrees) {
    case 90: cvo = 1; break;
    case 180: cvo = 2; break;
    case 270: cvo = 3; break;
    // Any other angle, including negative ones and angles that are not a multiple of 90, is
    // written as 0.
    default: cvo = 0;
  }
  data[0] = cvo;
  return true;
}

// --- Transport sequence numbers --------------------------------------------

bool TransportSequenceNumber::Parse(absl::Span<const uint8_t> data,
                                    uint16_t* transport_sequence_number) {
  if (data.size() != kValueSizeBytes) return false;
  *transport_sequence_number = ReadBigEndian16(data.data());
  return true;
}

bool TransportSequenceNumber::Write(absl::Span<uint8_t> data,
                                    uint16_t transport_sequence_number) {
  if (data.size() != kValueSizeBytes) return false;
  WriteBigEndian16(data.data(), transport_sequence_number);
  return true;
}

namespace {
constexpr uint16_t kIncludeTimestampsBit = 1 << 15;
}  // namespace

bool TransportSequenceNumberV2::Parse(absl::Span<const uint8_t> data,
                                      uint16_t* transport_sequence_number,
                                      absl::optional<FeedbackRequest>* feedback_request) {
  if (data.size() != kValueSizeBytes && data.size() != kValueSizeBytesWithoutFeedbackRequest) {
    return false;
  }
  *transport_sequence_number = ReadBigEndian16(data.data());
  // Reset first, so that the short form or a zero count leaves no request from a previous parse.
  feedback_request->reset();
  if (data.size() == kValueSizeBytes) {
    // The second word packs the timestamp flag in its top bit and the count in the low 15 bits:
    // 0x8005 gives a count of 5 with timestamps.
    const uint16_t word = ReadBigEndian16(data.data() + 2);
    const int sequence_count = word & ~kIncludeTimestampsBit;
    // A count of 0 asks for nothing, whatever the timestamp bit says.
    if (sequence_count != 0) {
      *feedback_request = FeedbackRequest{(word & kIncludeTimestampsBit) != 0, sequence_count};
    }
  }
  return true;
}

bool TransportSequenceNumberV2::Write(absl::Span<uint8_t> data,
                                      uint16_t transport_sequence_number,
                                      const absl::optional<FeedbackRequest>& feedback_request) {
  if (data.size() != ValueSize(transport_sequence_number, feedback_request)) return false;
  WriteBigEndian16(data.data(), transport_sequence_number);
  if (feedback_request) {
    // The count must fit the 15 bits below the flag, 0 to 32767; a count of 0 is written but
    // parses back as no request.
    if (feedback_request->sequence_count < 0 ||
        feedback_request->sequence_count > static_cast<int>(~kIncludeTimestampsBit & 0xFFFF)) {
      return false;
    }
    const uint16_t word =
        static_cast<uint16_t>(feedback_request->sequence_count) |
        (feedback_request->include_timestamps ? kIncludeTimestampsBit : 0);
    WriteBigEndian16(data.data() + 2, word);
  }
  return true;
}

// --- Playout delay ---------------------------------------------------------

bool PlayoutDelayLimits::Parse(absl::Span<const uint8_t> data, PlayoutDelay* playout_delay) {
  if (data.size() != kValueSizeBytes) return false;
  // The 24 bits hold the minimum in the upper 12 and the maximum in the lower 12, in steps of
  // kGranularityMs: raw 0x00A014 gives a minimum of 10 steps and a maximum of 20.
  const uint32_t raw = ReadBigEndian24(data.data());
  const int min_raw = static_cast<int>(raw >> 12);
  const int max_raw = static_cast<int>(raw & 0xfff);
  // A maximum below the minimum is refused rather than swapped.
  if (max_raw < min_raw) return false;
  playout_delay->min_ms = min_raw * kGranularityMs;
  playout_delay->max_ms = max_raw * kGranularityMs;
  return true;
}

bool PlayoutDelayLimits::Write(absl::Span<uint8_t> data, const PlayoutDelay& playout_delay) {
  if (data.size() != kValueSizeBytes) return false;
  if (playout_delay.min_ms < 0 || playout_delay.min_ms > kMaxMs || playout_delay.max_ms < 0 ||
      playout_delay.max_ms > kMaxMs || playout_delay.max_ms < playout_delay.min_ms) {
    return false;
  }
  // Integer division truncates, so a delay that falls between steps is written as the step below
  // it.
  const uint32_t min_delay = static_cast<uint32_t>(playout_delay.min_ms / kGranularityMs);
  const uint32_t max_delay = static_cast<uint32_t>(playout_delay.max_ms / kGranularityMs);
  WriteBigEndian24(data.data(), (min_delay << 12) | max_delay);
  return true;
}

// --- Video content type ----------------------------------------------------

bool VideoContentTypeExtension::Parse(absl::Span<const uint8_t> data, uint8_t* content_type) {
  if (data.size() != kValueSizeBytes || data[0] > 0x7F) return false;
  *content_type = data[0];
  return true;
}

bool VideoContentTypeExtension::Write(absl::Span<uint8_t> data, uint8_t content_type) {
  // The parser refuses the top bit, so writing it would make a value no
  // receiver reads back.
  if (data.size() != kValueSizeBytes || content_type > 0x7F) return false;
  data[0] = content_type;
  return true;
}

// --- Video timing ----------------------------------------------------------

bool VideoTimingExtension::Parse(absl::Span<const uint8_t> data, VideoSendTiming* timing) {
  // The 12-byte form predates the flags byte.
  size_t off = 1;
  if (data.size() == kValueSizeBytes - 1) {
    timing->flags = 0;
    off = 0;
  } else if (data.size() == kValueSizeBytes) {
    timing->flags = data[0];
  } else {
    return false;
  }
  // The flags byte leads the long form, so the six 16-bit deltas start at byte 1 there and at byte
  // 0 in the short form.
  const uint8_t* p = data.data() + off;
  timing->encode_start_delta_ms = ReadBigEndian16(p);
  timing->encode_finish_delta_ms = ReadBigEndian16(p + 2);
  timing->packetization_finish_delta_ms = ReadBigEndian16(p + 4);
  timing->pacer_exit_delta_ms = ReadBigEndian16(p + 6);
  timing->network_timestamp_delta_ms = ReadBigEndian16(p + 8);
  timing->network2_timestamp_delta_ms = ReadBigEndian16(p + 10);
  return true;
}

bool VideoTimingExtension::Write(absl::Span<uint8_t> data, const VideoSendTiming& timing) {
  // This always writes the long form, flags first; a record whose flags equal kInvalidFlags is
  // refused.
  if (data.size() != kValueSizeBytes || timing.flags == kInvalidFlags) return false;
  uint8_t* p = data.data();
  p[0] = timing.flags;
  WriteBigEndian16(p + 1, timing.encode_start_delta_ms);
  WriteBigEndian16(p + 3, timing.encode_finish_delta_ms);
  WriteBigEndian16(p + 5, timing.packetization_finish_delta_ms);
  WriteBigEndian16(p + 7, timing.pacer_exit_delta_ms);
  WriteBigEndian16(p + 9, timing.network_timestamp_delta_ms);
  WriteBigEndian16(p + 11, timing.network2_timestamp_delta_ms);
  return true;
}

// Patches one delta inside a value that is already written; `offset` counts from byte 0, which is
// the flags byte in the long form, so offset 7 overwrites pacer_exit_delta_ms. The check needs
// only the two bytes to fit, so with a 13-byte value offsets 0 to 11 pass.
bool VideoTimingExtension::Write(absl::Span<uint8_t> data, uint16_t time_delta_ms,
                                 uint8_t offset) {
  if (data.size() < static_cast<size_t>(offset) + 2) return false;
  WriteBigEndian16(data.data() + offset, time_delta_ms);
  return true;
}

// --- Frame marking ---------------------------------------------------------

bool FrameMarkingExtension::Parse(absl::Span<const uint8_t> data, FrameMarking* frame_marking) {
  // One byte carries only the four frame flags; three bytes add the sync bit, the temporal id, the
  // layer id and tl0_pic_idx.
  if (data.size() != 1 && data.size() != 3) return false;
  frame_marking->start_of_frame = (data[0] & 0x80) != 0;
  frame_marking->end_of_frame = (data[0] & 0x40) != 0;
  frame_marking->independent_frame = (data[0] & 0x20) != 0;
  frame_marking->discardable_frame = (data[0] & 0x10) != 0;
  if (data.size() == 3) {
    frame_marking->base_layer_sync = (data[0] & 0x08) != 0;
    frame_marking->temporal_id = data[0] & 0x07;
    frame_marking->layer_id = data[1];
    frame_marking->tl0_pic_idx = data[2];
  } else {
    // The short form reports temporal_id and layer_id as 0xFF, the same pair ValueSize reads as
    // the short form, so a parse followed by a write keeps the length.
    frame_marking->base_layer_sync = false;
    frame_marking->temporal_id = 0xFF;
    frame_marking->layer_id = 0xFF;
    frame_marking->tl0_pic_idx = 0;
  }
  return true;
}

size_t FrameMarkingExtension::ValueSize(const FrameMarking& frame_marking) {
  // Only when both are 0xFF is the short form chosen; if either holds another value, the value
  // takes three bytes.
  return frame_marking.temporal_id == 0xFF && frame_marking.layer_id == 0xFF ? 1 : 3;
}

bool FrameMarkingExtension::Write(absl::Span<uint8_t> data, const FrameMarking& frame_marking) {
  const size_t size = ValueSize(frame_marking);
  if (data.size() != size) return false;
  data[0] = (frame_marking.start_of_frame ? 0x80 : 0) | (frame_marking.end_of_frame ? 0x40 : 0) |
            (frame_marking.independent_frame ? 0x20 : 0) |
            (frame_marking.discardable_frame ? 0x10 : 0);
  if (size == 3) {
    // In the long form temporal_id must fit three bits, and the check is fatal, so a record with
    // temporal_id 0xFF but another layer_id aborts here.
    RTC_CHECK_LE(frame_marking.temporal_id, 0x07);
    data[0] |= (frame_marking.base_layer_sync ? 0x08 : 0) | frame_marking.temporal_id;
    data[1] = frame_marking.layer_id;
    data[2] = frame_marking.tl0_pic_idx;
  }
  return true;
}

// --- String extensions -----------------------------------------------------

bool BaseRtpStringExtension::Parse(absl::Span<const uint8_t> data, std::string* str) {
  // An empty value, or one that starts with a zero byte, is refused.
  if (data.empty() || data[0] == 0) return false;
  // The string ends at the first zero byte, so trailing padding is dropped: the bytes 'a', 'b', 0,
  // 0 give "ab".
  const uint8_t* end = std::find(data.begin(), data.end(), 0);
  str->assign(reinterpret_cast<const char*>(data.data()), end - data.begin());
  return true;
}

bool BaseRtpStringExtension::Write(absl::Span<uint8_t> data, absl::string_view str) {
  // The buffer must be exactly the string's length, so no terminator goes on the wire; strings
  // longer than kMaxValueSizeBytes are refused.
  if (str.size() > kMaxValueSizeBytes || data.size() != str.size()) return false;
  // memcpy is skipped for an empty string, whose data pointer may be null.
  if (!str.empty()) memcpy(data.data(), str.data(), str.size());
  return true;
}

// --- Color space -----------------------------------------------------------

namespace {

constexpr float kChromaticityDenominator = 50000.0f;
constexpr float kLuminanceMinDenominator = 10000.0f;

bool IsValidPrimaries(uint8_t v) { return v == 1 || v == 2 || (v >= 4 && v <= 12) || v == 22; }
bool IsValidTransfer(uint8_t v) { return v == 1 || v == 2 || (v >= 4 && v <= 18); }
bool IsValidMatrix(uint8_t v) { return v <= 2 ? v != 3 : (v >= 4 && v <= 14); }

// Rounds to the nearest integer and clamps into 0..65535, so negative inputs write 0 and oversized
// ones write 65535; a luminance_min of 0.05 scales to 500.
uint16_t Scaled(float value, float scale) {
  const long rounded = lroundf(value * scale);
  return static_cast<uint16_t>(std::min<long>(std::max<long>(rounded, 0), 0xFFFF));
}

bool ReadChromaticity(const uint8_t* p, HdrMetadata::Chromaticity* c) {
  c->x = ReadBigEndian16(p) / kChromaticityDenominator;
  c->y = ReadBigEndian16(p + 2) / kChromaticityDenominator;
  // Raw values run up to 65535, which divided by 50000 reaches about 1.31, so any raw value above
  // 50000 is refused.
  return c->x >= 0.0f && c->x <= 1.0f && c->y >= 0.0f && c->y <= 1.0f;
}

void WriteChromaticity(uint8_t* p, const HdrMetadata::Chromaticity& c) {
  WriteBigEndian16(p, Scaled(c.x, kChromaticityDenominator));
  WriteBigEndian16(p + 2, Scaled(c.y, kChromaticityDenominator));
}

}  // namespace

bool ColorSpaceExtension::Parse(absl::Span<const uint8_t> data, ColorSpace* color_space) {
  if (data.size() != kValueSizeBytes && data.size() != kValueSizeBytesWithoutHdrMetadata) {
    return false;
  }
  const uint8_t* p = data.data();
  // Byte 3 holds the range in bits 4-5, the horizontal siting in bits 2-3 and the vertical siting
  // in bits 0-1; its top two bits are ignored.
  const uint8_t range = (p[3] >> 4) & 0x03;
  const uint8_t siting_h = (p[3] >> 2) & 0x03;
  const uint8_t siting_v = p[3] & 0x03;
  // Siting values of 3 are refused; the range is taken as its two bits without a further check.
  if (!IsValidPrimaries(p[0]) || !IsValidTransfer(p[1]) || !IsValidMatrix(p[2]) ||
      siting_h > 2 || siting_v > 2) {
    return false;
  }
  // The result is built locally and copied out only after every check passes, so a refused value
  // leaves *color_space as it was.
  ColorSpace parsed;
  parsed.primaries = static_cast<ColorSpace::PrimaryID>(p[0]);
  parsed.transfer = static_cast<ColorSpace::TransferID>(p[1]);
  parsed.matrix = static_cast<ColorSpace::MatrixID>(p[2]);
  parsed.range = static_cast<ColorSpace::RangeID>(range);
  parsed.chroma_siting_horizontal = static_cast<ColorSpace::ChromaSiting>(siting_h);
  parsed.chroma_siting_vertical = static_cast<ColorSpace::ChromaSiting>(siting_v);
  if (data.size() == kValueSizeBytes) {
    HdrMetadata hdr;
    const uint8_t* q = p + 4;
    // Maximum luminance is a whole number; minimum luminance is in ten-thousandths, so raw 500
    // reads as 0.05.
    hdr.luminance_max = ReadBigEndian16(q);
    hdr.luminance_min = ReadBigEndian16(q + 2) / kLuminanceMinDenominator;
    // The limits are a maximum luminance of up to 20000 and a minimum of up to 5.0; both light
    // levels below are also capped at 20000.
    if (hdr.luminance_max > 20000.0f || hdr.luminance_min > 5.0f) return false;
    if (!ReadChromaticity(q + 4, &hdr.primary_r) || !ReadChromaticity(q + 8, &hdr.primary_g) ||
        !ReadChromaticity(q + 12, &hdr.primary_b) || !ReadChromaticity(q + 16, &hdr.white_point)) {
      return false;
    }
    hdr.max_content_light_level = ReadBigEndian16(q + 20);
    hdr.max_frame_average_light_level = ReadBigEndian16(q + 22);
    if (hdr.max_content_light_level > 20000 || hdr.max_frame_average_light_level > 20000) {
      return false;
    }
    parsed.hdr_metadata = hdr;
  }
  *color_space = parsed;
  return true;
}

bool ColorSpaceExtension::Write(absl::Span<uint8_t> data, const ColorSpace& color_space) {
  if (data.size() != ValueSize(color_space)) return false;
  uint8_t* p = data.data();
  p[0] = static_cast<uint8_t>(color_space.primaries);
  p[1] = static_cast<uint8_t>(color_space.transfer);
  p[2] = static_cast<uint8_t>(color_space.matrix);
  // This mirrors the parse layout of byte 3, with each field masked to its two bits so that none
  // spills into its neighbour.
  p[3] = static_cast<uint8_t>(((static_cast<uint8_t>(color_space.range) & 0x03) << 4) |
                              ((static_cast<uint8_t>(color_space.chroma_siting_horizontal) & 0x03)
                               << 2) |
                              (static_cast<uint8_t>(color_space.chroma_siting_vertical) & 0x03));
  if (color_space.hdr_metadata) {
    const HdrMetadata& hdr = *color_space.hdr_metadata;
    uint8_t* q = p + 4;
    WriteBigEndian16(q, Scaled(hdr.luminance_max, 1.0f));
    WriteBigEndian16(q + 2, Scaled(hdr.luminance_min, kLuminanceMinDenominator));
    WriteChromaticity(q + 4, hdr.primary_r);
    WriteChromaticity(q + 8, hdr.primary_g);
    WriteChromaticity(q + 12, hdr.primary_b);
    WriteChromaticity(q + 16, hdr.white_point);
    WriteBigEndian16(q + 20, hdr.max_content_light_level);
    WriteBigEndian16(q + 22, hdr.max_frame_average_light_level);
  }
  return true;
}

// --- Generic frame descriptor ----------------------------------------------

namespace {

constexpr uint8_t kFlagBeginOfSubframe = 0x80;
constexpr uint8_t kFlagEndOfSubframe = 0x40;
// The version 00 bits include 0x10, the same bit as kFlagDiscardable, which is why the discardable
// flag is read and written only for version 01.
constexpr uint8_t kFlagsVersion00 = 0x30;  // written as 1, ignored on parse
constexpr uint8_t kFlagDiscardable = 0x10;
constexpr uint8_t kFlagDependencies = 0x08;
constexpr uint8_t kMaskTemporalLayer = 0x07;
constexpr uint8_t kFlagMoreDependencies = 0x01;
// kFlagMoreDependencies and kFlagExtendedOffset apply to each dependency byte, not to byte 0.
constexpr uint8_t kFlagExtendedOffset = 0x02;

bool ParseDescriptor(absl::Span<const uint8_t> data, bool version01,
                     RtpGenericFrameDescriptor* descriptor) {
  if (data.empty()) return false;
  // A reused record keeps nothing of the last packet.
  *descriptor = RtpGenericFrameDescriptor();
  const bool begins = (data[0] & kFlagBeginOfSubframe) != 0;
  descriptor->SetFirstPacketInSubFrame(begins);
  descriptor->SetLastPacketInSubFrame((data[0] & kFlagEndOfSubframe) != 0);
  if (version01) descriptor->SetDiscardable((data[0] & kFlagDiscardable) != 0);
  // A packet that does not begin a sub-frame carries only the flags byte; any further bytes make
  // the value invalid.
  if (!begins) return data.size() == 1;
  if (data.size() < 4) return false;
  descriptor->SetTemporalLayer(data[0] & kMaskTemporalLayer);
  descriptor->SetSpatialLayersBitmask(data[1]);
  // The frame id is stored low byte first: the bytes 0x34, 0x12 give 0x1234.
  descriptor->SetFrameId(static_cast<uint16_t>(data[2] | (data[3] << 8)));

  const bool has_dependencies = (data[0] & kFlagDependencies) != 0;
  if (!has_dependencies) {
    // The resolution is read only when at least 8 bytes are present; values of 5 to 7 bytes parse
    // without one.
    if (data.size() >= 8) {
      descriptor->SetResolution(ReadBigEndian16(data.data() + 4), ReadBigEndian16(data.data() + 6));
    }
    return true;
  }
  size_t offset = 4;
  bool more = true;
  // Each dependency byte holds the low 6 bits of the diff above two flag bits; with the extended
  // flag set, the next byte adds bits 6-13. Diff 100 is written as the bytes 0x92, 0x01: 0x92 >> 2
  // = 36, plus 1 << 6 gives 100.
  while (more) {
    if (offset >= data.size()) return false;
    const uint8_t first = data[offset++];
    more = (first & kFlagMoreDependencies) != 0;
    uint16_t diff = first >> 2;
    if (first & kFlagExtendedOffset) {
      if (offset >= data.size()) return false;
      diff |= static_cast<uint16_t>(data[offset++]) << 6;
    }
    // A zero diff or a ninth dependency fails the whole parse.
    if (!descriptor->AddFrameDependencyDiff(diff)) return false;
  }
  return true;
}

bool WriteDescriptor(absl::Span<uint8_t> data, bool version01,
                     const RtpGenericFrameDescriptor& descriptor) {
  // Aborts in any build if the buffer is not exactly the size
  // RtpGenericFrameDescriptorExtensionValueSize gives.
  RTC_CHECK_EQ(data.size(), RtpGenericFrameDescriptorExtensionValueSize(descriptor));
  uint8_t base = (descriptor.FirstPacketInSubFrame() ? kFlagBeginOfSubframe : 0) |
                 (descriptor.LastPacketInSubFrame() ? kFlagEndOfSubframe : 0);
  if (!version01) {
    base |= kFlagsVersion00;
  } else if (descriptor.Discardable().value_or(false)) {
    base |= kFlagDiscardable;
  }
  data[0] = base;
  if (!descriptor.FirstPacketInSubFrame()) return true;

  absl::Span<const uint16_t> diffs = descriptor.FrameDependenciesDiffs();
  // The temporal layer shares byte 0 with the flags; SetTemporalLayer has already kept it to three
  // bits.
  data[0] |= (diffs.empty() ? 0 : kFlagDependencies) | descriptor.TemporalLayer();
  data[1] = descriptor.SpatialLayersBitmask();
  data[2] = static_cast<uint8_t>(descriptor.FrameId() & 0xFF);
  data[3] = static_cast<uint8_t>(descriptor.FrameId() >> 8);
  size_t offset = 4;
  if (diffs.empty()) {
    // The resolution is written only when both sides are positive and there are no dependencies,
    // the same case in which the size function returns 8.
    if (descriptor.Width() > 0 && descriptor.Height() > 0) {
      WriteBigEndian16(data.data() + 4, static_cast<uint16_t>(descriptor.Width()));
      WriteBigEndian16(data.data() + 6, static_cast<uint16_t>(descriptor.Height()));
    }
    return true;
  }
  for (size_t i = 0; i < diffs.size(); ++i) {
    // Diffs of 64 and up need the second byte; AddFrameDependencyDiff caps diffs at 16383, so diff
    // >> 6 is at most 255 and fits in it.
    const bool extended = diffs[i] >= (1 << 6);
    // The last diff's byte has the more flag clear, which is what ends the parser's loop.
    const bool more = i + 1 < diffs.size();
    data[offset++] = static_cast<uint8_t>(((diffs[i] & 0x3f) << 2) |
                                          (extended ? kFlagExtendedOffset : 0) |
                                          (more ? kFlagMoreDependencies : 0));
    if (extended) data[offset++] = static_cast<uint8_t>(diffs[i] >> 6);
  }
  return true;
}

}  // namespace

size_t RtpGenericFrameDescriptorExtensionValueSize(const RtpGenericFrameDescriptor& descriptor) {
  if (!descriptor.FirstPacketInSubFrame()) return 1;
  absl::Span<const uint16_t> diffs = descriptor.FrameDependenciesDiffs();
  // Example: a first packet with diffs 1 and 100 needs 4 + 1 + 2 = 7 bytes; one with no diffs
  // needs 8 bytes with a resolution, else 4.
  if (diffs.empty()) return descriptor.Width() > 0 && descriptor.Height() > 0 ? 8 : 4;
  size_t size = 4;
  for (uint16_t diff : diffs) size += diff >= (1 << 6) ? 2 : 1;
  return size;
}

// Both versions share the parser, the writer and the size function; only the version01 flag
// changes how byte 0 is read and written.
bool RtpGenericFrameDescriptorExtension00::Parse(absl::Span<const uint8_t> data,
                                                 RtpGenericFrameDescriptor* descriptor) {
  return ParseDescriptor(data, /*version01=*/false, descriptor);
}
size_t RtpGenericFrameDescriptorExtension00::ValueSize(
    const RtpGenericFrameDescriptor& descriptor) {
  return RtpGenericFrameDescriptorExtensionValueSize(descriptor);
}
bool RtpGenericFrameDescriptorExtension00::Write(absl::Span<uint8_t> data,
                                                 const RtpGenericFrameDescriptor& descriptor) {
  return WriteDescriptor(data, /*version01=*/false, descriptor);
}

bool RtpGenericFrameDescriptorExtension01::Parse(absl::Span<const uint8_t> data,
                                                 RtpGenericFrameDescriptor* descriptor) {
  return ParseDescriptor(data, /*version01=*/true, descriptor);
}
size_t RtpGenericFrameDescriptorExtension01::ValueSize(
    const RtpGenericFrameDescriptor& descriptor) {
  return RtpGenericFrameDescriptorExtensionValueSize(descriptor);
}
bool RtpGenericFrameDescriptorExtension01::Write(absl::Span<uint8_t> data,
                                                 const RtpGenericFrameDescriptor& descriptor) {
  return WriteDescriptor(data, /*version01=*/true, descriptor);
}

// --- PTP time stamp --------------------------------------------------------

bool PtpTimeStampExtension::Parse(absl::Span<const uint8_t> data, PtpTimeStampInfo* info) {
  if (data.size() != kValueSizeBytes) return false;
  // All zero: reserved and zeroed, never stamped.
  if (std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; })) return false;
  info->ptp_time_ms = ReadBigEndian32(data.data());
  // The bytes after the 32-bit time are copied unchanged, without interpretation.
  memcpy(info->trailing, data.data() + 4, sizeof(info->trailing));
  return true;
}

bool PtpTimeStampExtension::Write(absl::Span<uint8_t> data, uint32_t ptp_time_ms) {
  if (data.size() != kValueSizeBytes) return false;
  WriteBigEndian32(data.data(), ptp_time_ms);
  // The fill bytes are nonzero, so a written value is never all zero, and Parse accepts it even
  // for a time of 0.
  memset(data.data() + 4, 0xFF, kValueSizeBytes - 4);
  return true;
}

// --- Video layer indicator -------------------------------------------------

std::string VideoLayerIndication::ToString() const {
  char buffer[128];
  snprintf(buffer, sizeof(buffer), "[%p] u: %d s: %d bs: %d bwtl: %d r: %d",
           static_cast<const void*>(this), u, s, bs, bwtl, r);
  return buffer;
}

bool VideoLayerIndicatorExtension::Parse(absl::Span<const uint8_t> data,
                                         VideoLayerIndication* indication) {
  if (data.size() != kValueSizeBytes) return false;
  // u and s take one bit each at the top of the byte, then bs, bwtl and r take two bits each.
  indication->u = (data[0] >> 7) & 0x01;
  indication->s = (data[0] >> 6) & 0x01;
  indication->bs = (data[0] >> 4) & 0x03;
  indication->bwtl = (data[0] >> 2) & 0x03;
  indication->r = data[0] & 0x03;
  return true;
}

bool VideoLayerIndicatorExtension::Write(absl::Span<uint8_t> data,
                                         const VideoLayerIndication& indication) {
  if (data.size() != kValueSizeBytes) return false;
  // Fields wider than their bits are refused rather than masked.
  if (indication.u > 1 || indication.s > 1 || indication.bs > 3 || indication.bwtl > 3 ||
      indication.r > 3) {
    return false;
  }
  data[0] = static_cast<uint8_t>((indication.u << 7) | (indication.s << 6) | (indication.bs << 4) |
                                 (indication.bwtl << 2) | indication.r);
  return true;
}

// --- FEC information -------------------------------------------------------

bool RtpFecExtension::Parse(absl::Span<const uint8_t> data, FecInfo* info) {
  // Values longer than kValueSizeBytes are accepted and their extra bytes are ignored; the type is
  // the top three bits of byte 0 and the method the low five.
  if (data.size() < kValueSizeBytes) return false;
  info->fec_type = (data[0] >> 5) & 0x07;
  info->method = data[0] & 0x1F;
  info->group_id = ReadBigEndian16(data.data() + 1);
  info->total_packets = ReadBigEndian16(data.data() + 3);
  info->repair_packets = ReadBigEndian16(data.data() + 5);
  info->index = ReadBigEndian16(data.data() + 7);
  return true;
}

bool RtpFecExtension::Write(absl::Span<uint8_t> data, const FecInfo& info) {
  // A larger buffer is accepted, and its bytes past the fields are left as they were.
  if (data.size() < kValueSizeBytes) return false;
  // Each field keeps to its bits: an out-of-range method must not spill
  // into the FEC type the receiver files the packet by.
  data[0] = static_cast<uint8_t>(((info.fec_type & 0x07) << 5) | (info.method & 0x1F));
  // The four 16-bit fields follow at bytes 1, 3, 5 and 7, the same offsets Parse reads.
  WriteBigEndian16(data.data() + 1, info.group_id);
  WriteBigEndian16(data.data() + 3, info.total_packets);
  WriteBigEndian16(data.data() + 5, info.repair_packets);
  WriteBigEndian16(data.data() + 7, info.index);
  return true;
}

}  // namespace vrtc
