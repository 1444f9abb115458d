// A real RTP/RTCP module that also counts what the packet router asks of
// it: send attempts, REMB settings and feedback packets. Shared by the
// router's tests and benchmarks.
//
//   vrtc::call_test::CountingRtpModule module(config);   // config.local_media_ssrc = 1
//   router.AddSendRtpModule(&module, /*remb_candidate=*/false);
//   router.SendPacket(std::move(packet), vrtc::PacedPacketInfo());
//   EXPECT_EQ(module.send_attempts(), 1);
#ifndef CALL_TEST_COUNTING_RTP_MODULE_H_
#define CALL_TEST_COUNTING_RTP_MODULE_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

namespace vrtc {
namespace call_test {

class CountingRtpModule : public ModuleRtpRtcpImpl {
 public:
  explicit CountingRtpModule(const RtpRtcp::Configuration& config) : ModuleRtpRtcpImpl(config) {}

  bool TrySendPacket(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info) override {
    ++send_attempts_;
    if (accept_only_) return packet->Ssrc() == SSRC();
    return ModuleRtpRtcpImpl::TrySendPacket(packet, pacing_info);
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(size_t target_size_bytes) override {
    ++padding_requests_;
    return ModuleRtpRtcpImpl::GeneratePadding(target_size_bytes);
  }
  void SetRemb(int64_t bitrate_bps, std::vector<uint32_t> ssrcs) override {
    rembs_.push_back(bitrate_bps);
    ModuleRtpRtcpImpl::SetRemb(bitrate_bps, std::move(ssrcs));
  }
  void UnsetRemb() override {
    ++unset_rembs_;
    ModuleRtpRtcpImpl::UnsetRemb();
  }
  void SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) override {
    ++feedback_sends_;
    ModuleRtpRtcpImpl::SendCombinedRtcpPacket(std::move(packets));
  }

  // Benchmarks measure the router alone: the module only checks the SSRC.
  void set_accept_only(bool accept_only) { accept_only_ = accept_only; }
  int send_attempts() const { return send_attempts_; }
  int padding_requests() const { return padding_requests_; }
  const std::vector<int64_t>& rembs() const { return rembs_; }
  int unset_rembs() const { return unset_rembs_; }
  int feedback_sends() const { return feedback_sends_; }

 private:
  std::atomic<int> send_attempts_{0};
  int padding_requests_ = 0;
  std::vector<int64_t> rembs_;
  int unset_rembs_ = 0;
  int feedback_sends_ = 0;
  bool accept_only_ = false;
};

// A receive-side module's feedback part.
class RecordingFeedbackSender : public RtcpFeedbackSenderInterface {
 public:
  void SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>>) override {
    ++feedback_sends;
  }
  void SetRemb(int64_t bitrate_bps, std::vector<uint32_t>) override { rembs.push_back(bitrate_bps); }
  void UnsetRemb() override { ++unset_rembs; }

  int feedback_sends = 0;
  std::vector<int64_t> rembs;
  int unset_rembs = 0;
};

}  // namespace call_test
}  // namespace vrtc

#endif  // CALL_TEST_COUNTING_RTP_MODULE_H_
