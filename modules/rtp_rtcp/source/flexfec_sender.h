// Sends the parity packets of a video stream as a separate FlexFEC RTP
// stream with its own SSRC and payload type.
//
//   vrtc::FlexfecSender sender(kFlexfecPt, kFlexfecSsrc, kMediaSsrc, mid,
//                              negotiated_extensions, kFecExtensionSizes,
//                              /*rtp_state=*/nullptr, clock);
//   sender.SetFecParameters(params);
//   sender.AddRtpPacketAndGenerateFec(media_packet);
//   if (sender.FecAvailable())
//     for (auto& packet : sender.GetFecPackets(rrid)) ...enqueue...
//
// No lock: the video sender serialises every call.
#ifndef MODULES_RTP_RTCP_SOURCE_FLEXFEC_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_FLEXFEC_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "api/rtp_parameters.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/rtp_header_extension_size.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/rtp_rtcp/source/ulpfec_generator.h"
#include "rtc_base/numerics/xorshift_random.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class FlexfecSender {
 public:
  // Without `rtp_state` the stream starts at a random timestamp offset and a
  // random sequence number in 1..32767.
  FlexfecSender(int payload_type, uint32_t ssrc, uint32_t protected_media_ssrc,
                const std::string& mid, const std::vector<RtpExtension>& rtp_header_extensions,
                absl::Span<const RtpExtensionSize> extension_sizes, const RtpState* rtp_state,
                Clock* clock);
  ~FlexfecSender();
  FlexfecSender(const FlexfecSender&) = delete;
  FlexfecSender& operator=(const FlexfecSender&) = delete;

  uint32_t ssrc() const { return ssrc_; }
  uint32_t protected_media_ssrc() const { return protected_media_ssrc_; }
  // The numbering a later sender on this SSRC continues from. Read it only
  // while no frame is being protected (the stream has stopped).
  RtpState GetRtpState() const {
    RtpState state;
    state.sequence_number = seq_num_;
    state.start_timestamp = timestamp_offset_;
    return state;
  }

  void SetFecParameters(const FecProtectionParams& params);
  // True when the block collector accepted the packet.
  bool AddRtpPacketAndGenerateFec(const RtpPacketToSend& packet);
  bool FecAvailable() const { return ulpfec_generator_.FecAvailable(); }
  // The parity packets as FlexFEC RTP packets; resets the block.
  std::vector<std::unique_ptr<RtpPacketToSend>> GetFecPackets(const std::string& rrid);
  // Header-extension block plus the largest FlexFEC header.
  size_t MaxPacketOverhead() const;

  uint16_t next_sequence_number_for_testing() const { return seq_num_; }

 private:
  Clock* const clock_;
  XorShiftRandom random_;
  int64_t last_generated_packet_ms_ = -1;
  const int payload_type_;
  const uint32_t timestamp_offset_;
  const uint32_t ssrc_;
  const uint32_t protected_media_ssrc_;
  const std::string mid_;
  uint16_t seq_num_;
  UlpfecGenerator ulpfec_generator_;
  RtpHeaderExtensionMap rtp_header_extension_map_;
  size_t header_extensions_size_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_FLEXFEC_SENDER_H_
