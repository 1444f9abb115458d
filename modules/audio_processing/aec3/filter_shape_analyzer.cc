/*
 * Tracks, per capture channel, where the high-passed refined filter response peaks, an echo path
 * gain from that peak, and whether the peak is significant and keeps its delay while render is
 * active. Each Update advances one shared region of kBlockSize samples round-robin over the
 * responses, filters and searches only that region in every channel, then lets UpdateConsistency
 * add the region to that channel's floor statistics. The region bounds come from channel 0's
 * response length and are applied to every channel. Reset, which the constructor also calls,
 * clears the peaks, gains, detectors and delays.
 */
#include "modules/audio_processing/aec3/filter_shape_analyzer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Converts seconds to block counts: 5 s is 1250 blocks and 1.5 s is 375.
constexpr size_t kShapeBlocksPerSecond = 250;

// Energy of band 0 of one render channel.
float ShapeBlockEnergy(const std::array<float, kBlockSize>& x) {
  float e = 0.f;
  for (float v : x)
    e += v * v;
  return e;
}

// Returns on the first channel of band 0 that exceeds `threshold`; false when there are no
// channels.
bool AnyRenderChannelAbove(const Aec3Block& block, float threshold) {
  for (const auto& channel : block[0]) {
    if (ShapeBlockEnergy(channel) > threshold)
      return true;
  }
  return false;
}

}  // namespace

// The activity threshold is the limit squared times kBlockSize, so it compares directly with a
// block energy: a limit of 100 with 64-sample blocks gives 640000.
FilterShapeAnalyzer::FilterShapeAnalyzer(const Aec3Settings& settings,
                                         size_t num_capture_channels)
    : bounded_erl_(settings.ep_strength.bounded_erl),
      default_gain_(settings.ep_strength.default_gain),
      active_render_threshold_(settings.render_levels.active_render_limit *
                               settings.render_levels.active_render_limit * kBlockSize),
      h_highpass_(num_capture_channels,
                  std::vector<float>(settings.filter.refined.partitions * kBlockSize, 0.f)),
      channels_(num_capture_channels),
      filter_delays_blocks_(num_capture_channels, 0) {
  // Holds until the first Update, which overwrites it with the response length in blocks.
  for (Channel& c : channels_)
    c.filter_length_blocks = static_cast<int>(settings.filter.refined_initial.partitions);
  Reset();
}

void FilterShapeAnalyzer::Reset() {
  blocks_since_reset_ = 0;
  // With region_end_ at 0, the next Update starts its region at sample 1, not 0, unless the
  // response has a single sample.
  region_start_ = 0;
  region_end_ = 0;
  for (Channel& c : channels_) {
    c.peak_index = 0;
    c.gain = default_gain_;
    c.consistent = false;
    // A fresh detector has delay_reference -10, so its first significant peak restarts the
    // consistency count.
    c.detector = PeakDetector();
  }
  std::fill(filter_delays_blocks_.begin(), filter_delays_blocks_.end(), 0);
  min_filter_delay_blocks_ = 0;
}

bool FilterShapeAnalyzer::AnyConsistent() const {
  return std::any_of(channels_.begin(), channels_.end(),
                     [](const Channel& c) { return c.consistent; });
}

float FilterShapeAnalyzer::MaxGain() const {
  float g = 0.f;
  for (const Channel& c : channels_)
    g = std::max(g, c.gain);
  return g;
}

void FilterShapeAnalyzer::Update(const std::vector<std::vector<float>>& impulse_responses,
                                 const RenderHistoryView& history) {
  ++blocks_since_reset_;
  const size_t size = impulse_responses[0].size();
  // Wraps after the region holding the last sample: a 832-sample response gives regions 0–63,
  // 64–127 … 768–831, then 0 again.
  region_start_ = region_end_ >= size - 1 ? 0 : region_end_ + 1;
  // The last region is clipped to the response end.
  region_end_ = std::min(region_start_ + kBlockSize - 1, size - 1);

  for (size_t ch = 0; ch < channels_.size(); ++ch) {
    const std::vector<float>& h = impulse_responses[ch];
    std::vector<float>& hp = h_highpass_[ch];
    hp.resize(h.size());
    // A mild high-pass keeps low-frequency filter drift from posing as the
    // direct-path peak.
    std::fill(hp.begin() + region_start_, hp.begin() + region_end_ + 1, 0.f);
    // Starts at 2 because each output reads two earlier samples.
    for (size_t k = std::max<size_t>(2, region_start_); k <= region_end_; ++k) {
      hp[k] = 0.7929742f * h[k] - 0.3607213f * h[k - 1] - 0.47047767f * h[k - 2];
    }

    Channel& c = channels_[ch];
    // The stored peak survives from earlier regions and is replaced only by a larger square in
    // this region, so after a full pass it is the largest seen; clamped in case the response
    // shrank.
    size_t peak = std::min(c.peak_index, size - 1);
    float peak_square = hp[peak] * hp[peak];
    for (size_t k = region_start_; k <= region_end_; ++k) {
      const float square = hp[k] * hp[k];
      if (square > peak_square) {
        peak = k;
        peak_square = square;
      }
    }
    c.peak_index = peak;
    // Integer division picks the block: peak 200 with 64-sample blocks is block 3.
    filter_delays_blocks_[ch] = static_cast<int>(peak / kBlockSize);

    const float peak_abs = std::fabs(hp[peak]);
    // After 1250 blocks since reset and with a consistent peak, the gain follows the current peak;
    // until then it only rises from default_gain_. A zero gain stays zero outside the first
    // branch.
    if (blocks_since_reset_ > 5 * kShapeBlocksPerSecond && c.consistent) {
      c.gain = peak_abs;
    } else if (c.gain != 0.f) {
      c.gain = std::max(c.gain, peak_abs);
    }
    // A bounded ERL keeps any nonzero gain at least 0.01.
    if (bounded_erl_ && c.gain != 0.f)
      c.gain = std::max(c.gain, 0.01f);
    c.filter_length_blocks = static_cast<int>(size / kBlockSize);

    // Passes the history block indexed by the negated delay, so activity is judged on the render
    // that this delay aligns with.
    UpdateConsistency(&c, hp, history.Block(-filter_delays_blocks_[ch]),
                      filter_delays_blocks_[ch]);
  }
  min_filter_delay_blocks_ =
      *std::min_element(filter_delays_blocks_.begin(), filter_delays_blocks_.end());
}

void FilterShapeAnalyzer::UpdateConsistency(Channel* channel, rtc::ArrayView<const float> h,
                                            const Aec3Block& render_block, int delay_blocks) {
  PeakDetector& d = channel->detector;
  const int size = static_cast<int>(h.size());
  const int peak = static_cast<int>(channel->peak_index);
  const int start = static_cast<int>(region_start_);
  const int end = static_cast<int>(region_end_);
  // At the start of each pass the floor sums restart and exclude 64 samples before and 128 after
  // the current peak. With 832 samples and peak 200 the floor is 0–135 and 328–831, 640 samples. A
  // peak above size-129 gives a high limit of 0, and the second loop then takes every sample, peak
  // included.
  if (start == 0) {
    d.floor_sum = 0.f;
    d.secondary_peak = 0.f;
    d.floor_low_limit = peak < 64 ? 0 : peak - 64;
    d.floor_high_limit = peak > size - 129 ? 0 : peak + 128;
  }
  for (int k = start; k < std::min(end + 1, d.floor_low_limit); ++k) {
    const float a = std::fabs(h[k]);
    d.floor_sum += a;
    d.secondary_peak = std::max(d.secondary_peak, a);
  }
  for (int k = std::max(start, d.floor_high_limit); k <= end; ++k) {
    const float a = std::fabs(h[k]);
    d.floor_sum += a;
    d.secondary_peak = std::max(d.secondary_peak, a);
  }
  // Decided once per pass, at its last region. Peak 0.5 with floor_sum 3.2 over 640 samples needs
  // 0.5 > 0.05 and a secondary peak below 0.25.
  if (end == size - 1) {
    const float floor_samples =
        static_cast<float>(d.floor_low_limit + size - d.floor_high_limit);
    const float peak_abs = std::fabs(h[peak]);
    d.significant_peak =
        peak_abs > 10.f * d.floor_sum / floor_samples && peak_abs > 2.f * d.secondary_peak;
  }
  // significant_peak keeps its last verdict between decisions. A delay change restarts the count
  // without counting that block; otherwise only blocks with active render count.
  if (d.significant_peak) {
    const bool active = AnyRenderChannelAbove(render_block, active_render_threshold_);
    if (d.delay_reference == delay_blocks) {
      if (active)
        ++d.consistency_counter;
    } else {
      d.consistency_counter = 0;
      d.delay_reference = delay_blocks;
    }
  }
  // 3 * 250 / 2 is 375 counted blocks, 1.5 s of active render.
  channel->consistent = d.consistency_counter > 3 * kShapeBlocksPerSecond / 2;
}

}  // namespace vrtc
