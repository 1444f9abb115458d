// A frequency-domain partitioned adaptive filter over the aligned render
// history: partition p multiplies the render transform p blocks old. Its
// length can change at once or be cross-faded over a number of blocks; one
// partition per adaptation is constrained back to a causal 64-tap response.
//
//   vrtc::PartitionedFilter filter(/*max=*/13, /*initial=*/12, /*duration=*/250,
//                                  /*render_channels=*/1, vrtc::DetectAec3Optimization());
//   vrtc::ComplexSpectrum S;
//   filter.Filter(history, &S);       // the predicted echo, in the frequency domain
//   filter.Adapt(history, G);         // G from a filter gain
#ifndef MODULES_AUDIO_PROCESSING_AEC3_PARTITIONED_FILTER_H_
#define MODULES_AUDIO_PROCESSING_AEC3_PARTITIONED_FILTER_H_

#include <array>
#include <cstddef>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

using FilterCoefficients = std::vector<std::vector<ComplexSpectrum>>;  // [partition][channel]

// How many partitions SetFilter copies: up to the filter's capacity, or only
// those it uses now (a copy into a filter mid-way through growing then leaves
// the partitions it has not reached yet to be zeroed when they come in).
enum class FilterCopyLimit { kMaxPartitions, kCurrentPartitions };

class PartitionedFilter {
 public:
  PartitionedFilter(size_t max_partitions, size_t initial_partitions,
                    size_t size_change_duration_blocks, size_t num_render_channels,
                    Aec3Optimization optimization,
                    FilterCopyLimit copy_limit = FilterCopyLimit::kMaxPartitions);
  PartitionedFilter(const PartitionedFilter&) = delete;
  PartitionedFilter& operator=(const PartitionedFilter&) = delete;

  void Filter(const RenderHistoryView& history, ComplexSpectrum* S) const;
  void Adapt(const RenderHistoryView& history, const ComplexSpectrum& G);
  // Also keeps `impulse_response` (64 taps a partition, the largest over
  // render channels) current for the constrained partition.
  void Adapt(const RenderHistoryView& history, const ComplexSpectrum& G,
             std::vector<float>* impulse_response);
  void SetSizePartitions(size_t size, bool immediate_effect);
  // Per partition the largest |H|^2 over render channels.
  void ComputeFrequencyResponse(
      std::vector<std::array<float, kFftLengthBy2Plus1>>* frequency_response) const;
  void ScaleFilter(float factor);
  void SetFilter(size_t num_partitions, const FilterCoefficients& H);
  // Partitions beyond the current size restart from zero.
  void HandleEchoPathChange();

  size_t SizePartitions() const { return current_size_partitions_; }
  size_t MaxSizePartitions() const { return max_size_partitions_; }
  const FilterCoefficients& GetFilter() const { return H_; }

 private:
  void UpdateSize();
  void ConstrainPartition(std::vector<float>* impulse_response);
  void ZeroPartitions(size_t from, size_t to);

  const Aec3Optimization optimization_;
  const FilterCopyLimit copy_limit_;
  const size_t max_size_partitions_;
  const int size_change_duration_blocks_;
  const float one_by_size_change_duration_blocks_;
  BlockFft fft_;
  FilterCoefficients H_;
  size_t current_size_partitions_;
  size_t target_size_partitions_;
  size_t old_target_size_partitions_;
  int size_change_counter_ = 0;
  size_t partition_to_constrain_ = 0;
};

namespace aec3_internal {

// S += sum over partitions and channels of X * H, X read from the FFT ring
// starting at its read position.
void ApplyFilterPlain(const RenderFftRing& X, size_t num_partitions, const FilterCoefficients& H,
                      ComplexSpectrum* S);
// H += conj(X) * G over the partitions.
void AdaptFilterPlain(const RenderFftRing& X, size_t num_partitions, const ComplexSpectrum& G,
                      FilterCoefficients* H);
#if defined(__SSE2__)
void ApplyFilterSse2(const RenderFftRing& X, size_t num_partitions, const FilterCoefficients& H,
                     ComplexSpectrum* S);
void AdaptFilterSse2(const RenderFftRing& X, size_t num_partitions, const ComplexSpectrum& G,
                     FilterCoefficients* H);
#endif

}  // namespace aec3_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_PARTITIONED_FILTER_H_
