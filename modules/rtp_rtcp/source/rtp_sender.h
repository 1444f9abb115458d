// vrtc::RTPSender: the packet-level RTP sender of one RTP/RTCP module.
//
// It allocates outgoing packets with the negotiated header extensions,
// numbers them and hands them to the pacer; when the pacer releases a packet
// it stamps the send-time extensions (the PTP time stamp among them), passes
// it to the transport, feeds transport-wide congestion control, keeps
// statistics and stores a copy for retransmission. It answers NACKs from that
// history (optionally over RTX), repeats recent audio proactively while loss
// and RTT are high (active NACK), and builds padding for the pacer.
//
//   vrtc::RTPSender::Configuration config;
//   config.clock = clock;
//   config.local_media_ssrc = 0x1234;
//   config.outgoing_transport = &transport;
//   config.paced_sender = pacer;             // null: send at once
//   vrtc::RTPSender sender(config);
//   sender.SetStorePacketsStatus(true, 600);
//
//   std::unique_ptr<vrtc::RtpPacketToSend> packet = sender.AllocatePacket();
//   ... fill header fields and payload ...
//   if (sender.AssignSequenceNumber(packet.get())) {
//     packet->set_packet_type(vrtc::RtpPacketToSend::Type::kAudio);
//     packet->set_allow_retransmission(true);
//     sender.SendToNetwork(std::move(packet));
//   }
//   // On the pacer thread: sender.TrySendPacket(packet.get(), pacing_info);
//   // On the RTCP thread: sender.OnReceivedNack(nacked, rtt_ms);
//
// Threads: payload senders allocate and enqueue on their encoder threads, the
// pacer sends, RTCP delivers NACKs and loss reports, the module's owner
// configures. Two locks guard the state: the send lock (configuration,
// numbering, RTX state) and the statistics lock; they are never held
// together. The packet history has its own lock and is never called with the
// send lock held; the only nesting is history -> send, while a
// retransmission is built inside the history.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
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
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_packet_sender.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "absl/types/span.h"
#include "modules/rtp_rtcp/source/rtp_header_extension_size.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/rate_limiter.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/run_rate_limited.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

class VexoGlobalConfig;

namespace rtc {
class PtpTimer;
}  // namespace rtc

namespace vrtc {

// RTX mode bits.
enum RtxMode : int {
  kRtxOff = 0x0,
  kRtxRetransmitted = 0x1,      // retransmissions go over RTX
  kRtxRedundantPayloads = 0x2,  // payload padding goes over RTX
};

class RTPSender {
 public:
  // What the RTP/RTCP module hands its sender. Pointers are borrowed and must
  // outlive the sender; every one but the clock may be null.
  struct Configuration {
    bool audio = false;
    Clock* clock = nullptr;
    uint32_t local_media_ssrc = 0;
    absl::optional<uint32_t> rtx_send_ssrc;
    // SSRCs of the FEC senders that protect this stream: FlexFEC,
    // Reed-Solomon, RQ and the audio FEC stream.
    absl::optional<uint32_t> flexfec_ssrc;
    absl::optional<uint32_t> rsfec_ssrc;
    absl::optional<uint32_t> rqfec_ssrc;
    absl::optional<uint32_t> fec_send_ssrc;

    Transport* outgoing_transport = nullptr;
    // The pacer; without one packets are sent as they are enqueued.
    RtpPacketSender* paced_sender = nullptr;
    TransportFeedbackObserver* transport_feedback_callback = nullptr;
    SendSideDelayObserver* send_side_delay_observer = nullptr;
    SendPacketObserver* send_packet_observer = nullptr;
    RtcEventLog* event_log = nullptr;
    StreamDataCountersCallback* rtp_stats_callback = nullptr;
    BitrateStatisticsObserver* send_bitrate_observer = nullptr;
    OverheadObserver* overhead_observer = nullptr;
    RateLimiter* retransmission_rate_limiter = nullptr;
    RateLimiter* second_rate_limiter = nullptr;
    FecController* fec_controller = nullptr;
    StreamSendRedundancyObserver* send_redundancy_observer = nullptr;

    bool extmap_allow_mixed = false;
    bool populate_network2_timestamp = false;
    // Field trials; null reads the process's.
    const VrtcKeyValueConfig* field_trials = nullptr;
    // Global configuration; null reads the process's instance.
    const VexoGlobalConfig* global_config = nullptr;
    // Server clock for the PTP time stamp; null uses the process's timer.
    rtc::PtpTimer* ptp_timer = nullptr;
  };

  // ReSendPacket results besides the size of a queued retransmission.
  static constexpr int32_t kResendNotStored = 0;
  static constexpr int32_t kResendFailed = -1;
  static constexpr int32_t kResendPending = -2;
  static constexpr int32_t kResendLimitReached = -3;

  // RFC 4588: the original sequence number that leads an RTX payload.
  static constexpr size_t kRtxHeaderSize = 2;
  static constexpr size_t kMinPayloadPaddingBytes = 50;
  static constexpr size_t kMinAudioPaddingLength = 50;
  static constexpr size_t kMaxPaddingLength = 224;
  // A lower active-NACK level waits this long after the last change.
  static constexpr int64_t kActiveNackLevelHoldMs = 10000;
  // Without a loss report for this long, active NACK repeats at full depth.
  static constexpr int64_t kLossReportStaleMs = 10000;

  explicit RTPSender(const Configuration& config);
  ~RTPSender();
  RTPSender(const RTPSender&) = delete;
  RTPSender& operator=(const RTPSender&) = delete;

  // --- Configuration and state ---
  void SetSendingMediaStatus(bool enabled);
  bool SendingMedia() const;
  void SetAsPartOfAllocation(bool part_of_allocation);

  void SetTimestampOffset(uint32_t timestamp);
  uint32_t TimestampOffset() const;
  // Forces the next sequence number; a different value clears the history.
  void SetSequenceNumber(uint16_t seq);
  uint16_t SequenceNumber() const;

  void SetRid(const std::string& rid);
  std::string Rid() const;
  void SetMid(const std::string& mid);
  void SetCsrcs(const std::vector<uint32_t>& csrcs);
  void SetMaxRtpPacketSize(size_t max_packet_size);
  size_t MaxRtpPacketSize() const;

  void SetRtxStatus(int mode);
  int RtxStatus() const;
  // A negative RTX payload type is refused (logged).
  void SetRtxPayloadType(int payload_type, int associated_payload_type);
  void SetExtmapAllowMixed(bool extmap_allow_mixed);

  // 0 or -1 when the map refuses the id.
  int32_t RegisterRtpHeaderExtension(RtpExtensionType type, uint8_t id);
  bool RegisterRtpHeaderExtension(absl::string_view uri, int id);
  bool IsRtpHeaderExtensionRegistered(RtpExtensionType type) const;
  int32_t DeregisterRtpHeaderExtension(RtpExtensionType type);
  void DeregisterRtpHeaderExtension(absl::string_view uri);

  // Enables the history with room for `number_to_store` packets (truncated
  // to 16 bits), or disables it.
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;

  // The remote side acknowledged the media / RTX SSRC: MID and RID are no
  // longer attached.
  void OnReceivedAckOnSsrc(int64_t extended_highest_sequence_number);
  void OnReceivedAckOnRtxSsrc(int64_t extended_highest_sequence_number);

  void SetRtpState(const RtpState& rtp_state);
  RtpState GetRtpState() const;
  void SetRtxRtpState(const RtpState& rtp_state);
  RtpState GetRtxRtpState() const;

  uint32_t SSRC() const { return ssrc_; }
  absl::optional<uint32_t> RtxSsrc() const { return rtx_ssrc_; }
  absl::optional<uint32_t> FlexfecSsrc() const { return flexfec_ssrc_; }
  bool audio() const { return audio_configured_; }
  Clock* clock() const { return clock_; }
  const VexoGlobalConfig* global_config() const { return global_config_; }

  void GetDataCounters(StreamDataCounters* rtp_stats, StreamDataCounters* rtx_stats) const;
  // Bits per second now; 0 while the window is empty.
  uint32_t BitrateSent() const;
  uint32_t NackOverheadRate() const;
  uint32_t PaddingRate() const;
  uint32_t NonPaddingRate() const;
  // Tells the bitrate observer the current rates (the module calls it
  // periodically).
  void ProcessBitrate();

  void SetRtt(int64_t rtt_ms);
  // The last RTT given to SetRtt, 0 before the first.
  int64_t LastRttMs() const;
  void CullAcknowledgedPackets(const std::vector<uint16_t>& sequence_numbers);

  // --- Packets and the send path ---
  // A packet with the stream's SSRC, CSRCs and extension map, the send-time
  // extensions reserved, and MID/RID while the SSRC is not acknowledged.
  std::unique_ptr<RtpPacketToSend> AllocatePacket() const;
  // Numbers the packet; false (packet unchanged) while not sending media.
  bool AssignSequenceNumber(RtpPacketToSend* packet);
  // Reserves `count` consecutive sequence numbers and returns the first.
  uint16_t AllocateSequenceNumber(uint16_t count);
  // The header size FEC and padding packets will have.
  size_t RtpHeaderLength() const;
  // The extension elements, at their largest, that FEC and padding packets
  // and video media packets may carry; what a sender reserves for headers
  // before it cuts a frame into packets.
  static absl::Span<const RtpExtensionSize> FecExtensionSizes();
  static absl::Span<const RtpExtensionSize> VideoExtensionSizes();
  // Hands the packet (its type set) to the pacer.
  bool SendToNetwork(std::unique_ptr<RtpPacketToSend> packet);
  // Sends a packet the pacer released. False only when not sending media or
  // when the SSRC does not fit the packet type; a transport failure still
  // answers true (retransmission covers the loss).
  bool TrySendPacket(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info);

  // --- Retransmission, active NACK and padding ---
  // The size of the queued retransmission, or kResend* (<= 0).
  int32_t ReSendPacket(uint16_t sequence_number);
  void OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers, int64_t avg_rtt_ms);
  // An RTX packet repeating `packet`, or null.
  std::unique_ptr<RtpPacketToSend> BuildRtxPacket(const RtpPacketToSend& packet);
  // Loss as a fraction of 255.
  void OnLossAndRttUpdate(uint8_t fraction_lost, int64_t rtt_ms);
  // Registers the observer of levels and loss reports and starts active
  // NACK at level 0; the observer then does the repeating (through FEC).
  void SetRtpSenderObserver(RtpSenderObserver* observer);
  // Forgets `observer` if it is the registered one (an observer going away);
  // the level stays.
  void RemoveRtpSenderObserver(RtpSenderObserver* observer);
  int ActiveNackLevel() const;

  bool SupportsPadding() const;
  bool SupportsRtxPayloadPadding() const;
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(size_t target_size_bytes);

 private:
  // Sends at once what it is given (no pacer configured).
  class NonPacedPacketSender : public RtpPacketSender {
   public:
    explicit NonPacedPacketSender(RTPSender* sender) : sender_(sender) {}
    void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) override;

   private:
    RTPSender* const sender_;
    rtc::RecursiveLock lock_;
    uint16_t transport_sequence_number_ = 0;
  };

  void UpdateRtpOverhead(const RtpPacketToSend& packet);
  void UpdateDelayStatistics(int64_t capture_time_ms, int64_t now_ms, uint32_t ssrc);
  void UpdateRtpStats(const RtpPacketToSend& packet, bool is_rtx, int64_t now_ms);
  void StampPtpTimeStamp(RtpPacketToSend* packet, bool is_media, bool is_video, int64_t now_ms);
  void RunActiveNack(uint16_t newest_sequence_number, int64_t now_ms);
  // Applies `seq` as forced; true when it differed from the current number.
  bool ForceSequenceNumber(uint16_t seq);
  void UpdateBweExtensionSupport();
  static void CountTransportWideSend(bool sent, int64_t now_ms);

  Clock* const clock_;
  const bool audio_configured_;
  const uint32_t ssrc_;
  const absl::optional<uint32_t> rtx_ssrc_;
  const absl::optional<uint32_t> flexfec_ssrc_;
  const absl::optional<uint32_t> rsfec_ssrc_;
  const absl::optional<uint32_t> rqfec_ssrc_;
  const absl::optional<uint32_t> audio_fec_ssrc_;

  std::unique_ptr<NonPacedPacketSender> non_paced_packet_sender_;
  RtpPacketSender* const paced_sender_;
  TransportFeedbackObserver* const transport_feedback_observer_;
  Transport* const transport_;
  SendSideDelayObserver* const send_side_delay_observer_;
  SendPacketObserver* const send_packet_observer_;
  RtcEventLog* const event_log_;
  StreamDataCountersCallback* const rtp_stats_callback_;
  BitrateStatisticsObserver* const bitrate_callback_;
  OverheadObserver* const overhead_observer_;
  RateLimiter* const retransmission_rate_limiter_;
  RateLimiter* const second_rate_limiter_;
  FecController* const fec_controller_;
  StreamSendRedundancyObserver* const send_redundancy_observer_;
  const bool populate_network2_timestamp_;
  const bool send_side_bwe_with_overhead_;
  const VexoGlobalConfig* const global_config_;
  rtc::PtpTimer* const ptp_timer_;
  const bool ptp_extension_enabled_;
  const bool video_layer_indicator_enabled_;
  const int audio_retransmit_limit_;
  const int video_retransmit_limit_;

  RtpPacketHistory packet_history_;

  mutable rtc::RecursiveLock send_lock_;
  bool sending_media_ = true;
  bool force_part_of_allocation_ = false;
  size_t max_packet_size_ = 1472;
  int8_t last_payload_type_ = -1;
  RtpHeaderExtensionMap rtp_header_extension_map_;
  bool supports_bwe_extension_ = false;
  uint32_t timestamp_offset_ = 0;
  uint16_t sequence_number_ = 0;
  uint16_t sequence_number_rtx_ = 0;
  bool sequence_number_forced_ = false;
  uint32_t last_rtp_timestamp_ = 0;
  int64_t capture_time_ms_ = 0;
  int64_t last_timestamp_time_ms_ = 0;
  bool last_packet_marker_bit_ = false;
  bool media_has_been_sent_ = false;
  bool ssrc_has_acked_ = false;
  bool rtx_ssrc_has_acked_ = false;
  std::vector<uint32_t> csrcs_;
  std::string mid_;
  std::string rid_;
  int rtx_ = kRtxOff;
  std::map<int8_t, int8_t> rtx_payload_type_map_;
  size_t rtp_overhead_bytes_per_packet_ = 0;
  int active_nack_level_ = -1;
  int64_t active_nack_level_change_ms_ = 0;
  int64_t last_loss_update_ms_ = 0;
  RtpSenderObserver* rtp_sender_observer_ = nullptr;
  int64_t last_rtt_ms_ = 0;

  mutable rtc::RecursiveLock statistics_lock_;
  std::map<int64_t, int64_t> send_delays_;
  std::map<int64_t, int64_t>::const_iterator max_delay_it_;
  int64_t sum_delays_ms_ = 0;
  uint64_t total_packet_send_delay_ms_ = 0;
  StreamDataCounters rtp_stats_;
  StreamDataCounters rtx_rtp_stats_;
  mutable RateStatistics total_bitrate_sent_;
  mutable RateStatistics nack_bitrate_sent_;
  mutable RateStatistics non_padding_bitrate_sent_;
  mutable RateStatistics media_bitrate_sent_;
  mutable RateStatistics fec_bitrate_sent_;
  mutable RateStatistics padding_bitrate_sent_;
  rtc::RateLimitedRuns rate_log_runs_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_
