// vrtc::RtpConfig: the RTP part of a video send stream's configuration (its
// SSRCs and RIDs, RTCP mode, header extensions, payload, NACK, ULPFEC,
// FlexFEC, Reed-Solomon FEC, RQ FEC and RTX), with the small NACK, ULPFEC
// and loss-notification records it holds. Plain values; the texts go to the
// log and are built in fixed buffers that cut overlong text.
//
//   vrtc::RtpConfig rtp;
//   rtp.ssrcs = {1111};
//   rtp.payload_name = "H264";
//   rtp.RSfec.payload_type = 120;
//   rtp.RSfec.ssrcs = {2222};
//   rtp.RSfec.protected_media_ssrcs = {1111};
//   if (rtp.RSfec.IsCompleteAndEnabled()) ...;
//   RTC_LOG(LS_INFO) << rtp.ToString();
#ifndef CALL_RTP_CONFIG_H_
#define CALL_RTP_CONFIG_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "modules/rtp_rtcp/include/rtcp_packet_types.h"

namespace vrtc {

struct NackConfig {
  // "{rtp_history_ms: <ms>}".
  std::string ToString() const;
  // How long sent packets are kept for retransmission; 0 = no NACK.
  int rtp_history_ms = 0;
};

struct LntfConfig {
  bool enabled = false;
};

struct UlpfecConfig {
  bool operator==(const UlpfecConfig& o) const {
    return ulpfec_payload_type == o.ulpfec_payload_type &&
           red_payload_type == o.red_payload_type &&
           red_rtx_payload_type == o.red_rtx_payload_type;
  }
  bool operator!=(const UlpfecConfig& o) const { return !(*this == o); }

  // -1 = unset for all three.
  int ulpfec_payload_type = -1;
  int red_payload_type = -1;
  int red_rtx_payload_type = -1;
};

struct RtpConfig {
  RtpConfig();
  RtpConfig(const RtpConfig&);
  RtpConfig(RtpConfig&&);
  RtpConfig& operator=(const RtpConfig&);
  RtpConfig& operator=(RtpConfig&&);
  ~RtpConfig();

  static constexpr size_t kDefaultMaxPacketSize = 1500 - 40;  // IP/UDP headers
  static constexpr size_t kTextCapacity = 2048;

  // The text of the log vocabulary, cut at 2047 characters.
  std::string ToString() const;

  std::vector<uint32_t> ssrcs;
  std::vector<std::string> rids;
  std::string mid;
  RtcpMode rtcp_mode = RtcpMode::kCompound;
  size_t max_packet_size = kDefaultMaxPacketSize;
  bool extmap_allow_mixed = false;
  std::vector<RtpExtension> extensions;
  std::string payload_name;
  int payload_type = -1;
  bool raw_payload = false;
  LntfConfig lntf;
  NackConfig nack;
  UlpfecConfig ulpfec;

  // One record for the three FEC schemes that send on SSRCs of their own.
  struct Flexfec {
    // A payload type, FEC SSRCs, and one protected media SSRC per FEC SSRC.
    bool IsCompleteAndEnabled() const;

    int payload_type = -1;  // -1 = off
    std::vector<uint32_t> ssrcs;
    std::vector<uint32_t> protected_media_ssrcs;
  } flexfec;
  Flexfec RSfec;
  Flexfec rqfec;

  struct Rtx {
    std::vector<uint32_t> ssrcs;
    int payload_type = -1;
  } rtx;

  std::string c_name;
};

}  // namespace vrtc

#endif  // CALL_RTP_CONFIG_H_
