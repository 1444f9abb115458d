// The codecs of the RTP header extensions this stack understands.
//
// Each codec is a class of static operations over the extension's data bytes:
// kId (its RtpExtensionType), kUri, ValueSize (bytes the value needs), Parse
// (bytes -> value, false when the size or a field is not allowed) and Write
// (value -> bytes, false on a wrong view size or an out-of-range field).
// vrtc::RtpPacket finds and reserves the bytes; these classes interpret them.
//
//   uint16_t transport_seq;
//   if (packet.GetExtension<vrtc::TransportSequenceNumber>(&transport_seq)) ...
//   packet.SetExtension<vrtc::PlayoutDelayLimits>(vrtc::PlayoutDelay{10, 50});
//   packet.ReserveExtension<vrtc::PtpTimeStampExtension>();   // stamped later
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "api/rtp_headers.h"
#include "api/rtp_parameters.h"
#include "api/video/color_space.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_generic_frame_descriptor.h"

namespace vrtc {

// Signed 24-bit offset, in RTP timestamp units, of the send time from the
// capture time.
class TransmissionOffset {
 public:
  using value_type = int32_t;
  static constexpr RtpExtensionType kId = kRtpExtensionTransmissionTimeOffset;
  static constexpr uint8_t kValueSizeBytes = 3;
  static constexpr const char* kUri = RtpExtension::kTimestampOffsetUri;
  static bool Parse(absl::Span<const uint8_t> data, int32_t* rtp_time);
  static size_t ValueSize(int32_t) { return kValueSizeBytes; }
  static bool Write(absl::Span<uint8_t> data, int32_t rtp_time);
};

// Voice activity (bit 7) and the level in -dBov (bits 6..0).
class AudioLevel {
 public:
  static constexpr RtpExtensionType kId = kRtpExtensionAudioLevel;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr const char* kUri = RtpExtension::kAudioLevelUri;
  static bool Parse(absl::Span<const uint8_t> data, bool* voice_activity, uint8_t* audio_level);
  static size_t ValueSize(bool, uint8_t) { return kValueSizeBytes; }
  // `audio_level` above 127 is a caller bug (callers clamp).
  static bool Write(absl::Span<uint8_t> data, bool voice_activity, uint8_t audio_level);
};

// Unsigned 24-bit send time in 6.18 fixed-point seconds.
class AbsoluteSendTime {
 public:
  using value_type = uint32_t;
  static constexpr RtpExtensionType kId = kRtpExtensionAbsoluteSendTime;
  static constexpr uint8_t kValueSizeBytes = 3;
  static constexpr const char* kUri = RtpExtension::kAbsSendTimeUri;
  static bool Parse(absl::Span<const uint8_t> data, uint32_t* time_24bits);
  static size_t ValueSize(uint32_t) { return kValueSizeBytes; }
  static bool Write(absl::Span<uint8_t> data, uint32_t time_24bits);

  static constexpr uint32_t MsTo24Bits(int64_t time_ms) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(time_ms) << 18) + 500) / 1000) &
           0x00FFFFFF;
  }
};

// Q32.32 NTP capture time, optionally followed by the signed Q32.32 offset of
// the capture clock.
class AbsoluteCaptureTimeExtension {
 public:
  using value_type = AbsoluteCaptureTime;
  static constexpr RtpExtensionType kId = kRtpExtensionAbsoluteCaptureTime;
  static constexpr uint8_t kValueSizeBytesWithoutEstimatedCaptureClockOffset = 8;
  static constexpr uint8_t kValueSizeBytes = 16;
  static constexpr const char* kUri = RtpExtension::kAbsoluteCaptureTimeUri;
  static bool Parse(absl::Span<const uint8_t> data, AbsoluteCaptureTime* extension);
  static size_t ValueSize(const AbsoluteCaptureTime& extension);
  static bool Write(absl::Span<uint8_t> data, const AbsoluteCaptureTime& extension);
};

// Coordination of video orientation: rotation in degrees (0, 90, 180, 270)
// in the two low bits.
class VideoOrientation {
 public:
  using value_type = int32_t;
  static constexpr RtpExtensionType kId = kRtpExtensionVideoRotation;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr const char* kUri = RtpExtension::kVideoRotationUri;
  static bool Parse(absl::Span<const uint8_t> data, int32_t* rotation_degrees);
  static size_t ValueSize(int32_t) { return kValueSizeBytes; }
  // Any rotation other than 90, 180 or 270 is written as 0.
  static bool Write(absl::Span<uint8_t> data, int32_t rotation_degrees);
};

// Transport-wide sequence number, first version.
class TransportSequenceNumber {
 public:
  using value_type = uint16_t;
  static constexpr RtpExtensionType kId = kRtpExtensionTransportSequenceNumber;
  static constexpr uint8_t kValueSizeBytes = 2;
  static constexpr const char* kUri = RtpExtension::kTransportSequenceNumberUri;
  static bool Parse(absl::Span<const uint8_t> data, uint16_t* transport_sequence_number);
  static size_t ValueSize(uint16_t) { return kValueSizeBytes; }
  static bool Write(absl::Span<uint8_t> data, uint16_t transport_sequence_number);
};

// Transport-wide sequence number, version 02: the number, optionally followed
// by a request for feedback (bit 15: include timestamps; bits 14..0: count).
class TransportSequenceNumberV2 {
 public:
  static constexpr RtpExtensionType kId = kRtpExtensionTransportSequenceNumber02;
  static constexpr uint8_t kValueSizeBytes = 4;
  static constexpr uint8_t kValueSizeBytesWithoutFeedbackRequest = 2;
  static constexpr const char* kUri = RtpExtension::kTransportSequenceNumberV2Uri;
  static bool Parse(absl::Span<const uint8_t> data, uint16_t* transport_sequence_number,
                    absl::optional<FeedbackRequest>* feedback_request);
  static size_t ValueSize(uint16_t, const absl::optional<FeedbackRequest>& feedback_request) {
    return feedback_request ? kValueSizeBytes : kValueSizeBytesWithoutFeedbackRequest;
  }
  static bool Write(absl::Span<uint8_t> data, uint16_t transport_sequence_number,
                    const absl::optional<FeedbackRequest>& feedback_request);
};

// Minimum and maximum playout delay, 12 bits each in 10 ms units.
class PlayoutDelayLimits {
 public:
  using value_type = PlayoutDelay;
  static constexpr RtpExtensionType kId = kRtpExtensionPlayoutDelay;
  static constexpr uint8_t kValueSizeBytes = 3;
  static constexpr const char* kUri = RtpExtension::kPlayoutDelayUri;
  static constexpr int kGranularityMs = 10;
  static constexpr int kMaxMs = 0xfff * kGranularityMs;  // 40950
  static bool Parse(absl::Span<const uint8_t> data, PlayoutDelay* playout_delay);
  static size_t ValueSize(const PlayoutDelay&) { return kValueSizeBytes; }
  // False when a limit is outside 0..40950 ms or the maximum is below the
  // minimum.
  static bool Write(absl::Span<uint8_t> data, const PlayoutDelay& playout_delay);
};

class VideoContentTypeExtension {
 public:
  using value_type = uint8_t;
  static constexpr RtpExtensionType kId = kRtpExtensionVideoContentType;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr const char* kUri = RtpExtension::kVideoContentTypeUri;
  static bool Parse(absl::Span<const uint8_t> data, uint8_t* content_type);
  static size_t ValueSize(uint8_t) { return kValueSizeBytes; }
  static bool Write(absl::Span<uint8_t> data, uint8_t content_type);
};

// A flags byte, then six 16-bit millisecond deltas from the capture time.
class VideoTimingExtension {
 public:
  using value_type = VideoSendTiming;
  static constexpr RtpExtensionType kId = kRtpExtensionVideoTiming;
  static constexpr uint8_t kValueSizeBytes = 13;
  static constexpr const char* kUri = RtpExtension::kVideoTimingUri;
  // Flags value meaning "no valid timing": never written.
  static constexpr uint8_t kInvalidFlags = 0xFF;
  // Positions of the deltas the send path stamps in place.
  static constexpr uint8_t kPacerExitDeltaOffset = 7;
  static constexpr uint8_t kNetworkTimestampDeltaOffset = 9;
  static constexpr uint8_t kNetwork2TimestampDeltaOffset = 11;

  // Accepts 13 bytes, or 12 without the flags byte (flags 0).
  static bool Parse(absl::Span<const uint8_t> data, VideoSendTiming* timing);
  static size_t ValueSize(const VideoSendTiming&) { return kValueSizeBytes; }
  static bool Write(absl::Span<uint8_t> data, const VideoSendTiming& timing);
  // Writes one delta at `offset` of a reserved 13-byte extension.
  static bool Write(absl::Span<uint8_t> data, uint16_t time_delta_ms, uint8_t offset);
};

// Frame marking: 1 byte, or 3 with temporal id, layer id and TL0 index.
class FrameMarkingExtension {
 public:
  using value_type = FrameMarking;
  static constexpr RtpExtensionType kId = kRtpExtensionFrameMarking;
  static constexpr const char* kUri = RtpExtension::kFrameMarkingUri;
  static bool Parse(absl::Span<const uint8_t> data, FrameMarking* frame_marking);
  static size_t ValueSize(const FrameMarking& frame_marking);
  static bool Write(absl::Span<uint8_t> data, const FrameMarking& frame_marking);
};

// Text of 1 to 16 bytes; trailing zero bytes are padding.
class BaseRtpStringExtension {
 public:
  using value_type = std::string;
  static constexpr uint8_t kMaxValueSizeBytes = 16;
  static bool Parse(absl::Span<const uint8_t> data, std::string* str);
  static size_t ValueSize(absl::string_view str) { return str.size(); }
  static bool Write(absl::Span<uint8_t> data, absl::string_view str);
};

class RtpStreamId : public BaseRtpStringExtension {
 public:
  static constexpr RtpExtensionType kId = kRtpExtensionRtpStreamId;
  static constexpr const char* kUri = RtpExtension::kRidUri;
};

class RepairedRtpStreamId : public BaseRtpStringExtension {
 public:
  static constexpr RtpExtensionType kId = kRtpExtensionRepairedRtpStreamId;
  static constexpr const char* kUri = RtpExtension::kRepairedRidUri;
};

class RtpMid : public BaseRtpStringExtension {
 public:
  static constexpr RtpExtensionType kId = kRtpExtensionMid;
  static constexpr const char* kUri = RtpExtension::kMidUri;
};

// H.273 codes and range in 4 bytes, plus 24 bytes of HDR metadata when given.
class ColorSpaceExtension {
 public:
  using value_type = ColorSpace;
  static constexpr RtpExtensionType kId = kRtpExtensionColorSpace;
  static constexpr uint8_t kValueSizeBytes = 28;
  static constexpr uint8_t kValueSizeBytesWithoutHdrMetadata = 4;
  static constexpr const char* kUri = RtpExtension::kColorSpaceUri;
  static bool Parse(absl::Span<const uint8_t> data, ColorSpace* color_space);
  static size_t ValueSize(const ColorSpace& color_space) {
    return color_space.hdr_metadata ? kValueSizeBytes : kValueSizeBytesWithoutHdrMetadata;
  }
  static bool Write(absl::Span<uint8_t> data, const ColorSpace& color_space);
};

// The generic frame descriptor in its two versions; 01 carries the
// discardable flag where 00 writes a fixed bit.
class RtpGenericFrameDescriptorExtension00 {
 public:
  using value_type = RtpGenericFrameDescriptor;
  static constexpr RtpExtensionType kId = kRtpExtensionGenericFrameDescriptor00;
  static constexpr const char* kUri = RtpExtension::kGenericFrameDescriptorUri00;
  static bool Parse(absl::Span<const uint8_t> data, RtpGenericFrameDescriptor* descriptor);
  static size_t ValueSize(const RtpGenericFrameDescriptor& descriptor);
  static bool Write(absl::Span<uint8_t> data, const RtpGenericFrameDescriptor& descriptor);
};

class RtpGenericFrameDescriptorExtension01 {
 public:
  using value_type = RtpGenericFrameDescriptor;
  static constexpr RtpExtensionType kId = kRtpExtensionGenericFrameDescriptor01;
  static constexpr const char* kUri = RtpExtension::kGenericFrameDescriptorUri01;
  static bool Parse(absl::Span<const uint8_t> data, RtpGenericFrameDescriptor* descriptor);
  static size_t ValueSize(const RtpGenericFrameDescriptor& descriptor);
  static bool Write(absl::Span<uint8_t> data, const RtpGenericFrameDescriptor& descriptor);
};

// Bytes a descriptor takes on the wire (the same for both versions).
size_t RtpGenericFrameDescriptorExtensionValueSize(const RtpGenericFrameDescriptor& descriptor);

// ---------------------------------------------------------------------------
// The system's own extensions.

// What a received PTP time-stamp extension carries: the capture time on the
// PTP clock (low 32 bits of its milliseconds), then the 8 trailing bytes as
// sent (byte 0 encode delay, byte 1 pacing delay, the rest reserved).
struct PtpTimeStampInfo {
  uint32_t ptp_time_ms = 0;
  uint8_t trailing[8] = {};

  uint8_t encode_delay_ms() const { return trailing[0]; }
  uint8_t pacing_delay_ms() const { return trailing[1]; }
};

// 12 bytes: PTP capture time (32-bit ms), encode delay, pacing delay, six
// reserved 0xFF bytes. Mutable: stamped right before sending.
class PtpTimeStampExtension {
 public:
  using value_type = PtpTimeStampInfo;
  static constexpr RtpExtensionType kId = kRtpExtensionPtpTimeStamp;
  static constexpr uint8_t kValueSizeBytes = 12;
  static constexpr const char* kUri = RtpExtension::kPtpTimeStampUri;
  static constexpr uint8_t kEncodeDelayOffset = 4;
  static constexpr uint8_t kPacingDelayOffset = 5;
  // Both delays are capped so that 0xFF stays "not measured".
  static constexpr uint8_t kMaxDelayMs = 254;

  // Fails unless exactly 12 bytes, or when all of them are zero (reserved
  // but never stamped).
  static bool Parse(absl::Span<const uint8_t> data, PtpTimeStampInfo* info);
  static size_t ValueSize(uint32_t) { return kValueSizeBytes; }
  // Writes the time and sets bytes 4..11 to 0xFF; the delays follow apart.
  static bool Write(absl::Span<uint8_t> data, uint32_t ptp_time_ms);
};

// Layer flags of a video packet for the media server.
struct VideoLayerIndication {
  uint8_t u = 0;     // 0..1
  uint8_t s = 0;     // 0..1
  uint8_t bs = 0;    // 0..3
  uint8_t bwtl = 0;  // 0..3
  uint8_t r = 0;     // 0..3

  // "[<address>] u: 1 s: 0 bs: 2 bwtl: 0 r: 3", for log lines.
  std::string ToString() const;
};

// One byte: u (bit 7), s (bit 6), bs (bits 5-4), bwtl (bits 3-2), r (1-0).
class VideoLayerIndicatorExtension {
 public:
  using value_type = VideoLayerIndication;
  static constexpr RtpExtensionType kId = kRtpExtensionVideoLayerIndicator;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr const char* kUri = RtpExtension::kVideoLayerIndicatorUri;
  static bool Parse(absl::Span<const uint8_t> data, VideoLayerIndication* indication);
  static size_t ValueSize(const VideoLayerIndication&) { return kValueSizeBytes; }
  // Writes nothing and fails when a field is out of its range.
  static bool Write(absl::Span<uint8_t> data, const VideoLayerIndication& indication);
};

// The group an RQ FEC packet belongs to. In memory the type is the low 3 bits
// of the first byte and the method the high 5; on the wire it is the reverse.
struct FecInfo {
  uint8_t fec_type : 3;  // 1 = RQ FEC
  uint8_t method : 5;    // the coder's method, carried unchanged
  uint16_t group_id;
  uint16_t total_packets;   // media + repair
  uint16_t repair_packets;
  uint16_t index;           // media 0..k-1, repair k..total-1

  FecInfo() : fec_type(0), method(0), group_id(0), total_packets(0), repair_packets(0), index(0) {}
};

// 9 bytes: type and method, group id, total, repair count, index.
class RtpFecExtension {
 public:
  using value_type = FecInfo;
  static constexpr RtpExtensionType kId = kRtpExtensionFecInfo;
  static constexpr uint8_t kValueSizeBytes = 9;
  static constexpr const char* kUri = RtpExtension::kFecInfoUri;
  static constexpr uint8_t kRqFecType = 1;
  // At least 9 bytes; only the first 9 count.
  static bool Parse(absl::Span<const uint8_t> data, FecInfo* info);
  static size_t ValueSize(const FecInfo&) { return kValueSizeBytes; }
  static bool Write(absl::Span<uint8_t> data, const FecInfo& info);
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_
