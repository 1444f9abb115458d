// The receiving half of a module's RTCP: parses compound RTCP packets, keeps
// what reports and queries need (remote sender-report times, report blocks
// and RTTs, CNAMEs, XR reference times, TMMBR state, FIR and NACK counts) and
// hands the results to the module and to the configured observers.
//
//   vrtc::RTCPReceiver::Config config;
//   config.clock = clock;
//   config.local_ssrc = 1111;
//   config.intra_frame_observer = &encoder;
//   vrtc::RTCPReceiver receiver(config, &module);
//   receiver.SetRemoteSSRC(2222);
//   receiver.IncomingPacket(data, size);   // on the RTCP delivery thread
//   int64_t rtt = 0, avg, min, max;
//   receiver.RTT(2222, &rtt, &avg, &min, &max);
//
// Per-peer state is keyed by SSRCs the peer chooses, so each such table is
// capped and drops its stalest entry when a new SSRC would overflow it.
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "modules/rtp_rtcp/include/rtcp_packet_types.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/rtcp_packet/description_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/tmmb_item.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class Clock;

// A receiver reference time report (XR RRTR) from a remote endpoint, with
// how long ago it arrived, for the DLRR we send back.
struct ReceivedXrReferenceTimeInfo {
  uint32_t ssrc = 0;
  uint32_t last_rr = 0;
  uint32_t delay_since_last_rr = 0;
};

class RTCPReceiver {
 public:
  // What the receiver asks of the module that owns it.
  class ModuleRtpRtcp {
   public:
    virtual void SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set) = 0;
    virtual void OnRequestSendReport() = 0;
    virtual void OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers) = 0;
    virtual void OnReceivedRtcpReportBlocks(const ReportBlockList& report_blocks) = 0;
    virtual void OnReportBlocksForLoss(const ReportBlockList& report_blocks, int64_t rtt_ms) = 0;
    virtual void OnReceivedReliableRtcp(
        const std::vector<std::unique_ptr<rtcp::RTCPReliablePacket>>& packets,
        const std::vector<std::unique_ptr<rtcp::RTCPReliableAck>>& acks) = 0;

   protected:
    virtual ~ModuleRtpRtcp() = default;
  };

  struct Config {
    Clock* clock = nullptr;
    bool receiver_only = false;
    bool audio = false;
    uint32_t local_ssrc = 0;
    absl::optional<uint32_t> rtx_ssrc;
    absl::optional<uint32_t> flexfec_ssrc;
    int rtcp_report_interval_ms = 0;  // 0: the default 1000 ms
    // Audio: the global report interval, used when above 0.
    int audio_rtcp_report_interval_ms = 1000;
    bool active_nack = true;
    bool burst_loss_fec = false;

    RtcpIntraFrameObserver* intra_frame_observer = nullptr;
    RemoteSimulcastControlObserver* simulcast_control_observer = nullptr;
    UserRequestAckObserver* user_request_ack_observer = nullptr;
    BurstLossEstimateObserver* burst_loss_observer = nullptr;
    RecentRtpQualityObserver* recent_rtp_quality_observer = nullptr;
    RtcpLossNotificationObserver* loss_notification_observer = nullptr;
    RtcpBandwidthObserver* bandwidth_observer = nullptr;
    NetworkStateEstimateObserver* network_state_estimate_observer = nullptr;
    SendSideBweFeedbackObserver* send_side_bwe_feedback_observer = nullptr;
    TransportFeedbackObserver* transport_feedback_observer = nullptr;
    RtcpPacketTypeCounterObserver* packet_type_counter_observer = nullptr;
    VideoBitrateAllocationObserver* bitrate_allocation_observer = nullptr;
  };

  // Caps of the tables keyed by peer-chosen SSRCs.
  static constexpr size_t kMaxReportSendersPerSource = 64;
  static constexpr size_t kMaxPeerSsrcs = 256;
  static constexpr size_t kMaxStoredRrtrs = 200;

  RTCPReceiver(const Config& config, ModuleRtpRtcp* owner);
  ~RTCPReceiver();

  void IncomingPacket(const uint8_t* packet, size_t packet_size);

  uint32_t RemoteSSRC() const;
  void SetRemoteSSRC(uint32_t ssrc);
  // Copies the CNAME into `cname` (256 bytes, zero-terminated); -1 when none.
  int32_t RemoteCNAME(uint32_t remote_ssrc, char cname[256]) const;
  bool NTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
           uint32_t* rtcp_arrival_ntp_secs, uint32_t* rtcp_arrival_ntp_frac,
           uint32_t* rtcp_timestamp) const;
  // -1 when no RTT sample exists for `remote_ssrc` about our SSRC.
  int32_t RTT(uint32_t remote_ssrc, int64_t* last_rtt_ms, int64_t* avg_rtt_ms, int64_t* min_rtt_ms,
              int64_t* max_rtt_ms) const;
  int32_t StatisticsReceived(std::vector<RTCPReportBlock>* receive_blocks) const;
  std::vector<ReportBlockData> GetLatestReportBlockData() const;
  int64_t LastReceivedReportBlockMs() const;
  bool GetAndResetXrRrRtt(int64_t* rtt_ms);
  std::vector<ReceivedXrReferenceTimeInfo> ConsumeReceivedXrReferenceTimeInfo();
  void SetRtcpXrRrtrStatus(bool enable);
  std::vector<rtcp::TmmbItem> BoundingSet(bool* tmmbr_owner);
  bool RtcpRrTimeout();
  bool RtcpRrSequenceNumberTimeout();
  bool UpdateTmmbrTimers();
  void NotifyTmmbrUpdated();

  void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback);
  RtcpStatisticsCallback* GetRtcpStatisticsCallback() const;
  void RegisterRtcpCnameCallback(RtcpCnameCallback* callback);
  void SetReportBlockDataObserver(ReportBlockDataObserver* observer);

  size_t num_skipped_packets() const;

 private:
  struct PacketInformation;
  struct TmmbrInformation {
    int64_t last_time_received_ms = 0;
    bool ready_for_delete = false;
    std::vector<rtcp::TmmbItem> tmmbn;
    struct TimedItem {
      rtcp::TmmbItem item;
      int64_t last_updated_ms = 0;
    };
    std::map<uint32_t, TimedItem> tmmbr;
  };
  struct RrtrInformation {
    uint32_t ssrc;
    uint32_t received_remote_mid_ntp_time;
    uint32_t local_receive_mid_ntp_time;
  };
  struct LastFirStatus {
    int64_t request_ms;
    uint8_t sequence_number;
  };
  struct CnameEntry {
    std::string cname;
    int64_t updated_ms;
  };

  bool ParseCompoundPacket(const uint8_t* begin, const uint8_t* end,
                           PacketInformation* packet_information);
  void TriggerCallbacksFromRtcpPacket(const PacketInformation& packet_information);

  bool HandleSenderReport(const rtcp::CommonHeader& block, PacketInformation* info);
  bool HandleReceiverReport(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandleReportBlock(const rtcp::ReportBlock& block, PacketInformation* info,
                         uint32_t remote_ssrc);
  bool HandleSdes(const rtcp::CommonHeader& block, PacketInformation* info);
  bool HandleBye(const rtcp::CommonHeader& block);
  bool HandleApp(const rtcp::CommonHeader& block, PacketInformation* info);
  bool HandleNack(const rtcp::CommonHeader& block, PacketInformation* info);
  bool HandleTmmbr(const rtcp::CommonHeader& block, PacketInformation* info);
  bool HandleTmmbn(const rtcp::CommonHeader& block, PacketInformation* info);
  bool HandlePli(const rtcp::CommonHeader& block, PacketInformation* info);
  // Parses no further than the statuses the sender has packets for.
  bool HandleTransportFeedback(const rtcp::CommonHeader& block, PacketInformation* info);
  bool HandleFir(const rtcp::CommonHeader& block, PacketInformation* info);
  bool HandlePsfbApp(const rtcp::CommonHeader& block, PacketInformation* info);
  bool HandleXr(const rtcp::CommonHeader& block, PacketInformation* info);
  bool HandleRemoteSimulcastControl(const rtcp::CommonHeader& block, PacketInformation* info);
  bool HandleUserRequest(const rtcp::CommonHeader& block);
  TmmbrInformation* FindOrCreateTmmbrInfo(uint32_t remote_ssrc);
  void UpdateTmmbrRemoteIsAlive(uint32_t remote_ssrc);
  bool IsRegistered(uint32_t ssrc) const { return registered_ssrcs_.count(ssrc) != 0; }
  uint32_t NowCompactNtp() const;

  Clock* const clock_;
  const bool receiver_only_;
  ModuleRtpRtcp* const rtp_rtcp_;
  const uint32_t main_ssrc_;
  const std::set<uint32_t> registered_ssrcs_;
  const Config config_;
  const int64_t report_interval_ms_;

  mutable rtc::RecursiveLock rtcp_receiver_lock_;
  mutable rtc::RecursiveLock feedbacks_lock_;
  RtcpStatisticsCallback* stats_callback_ = nullptr;
  RtcpCnameCallback* cname_callback_ = nullptr;
  ReportBlockDataObserver* report_block_data_observer_ = nullptr;

  uint32_t remote_ssrc_ = 0;
  uint64_t remote_sender_ntp_ = 0;
  uint32_t remote_sender_rtp_time_ = 0;
  absl::optional<uint64_t> last_received_sr_ntp_;
  bool xr_rrtr_status_ = false;
  int64_t xr_rr_rtt_ms_ = 0;
  std::list<RrtrInformation> received_rrtrs_;
  std::map<uint32_t, std::list<RrtrInformation>::iterator> received_rrtrs_ssrc_it_;
  std::map<uint32_t, TmmbrInformation> tmmbr_infos_;
  int64_t oldest_tmmbr_info_ms_ = 0;
  // source SSRC -> sender SSRC -> data
  std::map<uint32_t, std::map<uint32_t, ReportBlockData>> received_report_blocks_;
  std::map<uint32_t, CnameEntry> received_cnames_;
  int64_t last_received_rb_ms_ = 0;
  int64_t last_increased_sequence_number_ms_ = 0;
  std::map<uint32_t, LastFirStatus> last_fir_;
  uint16_t nack_max_sequence_number_ = 0;
  bool nack_has_max_ = false;
  RtcpPacketTypeCounter packet_type_counter_;
  size_t num_skipped_packets_ = 0;
  int64_t last_skipped_packets_warning_ms_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_
