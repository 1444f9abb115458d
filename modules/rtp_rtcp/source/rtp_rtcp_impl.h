// vrtc::ModuleRtpRtcpImpl: the RTP/RTCP module behind vrtc::RtpRtcp::Create.
// It forwards to its RTCP sender, RTCP receiver and (unless receive-only) RTP
// sender, and adds four policies of its own: the periodic work with the RTT
// distribution, which part of a NACK list to send, the audio RTX payload
// registration, and a loss estimate drawn from receiver reports.
//
//   std::unique_ptr<vrtc::RtpRtcp> module = vrtc::RtpRtcp::Create(config);
//   module->SetRTCPStatus(vrtc::RtcpMode::kCompound);
//   if (module->TimeUntilNextProcess() == 0) module->Process();
//
// Threads: Process on the module process thread; TrySendPacket and
// GeneratePadding on the pacer thread; RTCP input and the receiver's
// callbacks on the RTCP delivery thread; configuration on the owner's thread.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_module_policies.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

// Three roles in one object: the public RtpRtcp API, the callbacks its own RTCPReceiver makes back
// into the module (the RTCPReceiver::ModuleRtpRtcp overrides), and the TMMBR bounding-set source.
class ModuleRtpRtcpImpl : public RtpRtcp,
                          public RTCPReceiver::ModuleRtpRtcp,
                          public TmmbrBoundingSetSource {
 public:
  // RTX payload type paired with every audio payload type.
  static constexpr int kAudioRtxPayloadType = 114;
  // Retransmission time assumed while no RTT is known.
  static constexpr int64_t kDefaultExpectedRetransmissionTimeMs = 125;
  static constexpr size_t kDefaultMaxRtpPacketSize = 1460;

  // The const members below are set here and never change for the module's lifetime, so the NACK,
  // loss and RTT-interval settings come only from the Configuration.
  explicit ModuleRtpRtcpImpl(const Configuration& configuration);
  ~ModuleRtpRtcpImpl() override;

  // vrtc::Module
  int64_t TimeUntilNextProcess() override;
  // Callers run this when TimeUntilNextProcess returns 0, as the benchmark and link test do; the
  // report-interval test advances the clock by exactly that value between calls.
  void Process() override;
  void ProcessThreadAttached(ProcessThread* process_thread) override;

  // The link test feeds this duplicated and reordered compound packets straight off its simulated
  // link.
  void IncomingRtcpPacket(const uint8_t* data, size_t length) override;
  void SetRemoteSSRC(uint32_t ssrc) override;
  void SetRemotePeerId(uint32_t peer_id) override;

  void SetMaxRtpPacketSize(size_t size) override;
  size_t MaxRtpPacketSize() const override;
  void RegisterSendPayloadFrequency(int payload_type, int frequency_hz) override;
  int32_t DeRegisterSendPayload(int8_t payload_type) override;
  void SetExtmapAllowMixed(bool extmap_allow_mixed) override;
  int32_t RegisterSendRtpHeaderExtension(RtpExtensionType type, uint8_t id) override;
  void RegisterRtpHeaderExtension(absl::string_view uri, int id) override;
  int32_t DeregisterSendRtpHeaderExtension(RtpExtensionType type) override;
  void DeregisterSendRtpHeaderExtension(absl::string_view uri) override;
  bool SupportsPadding() const override;
  bool SupportsRtxPayloadPadding() const override;
  uint32_t StartTimestamp() const override;
  void SetStartTimestamp(uint32_t timestamp) override;
  uint16_t SequenceNumber() const override;
  void SetSequenceNumber(uint16_t seq) override;
  void SetRtpState(const RtpState& rtp_state) override;
  void SetRtxState(const RtpState& rtp_state) override;
  RtpState GetRtpState() const override;
  RtpState GetRtxState() const override;
  uint32_t SSRC() const override;
  void SetRid(const std::string& rid) override;
  void SetMid(const std::string& mid) override;
  void SetCsrcs(const std::vector<uint32_t>& csrcs) override;
  void SetRtxSendStatus(int mode) override;
  int RtxSendStatus() const override;
  // The RTX payload type comes first, then the media type it carries; the link test pairs 97 with
  // 96.
  void SetRtxSendPayloadType(int payload_type, int associated_payload_type) override;
  absl::optional<uint32_t> FlexfecSsrc() const override;
  // The link test expects switching sending off to put a BYE (type 203) on the wire.
  int32_t SetSendingStatus(bool sending) override;
  bool Sending() const override;
  void RegisterReliableRtcpMonitor(ReliableRTCPMonitor* monitor) override;
  void SendVideoStreamLayout(const std::vector<VideoStream>& streams) override;
  void SetSendingMediaStatus(bool sending) override;
  bool SendingMedia() const override;
  void SetAsPartOfAllocation(bool part_of_allocation) override;
  uint32_t BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                       uint32_t* nack_rate, uint32_t* padding_rate) const override;
  RTPSender* RtpSender() override;
  const RTPSender* RtpSender() const override;
  // The link test calls this once per frame, after the frame's packet has gone to the RTP sender,
  // passing the same RTP timestamp and capture time.
  bool OnSendingRtpFrame(uint32_t rtp_timestamp, int64_t capture_time_ms, int payload_type,
                         bool force_sender_report) override;
  bool TrySendPacket(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info) override;
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(size_t target_size_bytes) override;

  RtcpMode RTCP() const override;
  void SetRTCPStatus(RtcpMode method) override;
  int32_t SetCNAME(const char* cname) override;
  // An array parameter decays to a pointer, so 256 is not enforced; the caller must supply a
  // buffer at least that large.
  int32_t RemoteCNAME(uint32_t remote_ssrc, char cname[256]) const override;
  int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                    uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                    uint32_t* rtcp_timestamp) const override;
  int32_t AddMixedCNAME(uint32_t ssrc, const char* cname) override;
  int32_t RemoveMixedCNAME(uint32_t ssrc) override;
  int32_t RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt,
              int64_t* max_rtt) const override;
  int32_t SmoothedLoss(uint8_t* smoothed_loss) const override;
  int64_t ExpectedRetransmissionTimeMs() const override;
  int32_t SendRTCP(RTCPPacketType packet_type) override;
  int32_t DataCountersRTP(size_t* bytes_sent, uint32_t* packets_sent) const override;
  void GetSendStreamDataCounters(StreamDataCounters* rtp_counters,
                                 StreamDataCounters* rtx_counters) const override;
  // The link test finds its block by matching both the source SSRC and the reporting sender SSRC,
  // since one report can carry blocks for the media and RTX streams.
  int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const override;
  std::vector<ReportBlockData> GetLatestReportBlockData() const override;
  int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                         uint16_t length) override;
  // The link test enables this on both ends; the receive-only end then measures RTT through XR
  // RRTR/DLRR, since it sends no sender reports.
  void SetRtcpXrRrtrStatus(bool enable) override;
  bool RtcpXrRrtrStatus() const override;
  // In the link test, the remote sender's bandwidth observer receives exactly this bitrate.
  void SetRemb(int64_t bitrate_bps, std::vector<uint32_t> ssrcs) override;
  void UnsetRemb() override;
  bool TMMBR() const override;
  void SetTMMBRStatus(bool enable) override;
  // The count is a uint16_t, so at most 65535 numbers per call; the vector overload below takes
  // any length.
  int32_t SendNACK(const uint16_t* nack_list, uint16_t size) override;
  void SendNack(const std::vector<uint16_t>& sequence_numbers) override;
  // The link test keeps 1000 packets so that sequence numbers it NACKs are still stored when the
  // request arrives and can be resent over RTX.
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store) override;
  bool StorePackets() const override;
  void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) override;
  RtcpStatisticsCallback* GetRtcpStatisticsCallback() override;
  void SetRtcpCnameCallback(RtcpCnameCallback* callback) override;
  void SetReportBlockDataObserver(ReportBlockDataObserver* observer) override;
  void SetVideoBitrateAllocation(const VideoBitrateAllocation& bitrate) override;
  void SendUserRequestLayer(uint32_t layer, uint16_t request_id) override;
  void SendUserPauseOrResume(bool pause, uint16_t request_id) override;
  int32_t SendLossNotification(uint16_t last_decoded_seq_num, uint16_t last_received_seq_num,
                               bool decodability_flag, bool buffering_allowed) override;

  // vrtc::TransportRecvLossObserver
  void OnTransportRecvLoss(uint32_t value) override;
  // vrtc::RtcpFeedbackSenderInterface
  void SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) override;

  // vrtc::RTCPReceiver::ModuleRtpRtcp
  void SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set) override;
  void OnRequestSendReport() override;
  void OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers) override;
  void OnReceivedRtcpReportBlocks(const ReportBlockList& report_blocks) override;
  void OnReportBlocksForLoss(const ReportBlockList& report_blocks, int64_t rtt_ms) override;
  void OnReceivedReliableRtcp(
      const std::vector<std::unique_ptr<rtcp::RTCPReliablePacket>>& packets,
      const std::vector<std::unique_ptr<rtcp::RTCPReliableAck>>& acks) override;

  // vrtc::TmmbrBoundingSetSource
  std::vector<rtcp::TmmbItem> BoundingSet(bool* tmmbr_owner) override;

  // The RTT the process step last distributed; 0 before it has one.
  int64_t rtt_ms() const;
  // Returns a pointer to a member, so it must not be used after the module is destroyed.
  RTCPReceiver* rtcp_receiver() { return &rtcp_receiver_; }

 private:
  RTCPSender::FeedbackState GetFeedbackState();
  // rtt_ms, or the receiver's average for the remote SSRC when that is 0.
  int64_t RttForNack() const;

  // Not owned: the tests pass a pointer whose owner outlives the module.
  const VexoGlobalConfig* const global_config_;
  // Members are constructed in declaration order, so the initializers of rtcp_sender_ and
  // rtcp_receiver_ run before clock_ and the const flags below are set and must not read them.
  RTCPSender rtcp_sender_;
  RTCPReceiver rtcp_receiver_;
  // Not owned; the tests share one simulated clock among several modules.
  Clock* const clock_;
  const bool forward_predictive_nack_;
  const bool smooth_loss_;
  const int64_t rtt_process_interval_ms_;
  // Held by unique_ptr rather than by value, so it can be absent; the module forwards to an RTP
  // sender only when it is not receive-only.
  std::unique_ptr<RTPSender> rtp_sender_;

  int64_t last_bitrate_process_time_;
  int64_t last_rtt_process_time_;
  int64_t next_process_time_;

  RemoteBitrateEstimator* const remote_bitrate_estimator_;
  RtcpAckObserver* const ack_observer_;
  RtcpRttStats* const rtt_stats_;

  // Held by value; this decides which part of a NACK list is sent.
  NackListPolicy nack_policy_;
  // Held by value; this turns receiver-report blocks into the module's loss estimate.
  ReportBlockLossEstimator loss_estimator_;

  // Declared mutable so the const rtt_ms and RttForNack can lock it. Being recursive, it lets a
  // thread that already holds it lock it again without deadlocking.
  mutable rtc::RecursiveLock rtt_lock_;
  int64_t rtt_ms_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_
