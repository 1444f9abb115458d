// vrtc::PacketRouter: between the pacer and the RTP/RTCP modules of a call.
// It hands every paced packet to the module that owns its SSRC, stamping the
// transport-wide sequence number on the way; asks modules for padding; picks
// one module to carry receive-side estimates (REMB) and throttles them; and
// sends transport-wide feedback through a suitable module.
//
//   vrtc::PacketRouter router;
//   router.AddSendRtpModule(video_module, /*remb_candidate=*/true);
//   router.SendPacket(std::move(packet), pacing_info);   // on "PacerThread"
//   router.RemoveSendRtpModule(video_module);            // before it goes
//
// Modules are not owned and must remove themselves before they are destroyed.
#ifndef CALL_PACKET_ROUTER_H_
#define CALL_PACKET_ROUTER_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "api/transport/network_types.h"
#include "call/remote_estimate_observers.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class PacketRouter : public RemoteBitrateObserver, public TransportFeedbackSenderInterface {
 public:
  // REMBs are sent at most this often, unless the estimate drops.
  static constexpr int64_t kRembSendIntervalMs = 200;
  // An estimate below this share of the last REMB is sent at once.
  static constexpr int kRembDecreasePercent = 97;

  // `clock` times REMBs; null means the process monotonic clock.
  explicit PacketRouter(const rtc::MonotonicClock* clock = nullptr);
  ~PacketRouter() override;
  PacketRouter(const PacketRouter&) = delete;
  PacketRouter& operator=(const PacketRouter&) = delete;

  void AddSendRtpModule(RtpRtcp* rtp_module, bool remb_candidate);
  void RemoveSendRtpModule(RtpRtcp* rtp_module);
  void AddReceiveRtpModule(RtcpFeedbackSenderInterface* rtcp_sender, bool remb_candidate);
  void RemoveReceiveRtpModule(RtcpFeedbackSenderInterface* rtcp_sender);

  // The packet is dropped (with a warning) when no module takes it.
  virtual void SendPacket(std::unique_ptr<RtpPacketToSend> packet,
                          const PacedPacketInfo& cluster_info);
  virtual std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(size_t target_size_bytes);

  void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override;
  bool SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) override;

  // The last transport-wide sequence number written (0 before the first).
  uint16_t CurrentTransportSequenceNumber() const;

 private:
  bool TrySendWithModule(RtpRtcp* module, RtpPacketToSend* packet,
                         const PacedPacketInfo& cluster_info);
  void AddRembModuleCandidate(RtcpFeedbackSenderInterface* candidate, bool media_sender);
  void MaybeRemoveRembModuleCandidate(RtcpFeedbackSenderInterface* candidate, bool media_sender);
  void UnsetActiveRembModule();
  void DetermineActiveRembModule();

  const rtc::MonotonicClock* const clock_;

  mutable rtc::RecursiveLock modules_lock_;
  std::list<RtpRtcp*> send_modules_list_;
  std::unordered_map<uint32_t, RtpRtcp*> send_modules_map_;
  RtpRtcp* last_send_module_ = nullptr;
  std::vector<RtcpFeedbackSenderInterface*> rtcp_feedback_senders_;

  rtc::RecursiveLock remb_lock_;
  int64_t last_remb_time_ms_;
  int64_t last_send_bitrate_bps_ = 0;
  int64_t bitrate_bps_ = 0;
  int64_t max_bitrate_bps_;

  std::vector<RtcpFeedbackSenderInterface*> sender_remb_candidates_;
  std::vector<RtcpFeedbackSenderInterface*> receiver_remb_candidates_;
  RtcpFeedbackSenderInterface* active_remb_module_ = nullptr;

  uint64_t transport_seq_ = 0;
};

}  // namespace vrtc

#endif  // CALL_PACKET_ROUTER_H_
