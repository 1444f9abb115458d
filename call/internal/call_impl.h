// vrtc::internal::Call, the call behind vrtc::Call::Create. Tests build it
// directly to give it their own clock, global configuration and locks.
//
//   vrtc::internal::Call::Dependencies deps;
//   deps.clock = &simulated_clock;
//   deps.global_config = global.get();
//   vrtc::internal::Call call(config, deps, std::move(transport_controller),
//                             vrtc::ProcessThread::Create("ModuleProcessThread"));
//
// The work is split by concern: call.cc (construction and the stream
// factories), call_delivery.cc (received packets), call_rates.cc (target
// rate, scenario, statistics and the histograms at destruction).
#ifndef CALL_INTERNAL_CALL_IMPL_H_
#define CALL_INTERNAL_CALL_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "absl/types/optional.h"
#include "api/transport/network_types.h"
#include "audio/audio_receive_stream.h"
#include "audio/audio_send_stream.h"
#include "call/bitrate_allocator.h"
#include "call/call.h"
#include "call/call_stream_factories.h"
#include "call/internal/queued_bitrate_allocator.h"
#include "call/receive_time_calculator.h"
#include "call/rtp_stream_receiver_controller.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "call/send_delay_stats.h"
#include "call/stats_counter.h"
#include "modules/congestion_controller/include/receive_side_congestion_controller.h"
#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/one_in_n_counter.h"
#include "rtc_base/synchronization/rw_lock_wrapper.h"
#include "system_wrappers/include/clock.h"

class VexoGlobalConfig;

namespace vrtc {

class RtpPacketReceived;

namespace internal {

class Call final : public vrtc::Call,
                   public PacketReceiver,
                   public TargetTransferRateObserver,
                   public AudioReceiveStreamMonitor,
                   public BitrateAllocator::LimitObserver {
 public:
  // What tests replace; null members take the process's own.
  struct Dependencies {
    Clock* clock = nullptr;
    const VexoGlobalConfig* global_config = nullptr;
    // Field-trial lookup ("Enabled..." / "Disabled..." / ""); null: the
    // process-wide store.
    std::string (*find_field_trial)(const std::string& name) = nullptr;
    // The two reader/writer locks; null: RWLockWrapper::Create().
    std::unique_ptr<RWLockWrapper> receive_lock;
    std::unique_ptr<RWLockWrapper> send_lock;
  };

  // The configuration of one received SSRC.
  struct ReceiveRtpConfig {
    ReceiveRtpConfig(const std::vector<RtpExtension>& extensions, bool use_send_side_bwe);
    RtpHeaderExtensionMap extensions;
    bool use_send_side_bwe = false;
    bool spr_enabled = false;
    int32_t spr_cached_frames = 0;
  };

  Call(const CallConfig& config, Dependencies dependencies,
       std::unique_ptr<RtpTransportControllerSendInterface> transport_send,
       std::unique_ptr<ProcessThread> module_process_thread);
  ~Call() override;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // True when the configuration asks for transport-wide sequence numbers in
  // either version.
  static bool UseSendSideBwe(bool transport_cc, const std::vector<RtpExtension>& extensions);
  // False when the version-02 extension is negotiated (it asks for feedback
  // itself).
  static bool SendPeriodicFeedback(const std::vector<RtpExtension>& extensions);

  // vrtc::Call.
  vrtc::AudioSendStream* CreateAudioSendStream(const vrtc::AudioSendStream::Config& config) override;
  void DestroyAudioSendStream(vrtc::AudioSendStream* send_stream) override;
  vrtc::AudioReceiveStream* CreateAudioReceiveStream(
      const vrtc::AudioReceiveStream::Config& config) override;
  void DestroyAudioReceiveStream(vrtc::AudioReceiveStream* receive_stream) override;
  VideoSendStream* CreateVideoSendStream(VideoSendStream::Config config,
                                         VideoEncoderConfig encoder_config) override;
  VideoSendStream* CreateVideoSendStream(VideoSendStream::Config config,
                                         VideoEncoderConfig encoder_config,
                                         std::unique_ptr<FecController> fec_controller) override;
  void DestroyVideoSendStream(VideoSendStream* send_stream) override;
  VideoReceiveStream* CreateVideoReceiveStream(VideoReceiveStream::Config config) override;
  void DestroyVideoReceiveStream(VideoReceiveStream* receive_stream) override;
  FlexfecReceiveStream* CreateFlexfecReceiveStream(const FlexfecReceiveStream::Config& config) override;
  void DestroyFlexfecReceiveStream(FlexfecReceiveStream* receive_stream) override;
  RSfecReceiveStream* CreateRSfecReceiveStream(const FlexfecReceiveStream::Config& config) override;
  void DestroyRSfecReceiveStream(RSfecReceiveStream* receive_stream) override;
  RQfecReceiveStream* CreateRQfecReceiveStream(const FlexfecReceiveStream::Config& config) override;
  void DestroyRQfecReceiveStream(RQfecReceiveStream* receive_stream) override;
  PacketReceiver* Receiver() override { return this; }
  RtpTransportControllerSendInterface* GetTransportControllerSend() override {
    return transport_send_ptr_;
  }
  Stats GetStats(bool with_transport_loss) override;
  void SignalChannelNetworkState(MediaType media, NetworkState state) override;
  void OnAudioTransportOverheadChanged(int transport_overhead_per_packet) override;
  void OnSentPacket(const rtc::SentPacket& sent_packet) override;
  void SetClientBitratePreferences(const BitrateSettings& preferences) override;
  void SetMediaNetworkObserver(MediaNetworkObserver* observer) override;
  void SetUserCount(uint64_t user_count) override;
  void SetMultiStreamSourceBrObserver(MultiStreamSourceBrObserver* observer) override;
  ReceiveSideCongestionController* GetReceiveSideCongestionController() override {
    return &receive_side_cc_;
  }

  // PacketReceiver; any thread.
  DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                               int64_t packet_time_us) override;
  // Packets a FEC decoder rebuilt; on the decoder's thread, which may be
  // inside a delivery of this call.
  void OnRecoveredVideoPacket(const uint8_t* packet, size_t length);
  void OnRecoveredAudioPacket(const uint8_t* packet, size_t length);

  // TargetTransferRateObserver; the transport controller's task queue.
  void OnTargetTransferRate(TargetTransferRate msg) override;
  void OnStartRateUpdate(DataRate start_rate) override;

  // AudioReceiveStreamMonitor; the delivering thread.
  void OnRecvRtpPacketFromPeer(uint32_t peer_id, AudioReceiveStream* stream) override;
  void OnRecvRtpPacketFromPeer(uint32_t peer_id, VideoReceiveStream* stream);

  // BitrateAllocator::LimitObserver; the transport controller's task queue.
  void OnAllocationLimitsChanged(AllocationLimits limits) override;
  void PushAllocationLimits(AllocationLimits limits);

  // Whether a received RTP packet goes to the receive-side estimators: not
  // when it carries a transport-wide number its stream did not negotiate
  // (the send-side feedback would then report packets the sender never
  // asked about).
  static bool FeedsReceiveSideEstimator(MediaType media_type, bool has_transport_sequence_number,
                                        bool use_send_side_bwe);

  // The scenario for `user_count` and the remote consumers' reports (their
  // first word is the key of the send stream a report is about).
  static uint32_t ChooseScenario(uint64_t user_count,
                                 const std::vector<RemoteConsumerFeedback>& entries);

  // For tests.
  uint32_t scenario() const { return scenario_.load(); }
  bool aggregate_network_up() const { return aggregate_network_up_.load(); }
  size_t receive_rtp_config_count() const;
  absl::optional<ReceiveRtpConfig> receive_rtp_config(uint32_t ssrc) const;
  BitrateAllocator* bitrate_allocator() { return &bitrate_allocator_; }
  CallStatsInterface* call_stats() { return call_stats_.get(); }

 private:
  // Hands rebuilt packets of one media kind back to the call.
  class RecoveredPacketAdapter : public RecoveredPacketReceiver {
   public:
    RecoveredPacketAdapter(Call* call, bool video) : call_(call), video_(video) {}
    void OnRecoveredPacket(const uint8_t* packet, size_t length) override;

   private:
    Call* const call_;
    const bool video_;
  };

  // Holds receive_lock_ shared unless this thread already holds it for this
  // call: a FEC decoder rebuilds packets synchronously inside a delivery, and
  // taking a shared lock twice on one thread deadlocks once a writer waits
  // between the two (writer-preferring locks).
  class ReceiveReadScope {
   public:
    explicit ReceiveReadScope(const Call* call);
    ~ReceiveReadScope();
    ReceiveReadScope(const ReceiveReadScope&) = delete;
    ReceiveReadScope& operator=(const ReceiveReadScope&) = delete;

   private:
    const Call* const call_;
    const Call* const previous_holder_;
    const bool locked_;
  };

  struct AudioSendStreamEntry {
    std::unique_ptr<internal::AudioSendStream> stream;
    voe::ChannelSendInterface* channel = nullptr;  // owned by the stream
  };

  void EnsureStarted();
  void UpdateAggregateNetworkState();
  std::unique_ptr<FecController> ChooseFecController(const VideoSendStream::Config& config);
  template <typename StreamType, typename ImplType>
  StreamType* CreateFecStream(const char* trace_name, const FlexfecReceiveStream::Config& config);
  void DestroyFecStream(const char* trace_name, FlexfecReceiveStream* stream);
  DeliveryStatus DeliverRtcp(MediaType media_type, const uint8_t* packet, size_t length);
  DeliveryStatus DeliverRtp(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                            int64_t packet_time_us);
  void LogPtpTimestamp(MediaType media_type, RtpPacketReceived* packet);
  void OnRecoveredPacket(const uint8_t* packet, size_t length, bool video);
  void UpdateSendHistograms(Timestamp first_sent_packet);
  void UpdateReceiveHistograms();
  void UpdateHistograms();
  bool FieldTrialEnabled(const char* name) const;

  Clock* const clock_;
  TaskQueueFactory* const task_queue_factory_;
  const VexoGlobalConfig* const global_config_;
  std::string (*const find_field_trial_)(const std::string& name);
  const CallStreamFactories* const factories_;
  bool ptp_time_ext_enabled_ = false;
  const int32_t num_cpu_cores_;
  ProcessThread* sync_process_thread_ = nullptr;
  const std::unique_ptr<ProcessThread> module_process_thread_;
  std::unique_ptr<CallStatsInterface> call_stats_;
  BitrateAllocator bitrate_allocator_;
  // What the streams register through (they run on the worker thread).
  std::unique_ptr<QueuedBitrateAllocator> stream_bitrate_allocator_;
  MultiStreamSourceBrObserver* multi_stream_source_br_observer_ = nullptr;
  CallConfig config_;

  std::atomic<NetworkState> audio_network_state_{kNetworkDown};
  std::atomic<NetworkState> video_network_state_{kNetworkDown};
  std::atomic<bool> aggregate_network_up_{false};

  int16_t spr_streams_left_ = 0;
  int16_t spr_max_cached_frames_ = 0;

  const std::unique_ptr<RWLockWrapper> receive_lock_;
  std::set<internal::AudioReceiveStream*> audio_receive_streams_;
  std::set<CallVideoReceiveStream*> video_receive_streams_;
  // The streams the call owns, apart from the sets delivery walks.
  std::map<vrtc::AudioReceiveStream*, std::unique_ptr<internal::AudioReceiveStream>>
      owned_audio_receive_streams_;
  std::map<VideoReceiveStream*, std::unique_ptr<CallVideoReceiveStream>> owned_video_receive_streams_;
  RtpStreamReceiverController audio_receiver_controller_;
  RtpStreamReceiverController video_receiver_controller_;
  std::map<uint32_t, ReceiveRtpConfig> receive_rtp_config_;
  // Per-packet complaints a peer can cause at full rate (unknown SSRCs,
  // video without the transport sequence number): one line in 100 is logged.
  rtc::OneInNCounter unknown_ssrc_packets_{100};
  rtc::OneInNCounter packets_without_tcc_{100};

  const std::unique_ptr<RWLockWrapper> send_lock_;
  std::map<uint32_t, internal::AudioSendStream*> audio_send_ssrcs_;
  std::map<uint32_t, CallVideoSendStream*> video_send_ssrcs_;
  std::set<CallVideoSendStream*> video_send_streams_;
  std::map<vrtc::AudioSendStream*, AudioSendStreamEntry> owned_audio_send_streams_;
  std::map<VideoSendStream*, std::unique_ptr<CallVideoSendStream>> owned_video_send_streams_;

  std::atomic<uint64_t> user_count_{0};
  std::atomic<uint32_t> scenario_{0};

  std::map<uint32_t, RtpState> suspended_audio_send_ssrcs_;
  std::map<uint32_t, RtpState> suspended_video_send_ssrcs_;
  std::map<uint32_t, RtpPayloadState> suspended_video_payload_states_;

  RtcEventLog* const event_log_;

  // Packets arrive on the network and the worker thread, and the counters
  // are not thread-safe: received_counters_lock_ guards the four of them.
  std::mutex received_counters_lock_;
  RateCounter received_bytes_per_second_counter_;
  RateCounter received_audio_bytes_per_second_counter_;
  RateCounter received_video_bytes_per_second_counter_;
  RateCounter received_rtcp_bytes_per_second_counter_;
  std::atomic<bool> received_any_rtp_{false};
  std::atomic<int64_t> first_received_rtp_audio_ms_{-1};
  std::atomic<int64_t> last_received_rtp_audio_ms_{-1};
  std::atomic<int64_t> first_received_rtp_video_ms_{-1};
  std::atomic<int64_t> last_received_rtp_video_ms_{-1};

  mutable std::mutex bandwidth_lock_;
  uint32_t last_target_bps_ = 0;
  NetworkEstimate last_network_estimate_;

  mutable std::mutex bitrate_lock_;
  std::atomic<uint32_t> min_allocated_send_bitrate_bps_{0};
  uint32_t configured_max_padding_bitrate_bps_ = 0;
  AvgCounter estimated_send_bitrate_kbps_counter_;
  AvgCounter pacer_bitrate_kbps_counter_;

  ReceiveSideCongestionController receive_side_cc_;
  std::unique_ptr<ReceiveTimeCalculator> receive_time_calculator_;
  SendDelayStats video_send_delay_stats_;
  SendDelayStats audio_send_delay_stats_;
  const int64_t start_ms_;

  RecoveredPacketAdapter video_recovered_adapter_{this, true};
  RecoveredPacketAdapter audio_recovered_adapter_{this, false};

  rtc::scoped_refptr<AVSyncControllerInterface> av_sync_controller_;
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> mas_manager_;
  bool started_ = false;

  // Declared last: destroyed first, while everything it may call into still
  // exists; the plain pointer outlives it for the last steps.
  std::unique_ptr<RtpTransportControllerSendInterface> transport_send_;
  RtpTransportControllerSendInterface* const transport_send_ptr_;
};

}  // namespace internal
}  // namespace vrtc

#endif  // CALL_INTERNAL_CALL_IMPL_H_
