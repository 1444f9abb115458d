// A network interface for media channel tests: records what a channel sends
// and which socket options it sets, and answers with configurable results.
//
//   rtcmedia::test::RecordingNetworkInterface network;
//   channel.SetInterface(&network, vrtc::MediaTransportConfig());
//   ... channel sends ...
//   EXPECT_EQ(1u, network.rtp_packets().size());
#ifndef MEDIA_BASE_TEST_RECORDING_NETWORK_INTERFACE_H_
#define MEDIA_BASE_TEST_RECORDING_NETWORK_INTERFACE_H_

#include <string>
#include <vector>

#include "media/base/media_channel.h"

namespace rtcmedia {
namespace test {

// Each send and option call is appended to an in-memory log that the test reads back through the
// accessors. The return values come from fields the test can change between calls.
class RecordingNetworkInterface : public MediaChannel::NetworkInterface {
 public:
  // One entry per SetOption call, kept in call order.
  struct OptionCall {
    SocketType type;
    rtc::Socket::Option option;
    int value;
  };

  // The bytes are copied into a std::string, so a record does not depend on the caller's buffer
  // afterwards. `rtp_options_` grows in step with `rtp_packets_`, so index i of both describes the
  // same send.
  bool SendPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) override {
    rtp_packets_.emplace_back(reinterpret_cast<const char*>(packet->cdata()), packet->size());
    rtp_options_.push_back(options);
    return send_result_;
  }
  // Options passed with RTCP packets are not kept. RTP and RTCP share one send result.
  bool SendRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions&) override {
    rtcp_packets_.emplace_back(reinterpret_cast<const char*>(packet->cdata()), packet->size());
    return send_result_;
  }
  // ST_RTP gets the RTP result, and every other socket type gets the RTCP result.
  int SetOption(SocketType type, rtc::Socket::Option option, int value) override {
    option_calls_.push_back({type, option, value});
    return type == ST_RTP ? rtp_option_result_ : rtcp_option_result_;
  }

  // Applies to later SendPacket and SendRtcp calls alike; packets are still recorded when it is
  // false.
  void set_send_result(bool result) { send_result_ = result; }
  void set_option_results(int rtp, int rtcp) {
    rtp_option_result_ = rtp;
    rtcp_option_result_ = rtcp;
  }
  const std::vector<std::string>& rtp_packets() const { return rtp_packets_; }
  const std::vector<rtc::PacketOptions>& rtp_options() const { return rtp_options_; }
  const std::vector<std::string>& rtcp_packets() const { return rtcp_packets_; }
  const std::vector<OptionCall>& option_calls() const { return option_calls_; }
  // Only the option log can be cleared; the packet logs keep growing for the object's lifetime.
  void ClearOptionCalls() { option_calls_.clear(); }

 private:
  // By default sends succeed and SetOption returns 0 for both socket types.
  bool send_result_ = true;
  int rtp_option_result_ = 0;
  int rtcp_option_result_ = 0;
  std::vector<std::string> rtp_packets_;
  std::vector<rtc::PacketOptions> rtp_options_;
  std::vector<std::string> rtcp_packets_;
  std::vector<OptionCall> option_calls_;
};

}  // namespace test
}  // namespace rtcmedia

#endif  // MEDIA_BASE_TEST_RECORDING_NETWORK_INTERFACE_H_
