// vrtc::internal::VideoSendStreamImpl: the working core of a video send
// stream. It lives on the send transport controller's worker queue
// ("rtp_send_controller") and sits between the call's bitrate allocator, the
// video stream encoder, the RTP video sender it creates through the
// transport controller, and the send statistics proxy: it turns the
// allocator's share into encoder target rates and protection rates,
// announces its limits (minimum, maximum, padding, priority) to the
// allocator, watches the encoder for silence, sets up pacing, limits the
// redundancy on a low bandwidth and throttles per-layer allocations.
//
// The front (vrtc::internal::VideoSendStream) makes and destroys it on the
// worker queue:
//
//   worker_queue->PostTask([&] {
//     core = std::make_unique<VideoSendStreamImpl>(clock, &stats, worker_queue, rtt_stats,
//         transport, allocator, send_delay_stats, encoder, event_log, &config,
//         max_bitrate_bps, bitrate_priority, states, payload_states, content_type,
//         std::move(fec_controller));
//   });
//   worker_queue->PostTask([&] { core->Start(); });
//
// The encoder calls OnEncodedImage on its own thread; RTCP arrives through
// DeliverRtcp on the call's delivery thread.
#ifndef VIDEO_VIDEO_SEND_STREAM_IMPL_H_
#define VIDEO_VIDEO_SEND_STREAM_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/fec_controller.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder_config.h"
#include "call/bitrate_allocator.h"
#include "call/rtp_video_sender.h"
#include "call/video_profile_listener.h"
#include "call/video_send_stream.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/task_utils/repeating_task.h"
#include "video/encoder_rtcp_feedback.h"
#include "video/video_stream_encoder_interface.h"

class VexoGlobalConfig;

namespace vrtc {

class Clock;
class RtcEventLog;
class RtcpRttStats;
class RtpTransportControllerSendInterface;
class SendDelayStats;
class SendStatisticsProxy;

namespace internal {

class VideoSendStreamImpl : public BitrateAllocatorObserver,
                            public VideoStreamEncoderInterface::EncoderSink,
                            public VideoProfileListener,
                            public VideoBitrateAllocationObserver,
                            public VideoSpatialLayerIndicatorCallback {
 public:
  static constexpr int64_t kEncoderActivityPeriodMs = 2000;
  static constexpr uint32_t kDefaultMaxBitrateBps = 10000000;
  // The lowest encoder minimum a codec without an experimental one gets.
  static constexpr int kMinEncoderBitrateBps = 30000;
  // A similar allocation within this time of the last one sent waits.
  static constexpr int64_t kMinAllocationSendIntervalMs = 500;

  // Runs on `worker_queue`. `global_config` null reads
  // VexoGlobalConfig::GetInstance().
  VideoSendStreamImpl(Clock* clock, SendStatisticsProxy* stats_proxy, rtc::TaskQueue* worker_queue,
                      RtcpRttStats* call_stats, RtpTransportControllerSendInterface* transport,
                      BitrateAllocatorInterface* bitrate_allocator,
                      SendDelayStats* send_delay_stats,
                      VideoStreamEncoderInterface* video_stream_encoder, RtcEventLog* event_log,
                      const VideoSendStream::Config* config, int initial_encoder_max_bitrate,
                      double initial_encoder_bitrate_priority,
                      std::map<uint32_t, RtpState> suspended_ssrcs,
                      std::map<uint32_t, RtpPayloadState> suspended_payload_states,
                      VideoEncoderConfig::ContentType content_type,
                      std::unique_ptr<FecController> fec_controller,
                      const VexoGlobalConfig* global_config = nullptr);
  // On the worker queue.
  ~VideoSendStreamImpl() override;
  VideoSendStreamImpl(const VideoSendStreamImpl&) = delete;
  VideoSendStreamImpl& operator=(const VideoSendStreamImpl&) = delete;

  // On the worker queue.
  void Start();
  void Stop();
  void UpdateActiveSimulcastLayers(std::vector<bool> active_layers);
  std::map<uint32_t, RtpState> GetRtpStates() const;
  std::map<uint32_t, RtpPayloadState> GetRtpPayloadStates() const;
  // On the call's packet-delivery thread.
  void DeliverRtcp(const uint8_t* packet, size_t length);

  RtpVideoSender* rtp_video_sender() const { return rtp_video_sender_; }
  // Set by the front before the first layer update.
  std::function<void(std::vector<bool>)> active_layers_callback_;

  // The limits this core announces to the bitrate allocator.
  MediaStreamAllocationConfig GetAllocationConfig() const;

  // BitrateAllocatorObserver, on the worker queue. Returns the protection
  // bitrate.
  uint32_t OnBitrateUpdated(const AllocatedRateUpdate& update) override;
  // The RTP video sender's overhead sum.
  void GetCurrentSendBitrate(uint32_t* bitrate_bps) override;
  bool IsPaused() override { return IsVideoPaused(); }
  bool IsVideoPaused();

  // EncoderSink: any thread.
  Result OnEncodedImage(const EncodedImage& encoded_image,
                        const CodecSpecificInfo* codec_specific_info,
                        const RTPFragmentationHeader* fragmentation) override;
  // From the encoder queue; moves to the worker queue.
  void OnEncoderConfigurationChanged(std::vector<VideoStream> streams,
                                     VideoEncoderConfig::ContentType content_type,
                                     int min_transmit_bitrate_bps) override;
  // VideoBitrateAllocationObserver: from the encoder queue; moves to the
  // worker queue.
  void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) override;
  // The sender guards its simulcast records with its own lock, so this runs
  // on the caller's (the encoder's) queue.
  void OnSimulcastStreamsConfigured(const std::vector<SimulcastStream>& streams);
  // VideoSpatialLayerIndicatorCallback: the receiver switches layers fast and
  // needs a key frame.
  void OnSpatialLayerIndicator(int layer_index, uint32_t ssrc) override;
  // VideoProfileListener.
  void OnVideoStreamLayout(const std::vector<VideoStream>& layout) override;

  // On the worker queue: the allocation last handed to the sender and the
  // one held back by the throttle.
  absl::optional<VideoBitrateAllocation> last_sent_allocation_for_testing() const {
    if (!video_bitrate_allocation_context_) return absl::nullopt;
    return video_bitrate_allocation_context_->last_sent_allocation;
  }
  absl::optional<VideoBitrateAllocation> throttled_allocation_for_testing() const {
    if (!video_bitrate_allocation_context_) return absl::nullopt;
    return video_bitrate_allocation_context_->throttled_allocation;
  }

 private:
  struct AllocationContext {
    VideoBitrateAllocation last_sent_allocation;
    absl::optional<VideoBitrateAllocation> throttled_allocation;
    int64_t last_send_time_ms = 0;
  };

  void ConfigurePacing();
  void StartupVideoSendStream();
  void StopVideoSendStream();
  void SignalEncoderActive();
  TimeDelta CheckEncoderActivity();
  void RequestStreamProbe(int64_t bitrate_bps, int64_t interval_ms);
  void UpdateRedundancyLimit(const AllocatedRateUpdate& update);
  // Runs `task` now on the worker queue, else posts it there guarded by the
  // liveness flag.
  void RunOnWorkerQueue(std::function<void()> task);

  Clock* const clock_;
  const VexoGlobalConfig* const global_config_;
  absl::optional<float> configured_pacing_factor_;
  bool has_alr_probing_ = false;
  double pacing_factor_default_ = 2.5;
  int64_t pacing_max_delay_ms_default_ = 2000;

  SendStatisticsProxy* const stats_proxy_;
  const VideoSendStream::Config* const config_;
  rtc::TaskQueue* const worker_queue_;
  RtpTransportControllerSendInterface* const transport_;
  BitrateAllocatorInterface* const bitrate_allocator_;
  VideoStreamEncoderInterface* const video_stream_encoder_;

  RepeatingTaskHandle check_encoder_activity_task_;
  std::atomic<bool> activity_{false};
  bool timed_out_ = false;
  bool disable_padding_ = true;

  uint32_t max_padding_bitrate_ = 0;
  uint32_t encoder_min_bitrate_bps_ = 0;
  uint32_t encoder_max_bitrate_bps_;
  uint32_t encoder_target_rate_bps_ = 0;
  double encoder_bitrate_priority_;
  bool has_packet_feedback_ = false;
  const bool enable_video_pacing_stats_feedback_;

  int64_t low_bitrate_since_ms_ = 0;
  float redundancy_step_ = 10.0f;
  float redundancy_limit_ = 100.0f;
  int64_t redundancy_hold_ms_ = 1000;
  const bool enable_limit_redundancy_;

  const VideoEncoderConfig::ContentType content_type_;
  EncoderRtcpFeedback encoder_feedback_;
  RtpVideoSender* rtp_video_sender_ = nullptr;
  VideoPauseStatusObserver* const video_pause_observer_;
  absl::optional<AllocationContext> video_bitrate_allocation_context_;

  // Tasks posted from other threads hold a copy and do nothing once the
  // destructor (on the worker queue) has cleared it.
  std::shared_ptr<bool> alive_;
};

}  // namespace internal
}  // namespace vrtc

#endif  // VIDEO_VIDEO_SEND_STREAM_IMPL_H_
