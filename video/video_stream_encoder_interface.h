// The interfaces around a video stream encoder: what its owner (the video
// send stream) calls on it, the sink that takes its encoded images, what the
// quality controller asks of it, and the settings it is built with. The
// observers it reports to are api/video/encoder_feedback.h,
// call/video_profile_listener.h and
// api/video_codecs/encoder_switch_request_callback.h.
//
//   class Core : public vrtc::VideoStreamEncoderInterface::EncoderSink { ... };
//   encoder->SetSink(&core, /*rotation_applied=*/false);
//   encoder->ConfigureEncoder(std::move(config), /*max_data_payload_length=*/1200);
//   encoder->OnBitrateUpdated(target, stable, link, 0, 50, false, {}, {}, -1, 1, -1);
//   source->AddOrUpdateSink(encoder, wants);   // frames arrive through OnFrame
//   ...
//   encoder->Stop();
#ifndef VIDEO_VIDEO_STREAM_ENCODER_INTERFACE_H_
#define VIDEO_VIDEO_STREAM_ENCODER_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/fec_controller_override.h"
#include "api/rtp_parameters.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/units/data_rate.h"
#include "api/video/encoder_feedback.h"
#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/encoder_switch_request_callback.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_config.h"
#include "call/video_profile_listener.h"
#include "rtc_base/ref_count.h"

class VexoGlobalConfig;

namespace rtc {
class MonotonicClock;
}  // namespace rtc

namespace vrtc {

class VideoBitrateAllocationObserver;
class VideoBitrateAllocatorFactory;
class VideoEncoderFactory;

// What the simulcast video quality controller asks of the encoder that hosts
// it; called on the encoder queue.
class VideoQualityProcessor {
 public:
  virtual ~VideoQualityProcessor() = default;
  virtual void VQCNeedReconfigEncoder() = 0;
  virtual void VQCSetCodecInputRate(int layer, int fps) = 0;
};

struct VideoStreamEncoderSettings {
  explicit VideoStreamEncoderSettings(const VideoEncoder::Capabilities& capabilities)
      : capabilities(capabilities) {}

  bool experiment_cpu_load_estimator = false;
  VideoEncoderFactory* encoder_factory = nullptr;                        // Not owned.
  EncoderSwitchRequestCallback* encoder_switch_request_callback = nullptr;  // Not owned.
  VideoBitrateAllocatorFactory* bitrate_allocator_factory = nullptr;     // Not owned.
  VideoEncoder::Capabilities capabilities;

  // The process configuration the encoder reads its switches from; null:
  // the process-wide instance. Tests hand their own.
  const VexoGlobalConfig* global_config = nullptr;
  // The time source of frame posting times and of encode start and finish
  // stamps; null: the process's monotonic clock.
  const rtc::MonotonicClock* monotonic_clock = nullptr;
  // The field trials of the adaptation (balanced ladder, quality scaling,
  // CPU load estimator); null: the process-wide trials. Tests hand their own.
  const VrtcKeyValueConfig* field_trials = nullptr;
};

class VideoStreamEncoderInterface : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  // Takes the encoded images (the send-stream core).
  class EncoderSink : public EncodedImageCallback {
   public:
    virtual void OnEncoderConfigurationChanged(std::vector<VideoStream> streams,
                                               VideoEncoderConfig::ContentType content_type,
                                               int min_transmit_bitrate_bps) = 0;
  };

  ~VideoStreamEncoderInterface() override = default;

  virtual void SetEncoderFps(int fps) = 0;
  virtual void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer) = 0;
  virtual void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> observer) = 0;
  virtual void OnActiveSimulcastUpdate(std::vector<bool> active_streams) = 0;
  virtual void UpdateDynamicSimulcast(std::vector<bool> layers) = 0;
  virtual void SetSource(rtc::VideoSourceInterface<VideoFrame>* source,
                         const DegradationPreference& degradation_preference) = 0;
  virtual void SetSink(EncoderSink* sink, bool rotation_applied) = 0;
  virtual void SetStartBitrate(int start_bitrate_bps) = 0;
  virtual void SendKeyFrame() = 0;
  virtual void OnLossNotification(const VideoEncoder::LossNotification& loss_notification) = 0;
  // `fraction_lost` in 1/256; the three layer arguments are the remote
  // side's wishes; `call_scenario` 0 none, 1 one-to-one, 2 many-to-many;
  // `min_remote_expect_bitrate_bps` below 0: unknown.
  virtual void OnBitrateUpdated(DataRate target_bitrate, DataRate stable_target_bitrate,
                                DataRate link_allocation, uint8_t fraction_lost, int64_t round_trip_time_ms,
                                bool feedback, std::vector<uint16_t> spatial_layers,
                                std::vector<uint16_t> temporal_layers, int min_layer,
                                int call_scenario, int min_remote_expect_bitrate_bps) = 0;
  virtual void SetBitrateAllocationObserver(VideoBitrateAllocationObserver* observer) = 0;
  virtual void SetFecControllerOverride(FecControllerOverride* fec_controller_override) = 0;
  virtual void ConfigureEncoder(VideoEncoderConfig config, size_t max_data_payload_length) = 0;
  virtual void Stop() = 0;
  virtual void SetVideoProfileListener(VideoProfileListener* listener) = 0;
  virtual void NotifyRoomUserChange(unsigned long count) = 0;
};

}  // namespace vrtc

#endif  // VIDEO_VIDEO_STREAM_ENCODER_INTERFACE_H_
