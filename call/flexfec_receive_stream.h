// The FEC receive streams of the call: one per FEC SSRC of a remote video
// sender, in three kinds — FlexFEC, the system's Reed-Solomon FEC (RS) and
// its RQ FEC. Each is a sink for the packets of its FEC SSRC (and the media
// packets it protects), drives its decoder, keeps receive statistics of the
// FEC SSRC and sends receiver-only RTCP for it. They share one
// configuration.
//
//   vrtc::FlexfecReceiveStream::Config config(rtcp_transport);
//   config.payload_type = 118;
//   config.remote_ssrc = fec_ssrc;
//   config.protected_media_ssrcs = {media_ssrc};
//   if (config.IsCompleteAndEnabled()) call->CreateFlexfecReceiveStream(config);
//   RTC_LOG(LS_INFO) << config.ToString();
#ifndef CALL_FLEXFEC_RECEIVE_STREAM_H_
#define CALL_FLEXFEC_RECEIVE_STREAM_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "api/call/transport.h"
#include "api/rtp_parameters.h"
#include "call/rtp_packet_sink_interface.h"
#include "modules/rtp_rtcp/include/rtcp_packet_types.h"

namespace vrtc {

class FlexfecReceiveStream : public RtpPacketSinkInterface {
 public:
  struct Stats {
    // Current received bitrate of the FEC SSRC, bits per second.
    uint32_t bitrate_bps = 0;
    // Packets of the FEC SSRC received since the stream began (those a
    // stream without a decoder drops are not counted).
    uint64_t packets_received = 0;
  };

  struct Config {
    explicit Config(Transport* rtcp_send_transport = nullptr);
    Config(const Config&);
    ~Config();

    // "{payload_type: 96, remote_ssrc: 1, local_ssrc: 2, protected_media_ssrcs:
    // [3, 4], transport_cc: on, rtp_header_extensions: []}".
    std::string ToString() const;
    // Payload type set, FEC SSRC set and exactly one protected SSRC.
    bool IsCompleteAndEnabled() const;

    int32_t payload_type = -1;  // -1: not set
    uint32_t remote_ssrc = 0;
    // Exactly one is supported.
    std::vector<uint32_t> protected_media_ssrcs;
    uint32_t local_ssrc = 0;
    RtcpMode rtcp_mode = RtcpMode::kCompound;
    Transport* rtcp_send_transport = nullptr;
    bool transport_cc = false;
    std::vector<RtpExtension> rtp_header_extensions;
  };

  ~FlexfecReceiveStream() override = default;
  virtual Stats GetStats() const = 0;
  virtual const Config& GetConfig() const = 0;
};

// The RS and RQ kinds also answer their FEC SSRC and a windowed bitrate.
class RSfecReceiveStream : public FlexfecReceiveStream {
 public:
  virtual uint32_t GetRemoteSsrc() const = 0;
  // Received bitrate of the FEC SSRC over the last `window_ms`, bits per
  // second: the peak per-second rate with `peak`, else the average; 0 before
  // its first packet.
  virtual uint32_t GetBitrateInWindow(int64_t window_ms, bool peak) const = 0;
};

class RQfecReceiveStream : public RSfecReceiveStream {};

}  // namespace vrtc

#endif  // CALL_FLEXFEC_RECEIVE_STREAM_H_
