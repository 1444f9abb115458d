/*
 * Splits multichannel float audio into two or three frequency bands and joins them back, keeping
 * per-channel filter histories from call to call. The constructor sets up either a zeroed
 * quadrature mirror filter state block per channel (two bands) or a ThreeBandFilterBank per
 * channel (three bands). Analysis and Synthesis pick the path from the split store's band count,
 * which must match the count given at construction, because only the matching container is filled.
 * The two-band path converts floats to int16, runs the fixed-point analysis or synthesis routine
 * with the channel's state arrays, and converts the result back to float. The three-band path
 * passes each channel's pointers to that channel's bank.
 */
#include "modules/audio_processing/splitting_filter.h"

#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_processing/float_s16.h"
#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// The two-band path always works on 10 ms at 32 kHz.
constexpr size_t kTwoBandFullFrames = 320;
// Each band of a two-band split holds half the full chunk: 320 / 2 = 160 samples.
constexpr size_t kTwoBandBandFrames = 160;

}  // namespace

SplittingFilter::SplittingFilter(size_t num_channels, size_t num_bands, size_t num_frames)
    : num_bands_(num_bands) {
  // Because of this fatal check, exactly one of the two containers below is filled.
  RTC_CHECK(num_bands_ == 2 || num_bands_ == 3);
  if (num_bands_ == 2) {
    // The state arrays are value-initialised, so every filter history starts at zero.
    two_bands_states_.resize(num_channels);
  } else {
    // num_frames goes to each bank, and the bank requires it to be a multiple of 3.
    for (size_t i = 0; i < num_channels; ++i)
      three_band_filter_banks_.emplace_back(new ThreeBandFilterBank(num_frames));
  }
}

SplittingFilter::~SplittingFilter() = default;

void SplittingFilter::Analysis(const ChannelStore<float>* data, ChannelStore<float>* bands) {
  if (bands->num_bands() == 2)
    TwoBandsAnalysis(data, bands);
  else if (bands->num_bands() == 3)
    ThreeBandsAnalysis(data, bands);
}

void SplittingFilter::Synthesis(const ChannelStore<float>* bands, ChannelStore<float>* data) {
  if (bands->num_bands() == 2)
    TwoBandsSynthesis(bands, data);
  else if (bands->num_bands() == 3)
    ThreeBandsSynthesis(bands, data);
}

// Every allocated channel is split, in use or not, so that the histories of
// a channel that comes back into use are continuous.
void SplittingFilter::TwoBandsAnalysis(const ChannelStore<float>* data,
                                       ChannelStore<float>* bands) {
  for (size_t c = 0; c < two_bands_states_.size(); ++c) {
    int16_t full[kTwoBandFullFrames];
    int16_t low[kTwoBandBandFrames];
    int16_t high[kTwoBandBandFrames];
    const float* in = data->channels()[c];
    // Samples are expected on the 16-bit scale; the fixed-point filter works on int16.
    for (size_t i = 0; i < kTwoBandFullFrames; ++i)
      full[i] = FloatS16ToS16(in[i]);
    TwoBandsStates& s = two_bands_states_[c];
    // The two state arrays carry this channel's filter history into the next chunk, so channel c
    // must always use state c.
    VrtcSpl_AnalysisQMF(full, data->num_frames(), low, high, s.analysis_state1,
                        s.analysis_state2);
    float* const* out = bands->channel_bands(c);
    for (size_t i = 0; i < kTwoBandBandFrames; ++i) {
      // Outputs stay on the 16-bit float scale; band 0 is the lower half of the spectrum.
      out[0][i] = low[i];
      out[1][i] = high[i];
    }
  }
}

void SplittingFilter::TwoBandsSynthesis(const ChannelStore<float>* bands,
                                        ChannelStore<float>* data) {
  // Only the store's channels are joined, and there can be no more of them than the constructor
  // set up.
  RTC_CHECK_LE(data->num_channels(), two_bands_states_.size());
  for (size_t c = 0; c < data->num_channels(); ++c) {
    int16_t low[kTwoBandBandFrames];
    int16_t high[kTwoBandBandFrames];
    int16_t full[kTwoBandFullFrames];
    const float* const* in = bands->channel_bands(c);
    for (size_t i = 0; i < kTwoBandBandFrames; ++i) {
      low[i] = FloatS16ToS16(in[0][i]);
      high[i] = FloatS16ToS16(in[1][i]);
    }
    TwoBandsStates& s = two_bands_states_[c];
    VrtcSpl_SynthesisQMF(low, high, bands->num_frames_per_band(), full, s.synthesis_state1,
                         s.synthesis_state2);
    float* out = data->channels()[c];
    for (size_t i = 0; i < kTwoBandFullFrames; ++i)
      out[i] = full[i];
  }
}

void SplittingFilter::ThreeBandsAnalysis(const ChannelStore<float>* data,
                                         ChannelStore<float>* bands) {
  for (size_t c = 0; c < three_band_filter_banks_.size(); ++c) {
    // Each bank keeps its own sparse filter histories, so channel c must always go through bank c.
    three_band_filter_banks_[c]->Analysis(data->channels()[c], data->num_frames(),
                                          bands->channel_bands(c));
  }
}

void SplittingFilter::ThreeBandsSynthesis(const ChannelStore<float>* bands,
                                          ChannelStore<float>* data) {
  // As in the two-band path, the store may use fewer channels than were set up, but never more.
  RTC_CHECK_LE(data->num_channels(), three_band_filter_banks_.size());
  for (size_t c = 0; c < data->num_channels(); ++c) {
    three_band_filter_banks_[c]->Synthesis(bands->channel_bands(c),
                                           bands->num_frames_per_band(), data->channels()[c]);
  }
}

}  // namespace vrtc
