// vrtc::SimulcastVideoQualityController: for a send stream configured with
// several simulcast streams, decides which one the encoder really encodes
// (one-to-one calls), at what frame rate and with how much bitrate, from the
// bitrate estimate, the remote receivers' wanted layers, the device's
// performance level and the configured minimum layer. In many-to-many calls
// the streams the encoder's allocator funds stay active.
//
//   // On the encoder queue, `encoder` implementing VideoQualityProcessor:
//   vrtc::SimulcastVideoQualityController controller(&encoder, &encoder_config, &queue);
//   controller.VQCSetVideoCodec(&codec);          // before each codec set-up
//   controller.SetFeedBackInfo(1, true, {2}, {0}, -1);
//   vrtc::VideoBitrateAllocation allocation;
//   if (controller.VQCOnBitrateUpdated(target, &allocation)) { /* use it */ }
//
// Everything runs on the encoder queue; only onPerfLevelChanged may come
// from the performance monitor's thread, and is moved onto the queue.
#ifndef VIDEO_SIMULCAST_VIDEO_QUALITY_CONTROLLER_H_
#define VIDEO_SIMULCAST_VIDEO_QUALITY_CONTROLLER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/units/data_rate.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_config.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/vexo_perf_monitor.h"
#include "video/video_stream_encoder_interface.h"

namespace vrtc {

class SimulcastVideoQualityController : public rtc::VexoPerfProcessor {
 public:
  // One reduced-frame-rate variant of a simulcast stream.
  struct ClarityFirstEntry {
    float fps = 0;
    uint32_t min_kbps = 0;
    uint32_t target_kbps = 0;
    uint32_t max_kbps = 0;
  };

  // One row of the performance-level profile table.
  struct VqcProfile {
    int short_side = 0;
    int fps = 0;
  };

  // Where the controller reads its switches and time and whom it registers
  // with; null members: the process-wide instances.
  struct Environment {
    const VexoGlobalConfig* global_config = nullptr;
    const rtc::MonotonicClock* clock = nullptr;
    rtc::VexoPerfMonitor* perf_monitor = nullptr;
  };

  // `processor`, `config` and `encoder_queue` must outlive the controller.
  // Asks the processor for a reconfiguration at once.
  SimulcastVideoQualityController(VideoQualityProcessor* processor,
                                  const VideoEncoderConfig* config, rtc::TaskQueue* encoder_queue);
  SimulcastVideoQualityController(VideoQualityProcessor* processor,
                                  const VideoEncoderConfig* config, rtc::TaskQueue* encoder_queue,
                                  const Environment& environment);
  ~SimulcastVideoQualityController() override;

  SimulcastVideoQualityController(const SimulcastVideoQualityController&) = delete;
  SimulcastVideoQualityController& operator=(const SimulcastVideoQualityController&) = delete;

  // Shapes `codec` before the encoder applies it; true when it changed it.
  bool VQCSetVideoCodec(VideoCodec* codec);
  // The one-to-one decision; true when it wrote `allocation` and the
  // encoder must not run its own allocator.
  bool VQCOnBitrateUpdated(DataRate target_bitrate, VideoBitrateAllocation* allocation);
  // The many-to-many step, after the encoder's allocator filled
  // `allocation`.
  void OnBitrateUpdatedForNvN(VideoBitrateAllocation* allocation);
  bool VQCSetFeedBackLayer(const std::vector<uint16_t>& spatial_layers,
                           const std::vector<uint16_t>& temporal_layers);
  void SetFeedBackInfo(int scenario, bool feed, const std::vector<uint16_t>& spatial_layers,
                       const std::vector<uint16_t>& temporal_layers, int min_layer);
  // `layer` counts from the top: 0 keeps the highest stream.
  void SetMinDownGradeLayer(int layer);
  void VQCNotifyRoomUserChange(int64_t count);

  // rtc::VexoPerfProcessor.
  ProcessorType GetProcessorType() override { return kVQC; }
  void onPerfLevelChanged(Level level) override;

  bool IsEnabled() const;
  bool CanResetCodec() const;

  // The rows of a profile text "level,short side,fps|..." (levels above 9
  // and malformed pieces skipped, a repeated level replacing the earlier).
  static std::map<int, VqcProfile> ParseProfiles(const std::string& text);
  // The reduced-frame-rate variants of one stream, highest first.
  static std::vector<ClarityFirstEntry> BuildClarityTable(const SimulcastStream& stream,
                                                          float min_fps);
  // The per-temporal-layer split of `kbps` over `layers` temporal layers
  // (1 to 4), as the increments written into the allocation.
  static std::vector<uint32_t> SplitTemporalLayers(uint32_t kbps, int layers);

  // State for tests and logs.
  const std::vector<uint16_t>& bitrate_layers() const { return bitrate_layers_; }
  int current_layer() const { return current_layer_; }
  int fps_index() const { return fps_index_; }
  int64_t smoothed_bitrate_bps() const { return smoothed_bitrate_bps_; }
  int min_downgrade_layer() const { return min_downgrade_layer_; }
  int active_stream_index() const { return active_stream_index_; }
  absl::optional<int> profile_max_layer() const { return profile_max_layer_; }
  absl::optional<int> profile_fps() const { return profile_fps_; }
  const std::vector<std::vector<ClarityFirstEntry>>& clarity_tables() const {
    return clarity_tables_;
  }

 private:
  int64_t NowMs() const { return clock_->NowMillis(); }
  void OnPerfLevelChangedOnQueue(Level level);
  void UpdateProfile(absl::optional<int> fps, absl::optional<int> short_side,
                     absl::optional<int> max_layer);
  int64_t SmoothBitrate(int64_t target_bps);
  // Moves stream `from`'s settings into stream `to` and makes `to` the only
  // one of the two that is active; skipped for invalid indexes.
  static void MoveStream(VideoCodec* codec, int from, int to);

  VideoQualityProcessor* const processor_;
  rtc::TaskQueue* const encoder_queue_;
  const rtc::MonotonicClock* const clock_;
  rtc::VexoPerfMonitor* const perf_monitor_;
  // Cleared by the destructor (on the encoder queue), so that a level
  // change posted before it finds the controller gone.
  const std::shared_ptr<std::atomic<bool>> alive_;
  bool registered_ = false;

  bool clarity_first_ = false;
  bool allocate_bitrate_ = true;
  int bitrate_change_mode_ = 0;
  int64_t min_layer_hold_ms_ = 5000;
  int fps_index_ = -1;
  float clarity_min_fps_ = 5;
  int64_t min_reset_codec_interval_ms_ = 2000;
  size_t configured_stream_count_ = 0;
  bool multi_stream_ = false;
  int active_stream_index_ = 0;
  bool change_stream_on_multi_stream_active_ = true;
  bool nvn_enabled_ = false;
  int scenario_ = 0;
  bool feed_ = true;
  int64_t last_reset_time_ms_ = 0;
  VideoCodec input_codec_;
  VideoCodec output_codec_;
  std::vector<std::vector<ClarityFirstEntry>> clarity_tables_;
  int user_want_layer_ = -1;
  int current_layer_ = -1;
  std::vector<uint16_t> bitrate_layers_;
  int feedback_max_layer_ = -1;
  std::vector<uint16_t> feedback_spatial_layers_;
  std::vector<uint16_t> feedback_temporal_layers_;
  int min_downgrade_layer_ = 0;
  int requested_min_layer_ = -1;
  int64_t bitrate_enter_min_layer_ms_ = -1;
  int64_t smoothed_bitrate_bps_ = 0;
  int64_t last_bitrate_update_ms_ = 0;
  int64_t room_user_count_ = 0;
  std::map<int, VqcProfile> profiles_;
  absl::optional<int> profile_fps_;
  absl::optional<int> profile_short_side_;
  absl::optional<int> profile_max_layer_;
  absl::optional<int> profile_level_;
};

}  // namespace vrtc

#endif  // VIDEO_SIMULCAST_VIDEO_QUALITY_CONTROLLER_H_
