// What a media frame remembers about one RTP packet it was built from.
//
// Jitter buffers attach a list of these (vrtc::RtpPacketInfos) to every
// frame they output; source tracking, audio levels and render statistics read
// them.
//
//   vrtc::RtpPacketInfo info(parsed_header, receive_time_ms);
//   if (info.audio_level()) level = *info.audio_level();
#ifndef API_RTP_PACKET_INFO_H_
#define API_RTP_PACKET_INFO_H_

#include <stdint.h>

#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_headers.h"

namespace vrtc {

// A 20-byte record that the audio receive channel attaches to a packet and
// that the jitter buffers carry through unread; its owner gives the fields
// their meaning.
struct RtpPacketSideInfo {
  int32_t value0 = 0;
  uint8_t bytes[8] = {};
  uint32_t value1 = 0;
  uint32_t value2 = 0;
};

class RtpPacketInfo {
 public:
  // Everything empty or 0; receive time -1 (unknown).
  RtpPacketInfo();

  RtpPacketInfo(uint32_t ssrc, std::vector<uint32_t> csrcs, uint32_t rtp_timestamp,
                absl::optional<uint8_t> audio_level,
                absl::optional<AbsoluteCaptureTime> absolute_capture_time,
                int64_t receive_time_ms);

  // Takes the SSRC, the first min(CSRC count, 15) CSRCs, the RTP timestamp,
  // the sequence number, the 7-bit audio level when present (without the
  // voice-activity flag), the absolute capture time and the absolute send
  // time (always marked present; 0 when the header has none).
  RtpPacketInfo(const ParsedRtpHeader& rtp_header, int64_t receive_time_ms);

  uint32_t ssrc() const { return ssrc_; }
  void set_ssrc(uint32_t value) { ssrc_ = value; }

  const std::vector<uint32_t>& csrcs() const { return csrcs_; }
  void set_csrcs(std::vector<uint32_t> value) { csrcs_ = std::move(value); }

  uint32_t rtp_timestamp() const { return rtp_timestamp_; }
  void set_rtp_timestamp(uint32_t value) { rtp_timestamp_ = value; }

  absl::optional<uint16_t> sequence_number() const { return sequence_number_; }
  void set_sequence_number(absl::optional<uint16_t> value) { sequence_number_ = value; }

  absl::optional<uint8_t> audio_level() const { return audio_level_; }
  void set_audio_level(absl::optional<uint8_t> value) { audio_level_ = value; }

  const absl::optional<AbsoluteCaptureTime>& absolute_capture_time() const {
    return absolute_capture_time_;
  }
  void set_absolute_capture_time(const absl::optional<AbsoluteCaptureTime>& value) {
    absolute_capture_time_ = value;
  }

  absl::optional<uint32_t> absolute_send_time() const { return absolute_send_time_; }
  void set_absolute_send_time(absl::optional<uint32_t> value) { absolute_send_time_ = value; }

  int64_t receive_time_ms() const { return receive_time_ms_; }
  void set_receive_time_ms(int64_t value) { receive_time_ms_ = value; }

  const absl::optional<RtpPacketSideInfo>& side_info() const { return side_info_; }
  void set_side_info(const absl::optional<RtpPacketSideInfo>& value) { side_info_ = value; }

 private:
  uint32_t ssrc_ = 0;
  std::vector<uint32_t> csrcs_;
  uint32_t rtp_timestamp_ = 0;
  absl::optional<uint16_t> sequence_number_;
  absl::optional<uint8_t> audio_level_;
  absl::optional<AbsoluteCaptureTime> absolute_capture_time_;
  absl::optional<uint32_t> absolute_send_time_;
  int64_t receive_time_ms_ = -1;
  absl::optional<RtpPacketSideInfo> side_info_;
};

}  // namespace vrtc

#endif  // API_RTP_PACKET_INFO_H_
