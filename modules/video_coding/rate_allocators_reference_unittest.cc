// The bitrate allocators against an independent Python model
// (tools/video_coding/rate_allocation_reference.py) over seeded random
// codecs, rates and call sequences: every layer equal to the bps and the
// bandwidth-limited flag equal, with two properties checked on the way.

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/video_coding/codecs/vp9/svc_rate_allocator.h"
#include "test/map_key_value_config.h"
#include "modules/video_coding/utility/default_video_bitrate_allocator.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Each case makes one to five calls, so the comparisons outnumber the cases, and the final
// EXPECT_GT passes only if at least one case makes more than one call.
constexpr int kCases = 10000;
// The factors are kept as text so that the very same characters go into the trial string and into
// the model's line, and both sides read the same number.
const char* const kHysteresisTexts[] = {"1.0", "1.2", "1.35", "0.8", "2.5"};

// The inputs of one Allocate call, written to the model line in this field order.
struct Call {
  int64_t total_bps;
  int64_t stable_bps;
  bool proportional;
};

// One random codec with its sequence of calls; `allocations` holds one result per call, in call
// order, and each lines up with one output line of the model.
struct Case {
  std::string model_line;
  std::vector<VideoBitrateAllocation> allocations;
  // Per call: the most the layers may add up to; per layer: its maximum
  // (bps), 0 when unchecked.
  std::vector<int64_t> sum_bound_bps;
  std::vector<std::vector<int64_t>> layer_max_bps;
};

// The model never redraws these numbers: every value it needs is written into the case's line, so
// a fixed seed only has to reproduce the cases on this side.
class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  // Both ends are included, so Between(0, 4) can return any of the five hysteresis indices.
  int64_t Between(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(rng_);
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  const char* Hysteresis() { return kHysteresisTexts[Between(0, 4)]; }

 private:
  std::mt19937 rng_;
};

// Each of the six outcomes is equally likely. Zero comes one time in six, a value within ±2 bps of
// the threshold one time in six, a rate of 1 to 4 Gbps one time in six, and otherwise a rate of 0
// to 8 Mbps. For example, a threshold of 300000 gives 299998 to 300002, and a threshold of 0 gives
// 0 to 2.
int64_t RandomTotal(Random* random, int64_t threshold_bps) {
  switch (random->Between(0, 5)) {
    case 0:
      return 0;
    case 1:  // around a threshold
      return std::max<int64_t>(0, threshold_bps + random->Between(-2, 2));
    case 2:
      return random->Between(1000000000, 4000000000);
    default:
      return random->Between(0, 8000000);
  }
}

// For example, StableTrial(true, "1.2", "2.5") gives
// "enabled:true,video_hysteresis_factor:1.2,screenshare_hysteresis_factor:2.5".
std::string StableTrial(bool enabled, const char* video, const char* screen) {
  return std::string("enabled:") + (enabled ? "true" : "false") +
         ",video_hysteresis_factor:" + video + ",screenshare_hysteresis_factor:" + screen;
}

// The line holds "S", the codec fields, five numbers for each stream, then the call count and
// three numbers for each call, in exactly the order the model parses them.
Case SimulcastCase(Random* random) {
  Case c;
  std::ostringstream line;
  VideoCodec codec;
  codec.codecType = random->Chance(0.5) ? kVideoCodecVP8 : kVideoCodecH264;
  codec.mode =
      random->Chance(0.2) ? VideoCodecMode::kScreensharing : VideoCodecMode::kRealtimeVideo;
  codec.minBitrate = static_cast<unsigned int>(random->Between(0, 100));
  codec.maxBitrate =
      random->Chance(0.5) ? 0 : static_cast<unsigned int>(random->Between(100, 6000));
  codec.active = random->Chance(0.9);
  // No streams one time in 6.67, otherwise one to four streams.
  codec.numberOfSimulcastStreams =
      static_cast<unsigned char>(random->Chance(0.15) ? 0 : random->Between(1, 4));
  const int vp8_tl = static_cast<int>(random->Between(0, 4));
  // Only VP8 gets temporal layers here, so the line writes 0 for H.264 to match what the allocator
  // sees.
  if (codec.codecType == kVideoCodecVP8)
    codec.VP8()->numberOfTemporalLayers = static_cast<unsigned char>(vp8_tl);
  const bool legacy = random->Chance(0.3);
  const bool stable_enabled = random->Chance(0.5);
  const char* video_hyst = random->Hysteresis();
  const char* screen_hyst = random->Hysteresis();
  const bool base_heavy = random->Chance(0.3);
  line << "S " << codec.codecType << " " << static_cast<int>(codec.mode) << " " << codec.minBitrate
       << " " << codec.maxBitrate << " " << codec.active << " "
       << static_cast<int>(codec.numberOfSimulcastStreams) << " "
       << (codec.codecType == kVideoCodecVP8 ? vp8_tl : 0) << " " << legacy << " " << stable_enabled
       << " " << video_hyst << " " << screen_hyst << " " << base_heavy;
  // This adds the minimum or target of each active stream, so that RandomTotal's near-threshold
  // outcome lands where a stream switches on or off.
  int64_t threshold_kbps = 0;
  unsigned int previous_max = 0;
  for (int i = 0; i < codec.numberOfSimulcastStreams; ++i) {
    SimulcastStream& s = codec.simulcastStream[i];
    s.minBitrate = static_cast<unsigned int>(random->Between(0, 600));
    s.targetBitrate = s.minBitrate + static_cast<unsigned int>(random->Between(0, 1500));
    s.maxBitrate = s.targetBitrate + static_cast<unsigned int>(random->Between(0, 2500));
    // This sometimes gives a stream its predecessor's maximum, which produces equal maxima. The
    // copy happens only when that maximum is still at least the target, so max ≥ target always
    // holds.
    if (i > 0 && random->Chance(0.15) && previous_max >= s.targetBitrate)
      s.maxBitrate = previous_max;
    previous_max = s.maxBitrate;
    s.active = random->Chance(0.85);
    s.numberOfTemporalLayers = static_cast<unsigned char>(random->Between(0, 5));
    if (s.active) threshold_kbps += random->Chance(0.5) ? s.minBitrate : s.targetBitrate;
    line << " " << s.minBitrate << " " << s.targetBitrate << " " << s.maxBitrate << " " << s.active
         << " " << static_cast<int>(s.numberOfTemporalLayers);
  }
  const test::MapKeyValueConfig trials(
      {{"VRTC-StableTargetRate", StableTrial(stable_enabled, video_hyst, screen_hyst)},
       {"VRTC-UseBaseHeavyVP8TL3RateAllocation", base_heavy ? "Enabled" : ""}});
  SimulcastRateAllocator allocator(codec, &trials);
  // This is set once, before the first Allocate call.
  allocator.SetLegacyConferenceMode(legacy);
  const int calls = static_cast<int>(random->Between(1, 5));
  line << " " << calls;
  for (int i = 0; i < calls; ++i) {
    Call call;
    call.total_bps = RandomTotal(random, threshold_kbps * 1000);
    call.stable_bps = random->Chance(0.3) ? 0 : RandomTotal(random, threshold_kbps * 1000);
    call.proportional = random->Chance(0.3);
    line << " " << call.total_bps << " " << call.stable_bps << " " << call.proportional;
    // Every call goes to the same allocator, so any state it carries from one call to the next is
    // part of what the model must reproduce.
    c.allocations.push_back(allocator.Allocate(VideoBitrateAllocationParameters(
        DataRate::BitsPerSec(call.total_bps), DataRate::BitsPerSec(call.stable_bps), 30.0,
        call.proportional)));
    // The total, raised to the minimum of the first active stream (or the
    // codec's without streams).
    int64_t floor_bps = codec.numberOfSimulcastStreams == 0 ? codec.minBitrate * 1000 : 0;
    // This picks the active stream with the smallest maximum; on a tie the strict < keeps the
    // earlier one. If streams exist but none is active, the floor stays 0.
    unsigned int lowest_max = ~0u;
    for (int s = 0; s < codec.numberOfSimulcastStreams; ++s) {
      const SimulcastStream& st = codec.simulcastStream[s];
      if (st.active && st.maxBitrate < lowest_max) {
        lowest_max = st.maxBitrate;
        floor_bps = st.minBitrate * 1000;
      }
    }
    // The proportional split shares the rest rounded to whole kbps, which
    // may hand out up to half a kbps more than is left.
    c.sum_bound_bps.push_back(std::max(call.total_bps, floor_bps) + (call.proportional ? 500 : 0));
    // Slots past the stream count stay 0, which means the maximum is not checked.
    std::vector<int64_t> max_bps(kMaxSpatialLayers, 0);
    for (int s = 0; s < codec.numberOfSimulcastStreams; ++s)
      max_bps[s] = static_cast<int64_t>(codec.simulcastStream[s].maxBitrate) * 1000;
    c.layer_max_bps.push_back(max_bps);
  }
  c.model_line = line.str();
  return c;
}

// A VP9 case with one to five spatial layers. Its line starts with "V" and has four numbers per
// layer and two per call.
Case SvcCase(Random* random) {
  Case c;
  std::ostringstream line;
  VideoCodec codec;
  codec.codecType = kVideoCodecVP9;
  codec.mode =
      random->Chance(0.3) ? VideoCodecMode::kScreensharing : VideoCodecMode::kRealtimeVideo;
  codec.maxBitrate =
      random->Chance(0.5) ? 0 : static_cast<unsigned int>(random->Between(100, 5000));
  const int num_spatial = static_cast<int>(random->Between(1, 5));
  const int num_temporal = static_cast<int>(random->Between(0, 4));
  codec.VP9()->numberOfSpatialLayers = static_cast<unsigned char>(num_spatial);
  codec.VP9()->numberOfTemporalLayers = static_cast<unsigned char>(num_temporal);
  const bool stable_enabled = random->Chance(0.5);
  const char* video_hyst = random->Hysteresis();
  const char* screen_hyst = random->Hysteresis();
  line << "V " << static_cast<int>(codec.mode) << " " << codec.maxBitrate << " " << num_spatial
       << " " << num_temporal << " " << stable_enabled << " " << video_hyst << " " << screen_hyst;
  int64_t threshold_kbps = 0;
  for (int i = 0; i < num_spatial; ++i) {
    SpatialLayer& l = codec.spatialLayers[i];
    l.minBitrate = static_cast<unsigned int>(random->Between(0, 800));
    l.targetBitrate = l.minBitrate + static_cast<unsigned int>(random->Between(0, 1500));
    if (i == 0 && random->Chance(0.05)) l.targetBitrate = 0;
    // The maximum never falls below the minimum or the target, including when the target was
    // zeroed.
    l.maxBitrate = std::max(l.minBitrate, l.targetBitrate) +
                   static_cast<unsigned int>(random->Between(0, 2500));
    l.active = random->Chance(0.85);
    if (l.active) threshold_kbps += random->Chance(0.5) ? l.minBitrate : l.targetBitrate;
    line << " " << l.minBitrate << " " << l.targetBitrate << " " << l.maxBitrate << " " << l.active;
  }
  const test::MapKeyValueConfig trials(
      {{"VRTC-StableTargetRate", StableTrial(stable_enabled, video_hyst, screen_hyst)}});
  SvcRateAllocator allocator(codec, &trials);
  const int calls = static_cast<int>(random->Between(1, 5));
  line << " " << calls;
  for (int i = 0; i < calls; ++i) {
    const int64_t total = RandomTotal(random, threshold_kbps * 1000);
    const int64_t stable = random->Chance(0.3) ? 0 : RandomTotal(random, threshold_kbps * 1000);
    line << " " << total << " " << stable;
    c.allocations.push_back(allocator.Allocate(VideoBitrateAllocationParameters(
        DataRate::BitsPerSec(total), DataRate::BitsPerSec(stable), 30.0)));
    // The bound is just the requested total, with no floor added.
    c.sum_bound_bps.push_back(total);
    std::vector<int64_t> max_bps(kMaxSpatialLayers, 0);
    if (codec.spatialLayers[0].targetBitrate != 0) {
      for (int s = 0; s < num_spatial; ++s)
        max_bps[s] = static_cast<int64_t>(codec.spatialLayers[s].maxBitrate) * 1000;
    }
    c.layer_max_bps.push_back(max_bps);
  }
  c.model_line = line.str();
  return c;
}

// The codec type is not written to the line, so the model gets the same input for generic and
// H.265 codecs. The threshold for the near-threshold outcome is the codec minimum.
Case DefaultCase(Random* random) {
  Case c;
  std::ostringstream line;
  VideoCodec codec;
  codec.codecType = random->Chance(0.5) ? kVideoCodecGeneric : kVideoCodecH265;
  codec.minBitrate = static_cast<unsigned int>(random->Between(0, 500));
  codec.maxBitrate =
      random->Chance(0.5) ? 0 : static_cast<unsigned int>(random->Between(100, 5000));
  codec.active = random->Chance(0.9);
  codec.numberOfSimulcastStreams = static_cast<unsigned char>(random->Between(0, 4));
  line << "D " << codec.minBitrate << " " << codec.maxBitrate << " " << codec.active << " "
       << static_cast<int>(codec.numberOfSimulcastStreams);
  DefaultVideoBitrateAllocator allocator(codec);
  const int calls = static_cast<int>(random->Between(1, 5));
  line << " " << calls;
  for (int i = 0; i < calls; ++i) {
    const int64_t total = RandomTotal(random, codec.minBitrate * 1000);
    line << " " << total;
    c.allocations.push_back(
        allocator.Allocate(VideoBitrateAllocationParameters(DataRate::BitsPerSec(total), 30.0)));
    // The sum may reach the codec minimum even below it; all per-layer maxima are 0, so no layer
    // is checked.
    c.sum_bound_bps.push_back(std::max<int64_t>(total, codec.minBitrate * 1000));
    c.layer_max_bps.push_back(std::vector<int64_t>(kMaxSpatialLayers, 0));
  }
  c.model_line = line.str();
  return c;
}

// All cases are generated and allocated first, then the model runs once over every line, and its
// output is compared call by call.
TEST(RateAllocatorsReferenceTest, MatchThePythonModelBpsForBps) {
  if (test::FindTool("/usr/bin/python3").empty())
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  // The fixed seed makes every run produce the same cases.
  Random random(115);
  std::vector<Case> cases;
  std::string input;
  for (int i = 0; i < kCases; ++i) {
    // Indices 0 and 1 give simulcast, 2 and 3 give SVC, and 4 gives the default allocator, so the
    // mix is 40/40/20.
    const int kind = i % 5;
    cases.push_back(kind < 2   ? SimulcastCase(&random)
                    : kind < 4 ? SvcCase(&random)
                               : DefaultCase(&random));
    input += cases.back().model_line + "\n";
  }
  // The inline script sets argv and runs the model file as __main__, with `input` as its input.
  const test::CommandResult result = test::RunPythonScript(
      "import runpy, sys\nsys.argv = ['model', sys.argv[1]]\n"
      "runpy.run_path('" NORVANE_RATE_ALLOCATION_MODEL "', run_name='__main__')\n",
      input);
  // The model's output is printed on failure.
  ASSERT_EQ(result.exit_status, 0) << result.output;

  // The model answers one line per call, in case order and then call order.
  std::istringstream lines(result.output);
  int compared = 0;
  int mismatches = 0;
  for (const Case& c : cases) {
    for (size_t call = 0; call < c.allocations.size(); ++call) {
      const VideoBitrateAllocation& allocation = c.allocations[call];
      std::string line;
      // Too few output lines ends the test, because every later line would be misaligned.
      ASSERT_TRUE(std::getline(lines, line));
      std::istringstream fields(line);
      int flag = 0;
      fields >> flag;
      // This rebuilds the model's format: the bandwidth-limited flag, then each spatial×temporal
      // slot, with -1 where there is no bitrate. The two strings are compared as a whole, so
      // formatting must match exactly.
      std::ostringstream ours;
      ours << allocation.is_bw_limited();
      for (size_t s = 0; s < kMaxSpatialLayers; ++s) {
        for (size_t t = 0; t < kMaxTemporalStreams; ++t) {
          ours << " "
               << (allocation.HasBitrate(s, t) ? static_cast<int64_t>(allocation.GetBitrate(s, t))
                                               : -1);
        }
      }
      // The increment runs only on a mismatch; all mismatches are counted, but only the first five
      // are printed.
      if (ours.str() != line && ++mismatches <= 5) {
        ADD_FAILURE() << "call " << call << " of " << c.model_line << "\n  model: " << line
                      << "\n  ours:  " << ours.str();
      }
      // These checks are independent of the model, so they hold even when both sides agree on a
      // wrong value.
      EXPECT_LE(allocation.get_sum_bps(), c.sum_bound_bps[call]) << c.model_line;
      for (size_t s = 0; s < kMaxSpatialLayers; ++s) {
        if (c.layer_max_bps[call][s] > 0) {
          EXPECT_LE(allocation.GetSpatialLayerSum(s), c.layer_max_bps[call][s]) << c.model_line;
        }
      }
      ++compared;
    }
  }
  // Every call must have matched.
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(compared, kCases);
}

}  // namespace
}  // namespace vrtc
