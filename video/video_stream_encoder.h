// vrtc::VideoStreamEncoder: takes the frames of a video source, decides for
// each whether to encode, hold or drop it, drives the codec made by the
// encoder factory (configuration, rates, key frames) and hands the encoded
// images to the send-stream core. Nearly all of its work runs on its own
// task queue, "EncoderQueue"; frames arrive on the source's delivery thread
// and control calls on the send stream's threads, and are moved onto it.
//
//   std::unique_ptr<vrtc::VideoStreamEncoderInterface> encoder =
//       vrtc::BuildVideoStreamEncoder(&send_config, clock, task_queue_factory,
//                                     /*number_of_cores=*/4, &send_stats, settings);
//   encoder->SetSink(&core, /*rotation_applied=*/false);
//   encoder->SetStartBitrate(300000);
//   encoder->ConfigureEncoder(std::move(encoder_config), 1200);
//   encoder->SetSource(&camera, vrtc::DegradationPreference::MAINTAIN_FRAMERATE);
//   ...
//   encoder->Stop();   // blocks until the codec is released
//
// With several simulcast streams the simulcast video quality controller
// chooses the stream that is really encoded and its rates (one-to-one calls).
// Under CPU load (the overuse detector) or poor quality (the QP-based
// quality scaler) the encoder asks its source for fewer pixels or frames, or,
// with ADAPT_LAYERS, switches simulcast layers off one at a time; the steps
// are counted per degradation preference and reported to the statistics
// observer.
#ifndef VIDEO_VIDEO_STREAM_ENCODER_H_
#define VIDEO_VIDEO_STREAM_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/task_queue/task_queue_factory.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_bitrate_allocator.h"
#include "api/video/video_stream_encoder_observer.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "call/video_send_stream.h"
#include "modules/video_coding/utility/frame_dropper.h"
#include "modules/video_coding/utility/encoder_bitrate_adjuster.h"
#include "modules/video_coding/utility/framerate_controller.h"
#include "modules/video_coding/utility/quality_scaler.h"
#include "rtc_base/event.h"
#include "rtc_base/experiments/balanced_degradation_settings.h"
#include "rtc_base/experiments/rate_control_settings.h"
#include "rtc_base/experiments/video_experiment_settings.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/timestamp_unwrapper.h"
#include "system_wrappers/include/clock.h"
#include "video/frame_encode_metadata_writer.h"
#include "video/internal/adapt_counter.h"
#include "video/internal/video_stream_encoder_rate_rules.h"
#include "video/internal/video_stream_encoder_settings_parsers.h"
#include "video/overuse_frame_detector.h"
#include "video/simulcast_video_quality_controller.h"
#include "video/video_stream_encoder_interface.h"

namespace vrtc {

class VideoSourceProxy;

class VideoStreamEncoder : public VideoStreamEncoderInterface,
                           public EncodedImageCallback,
                           public VideoQualityProcessor,
                           public AdaptationObserverInterface {
 public:
  // `send_config`, `clock` and `encoder_stats_observer` are not owned and
  // must outlive the encoder; the factory is used only here. Without an
  // `overuse_detector` the encoder makes one that reports to the statistics
  // observer.
  VideoStreamEncoder(VideoSendStream::Config* send_config, Clock* clock, int number_of_cores,
                     VideoStreamEncoderObserver* encoder_stats_observer,
                     const VideoStreamEncoderSettings& settings,
                     TaskQueueFactory* task_queue_factory,
                     std::unique_ptr<OveruseFrameDetector> overuse_detector = nullptr);
  ~VideoStreamEncoder() override;

  VideoStreamEncoder(const VideoStreamEncoder&) = delete;
  VideoStreamEncoder& operator=(const VideoStreamEncoder&) = delete;

  // rtc::VideoSinkInterface, on the source's delivery thread.
  void OnFrame(const VideoFrame& video_frame) override;
  void OnDiscardedFrame() override;

  // VideoStreamEncoderInterface.
  void SetEncoderFps(int fps) override;
  void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer) override;
  void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> observer) override;
  void OnActiveSimulcastUpdate(std::vector<bool> active_streams) override;
  void UpdateDynamicSimulcast(std::vector<bool> layers) override;
  void SetSource(rtc::VideoSourceInterface<VideoFrame>* source,
                 const DegradationPreference& degradation_preference) override;
  void SetSink(EncoderSink* sink, bool rotation_applied) override;
  void SetStartBitrate(int start_bitrate_bps) override;
  void SendKeyFrame() override;
  void OnLossNotification(const VideoEncoder::LossNotification& loss_notification) override;
  void OnBitrateUpdated(DataRate target_bitrate, DataRate stable_target_bitrate,
                        DataRate link_allocation, uint8_t fraction_lost, int64_t round_trip_time_ms,
                        bool feedback, std::vector<uint16_t> spatial_layers,
                        std::vector<uint16_t> temporal_layers, int min_layer, int call_scenario,
                        int min_remote_expect_bitrate_bps) override;
  void SetBitrateAllocationObserver(VideoBitrateAllocationObserver* observer) override;
  void SetFecControllerOverride(FecControllerOverride* fec_controller_override) override;
  void ConfigureEncoder(VideoEncoderConfig config, size_t max_data_payload_length) override;
  void Stop() override;
  void SetVideoProfileListener(VideoProfileListener* listener) override;
  void NotifyRoomUserChange(unsigned long count) override;

  // VideoQualityProcessor, on the encoder queue.
  void VQCNeedReconfigEncoder() override;
  void VQCSetCodecInputRate(int layer, int fps) override;

  // EncodedImageCallback, on the codec's thread or the encoder queue.
  EncodedImageCallback::Result OnEncodedImage(const EncodedImage& encoded_image,
                                              const CodecSpecificInfo* codec_specific_info,
                                              const RTPFragmentationHeader* fragmentation) override;
  void OnDroppedFrame(EncodedImageCallback::DropReason reason) override;
  void OnSceneChanged(int fps) override;

  // AdaptationObserverInterface, on the encoder queue: the overuse detector
  // (kCpu), the quality scaler (kQuality) and the initial frame drop.
  // AdaptDown is true unless a balanced frame-rate step was too small to
  // count as a real reduction.
  bool AdaptDown(AdaptReason reason) override;
  void AdaptUp(AdaptReason reason) override;

 private:
  // One adaptation step as it was asked for.
  struct AdaptationRequest {
    enum class Mode { kAdaptUp, kAdaptDown };
    int input_pixel_count = 0;
    int framerate_fps = 0;
    Mode mode = Mode::kAdaptUp;
  };

  // The steps reported to the statistics observer for one reason; empty
  // where the preference does not use that kind.
  struct ActiveCounts {
    absl::optional<int> resolution;
    absl::optional<int> framerate;
    absl::optional<int> layers;
  };

  // Initial drops stop after this many.
  static constexpr int kMaxInitialFramedrop = 4;

  struct VideoFrameInfo {
    int width = 0;
    int height = 0;
    bool is_texture = false;
    int pixel_count() const { return width * height; }
  };

  // The rate-control parameters of the codec plus the two targets.
  struct EncoderRateSettings {
    EncoderRateSettings();
    EncoderRateSettings(const VideoBitrateAllocation& bitrate, double framerate_fps,
                        DataRate bandwidth_allocation, DataRate encoder_target,
                        DataRate stable_encoder_target);
    bool operator==(const EncoderRateSettings& rhs) const;
    bool operator!=(const EncoderRateSettings& rhs) const { return !(*this == rhs); }

    VideoEncoder::RateControlParameters rate_control;
    DataRate encoder_target;
    DataRate stable_encoder_target;
  };

  // The link to the source: its sink wants, under their own lock.
  friend class VideoSourceProxy;

  // Global switches, read once at construction.
  struct Switches {
    bool first_frame_report = false;
    bool enable_frame_dropper = false;
    bool frame_dropper_limit = true;
    int64_t video_min_enc_fps = 10;
    int64_t screen_min_enc_fps = 1;
    bool e2e_bitrate_allocate_support_nvn = false;
    bool simulcast_bitrate_allocate_optimize = false;
    bool nvn_support_full_layer_coverage = false;
    bool enable_simulcast_fallback = false;
    bool enable_video_quality_control = true;
  };

  // Adaptation (encoder queue), in video_stream_encoder_adaptation.cc.
  AdaptCounter& GetAdaptCounter();
  ActiveCounts GetActiveCounts(AdaptReason reason);
  void UpdateAdaptationStats(AdaptReason reason);
  void OnDegradationPreferenceChanged(DegradationPreference preference);
  void ConfigureQualityScaler(const VideoEncoder::EncoderInfo& encoder_info);
  bool IsLayerAdaptationEnabled() const;
  // Encode-task step: switches layers off for CPU steps and applies the
  // wanted layers.
  void AdaptLayers();
  // Writes `flags` into the configured layers' active flags; a change asks
  // for a reconfiguration.
  // At most `max_layers` of them.
  void ApplyLayerFlags(const std::vector<bool>& flags, size_t max_layers);
  void SetLastAdaptationRequest(const AdaptationRequest& request);
  int LastFramePixelCount() const;
  bool AdaptDownResolution(AdaptReason reason, int pixels);
  // True when it stepped.
  bool AdaptUpResolution(AdaptReason reason, int pixels);

  // Frame path (encoder queue unless noted).
  void EncodeTask(VideoFrame frame, int64_t time_when_posted_us, bool log_stats);
  void MaybeEncodeVideoFrame(const VideoFrame& frame, int64_t time_when_posted_us);
  void EncodeVideoFrame(const VideoFrame& frame, int64_t time_when_posted_us);
  void MergeUpdateRect(const VideoFrame::UpdateRect& rect);
  void ReportFirstFrameCaptured(const VideoFrame& frame);  // delivery thread

  // Configuration.
  void ReconfigureEncoder();
  void ReleaseEncoder();
  bool RequiresEncoderReset(const VideoCodec& prev, const VideoCodec& next, bool new_codec) const;
  void ApplyLayerMap(std::vector<VideoStream>* streams) const;

  // Rate control.
  int GetInputFramerateFps();
  bool HasInternalSource() const;
  bool EncoderPaused() const;
  bool DropDueToSize(uint32_t pixel_count) const;
  // The codec's limits for the smallest listed frame size of at least
  // `pixel_count` pixels.
  static absl::optional<VideoEncoder::ResolutionBitrateLimits> GetEncoderBitrateLimits(
      const VideoEncoder::EncoderInfo& info, int pixel_count);
  EncoderRateSettings UpdateBitrateAllocationAndNotifyObserver(
      const EncoderRateSettings& rate_settings, bool reconfiguring);
  void SetEncoderRates(const EncoderRateSettings& rate_settings);
  void RunPostEncode(const EncodedImage& encoded_image, int64_t time_sent_us, int temporal_index,
                     size_t frame_size);

  // Members used from several threads.
  rtc::Event shutdown_event_;
  const int number_of_cores_;
  Clock* const clock_;
  const rtc::MonotonicClock* const monotonic_clock_;
  const VideoStreamEncoderSettings settings_;
  VideoSendStream::Config* const send_config_;
  const std::unique_ptr<VideoSourceProxy> source_proxy_;
  // Set on the encoder queue, read on codec threads.
  std::atomic<EncoderSink*> sink_{nullptr};
  VideoStreamEncoderObserver* const encoder_stats_observer_;
  Switches switches_;
  // Fed on the encoder queue; its periodic check runs there too.
  const std::unique_ptr<OveruseFrameDetector> overuse_detector_;

  // Delivery-thread state.
  std::atomic<int> posted_frames_waiting_for_encode_{0};
  int64_t last_captured_timestamp_ = 0;
  const int64_t delta_ntp_internal_ms_;
  int64_t last_frame_log_ms_;
  std::atomic<int> captured_frame_count_{0};

  // Encoder-queue state: the frame path.
  std::unique_ptr<VideoEncoder> encoder_;
  bool encoder_initialized_ = false;
  bool encoder_failed_ = false;
  VideoEncoder::EncoderInfo encoder_info_;
  absl::optional<int64_t> last_encode_info_ms_;
  int encode_frame_count_ = 0;
  // Frames the encode task did not encode: replaced while held, initial
  // drops, native frames while paused, the frame dropper and the frame-rate
  // restriction (stale capture times are counted by the warning instead).
  int dropped_frame_count_ = 0;
  absl::optional<VideoFrameInfo> last_frame_info_;
  absl::optional<VideoFrame> pending_frame_;
  int64_t pending_frame_post_time_us_ = 0;
  VideoFrame::UpdateRect accumulated_update_rect_;
  bool encoder_paused_and_dropped_frame_ = false;
  std::vector<VideoFrameType> next_frame_types_;
  bool was_encode_called_since_last_initialization_ = false;
  int crop_width_ = 0;
  int crop_height_ = 0;
  // Written on the encoder queue; the scene-change log reads it on codec threads.
  std::atomic<int> restrict_input_fps_{-1};
  FramerateController input_fps_controller_;
  // The capture clock of the frame-rate restriction, unwrapped so that it
  // keeps counting across the 32-bit wrap of RTP timestamp x 1000.
  rtc::TimestampUnwrapper restrict_fps_timestamp_unwrapper_;
  // Set on the owning thread, read on the encoder queue and codec threads.
  std::mutex feedback_lock_;
  rtc::scoped_refptr<EncoderStatsFeedback> encoder_stats_feedback_;
  rtc::scoped_refptr<SceneChangeFeedback> scene_change_feedback_;
  // Where the frame-rate restriction's capture clock starts (unwrapped ms).
  absl::optional<int64_t> restrict_fps_base_ms_;

  // First-frame reporting.
  std::mutex first_frame_lock_;
  bool first_frame_report_enabled_ = false;
  bool first_frame_captured_reported_ = false;
  bool first_frame_encode_reported_ = false;
  bool first_frame_encoded_reported_ = false;

  // Configuration.
  VideoEncoderConfig encoder_config_;
  size_t max_data_payload_length_ = 0;
  bool pending_encoder_creation_ = false;
  bool pending_encoder_reconfiguration_ = false;
  VideoEncoderFactory::CodecInfo codec_info_;
  VideoCodec send_codec_;
  absl::optional<VideoEncoder::ResolutionBitrateLimits> encoder_bitrate_limits_;
  int max_framerate_ = -1;
  unsigned long room_user_count_ = 0;
  bool vqc_reconfigure_posted_ = false;
  VideoProfileListener* video_profile_listener_ = nullptr;
  std::vector<VideoStream> applied_streams_;
  std::vector<int> simulcast_layer_map_;
  EncoderSwitchExperiment encoder_switch_experiment_;
  EncoderSwitchExperiment::Thresholds current_thresholds_;
  bool encoder_switch_requested_ = false;

  // Rate control.
  std::unique_ptr<VideoBitrateAllocator> rate_allocator_;
  std::unique_ptr<VideoBitrateAllocator> nvn_rate_allocator_;
  absl::optional<EncoderRateSettings> last_encoder_rate_settings_;
  VideoBitrateAllocationObserver* bitrate_observer_ = nullptr;
  FecControllerOverride* fec_controller_override_ = nullptr;
  uint32_t encoder_start_bitrate_bps_ = 0;
  int set_start_bitrate_bps_ = 0;
  int64_t set_start_bitrate_time_ms_ = 0;
  int initial_framedrop_ = 0;
  const bool initial_framedrop_on_;
  // Whether the first estimates re-armed the initial drop joins with the
  // quality scaler.
  RateStatistics input_framerate_;
  FrameDropper frame_dropper_;
  bool force_disable_frame_dropper_ = false;
  int64_t max_frame_interval_ms_ = 100;
  int64_t dropped_interval_ms_ = 0;
  std::atomic<int> pending_frame_drops_{0};
  absl::optional<int64_t> last_parameters_update_ms_;
  int call_scenario_ = 0;
  uint32_t min_remote_expect_bitrate_kbps_ = 0xFFFFFFFFu;
  CoverageLayerTracker coverage_layer_;
  bool has_seen_first_significant_bwe_change_ = false;
  bool has_seen_first_bwe_drop_ = false;
  const QualityScalerSettings quality_scaler_settings_;
  // Asks for the bitrate adjuster; the process field trials never do.
  const RateControlSettings rate_control_settings_;
  std::unique_ptr<EncoderBitrateAdjuster> bitrate_adjuster_;

  // Adaptation.
  DegradationPreference degradation_preference_ = DegradationPreference::DISABLED;
  std::map<DegradationPreference, AdaptCounter> adapt_counters_;
  absl::optional<AdaptationRequest> last_adaptation_request_;
  // Whether the last request was a step down, for the scene-change report
  // on codec threads.
  std::atomic<bool> last_request_was_down_{false};
  const bool quality_scaling_experiment_enabled_;
  const BalancedDegradationSettings balanced_settings_;
  // The layers the application or the remote side wants, and those the
  // layer adaptation last wrote into the configuration.
  std::vector<bool> wanted_layers_;
  std::vector<bool> applied_layers_;
  int layer_downgrade_count_ = 0;

  // The encoded-image path.
  uint8_t experiment_groups_[2] = {0, 0};
  rtc::RecursiveLock encoded_image_lock_;
  int64_t next_frame_id_ = 0;
  int64_t encoder_buffer_state_[4][8];

  FrameEncodeMetadataWriter frame_encode_metadata_writer_;

  // Made, fed and destroyed on the encoder queue; Stop destroys both. (The
  // destructor destroys what Stop left before the queue goes: the scaler's
  // check is a task of that queue, and the controller posts to it.)
  std::unique_ptr<QualityScaler> quality_scaler_;
  std::unique_ptr<SimulcastVideoQualityController> quality_controller_;

  // Destroyed first, so no task runs on the members above once destruction
  // starts.
  rtc::TaskQueue encoder_queue_;
};

// Makes the video stream encoder of a send stream; `CreateVideoStreamEncoder`
// is the same call.
std::unique_ptr<VideoStreamEncoderInterface> BuildVideoStreamEncoder(
    VideoSendStream::Config* send_config, Clock* clock, TaskQueueFactory* task_queue_factory,
    int number_of_cores, VideoStreamEncoderObserver* encoder_stats_observer,
    const VideoStreamEncoderSettings& settings);
std::unique_ptr<VideoStreamEncoderInterface> CreateVideoStreamEncoder(
    VideoSendStream::Config* send_config, Clock* clock, TaskQueueFactory* task_queue_factory,
    int number_of_cores, VideoStreamEncoderObserver* encoder_stats_observer,
    const VideoStreamEncoderSettings& settings);

}  // namespace vrtc

#endif  // VIDEO_VIDEO_STREAM_ENCODER_H_
