// What the audio engine library keeps about each received RTP packet, and
// the shared immutable list of them that travels with an audio frame.
//
//   vrtc::ovelo::RtpPacketInfo info(ssrc, csrcs, rtp_timestamp, receive_time_us);
//   info.set_sequence_number(seq);
//   vrtc::ovelo::RtpPacketInfos infos({info});
//   frame.packet_infos_ = infos;   // shared, not copied
#ifndef SDK_OVELO_API_RTP_PACKET_INFO_H_
#define SDK_OVELO_API_RTP_PACKET_INFO_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "absl/types/optional.h"

namespace vrtc {
namespace ovelo {

// Sender capture time of the packet's audio, from its header extension.
struct AbsoluteCaptureTime {
  uint64_t absolute_capture_timestamp = 0;  // NTP, 32.32 fixed point
  absl::optional<int64_t> estimated_capture_clock_offset;
  bool operator==(const AbsoluteCaptureTime& other) const {
    return absolute_capture_timestamp == other.absolute_capture_timestamp &&
           estimated_capture_clock_offset == other.estimated_capture_clock_offset;
  }
};

// The 20 bytes of side information the SDK library's receive path attaches
// to a packet; the engine carries them unread from the packet to every frame
// decoded from it.
using PacketSideInfo = std::array<uint8_t, 20>;

class RtpPacketInfo {
 public:
  RtpPacketInfo() = default;
  RtpPacketInfo(uint32_t ssrc, std::vector<uint32_t> csrcs, uint32_t rtp_timestamp,
                int64_t receive_time_us)
      : ssrc_(ssrc),
        csrcs_(std::move(csrcs)),
        rtp_timestamp_(rtp_timestamp),
        receive_time_us_(receive_time_us) {}

  uint32_t ssrc() const { return ssrc_; }
  const std::vector<uint32_t>& csrcs() const { return csrcs_; }
  uint32_t rtp_timestamp() const { return rtp_timestamp_; }
  int64_t receive_time_us() const { return receive_time_us_; }

  uint16_t sequence_number() const { return sequence_number_; }
  void set_sequence_number(uint16_t value) { sequence_number_ = value; }
  const absl::optional<uint8_t>& audio_level() const { return audio_level_; }
  void set_audio_level(absl::optional<uint8_t> value) { audio_level_ = value; }
  const absl::optional<AbsoluteCaptureTime>& absolute_capture_time() const {
    return absolute_capture_time_;
  }
  void set_absolute_capture_time(absl::optional<AbsoluteCaptureTime> value) {
    absolute_capture_time_ = value;
  }
  const absl::optional<int64_t>& local_capture_clock_offset() const {
    return local_capture_clock_offset_;
  }
  void set_local_capture_clock_offset(absl::optional<int64_t> value) {
    local_capture_clock_offset_ = value;
  }
  const absl::optional<PacketSideInfo>& side_info() const { return side_info_; }
  void set_side_info(absl::optional<PacketSideInfo> value) { side_info_ = value; }

 private:
  uint32_t ssrc_ = 0;
  std::vector<uint32_t> csrcs_;
  uint32_t rtp_timestamp_ = 0;
  int64_t receive_time_us_ = 0;
  uint16_t sequence_number_ = 0;
  absl::optional<uint8_t> audio_level_;
  absl::optional<AbsoluteCaptureTime> absolute_capture_time_;
  absl::optional<int64_t> local_capture_clock_offset_;
  absl::optional<PacketSideInfo> side_info_;
};

// An immutable list shared by reference count between the frames that copy
// it; an empty holder holds no list.
class RtpPacketInfos {
 public:
  RtpPacketInfos() = default;
  explicit RtpPacketInfos(std::vector<RtpPacketInfo> entries)
      : entries_(entries.empty() ? nullptr
                                 : std::make_shared<const std::vector<RtpPacketInfo>>(
                                       std::move(entries))) {}

  size_t size() const { return entries_ ? entries_->size() : 0; }
  bool empty() const { return size() == 0; }
  const RtpPacketInfo& operator[](size_t index) const { return (*entries_)[index]; }
  // How many holders share the list (0 for an empty holder).
  long use_count() const { return entries_.use_count(); }

 private:
  std::shared_ptr<const std::vector<RtpPacketInfo>> entries_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_RTP_PACKET_INFO_H_
