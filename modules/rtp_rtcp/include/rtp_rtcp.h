// vrtc::RtpRtcp: the per-stream RTP/RTCP module. Every send or receive stream
// owns one; it bundles the stream's RTCP sender and receiver and, unless the
// module is receive-only, its RTP sender, and is the only way the rest of the
// system reaches them. It runs periodically on the call's module process
// thread (reports, RTT distribution, reliable RTCP resends) and is the RTP
// module the packet router hands paced packets to.
//
//   vrtc::RtpRtcp::Configuration config;
//   config.clock = clock;
//   config.outgoing_transport = &transport;
//   config.receive_statistics = receive_statistics.get();
//   config.local_media_ssrc = 0x1234;
//   std::unique_ptr<vrtc::RtpRtcp> module = vrtc::RtpRtcp::Create(config);
//   module->SetRTCPStatus(vrtc::RtcpMode::kCompound);
//   module->SetSendingStatus(true);
//   process_thread->RegisterModule(module.get(), RTC_FROM_HERE);
//   module->IncomingRtcpPacket(data, size);   // on the RTCP delivery thread
//
// Operations that reach the RTP sender must not be called on a receive-only
// module, except the few that say they tolerate it.
#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "api/call/transport.h"
#include "api/fec_controller.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "api/transport/network_types.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video_codecs/video_encoder_config.h"
#include "modules/include/module.h"
#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtcp_packet_types.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/rtp_rtcp/include/rtp_packet_sender.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/rate_limiter.h"

class VexoGlobalConfig;

namespace vrtc {

class Clock;
class RtcpAckObserver;
class RTPSender;
class ReliableRTCPMonitor;

// Where round-trip times meet: modules report what they measure, and the
// call's RTT estimate (the processed value) is handed back to every module.
class RtcpRttStats {
 public:
  virtual void OnRttUpdate(int64_t rtt_ms) = 0;
  // The call's RTT, or a negative value before there is one.
  virtual int64_t LastProcessedRtt() const = 0;

 protected:
  virtual ~RtcpRttStats() = default;
};

// What the receive-side estimators use to send their feedback.
class RtcpFeedbackSenderInterface {
 public:
  virtual ~RtcpFeedbackSenderInterface() = default;
  virtual void SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) = 0;
  virtual void SetRemb(int64_t bitrate_bps, std::vector<uint32_t> ssrcs) = 0;
  virtual void UnsetRemb() = 0;
};

class RtpRtcp : public Module,
                public TransportRecvLossObserver,
                public RtcpFeedbackSenderInterface {
 public:
  // Pointers are borrowed and must outlive the module; every one but the
  // clock may be null.
  struct Configuration {
    bool audio = false;
    bool receiver_only = false;
    Clock* clock = nullptr;
    ReceiveStatisticsProvider* receive_statistics = nullptr;
    Transport* outgoing_transport = nullptr;
    RtcpIntraFrameObserver* intra_frame_callback = nullptr;
    RemoteSimulcastControlObserver* css_request_observer = nullptr;
    UserRequestAckObserver* user_request_ack_observer = nullptr;
    BurstLossEstimateObserver* fec_burst_loss_observer = nullptr;
    RecentRtpQualityObserver* recent_rtp_quality_observer = nullptr;
    RtcpLossNotificationObserver* rtcp_loss_notification_observer = nullptr;
    RtcpBandwidthObserver* bandwidth_callback = nullptr;
    NetworkStateEstimateObserver* network_state_estimate_observer = nullptr;
    // The media server's send-side bandwidth feedback (the receive-side
    // congestion controller).
    SendSideBweFeedbackObserver* send_side_bwe_feedback_observer = nullptr;
    TransportFeedbackObserver* transport_feedback_callback = nullptr;
    VideoBitrateAllocationObserver* bitrate_allocation_observer = nullptr;
    RtcpRttStats* rtt_stats = nullptr;
    RtcpPacketTypeCounterObserver* rtcp_packet_type_counter_observer = nullptr;
    RemoteBitrateEstimator* remote_bitrate_estimator = nullptr;
    // The pacer; without one the RTP sender sends as packets are enqueued.
    RtpPacketSender* paced_sender = nullptr;
    // SSRCs of the FEC streams that protect this one.
    absl::optional<uint32_t> flexfec_ssrc;
    absl::optional<uint32_t> rsfec_ssrc;
    absl::optional<uint32_t> rqfec_ssrc;
    FecController* fec_controller = nullptr;
    BitrateStatisticsObserver* send_bitrate_observer = nullptr;
    SendSideDelayObserver* send_side_delay_observer = nullptr;
    RtcEventLog* event_log = nullptr;
    SendPacketObserver* send_packet_observer = nullptr;
    RateLimiter* retransmission_rate_limiter = nullptr;
    RateLimiter* second_rate_limiter = nullptr;
    OverheadObserver* overhead_observer = nullptr;
    RtcpAckObserver* ack_observer = nullptr;
    StreamDataCountersCallback* rtp_stats_callback = nullptr;
    // Base RTCP interval; 0 or less means 1000 ms.
    int rtcp_report_interval_ms = 0;
    bool populate_network2_timestamp = false;
    bool extmap_allow_mixed = false;
    // Null reads the process's field trials.
    const VrtcKeyValueConfig* field_trials = nullptr;
    RTCPJBSizeInterface* jb_size_reporter = nullptr;
    StreamSendRedundancyObserver* send_redundancy_observer = nullptr;
    uint32_t local_media_ssrc = 0;
    absl::optional<uint32_t> rtx_send_ssrc;
    // The audio FEC stream's SSRC.
    absl::optional<uint32_t> fec_send_ssrc;
    // Null reads the process's global configuration.
    const VexoGlobalConfig* global_config = nullptr;
  };

  static std::unique_ptr<RtpRtcp> Create(const Configuration& configuration);

  ~RtpRtcp() override = default;

  // --- Receiving RTCP ---
  virtual void IncomingRtcpPacket(const uint8_t* data, size_t length) = 0;
  virtual void SetRemoteSSRC(uint32_t ssrc) = 0;
  virtual void SetRemotePeerId(uint32_t peer_id) = 0;

  // --- RTP sender configuration ---
  virtual void SetMaxRtpPacketSize(size_t size) = 0;
  virtual size_t MaxRtpPacketSize() const = 0;
  virtual void RegisterSendPayloadFrequency(int payload_type, int frequency_hz) = 0;
  virtual int32_t DeRegisterSendPayload(int8_t payload_type) = 0;
  virtual void SetExtmapAllowMixed(bool extmap_allow_mixed) = 0;
  virtual int32_t RegisterSendRtpHeaderExtension(RtpExtensionType type, uint8_t id) = 0;
  // An extension the map refuses is logged and left out.
  virtual void RegisterRtpHeaderExtension(absl::string_view uri, int id) = 0;
  virtual int32_t DeregisterSendRtpHeaderExtension(RtpExtensionType type) = 0;
  virtual void DeregisterSendRtpHeaderExtension(absl::string_view uri) = 0;
  virtual bool SupportsPadding() const = 0;
  virtual bool SupportsRtxPayloadPadding() const = 0;
  virtual uint32_t StartTimestamp() const = 0;
  virtual void SetStartTimestamp(uint32_t timestamp) = 0;
  virtual uint16_t SequenceNumber() const = 0;
  virtual void SetSequenceNumber(uint16_t seq) = 0;
  virtual void SetRtpState(const RtpState& rtp_state) = 0;
  virtual void SetRtxState(const RtpState& rtp_state) = 0;
  virtual RtpState GetRtpState() const = 0;
  virtual RtpState GetRtxState() const = 0;
  virtual uint32_t SSRC() const = 0;
  virtual void SetRid(const std::string& rid) = 0;
  virtual void SetMid(const std::string& mid) = 0;
  virtual void SetCsrcs(const std::vector<uint32_t>& csrcs) = 0;
  virtual void SetRtxSendStatus(int mode) = 0;
  virtual int RtxSendStatus() const = 0;
  virtual void SetRtxSendPayloadType(int payload_type, int associated_payload_type) = 0;
  virtual absl::optional<uint32_t> FlexfecSsrc() const = 0;
  virtual int32_t SetSendingStatus(bool sending) = 0;
  virtual bool Sending() const = 0;
  virtual void RegisterReliableRtcpMonitor(ReliableRTCPMonitor* monitor) = 0;
  virtual void SendVideoStreamLayout(const std::vector<VideoStream>& streams) = 0;
  virtual void SetSendingMediaStatus(bool sending) = 0;
  virtual bool SendingMedia() const = 0;
  virtual void SetAsPartOfAllocation(bool part_of_allocation) = 0;
  // Returns the padding rate.
  virtual uint32_t BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                               uint32_t* nack_rate, uint32_t* padding_rate) const = 0;
  virtual RTPSender* RtpSender() = 0;
  virtual const RTPSender* RtpSender() const = 0;
  virtual bool OnSendingRtpFrame(uint32_t rtp_timestamp, int64_t capture_time_ms, int payload_type,
                                 bool force_sender_report) = 0;
  virtual bool TrySendPacket(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info) = 0;
  virtual std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(
      size_t target_size_bytes) = 0;

  // --- RTCP ---
  virtual RtcpMode RTCP() const = 0;
  virtual void SetRTCPStatus(RtcpMode method) = 0;
  virtual int32_t SetCNAME(const char* cname) = 0;
  virtual int32_t RemoteCNAME(uint32_t remote_ssrc, char cname[256]) const = 0;
  virtual int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                            uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                            uint32_t* rtcp_timestamp) const = 0;
  virtual int32_t AddMixedCNAME(uint32_t ssrc, const char* cname) = 0;
  virtual int32_t RemoveMixedCNAME(uint32_t ssrc) = 0;
  virtual int32_t RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt,
                      int64_t* max_rtt) const = 0;
  virtual int32_t SmoothedLoss(uint8_t* smoothed_loss) const = 0;
  virtual int64_t ExpectedRetransmissionTimeMs() const = 0;
  virtual int32_t SendRTCP(RTCPPacketType packet_type) = 0;
  virtual int32_t DataCountersRTP(size_t* bytes_sent, uint32_t* packets_sent) const = 0;
  virtual void GetSendStreamDataCounters(StreamDataCounters* rtp_counters,
                                         StreamDataCounters* rtx_counters) const = 0;
  virtual int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const = 0;
  virtual std::vector<ReportBlockData> GetLatestReportBlockData() const = 0;
  virtual int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name,
                                                 const uint8_t* data, uint16_t length) = 0;
  virtual void SetRtcpXrRrtrStatus(bool enable) = 0;
  virtual bool RtcpXrRrtrStatus() const = 0;
  virtual bool TMMBR() const = 0;
  virtual void SetTMMBRStatus(bool enable) = 0;
  // Sends the part of `nack_list` (newest last) the NACK policy selects.
  virtual int32_t SendNACK(const uint16_t* nack_list, uint16_t size) = 0;
  // Sends the whole list in one NACK request.
  virtual void SendNack(const std::vector<uint16_t>& sequence_numbers) = 0;
  virtual void SetStorePacketsStatus(bool enable, uint16_t number_to_store) = 0;
  virtual bool StorePackets() const = 0;
  virtual void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) = 0;
  virtual RtcpStatisticsCallback* GetRtcpStatisticsCallback() = 0;
  virtual void SetRtcpCnameCallback(RtcpCnameCallback* callback) = 0;
  virtual void SetReportBlockDataObserver(ReportBlockDataObserver* observer) = 0;
  virtual void SetVideoBitrateAllocation(const VideoBitrateAllocation& bitrate) = 0;
  virtual void SendUserRequestLayer(uint32_t layer, uint16_t request_id) = 0;
  virtual void SendUserPauseOrResume(bool pause, uint16_t request_id) = 0;
  virtual int32_t SendLossNotification(uint16_t last_decoded_seq_num,
                                       uint16_t last_received_seq_num, bool decodability_flag,
                                       bool buffering_allowed) = 0;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
