// An RTP packet taken off the network, with what the receive path learns
// about it: arrival time, clock rate, whether FEC rebuilt it.
//
//   vrtc::RtpPacketReceived packet(&stream_extensions);
//   if (!packet.Parse(std::move(datagram))) return;
//   packet.set_arrival_time_ms(arrival_ms);
//   vrtc::ParsedRtpHeader header;
//   packet.GetHeader(&header);
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PACKET_RECEIVED_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PACKET_RECEIVED_H_

#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_headers.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"

namespace vrtc {

class RtpPacketReceived : public RtpPacket {
 public:
  // The FEC-recovery marker of a packet a FEC receiver rebuilt; receivers
  // never feed such a packet back into recovery.
  static constexpr int32_t kRecoveredByFec = 1;

  RtpPacketReceived();
  explicit RtpPacketReceived(const RtpHeaderExtensionMap* extensions);
  RtpPacketReceived(const RtpHeaderExtensionMap* extensions, size_t capacity);
  RtpPacketReceived(const RtpPacketReceived& packet);
  RtpPacketReceived(RtpPacketReceived&& packet);
  RtpPacketReceived& operator=(const RtpPacketReceived& packet);
  RtpPacketReceived& operator=(RtpPacketReceived&& packet);
  ~RtpPacketReceived();

  // The flat header record with every known extension read.
  void GetHeader(ParsedRtpHeader* header) const;

  // 64-bit NTP capture time; 0 unless a receiver sets it.
  uint64_t capture_ntp_time() const { return capture_time_; }
  void set_capture_ntp_time(uint64_t capture_time) { capture_time_ = capture_time; }

  // Socket arrival time, ms; 0 when the transport had no time stamp.
  int64_t arrival_time_ms() const { return arrival_time_ms_; }
  void set_arrival_time_ms(int64_t time) { arrival_time_ms_ = time; }

  const absl::optional<PtpTimeStampInfo>& ptp_time_stamp_info() const { return ptp_info_; }
  void set_ptp_time_stamp_info(const absl::optional<PtpTimeStampInfo>& info) { ptp_info_ = info; }

  int payload_type_frequency() const { return payload_type_frequency_; }
  void set_payload_type_frequency(int value) { payload_type_frequency_ = value; }

  bool recovered() const { return recovered_; }
  void set_recovered(bool value) { recovered_ = value; }

  // Rebuilt from an RTX retransmission (RFC 4588) rather than received as
  // sent.
  bool received_as_rtx() const { return received_as_rtx_; }
  void set_received_as_rtx(bool value) { received_as_rtx_ = value; }

  const std::vector<uint8_t>& application_data() const { return application_data_; }
  void set_application_data(const std::vector<uint8_t>& data) { application_data_ = data; }

  const absl::optional<int32_t>& fec_recovery_marker() const { return fec_recovery_marker_; }
  void set_fec_recovery_marker(const absl::optional<int32_t>& marker) {
    fec_recovery_marker_ = marker;
  }

 private:
  uint64_t capture_time_ = 0;
  int64_t arrival_time_ms_ = 0;
  absl::optional<PtpTimeStampInfo> ptp_info_;
  int payload_type_frequency_ = 0;
  bool recovered_ = false;
  bool received_as_rtx_ = false;
  std::vector<uint8_t> application_data_;
  absl::optional<int32_t> fec_recovery_marker_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PACKET_RECEIVED_H_
