// vrtc::AdaptCounter: how far the video stream encoder's adaptation has
// stepped down, per reason (quality, CPU) and per kind (frame rate,
// resolution, simulcast layers). The encoder keeps one per degradation
// preference.
//
//   vrtc::AdaptCounter counter;
//   counter.IncrementResolution(AdaptationObserverInterface::kCpu);
//   counter.DecrementResolution(AdaptationObserverInterface::kQuality);  // moves the count
//   RTC_LOG(LS_INFO) << counter.ToString();
//
// No lock: used on the encoder task queue only.
#ifndef VIDEO_INTERNAL_ADAPT_COUNTER_H_
#define VIDEO_INTERNAL_ADAPT_COUNTER_H_

#include <array>
#include <string>

namespace vrtc {

class AdaptCounter {
 public:
  // Indexed by AdaptationObserverInterface::AdaptReason (quality 0, CPU 1).
  static constexpr int kReasons = 2;

  void IncrementFramerate(int reason) { ++fps_counters_[reason]; }
  void IncrementResolution(int reason) { ++resolution_counters_[reason]; }
  void IncrementLayers(int reason) { ++layer_counters_[reason]; }
  // A reason with no count of its own takes one over from the other reason
  // first: under the balanced preference the two kinds step down and up in
  // different orders, so the reasons may swap.
  void DecrementFramerate(int reason);
  void DecrementResolution(int reason);
  void ClearFramerate() { fps_counters_ = {}; }

  int FramerateCount(int reason) const { return fps_counters_[reason]; }
  int ResolutionCount(int reason) const { return resolution_counters_[reason]; }
  int LayerCount(int reason) const { return layer_counters_[reason]; }
  int FramerateCount() const { return fps_counters_[0] + fps_counters_[1]; }
  int ResolutionCount() const { return resolution_counters_[0] + resolution_counters_[1]; }
  // Every kind of step for one reason.
  int TotalCount(int reason) const {
    return FramerateCount(reason) + ResolutionCount(reason) + LayerCount(reason);
  }

  // "Downgrade counts: fps: {quality:0 cpu:1}, resolution: {quality:2 cpu:0}"
  // (the layer counts are not printed).
  std::string ToString() const;

 private:
  using Counts = std::array<int, kReasons>;
  static void MoveCount(Counts* counts, int from_reason);

  Counts fps_counters_{};
  Counts resolution_counters_{};
  Counts layer_counters_{};
};

}  // namespace vrtc

#endif  // VIDEO_INTERNAL_ADAPT_COUNTER_H_
