// vrtc::RSfecSender: protects one video RTP stream (one simulcast layer) with
// the Reed-Solomon code of RSFEC::RSFec. The video RTP sender hands it every
// frame's packets with the current FEC parameters; it groups packets, asks
// the coder for repair payloads and returns them as FEC RTP packets on their
// own SSRC, to be sent behind the frame.
//
//   vrtc::RSfecSender fec(pt, fec_ssrc, media_ssrc, mid, rid, extensions,
//                         kFecExtensionSizes, /*rtp_state=*/nullptr, clock);
//   fec.AddPacketsAndEncode(frame_packets, key_params, delta_params, is_key);
//   for (auto& packet : fec.TakeFecPackets()) ...send after the frame...
//
// Grouping modes ("enable_smart_fec"): 0 plain groups of pending packets, 1 a
// window sliding over the packets when bursts are short, 2 a window of whole
// frames (needs the extended header, as groups overlap). No lock: the video
// RTP sender calls it under its own.
#ifndef MODULES_RTP_RTCP_SOURCE_RS_FEC_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_RS_FEC_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "api/rtp_parameters.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec.h"
#include "modules/rtp_rtcp/source/rtp_header_extension_size.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class RSfecSender {
 public:
  struct Settings {
    int64_t grouping_mode = 0;           // "enable_smart_fec"
    int optimize_level = 0;              // "enable_video_fec_optimize"
    float redundancy_factor = 1.0f;      // "smart_fec_redundancy_factor"
    float max_con_loss_threshold = 0.4f;  // "smart_fec_max_con_loss_threshold"
    float con_max_change_red = 1.2f;     // "smart_fec_con_max_change_red_threshold"
    int64_t burst_tolerance = 0;         // "brust_tolerance_threshold"
    float burst_redundancy_factor = 1.2f;  // "brust_redundancy_factor"
    static Settings FromGlobalConfig();
  };

  RSfecSender(int payload_type, uint32_t fec_ssrc, uint32_t protected_media_ssrc,
              const std::string& mid, const std::string& rid,
              const std::vector<RtpExtension>& rtp_header_extensions,
              absl::Span<const RtpExtensionSize> extension_sizes, const RtpState* rtp_state,
              Clock* clock);
  RSfecSender(int payload_type, uint32_t fec_ssrc, uint32_t protected_media_ssrc,
              const std::string& mid, const std::string& rid,
              const std::vector<RtpExtension>& rtp_header_extensions,
              absl::Span<const RtpExtensionSize> extension_sizes, const RtpState* rtp_state,
              Clock* clock, const Settings& settings);
  ~RSfecSender();
  RSfecSender(const RSfecSender&) = delete;
  RSfecSender& operator=(const RSfecSender&) = delete;

  // Copies the frame's packets, forms and encodes every group that is ready
  // and appends the FEC packets to the output. Always true.
  bool AddPacketsAndEncode(const std::vector<std::unique_ptr<RtpPacketToSend>>& packets,
                           const FecProtectionParams& key_params,
                           const FecProtectionParams& delta_params, bool is_key_frame);
  // Moves the finished FEC packets out.
  std::vector<std::unique_ptr<RtpPacketToSend>> TakeFecPackets();

  // The RS FEC header length of a packet of the FEC SSRC, else 0.
  size_t GetFecHeaderLength(const RtpPacketToSend& packet) const;
  // The header-extension bytes a FEC packet may carry.
  size_t FecExtensionSize() const { return header_extensions_size_; }

  uint32_t fec_ssrc() const { return fec_ssrc_; }
  uint32_t protected_media_ssrc() const { return protected_media_ssrc_; }
  // The numbering a later sender on this SSRC continues from. Read it only
  // while no frame is being protected (the stream has stopped).
  RtpState GetRtpState() const {
    RtpState state;
    state.sequence_number = next_sequence_number_;
    state.start_timestamp = timestamp_offset_;
    return state;
  }
  // The working rates after the last group (modes 1 and 2 rewrite them).
  const FecProtectionParams& working_delta_params() const { return delta_params_; }
  const FecProtectionParams& working_key_params() const { return key_params_; }
  size_t NumPendingForTesting() const;
  // Live senders in the process.
  static int LiveSenders();

 private:
  struct PendingPacket {
    std::shared_ptr<const RtpPacketToSend> packet;
    bool key_frame;
  };
  struct PendingFrame {
    std::vector<std::shared_ptr<const RtpPacketToSend>> packets;
    bool key_frame;
  };
  struct Group {
    std::vector<std::shared_ptr<const RtpPacketToSend>> packets;
    bool key_frame = false;
  };

  Group SelectPacketGroup();
  Group SelectFrameGroup();
  void EncodeGroup(const Group& group);
  std::unique_ptr<RtpPacketToSend> BuildFecPacket(const rtc::CopyOnWriteBuffer& payload);

  std::deque<PendingPacket> pending_;
  std::deque<PendingFrame> frames_;
  size_t frame_packet_total_ = 0;
  std::vector<std::unique_ptr<RtpPacketToSend>> output_;
  Clock* const clock_;
  const int payload_type_;
  const uint32_t timestamp_offset_;
  const uint32_t fec_ssrc_;
  const uint32_t protected_media_ssrc_;
  const std::string mid_;
  const std::string rid_;
  uint16_t next_sequence_number_;
  const Settings settings_;
  RSFEC::RSFec coder_;
  RtpHeaderExtensionMap extension_map_;
  size_t header_extensions_size_;
  FecProtectionParams key_params_;
  FecProtectionParams delta_params_;
  bool window_made_ = false;
  uint16_t window_last_seq_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RS_FEC_SENDER_H_
