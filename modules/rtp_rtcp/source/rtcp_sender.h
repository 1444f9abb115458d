// The sending half of a module's RTCP: compound reports on a randomised
// schedule, feedback on demand (NACK, PLI, FIR, REMB, TMMBN, loss
// notification, XR), the system's APP messages (jitter-buffer size and
// transport receive loss), user requests, and the reliable RTCP messages of
// the reliable sender it owns.
//
//   vrtc::RTCPSender::Configuration config;
//   config.clock = clock;
//   config.local_ssrc = 1111;
//   config.outgoing_transport = &transport;
//   config.receive_statistics = receive_statistics.get();
//   vrtc::RTCPSender sender(config);
//   sender.SetRTCPStatus(vrtc::RtcpMode::kCompound);
//   if (sender.TimeToSendRTCPReport(false))
//     sender.SendRTCP(feedback_state, vrtc::kRtcpReport);
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/call/transport.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtcp_packet_types.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/tmmb_item.h"
#include "modules/rtp_rtcp/source/rtcp_reliable_sender.h"
#include "rtc_base/numerics/xorshift_random.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class Clock;

// Asked for the receive side's jitter-buffer size, reported to the server in
// each regular report of a receive-only module.
class RTCPJBSizeInterface {
 public:
  virtual ~RTCPJBSizeInterface() = default;
  virtual void GetJitterBufferSize(uint32_t* ssrc, uint32_t* size_ms, uint32_t* peer_id) = 0;
};

// Told the loss the transport measured on receive, reported once as APP 11.
class TransportRecvLossObserver {
 public:
  virtual void OnTransportRecvLoss(uint32_t value) = 0;
  virtual ~TransportRecvLossObserver() = default;
};

// The TMMBR bounding set the module's RTCP receiver keeps, asked for when a
// TMMBR request is built (the sender only asks for more than the set allows
// when it would then own the set).
class TmmbrBoundingSetSource {
 public:
  virtual std::vector<rtcp::TmmbItem> BoundingSet(bool* tmmbr_owner) = 0;

 protected:
  virtual ~TmmbrBoundingSetSource() = default;
};

class RTCPSender : public TransportRecvLossObserver {
 public:
  struct Configuration {
    bool audio = false;
    uint32_t local_ssrc = 0;
    Clock* clock = nullptr;
    Transport* outgoing_transport = nullptr;
    ReceiveStatisticsProvider* receive_statistics = nullptr;
    RtcpPacketTypeCounterObserver* rtcp_packet_type_counter_observer = nullptr;
    RTCPJBSizeInterface* jb_size_reporter = nullptr;
    // Every RTCP packet the transport accepts is logged here as outgoing.
    RtcEventLog* event_log = nullptr;
    int rtcp_report_interval_ms = 0;
    // Audio: the global report interval, used when above 0.
    int audio_rtcp_report_interval_ms = 1000;
  };

  // What the module knows when a report is built.
  struct FeedbackState {
    uint32_t packets_sent = 0;
    size_t media_bytes_sent = 0;
    uint32_t send_bitrate = 0;
    // Local NTP arrival time of the last SR from the remote SSRC.
    uint32_t last_rr_ntp_secs = 0;
    uint32_t last_rr_ntp_frac = 0;
    uint32_t remote_sr = 0;  // that SR's compact NTP
    std::vector<rtcp::ReceiveTimeInfo> last_xr_rtis;
    // The module's receiver; without it no TMMBR is built.
    TmmbrBoundingSetSource* tmmbr_source = nullptr;
  };

  static constexpr size_t kMaxMixedCnames = 30;
  static constexpr size_t kMaxReportBlocks = 31;

  explicit RTCPSender(const Configuration& config);
  ~RTCPSender() override;

  RtcpMode Status() const;
  void SetRTCPStatus(RtcpMode mode);
  bool Sending() const;
  int32_t SetSendingStatus(const FeedbackState& feedback_state, bool sending);
  void SetRemoteSSRC(uint32_t ssrc);
  void SetRemotePeerId(uint32_t peer_id);
  void SetTimestampOffset(uint32_t timestamp_offset);
  void SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms, int8_t payload_type);
  void SetRtpClockRate(int8_t payload_type, int rtp_clock_rate_hz);
  uint32_t SSRC() const { return ssrc_; }
  // -1 for a null name or one that cannot go into SDES (255 bytes at most).
  int32_t SetCNAME(const char* cname);
  int32_t AddMixedCNAME(uint32_t ssrc, const char* cname);
  int32_t RemoveMixedCNAME(uint32_t ssrc);
  void SetRemb(int64_t bitrate_bps, std::vector<uint32_t> ssrcs);
  void UnsetRemb();
  void SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set);
  // Whether a TMMBR request rides along with every compound packet.
  bool TMMBR() const;
  void SetTMMBRStatus(bool enable);
  // The bitrate our TMMBR requests ask for; 0 asks for nothing.
  void SetTargetBitrate(uint32_t target_bitrate_bps);
  void SetMaxRtpPacketSize(size_t max_packet_size);
  void SetCsrcs(const std::vector<uint32_t>& csrcs);
  int32_t SetApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                     uint16_t length);
  void SendRtcpXrReceiverReferenceTime(bool enable);
  bool RtcpXrReceiverReferenceTime() const;
  int32_t SendLossNotification(const FeedbackState& feedback_state, uint16_t last_decoded,
                               uint16_t last_received, bool decodability_flag,
                               bool buffering_allowed);
  // Sends the per-layer targets as an XR target-bitrate block, at once when
  // a layer was switched on or off.
  void SetVideoBitrateAllocation(const VideoBitrateAllocation& bitrate);
  void SendUserRequestLayer(uint32_t layer, uint16_t request_id);
  void SendUserPauseOrResume(bool pause, uint16_t request_id);
  void OnTransportRecvLoss(uint32_t value) override;

  bool TimeToSendRTCPReport(bool send_keyframe_before_rtp = false) const;
  int32_t SendRTCP(const FeedbackState& feedback_state, RTCPPacketType packet_type,
                   int32_t nack_size = 0, const uint16_t* nack_list = nullptr);
  int32_t SendCompoundRTCP(const FeedbackState& feedback_state,
                           const std::vector<RTCPPacketType>& packet_types, int32_t nack_size = 0,
                           const uint16_t* nack_list = nullptr);
  void SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> rtcp_packets);

  void AddReliablePacket(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& content);
  void RegisterReliableMonitor(ReliableRTCPMonitor* monitor);
  void OnReliableRtcp(const std::vector<std::unique_ptr<rtcp::RTCPReliablePacket>>& packets,
                      const std::vector<std::unique_ptr<rtcp::RTCPReliableAck>>& acks);
  void SendDueReliableRtcp();
  void SetReliableResendInterval(int32_t interval_ms);

  int64_t next_time_to_send_rtcp_ms() const;

 private:
  struct Context {
    const FeedbackState& feedback_state;
    int32_t nack_size;
    const uint16_t* nack_list;
    int64_t now_us;
  };
  using Builder = std::unique_ptr<rtcp::RtcpPacket> (RTCPSender::*)(const Context&);

  std::unique_ptr<rtcp::RtcpPacket> BuildSR(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildRR(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildSDES(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildBYE(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildPLI(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildNACK(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildFIR(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildTMMBR(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildTMMBN(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildAPP(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildLossNotification(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildREMB(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildRemoteSimulcastControl(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildUserRequest(const Context& ctx);
  std::unique_ptr<rtcp::RtcpPacket> BuildExtendedReports(const Context& ctx);

  std::vector<rtcp::ReportBlock> CreateReportBlocks(const FeedbackState& feedback_state);
  void SetFlag(uint32_t type, bool is_volatile);
  bool IsFlagPresent(uint32_t type) const;
  bool ConsumeFlag(uint32_t type, bool forced = false);
  bool AllVolatileFlagsConsumed() const;
  int32_t SetApplicationSpecificDataLocked(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                           uint16_t length);
  // Adds SDES to reports and the pending transport loss as APP 11.
  void PrepareReportLocked();
  // Every 10 s, how many SRs (sending) or RRs (receiving) went out.
  void MaybeLogReportCountLocked(int64_t now_ms);
  // Sends `compound` in packets of at most max_packet_size; bytes sent.
  size_t SendPackets(const rtcp::RtcpPacket& compound);

  const bool audio_;
  const uint32_t ssrc_;
  Clock* const clock_;
  Transport* const transport_;
  ReceiveStatisticsProvider* const receive_statistics_;
  RtcpPacketTypeCounterObserver* const packet_type_counter_observer_;
  RTCPJBSizeInterface* const jb_size_reporter_;
  RtcEventLog* const event_log_;
  const int64_t report_interval_ms_;

  mutable rtc::RecursiveLock lock_;
  XorShiftRandom random_;
  RtcpMode method_ = RtcpMode::kOff;
  bool warned_off_ = false;
  bool transport_loss_pending_ = false;
  absl::optional<uint32_t> transport_loss_;
  int64_t jb_log_time_ms_ = 0;
  bool sending_ = false;
  int64_t next_time_to_send_rtcp_ = 0;
  uint32_t timestamp_offset_ = 0;
  uint32_t last_rtp_timestamp_ = 0;
  int64_t last_frame_capture_time_ms_ = -1;
  uint32_t remote_ssrc_ = 0;
  uint32_t remote_peer_id_ = 0;
  int64_t remote_peer_id_set_ms_ = 0;
  int64_t stats_log_time_ms_ = 0;
  uint32_t sr_count_ = 0;
  uint32_t rr_count_ = 0;
  std::string cname_;
  std::map<uint32_t, std::string> csrc_cnames_;
  uint8_t sequence_number_fir_ = 0;
  int64_t remb_bitrate_ = 0;
  std::vector<uint32_t> remb_ssrcs_;
  uint32_t tmmbr_send_bps_ = 0;
  uint16_t packet_oh_send_ = 0;
  std::vector<rtcp::TmmbItem> tmmbn_to_send_;
  std::vector<uint32_t> csrcs_;
  size_t max_packet_size_ = 1472;
  uint8_t app_sub_type_ = 0;
  uint32_t app_name_ = 0;
  std::vector<uint8_t> app_data_;
  bool xr_send_receiver_reference_time_enabled_ = false;
  RtcpPacketTypeCounter packet_type_counter_;
  uint16_t nack_max_sequence_number_ = 0;
  bool nack_has_max_ = false;
  int8_t last_payload_type_ = -1;
  std::map<int8_t, int> rtp_clock_rates_khz_;
  uint8_t user_request_type_ = 0;
  uint16_t user_request_id_ = 0;
  uint32_t user_request_layer_ = 0;
  uint16_t loss_notification_last_decoded_ = 0;
  uint16_t loss_notification_last_received_ = 0;
  bool loss_notification_decodability_ = false;
  VideoBitrateAllocation video_bitrate_allocation_;
  bool send_video_bitrate_allocation_ = false;
  RTCPReliableSender reliable_sender_;
  // Packet type -> volatile (cleared once sent).
  std::map<uint32_t, bool> report_flags_;
  const std::map<uint32_t, Builder> builders_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_
