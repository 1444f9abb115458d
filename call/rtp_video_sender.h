// vrtc::RtpVideoSender: turns the encoded frames of one video send stream into
// RTP. Per simulcast stream (one media SSRC each) it owns an RTP/RTCP module,
// a video RTP sender and a playout-delay oracle; per protected SSRC it owns
// the FlexFEC, Reed-Solomon FEC or RQ FEC sender the configuration asks for,
// or sets up RED/ULPFEC on the video sender. It registers its modules with
// the packet router and routes each frame to the module of its simulcast
// index. Its rate work (splitting the target between encoder, overhead and
// protection, the retransmission limit, transport feedback, the layer
// indicator and the pacing report) lives in rtp_video_sender_feedback.cc.
//
// The send transport controller makes and owns it on behalf of the stream:
//
//   vrtc::RtpVideoSender::Config config;
//   config.clock = clock;
//   config.rtp_config = stream_config.rtp;
//   config.send_transport = transport;
//   config.fec_controller = std::move(fec_controller);
//   vrtc::RtpVideoSender* sender = controller->CreateRtpVideoSender(std::move(config));
//   sender->SetActive(true);
//   sender->OnEncodedImage(image, &codec_info, nullptr);   // encoder queue
//   sender->OnBitrateUpdated(update, 30);                  // rate thread
//   controller->DestroyRtpVideoSender(sender);
//
// Frames, RTCP, bitrate updates and configuration calls arrive on different
// threads. One recursive lock guards activity, the layer state, the rates,
// the overhead values and the layout; OnEncodedImage holds it while the
// video sender sends. ProtectionRequest runs inside the FEC controller's
// UpdateFecRates with the lock already held and takes none itself.
#ifndef CALL_RTP_VIDEO_SENDER_H_
#define CALL_RTP_VIDEO_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/call/bitrate_allocation.h"
#include "api/call/transport.h"
#include "api/crypto/crypto_options.h"
#include "api/crypto/frame_encryptor_interface.h"
#include "api/fec_controller.h"
#include "api/fec_controller_override.h"
#include "api/frame_transformer_interface.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "api/rtp_video_sender_interface.h"
#include "api/scoped_refptr.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_config.h"
#include "call/rtp_config.h"
#include "call/video_profile_listener.h"
#include "call/rtp_video_sender_rates.h"
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/flexfec_sender.h"
#include "modules/rtp_rtcp/source/playout_delay_oracle.h"
#include "modules/rtp_rtcp/source/rq_fec_sender.h"
#include "modules/rtp_rtcp/source/rs_fec_sender.h"
#include "modules/rtp_rtcp/source/rtcp_reliable_sender.h"
#include "modules/rtp_rtcp/source/rtp_payload_params.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/rate_limiter.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/task_queue.h"
#include "system_wrappers/include/clock.h"

class VexoGlobalConfig;

namespace vrtc {

class PeerNetworkFeedback;
class RtpTransportControllerSendInterface;

// Key and delta frames sent on one SSRC.
struct FrameCounts {
  int key_frames = 0;
  int delta_frames = 0;
};

// Told the frame counts of an SSRC after every frame sent on it.
class FrameCountObserver {
 public:
  virtual ~FrameCountObserver() = default;
  virtual void FrameCountUpdated(const FrameCounts& frame_counts, uint32_t ssrc) = 0;
};

// Told the layer index and SSRC when the simulcast layer the bandwidth
// favours (the urgent layer) has become stable. Implemented by the video
// send stream.
class VideoSpatialLayerIndicatorCallback {
 public:
  virtual ~VideoSpatialLayerIndicatorCallback() = default;
  virtual void OnSpatialLayerIndicator(int layer_index, uint32_t ssrc) = 0;
};

// The observers a video send stream gives its RTP sender; every one may be
// null and none is owned.
struct RtpSenderObservers {
  RtcpRttStats* rtcp_rtt_stats = nullptr;
  RtcpIntraFrameObserver* intra_frame_callback = nullptr;
  RemoteSimulcastControlObserver* css_request_observer = nullptr;
  RtcpLossNotificationObserver* rtcp_loss_notification_observer = nullptr;
  RtcpStatisticsCallback* rtcp_stats = nullptr;
  ReportBlockDataObserver* report_block_data_observer = nullptr;
  StreamDataCountersCallback* rtp_stats = nullptr;
  BitrateStatisticsObserver* bitrate_observer = nullptr;
  FrameCountObserver* frame_count_observer = nullptr;
  RtcpPacketTypeCounterObserver* rtcp_type_observer = nullptr;
  SendSideDelayObserver* send_delay_observer = nullptr;
  SendPacketObserver* send_packet_observer = nullptr;
  // Told the bytes of media, FEC and retransmission each module sends.
  StreamSendRedundancyObserver* send_redundancy_observer = nullptr;
};

// What the send transport controller hands a new RtpVideoSender.
struct RtpVideoSenderConfig {
  RtpVideoSenderConfig();
  RtpVideoSenderConfig(RtpVideoSenderConfig&&);
  RtpVideoSenderConfig& operator=(RtpVideoSenderConfig&&);
  ~RtpVideoSenderConfig();

  Clock* clock = nullptr;
  // Numbering of earlier streams on these SSRCs, to continue from.
  std::map<uint32_t, RtpState> suspended_ssrcs;
  std::map<uint32_t, RtpPayloadState> payload_states;
  // 1 = a screen stream; decides the kind of its peer feedback.
  int32_t stream_kind = 0;
  RtpConfig rtp_config;
  int rtcp_report_interval_ms = 0;
  Transport* send_transport = nullptr;
  RtpSenderObservers observers;
  // Set by the transport controller when it makes the sender.
  RtpTransportControllerSendInterface* transport = nullptr;
  RtcEventLog* event_log = nullptr;
  RateLimiter* retransmission_limiter = nullptr;
  std::unique_ptr<FecController> fec_controller;
  FrameEncryptorInterface* frame_encryptor = nullptr;
  CryptoOptions crypto_options;
  // Carried to the modules' owners unread here.
  int pass_through_value = 0;
  rtc::scoped_refptr<FrameTransformerInterface> frame_transformer;
  // The source key under which peer feedback for this stream is kept.
  uint64_t stream_key = 0;
  // Null: the process-wide configuration.
  const VexoGlobalConfig* global_config = nullptr;
};

class RtpVideoSender : public RtpVideoSenderInterface,
                       public VideoProfileListener,
                       public FecControllerOverride,
                       public OverheadObserver,
                       public ReliableRTCPMonitor,
                       public VCMProtectionCallback,
                       public PacketFeedbackObserver,
                       public RecentRtpQualityObserver {
 public:
  static constexpr uint16_t kPacketHistoryCapacity = 2000;
  static constexpr int64_t kPacingFeedbackIntervalMs = 1000;
  static constexpr int kVideoPayloadFrequencyHz = 90000;
  static constexpr uint32_t kNoTargetBitrate = 0xFFFFFFFFu;

  using Config = RtpVideoSenderConfig;

  // `config.transport`, `config.clock`, `config.send_transport` and the FEC
  // controller must be set.
  explicit RtpVideoSender(Config config);
  ~RtpVideoSender() override;
  RtpVideoSender(const RtpVideoSender&) = delete;
  RtpVideoSender& operator=(const RtpVideoSender&) = delete;

  // RtpVideoSenderInterface: the stream's own encoder and an
  // application's pre-encoded frames both arrive here.
  Result OnEncodedImage(const EncodedImage& encoded_image,
                        const CodecSpecificInfo* codec_specific_info,
                        const RTPFragmentationHeader* fragmentation) override;

  void RegisterProcessThread(ProcessThread* module_process_thread);
  void DeRegisterProcessThread();
  void SetActive(bool active);
  void SetActiveModules(const std::vector<bool>& active_modules);
  bool IsActive();
  void OnNetworkAvailability(bool network_available);
  // Media, RTX and FEC numbering; the FEC senders' only once frames stop.
  std::map<uint32_t, RtpState> GetRtpStates() const;
  std::map<uint32_t, RtpPayloadState> GetRtpPayloadStates() const;
  void DeliverRtcp(const uint8_t* packet, size_t length);
  void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation);
  void SetSimulcastStreams(const std::vector<SimulcastStream>& streams);
  void SetVideoSpatialLayerIndicatorCallback(VideoSpatialLayerIndicatorCallback* callback);
  // The video, FEC and NACK rates sent, summed over the streams; returns 0.
  int GetSentVideoBitrate(uint32_t* sent_bitrate_bps);
  void OnBitrateUpdated(BitrateAllocationUpdate update, int framerate);
  void OnTransportOverheadChanged(size_t transport_overhead_bytes_per_packet);
  uint32_t GetPayloadBitrateBps() const;
  uint32_t GetProtectionBitrateBps() const;
  void SetEncodingData(size_t width, size_t height, size_t num_temporal_layers);
  std::vector<RtpSequenceNumberMap::Info> GetSentRtpPacketInfos(
      uint32_t ssrc, absl::Span<const uint16_t> sequence_numbers) const;
  void SetPacingStats(uint16_t pacing_ms);
  // `rate` is the allowed redundancy in percent of the target bitrate.
  void UpdateRedundancyRate(float rate);
  // The media server's name for the same operation.
  void SetRedundancyLimit(float rate) { UpdateRedundancyRate(rate); }
  // The FEC, packetization and retransmission overhead rates, summed over
  // the streams: what the redundancy limit is meant to bound.
  uint32_t GetOverheadSumBps() const;

  // FecControllerOverride.
  void SetFecAllowed(bool fec_allowed) override;
  // VideoProfileListener: the first layout is kept and sent once.
  void OnVideoStreamLayout(const std::vector<VideoStream>& layout) override;
  // VCMProtectionCallback.
  int ProtectionRequest(const FecProtectionParams* delta_params,
                        const FecProtectionParams* key_params, uint32_t* sent_video_rate_bps,
                        uint32_t* sent_nack_rate_bps, uint32_t* sent_fec_rate_bps) override;
  // OverheadObserver.
  void OnOverheadChanged(size_t overhead_bytes_per_packet) override;
  // PacketFeedbackObserver.
  void OnPacketAdded(uint32_t /*ssrc*/, uint16_t /*transport_sequence_number*/) override {}
  void OnPacketFeedbackVector(const std::vector<PacketFeedback>& packet_feedback_vector) override;
  // RecentRtpQualityObserver: not used by video.
  void OnRecentRtpQuality(const rtcp::RecentRtpQualityStats& /*stats*/) override {}
  // ReliableRTCPMonitor.
  void OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& content) override;
  std::vector<uint8_t> ReliableTypes() const override { return {2}; }

  void SetFrameCountObserver(FrameCountObserver* observer);
  int32_t stream_kind() const { return stream_kind_; }

  // For tests: the parts a stream is built from.
  size_t num_streams() const { return streams_.size(); }
  RtpRtcp* module_for_testing(size_t index) const { return streams_[index].rtp_rtcp.get(); }
  RTPSenderVideo* sender_video_for_testing(size_t index) const {
    return streams_[index].sender_video.get();
  }
  const std::vector<std::unique_ptr<FlexfecSender>>& flexfec_senders() const {
    return flexfec_senders_;
  }
  const std::vector<std::unique_ptr<RSfecSender>>& rs_fec_senders() const {
    return rs_fec_senders_;
  }
  const std::vector<std::unique_ptr<RqfecSender>>& rq_fec_senders() const {
    return rq_fec_senders_;
  }
  RateLimiter* own_rate_limiter_for_testing() { return &own_rate_limiter_; }
  // The RED and ULPFEC payload types stream `index` protects with.
  absl::optional<int> red_payload_type(size_t index) const { return streams_[index].red_payload_type; }
  absl::optional<int> ulpfec_payload_type(size_t index) const {
    return streams_[index].ulpfec_payload_type;
  }

 private:
  struct RtpStream {
    RtpStream();
    RtpStream(RtpStream&&);
    RtpStream& operator=(RtpStream&&);
    ~RtpStream();

    std::unique_ptr<PlayoutDelayOracle> playout_delay_oracle;
    std::unique_ptr<RtpRtcp> rtp_rtcp;
    std::unique_ptr<RTPSenderVideo> sender_video;
    absl::optional<int> red_payload_type;
    absl::optional<int> ulpfec_payload_type;
    int64_t pacing_feedback_interval_ms = kPacingFeedbackIntervalMs;
    int64_t last_pacing_feedback_ms = 0;
    uint32_t pacing_feedback_ssrc = 0;
    uint16_t pacing_ms = 0;
    uint16_t pacing_report_id = 0;
  };

  const VexoGlobalConfig& global_config() const;
  // Construction steps (rtp_video_sender.cc).
  void CreateFecSenders();
  void CreateStreams();
  void ConfigureModules();
  // Per frame (rtp_video_sender_feedback.cc), under lock_.
  absl::optional<VideoLayerIndication> GetVideoLayerIndication(size_t stream_index);
  // After the module took an RTCP packet, on the RTCP thread.
  void MaybeSendPacingFeedback(RtpStream* stream);
  void NotifyUrgentLayerIfStable();  // under lock_

  Clock* const clock_;
  const VexoGlobalConfig* const global_config_;
  const bool send_side_bwe_with_overhead_;
  const bool account_for_packetization_overhead_;
  const bool use_early_loss_detection_;
  const bool disable_ulpfec_experiment_;
  const bool generic_picture_id_experiment_;
  bool pacing_stats_feedback_enabled_ = true;

  mutable rtc::RecursiveLock lock_;
  std::atomic<bool> active_{false};
  ProcessThread* module_process_thread_ = nullptr;
  const std::map<uint32_t, RtpState> suspended_ssrcs_;
  const int32_t stream_kind_;

  std::vector<std::unique_ptr<FlexfecSender>> flexfec_senders_;
  std::vector<std::unique_ptr<RSfecSender>> rs_fec_senders_;
  std::vector<std::unique_ptr<RqfecSender>> rq_fec_senders_;

  const std::unique_ptr<FecController> fec_controller_;
  bool fec_allowed_ = true;

  std::vector<RtpStream> streams_;

  int32_t first_layout_stream_index_ = -1;
  int32_t urgent_layer_index_ = -1;
  int32_t last_notified_layer_index_ = -1;
  std::vector<VideoBitrateAllocation> layer_bitrates_;
  std::vector<SimulcastStream> simulcast_streams_;
  std::vector<VideoLayerState> layer_states_;

  const RtpConfig rtp_config_;
  const absl::optional<VideoCodecType> codec_type_;
  RtpTransportControllerSendInterface* const transport_;
  rtc::TaskQueue* const transport_queue_;
  int64_t shared_frame_id_ = 0;
  PeerNetworkFeedback* const peer_network_feedback_;

  size_t transport_overhead_bytes_per_packet_ = 0;
  size_t overhead_bytes_per_packet_ = 0;
  uint32_t encoder_target_rate_bps_ = 0;
  uint32_t protection_bitrate_bps_ = 0;
  uint32_t payload_bitrate_bps_ = 0;
  std::vector<bool> loss_mask_vector_;

  // The pacing fields of the streams; the RTCP thread reads them without
  // the sender lock.
  std::mutex pacing_mutex_;
  std::vector<FrameCounts> frame_counts_;
  std::map<uint32_t, RTPSender*> ssrc_to_rtp_sender_;
  RateLimiter own_rate_limiter_;
  std::map<uint32_t, RtpPayloadParams> params_;

  FrameCountObserver* frame_count_observer_ = nullptr;
  VideoSpatialLayerIndicatorCallback* layer_indicator_callback_ = nullptr;

  float redundancy_limit_factor_ = 10.0f;
  uint32_t last_target_bitrate_bps_ = kNoTargetBitrate;
  bool layer_indication_enabled_ = false;
  int64_t stable_reference_ms_ = 3000;
  float critical_factor_ = 0.15f;
  const uint64_t stream_key_;
  std::vector<VideoStream> video_stream_layout_;

  // Kept alive for the modules and video senders that borrow them.
  RateLimiter* const retransmission_limiter_;
  FrameEncryptorInterface* const frame_encryptor_;
};

}  // namespace vrtc

#endif  // CALL_RTP_VIDEO_SENDER_H_
