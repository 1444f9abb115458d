/*
 * Builds RtpPacketInfo records either from explicit values or from a ParsedRtpHeader, keeping only
 * what a frame needs from one packet. The header path clamps the CSRC count and strips the
 * voice-activity bit from the audio level.
 */
#include "api/rtp_packet_info.h"

#include <algorithm>

namespace vrtc {

RtpPacketInfo::RtpPacketInfo() = default;

RtpPacketInfo::RtpPacketInfo(uint32_t ssrc, std::vector<uint32_t> csrcs,
                             uint32_t rtp_timestamp, absl::optional<uint8_t> audio_level,
                             absl::optional<AbsoluteCaptureTime> absolute_capture_time,
                             int64_t receive_time_ms)
    : ssrc_(ssrc),
      csrcs_(std::move(csrcs)),
      rtp_timestamp_(rtp_timestamp),
      audio_level_(audio_level),
      absolute_capture_time_(absolute_capture_time),
      receive_time_ms_(receive_time_ms) {}

RtpPacketInfo::RtpPacketInfo(const ParsedRtpHeader& rtp_header, int64_t receive_time_ms)
    : ssrc_(rtp_header.ssrc),
      rtp_timestamp_(rtp_header.timestamp),
      sequence_number_(rtp_header.sequence_number),
      absolute_capture_time_(rtp_header.extension.absolute_capture_time),
      absolute_send_time_(rtp_header.extension.has_absolute_send_time
                              ? rtp_header.extension.absolute_send_time
                              : 0u),
      receive_time_ms_(receive_time_ms) {
  // num_csrcs is a uint8_t that can exceed the array size; with a count of 200 the copy stops at
  // 15 entries instead of reading past arr_of_csrcs.
  const size_t csrc_count =
      std::min<size_t>(rtp_header.num_csrcs, kRtpCsrcSize);
  csrcs_.assign(&rtp_header.arr_of_csrcs[0], &rtp_header.arr_of_csrcs[csrc_count]);
  if (rtp_header.extension.has_audio_level) {
    // Only the low 7 bits are the level, so a stored 0x80 | 42 becomes 42.
    audio_level_ = rtp_header.extension.audio_level & 0x7f;
  }
}

}  // namespace vrtc
