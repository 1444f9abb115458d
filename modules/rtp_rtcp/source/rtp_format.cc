#include "modules/rtp_rtcp/source/rtp_format.h"

#include "absl/types/variant.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "modules/rtp_rtcp/source/rtp_format_h265.h"
#include "modules/rtp_rtcp/source/rtp_format_video_generic.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_format_vp9.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// The header's record of kind T; another kind is a caller fault.
template <typename T>
const T& CodecRecord(const RTPVideoHeader& header) {
  const T* record = absl::get_if<T>(&header.video_type_header);
  RTC_CHECK(record) << "codec record of another kind than the codec type";
  return *record;
}

}  // namespace

std::unique_ptr<RtpPacketizer> RtpPacketizer::CreateForCodec(
    absl::optional<VideoCodecType> type, absl::Span<const uint8_t> payload, PayloadLimits limits,
    const RTPVideoHeader& rtp_video_header, const RTPFragmentationHeader* fragmentation) {
  if (!type) {
    return std::make_unique<RtpPacketizerGeneric>(payload, limits);
  }
  switch (*type) {
    case kVideoCodecVP8:
      return std::make_unique<RtpPacketizerVp8>(
          payload, limits, CodecRecord<RTPVideoHeaderVP8>(rtp_video_header));
    case kVideoCodecVP9:
      return std::make_unique<RtpPacketizerVp9>(
          payload, limits, CodecRecord<RTPVideoHeaderVP9>(rtp_video_header));
    case kVideoCodecH264:
      RTC_CHECK(fragmentation) << "fragmentation";
      return std::make_unique<RtpPacketizerH264>(
          payload, limits, CodecRecord<RTPVideoHeaderH264>(rtp_video_header).packetization_mode,
          *fragmentation);
    case kVideoCodecH265:
      RTC_CHECK(fragmentation) << "fragmentation";
      return std::make_unique<RtpPacketizerH265>(
          payload, limits, CodecRecord<RTPVideoHeaderH265>(rtp_video_header).packetization_mode,
          *fragmentation);
    default:
      return std::make_unique<RtpPacketizerGeneric>(payload, limits, rtp_video_header);
  }
}

std::vector<int> RtpPacketizer::SplitPayloadEvenly(int payload_len, const PayloadLimits& limits) {
  std::vector<int> result;
  // An H.265 fragment shorter than its own NAL header asks for a split of
  // zero or fewer bytes; there is nothing to put in a packet.
  if (payload_len <= 0) return result;
  // 64-bit sums: the limits come from callers and may be large.
  const int64_t len = payload_len;
  const int64_t max = limits.max_payload_len;
  const int64_t first = limits.first_packet_reduction_len;
  const int64_t last = limits.last_packet_reduction_len;
  if (max >= limits.single_packet_reduction_len + len) {
    result.push_back(payload_len);
    return result;
  }
  if (max - first < 1 || max - last < 1) return result;

  const int64_t total = len + first + last;
  int64_t num_packets = (total + max - 1) / max;
  // A frame that does not fit one packet with its single reduction never
  // goes out as one packet, even when the first and last reductions would
  // let it.
  if (num_packets == 1) num_packets = 2;
  if (len < num_packets) return result;

  int64_t bytes_per_packet = total / num_packets;
  const int64_t num_larger_packets = total % num_packets;
  int64_t remaining = len;
  result.reserve(static_cast<size_t>(num_packets));
  bool first_packet = true;
  for (int64_t packets_left = num_packets; remaining > 0 && packets_left > 0; --packets_left) {
    // The last num_larger_packets packets carry one byte more.
    if (packets_left == num_larger_packets) ++bytes_per_packet;
    int64_t size = bytes_per_packet;
    if (first_packet) size = size > first + 1 ? size - first : 1;
    if (size > remaining) size = remaining;
    // The last packet always keeps at least one byte.
    if (packets_left == 2 && size == remaining) --size;
    result.push_back(static_cast<int>(size));
    remaining -= size;
    first_packet = false;
  }
  RTC_DCHECK_EQ(remaining, 0);
  return result;
}

std::unique_ptr<RtpDepacketizer> CreateVideoRtpDepacketizer(absl::optional<VideoCodecType> type) {
  if (!type) return std::make_unique<RtpDepacketizerGeneric>(/*generic_header_enabled=*/false);
  switch (*type) {
    case kVideoCodecVP8:
      return std::make_unique<RtpDepacketizerVp8>();
    case kVideoCodecVP9:
      return std::make_unique<RtpDepacketizerVp9>();
    case kVideoCodecH264:
      return std::make_unique<RtpDepacketizerH264>();
    case kVideoCodecH265:
      return std::make_unique<RtpDepacketizerH265>();
    default:
      return std::make_unique<RtpDepacketizerGeneric>(/*generic_header_enabled=*/true);
  }
}

}  // namespace vrtc
