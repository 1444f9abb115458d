// vrtc::ovelo::ClippingPredictor: watches the level history of each capture
// channel and, before the input clips, proposes how far to lower the
// microphone volume. The event predictor reacts to a sudden fall of the
// crest factor while peaks are already near full scale; the peak predictor
// projects the peak from the current RMS and the recent crest factor.
//
//   ClippingPredictorConfig config;   // windows 5/5/5, -1 dBFS, 3 dB margin
//   std::unique_ptr<vrtc::ovelo::ClippingPredictor> predictor =
//       vrtc::ovelo::CreateClippingPredictor(/*num_channels=*/1, config);
//   predictor->Analyze(frame_view);                               // every 10 ms
//   absl::optional<int> step = predictor->EstimateVolumeStep(
//       /*channel=*/0, /*level=*/200, /*default_step=*/15, /*min_level=*/70, /*max_level=*/255);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_CLIPPING_PREDICTOR_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_CLIPPING_PREDICTOR_H_

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_processing/include/audio_frame_view.h"

namespace vrtc {
namespace ovelo {

struct ClippingPredictorConfig {
  enum Mode { kClippingEventPrediction = 0, kAdaptiveStepClippingPeakPrediction = 1, kFixedStepClippingPeakPrediction = 2 };
  bool enabled = false;
  Mode mode = kClippingEventPrediction;
  int window_length = 5;
  int reference_window_length = 5;
  int reference_window_delay = 5;
  float clipping_threshold = -1.0f;  // dBFS
  float crest_factor_margin = 3.0f;  // dB
  // Read by the owners: whether a predicted step may exceed their own.
  bool use_predicted_step = true;
};

class ClippingPredictor {
 public:
  virtual ~ClippingPredictor() = default;
  virtual void Reset() = 0;
  // The frame must not have more channels than the predictor.
  virtual void Analyze(AudioFrameView<const float> frame) = 0;
  // A volume decrease for `channel` at volume `level`, or none. Levels
  // outside 0..255 get none.
  virtual absl::optional<int> EstimateVolumeStep(int channel, int level, int default_step, int min_level,
                                                 int max_level) const = 0;
};

// None when `config.enabled` is false.
std::unique_ptr<ClippingPredictor> CreateClippingPredictor(int num_channels, const ClippingPredictorConfig& config);

// Per-channel history of frame levels: mean square and peak.
class ClippingPredictorLevelBuffer {
 public:
  struct Level {
    float average;
    float max;
    bool operator==(const Level& other) const { return average == other.average && max == other.max; }
  };
  static constexpr int kMaxCapacity = 100;

  // Holds at least one entry; larger than kMaxCapacity draws a warning.
  explicit ClippingPredictorLevelBuffer(int capacity);
  void Reset();
  int Size() const { return size_; }
  int Capacity() const { return static_cast<int>(data_.size()); }
  void Push(Level level);
  // The mean of the averages and the largest peak of `num_items` entries
  // ending `delay` entries before the newest; none without enough history.
  absl::optional<Level> ComputePartialMetrics(int delay, int num_items) const;

 private:
  int tail_ = -1;
  int size_ = 0;
  std::vector<Level> data_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_CLIPPING_PREDICTOR_H_
