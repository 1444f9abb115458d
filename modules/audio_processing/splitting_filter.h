// vrtc::SplittingFilter: the band splitter of the processing module's
// buffer. Two bands (a 32 kHz chunk into 0-8 and 8-16 kHz) go through the
// fixed-point quadrature mirror filters; three bands (48 kHz) through
// vrtc::ThreeBandFilterBank. Each channel keeps its own filter histories.
//
//   vrtc::SplittingFilter splitter(/*channels=*/2, /*bands=*/3, /*frames=*/480);
//   splitter.Analysis(&full_band, &split);    // ChannelStore<float>s
//   ... work on the bands ...
//   splitter.Synthesis(&split, &full_band);
#ifndef MODULES_AUDIO_PROCESSING_SPLITTING_FILTER_H_
#define MODULES_AUDIO_PROCESSING_SPLITTING_FILTER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/audio_processing/internal/channel_store.h"
#include "modules/audio_processing/three_band_filter_bank.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class SplittingFilter final {
 public:
  // `num_bands` must be 2 or 3 (fatal check).
  SplittingFilter(size_t num_channels, size_t num_bands, size_t num_frames);
  ~SplittingFilter();
  SplittingFilter(const SplittingFilter&) = delete;
  SplittingFilter& operator=(const SplittingFilter&) = delete;

  // Picks the path by the split store's band count; other counts do nothing.
  void Analysis(const ChannelStore<float>* data, ChannelStore<float>* bands);
  void Synthesis(const ChannelStore<float>* bands, ChannelStore<float>* data);

 private:
  struct TwoBandsStates {
    int32_t analysis_state1[6] = {};
    int32_t analysis_state2[6] = {};
    int32_t synthesis_state1[6] = {};
    int32_t synthesis_state2[6] = {};
  };

  void TwoBandsAnalysis(const ChannelStore<float>* data, ChannelStore<float>* bands);
  void TwoBandsSynthesis(const ChannelStore<float>* bands, ChannelStore<float>* data);
  void ThreeBandsAnalysis(const ChannelStore<float>* data, ChannelStore<float>* bands);
  void ThreeBandsSynthesis(const ChannelStore<float>* bands, ChannelStore<float>* data);

  const size_t num_bands_;
  std::vector<TwoBandsStates> two_bands_states_;
  std::vector<std::unique_ptr<ThreeBandFilterBank>> three_band_filter_banks_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_SPLITTING_FILTER_H_
