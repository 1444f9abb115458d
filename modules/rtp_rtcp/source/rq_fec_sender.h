// vrtc::RqfecSender: RQ FEC for one video layer. Every media packet it
// protects carries the FEC-information header extension (group id, group
// size, repair count, its index); groups of at least five packets are handed
// to the RQ coder behind RqfecEncoderWrapper and its repair symbols leave as
// FEC packets on their own SSRC. With this system's switched-off coder every
// encode fails, so media is tagged but no repair packet is sent.
//
//   vrtc::RqfecSender fec(pt, fec_ssrc, media_ssrc, mid, rid, extensions,
//                         kFecExtensionSizes, /*use_fec_info=*/true, nullptr, clock);
//   if (!fec.AddRtpPackets(frame_packets, key_params, delta_params, is_key))
//     RTC_LOG(LS_WARNING) << "[rqfec] AddRtpPackets failed.";
//   for (auto& packet : fec.TakeFecPackets()) ...send after the frame...
//
// The media packets must have room for the FEC-information extension
// (reserved before their payload). No lock: the video RTP sender serialises
// the calls.
#ifndef MODULES_RTP_RTCP_SOURCE_RQ_FEC_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_RQ_FEC_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "api/rtp_parameters.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/rq_fec_coder.h"
#include "modules/rtp_rtcp/source/rtp_header_extension_size.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class RqfecSender {
 public:
  static constexpr int kMinGroupSize = 5;

  // `coder` null: this system's switched-off coder. Not owned.
  RqfecSender(int payload_type, uint32_t fec_ssrc, uint32_t protected_media_ssrc,
              const std::string& mid, const std::string& rid,
              const std::vector<RtpExtension>& rtp_header_extensions,
              absl::Span<const RtpExtensionSize> extension_sizes, bool use_fec_info,
              const RtpState* rtp_state, Clock* clock, RqErasureCoder* coder = nullptr);
  ~RqfecSender();
  RqfecSender(const RqfecSender&) = delete;
  RqfecSender& operator=(const RqfecSender&) = delete;

  // Tags the frame's packets and encodes every completed group. False when a
  // coder step failed; the media then goes unprotected.
  bool AddRtpPackets(const std::vector<std::unique_ptr<RtpPacketToSend>>& packets,
                     const FecProtectionParams& key_params,
                     const FecProtectionParams& delta_params, bool is_key_frame);
  std::vector<std::unique_ptr<RtpPacketToSend>> TakeFecPackets();

  // What the video RTP sender reserves per packet for RQ FEC.
  size_t FecOverhead() const { return header_extensions_size_ + kRqLengthPrefixSize; }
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
  size_t NumHeldForTesting() const { return held_.size(); }
  bool group_open() const { return open_; }

 private:
  struct Held {
    std::unique_ptr<RtpPacketToSend> packet;
    bool key_frame;
  };

  bool OpenGroup(int rate, int media);
  bool Tag(RtpPacketToSend* packet);
  // Copies the packet into source slot `index`; false when it does not fit.
  bool FillSlot(int index, const RtpPacketToSend& packet);
  bool EncodeGroup(int k, int m);

  std::vector<Held> held_;
  FecInfo info_;
  bool open_ = false;
  int symbol_size_ = 0;
  uint16_t group_counter_ = 0;
  std::vector<std::unique_ptr<RtpPacketToSend>> output_;
  Clock* const clock_;
  const int payload_type_;
  const uint32_t timestamp_offset_;
  const uint32_t fec_ssrc_;
  const uint32_t protected_media_ssrc_;
  const std::string mid_;
  const std::string rid_;
  RtpHeaderExtensionMap extension_map_;
  size_t header_extensions_size_;
  uint16_t next_sequence_number_;
  const int optimize_level_;
  RqfecEncoderWrapper encoder_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RQ_FEC_SENDER_H_
