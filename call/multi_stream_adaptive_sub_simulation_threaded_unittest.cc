// A seeded conference on the manual clock: nine remote videos and three
// remote audio streams whose received bitrates follow the manager's
// decisions, with the downlink cut to 30 % for 20 s and then restored. The
// checks are properties of the recorded observer calls, not a script of them.
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "call/multi_stream_adaptive_sub_manager.h"
#include "call/test/fake_mas_streams.h"
#include "call/test/mas_manager_harness.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

using test::FakeMASAudio;
using test::FakeMASVideo;
using test::MASCall;
using test::MASManagerHarness;

constexpr int64_t kPassMs = 500;
const int kLayerBps[] = {100000, 200000, 550000, 1100000};

struct SimStream {
  std::unique_ptr<FakeMASVideo> video;
  std::string id;
  int user_layer = 0;
  int layer = 0;
  bool muted = false;
  // Far in the past, so the first degradation of a stream passes the 2500 ms protection check.
  int64_t last_change_ms = -100000;
  double scale = 1.0;
};

class MASSimulation {
 public:
  // random_ is seeded, so each seed gives the same stream types, scales and jitter on every run.
  explicit MASSimulation(uint32_t seed) : random_(seed) {
    h_.manager()->RegisterReceiveSideCongestionController(h_.figures().Controller(0));
    std::uniform_int_distribution<int> type_of(0, 3);
    std::uniform_real_distribution<double> scale(0.85, 1.15);
    const int kTypes[] = {0, 1, 11, 13};  // layers 1, 3, 1, 3
    for (uint32_t i = 0; i < 9; ++i) {
      SimStream s;
      s.video = std::make_unique<FakeMASVideo>(1000 + i);
      s.id = "s" + std::to_string(1000 + i);
      // Each stream draws one of the four types uniformly; its starting layer is both the user's
      // layer and the current one.
      const int type = kTypes[type_of(random_)];
      s.user_layer = s.layer = MASLayerOfStreamType(type);
      s.scale = scale(random_);
      s.video->rtt_ms = 40;
      h_.AddVideo(s.video.get());
      h_.Notify(*s.video, type);
      streams_.push_back(std::move(s));
    }
    for (uint32_t i = 0; i < 3; ++i) {
      audios_.push_back(std::make_unique<FakeMASAudio>(2000 + i));
      audios_.back()->rtt_ms = 60;
      h_.AddAudio(audios_.back().get());
    }
    // 40 % headroom over the demand at the user layers; a cut to 0.3 leaves 0.42 of that demand.
    full_capacity_ = 1.4 * Demand();
    capacity_ = full_capacity_;
  }

  double Demand() const {
    double total = 0;
    // Muted streams add nothing; the others add their layer's bitrate times their scale.
    for (const SimStream& s : streams_) total += s.muted ? 0 : kLayerBps[s.layer] * s.scale;
    return total;
  }

  // Sets every fake's figures from the current subscription and capacity.
  void UpdateFigures() {
    const double demand = Demand();
    // Over capacity, every stream gets the same fraction: a demand of 2,000,000 and a capacity of
    // 840,000 give a share of 0.42.
    const double share = demand > capacity_ ? capacity_ / demand : 1.0;
    std::uniform_real_distribution<double> jitter(0.95, 1.05);
    for (SimStream& s : streams_) {
      // A layer-2 stream with scale 1.0, share 0.42 and jitter 1.0 reports 231,000 bps.
      const double bps = s.muted ? 0 : kLayerBps[s.layer] * s.scale * share * jitter(random_);
      s.video->avg_bps = static_cast<uint32_t>(bps);
      s.video->max_bps = static_cast<uint32_t>(bps * 1.1);
    }
    // Audio reports a block ratio only while demand exceeds capacity.
    for (auto& audio : audios_) audio->block_ratio = demand > capacity_ ? 3.0f : 0.0f;
    h_.figures().Of(0).send_side_bps = static_cast<uint32_t>(capacity_);
  }

  // One pass and the checks of the calls it caused.
  void Step() {
    UpdateFigures();
    // The pacer state is read before the pass, so the checks use the state the decisions were made
    // under.
    const MASOperationPacer& pacer = h_.manager()->pacer();
    const bool oscillating = pacer.oscillation_detected();
    const int64_t last_degradation = pacer.last_degradation_ms();
    const int64_t interval = pacer.reupgrade_interval_ms();
    h_.Pass(kPassMs);
    const int64_t now = h_.clock().NowMillis();
    std::vector<MASCall> calls = h_.Calls();
    for (const MASCall& call : calls) {
      EXPECT_TRUE(call.on_signaling_thread);
      SimStream* s = Find(call.stream_id);
      if (s == nullptr) {
        ADD_FAILURE() << "call for an unknown stream " << call.stream_id;
        continue;
      }
      const bool degrade = call.kind == MASCall::kMute ||
                           (call.kind == MASCall::kPreferLayer && call.multi_stream_type - 10 < s->layer);
      const bool upgrade = call.kind == MASCall::kUnmute ||
                           (call.kind == MASCall::kPreferLayer && call.multi_stream_type - 10 > s->layer);
      if (degrade) {
        EXPECT_GE(now - s->last_change_ms, 2500) << "degraded inside the protection interval: " << s->id;
      }
      // Skipped unless oscillation was detected and last_degradation_ms() is nonzero.
      if (upgrade && oscillating && last_degradation != 0) {
        EXPECT_GE(now - last_degradation, interval) << "upgraded inside the re-upgrade interval: " << s->id;
      }
      if (call.kind == MASCall::kMute) s->muted = true;
      if (call.kind == MASCall::kUnmute) s->muted = false;
      if (call.kind == MASCall::kPreferLayer) s->layer = call.multi_stream_type - 10;
      // Every call counts as a change, upgrades included, for the next protection check.
      s->last_change_ms = now;
      ++decisions_;
    }
    std::vector<std::string> ids;
    for (const MASCall& call : calls) ids.push_back(call.stream_id);
    std::sort(ids.begin(), ids.end());
    // After sorting, unique counts the distinct streams: several calls for one stream pass, and a
    // pass with no calls counts 0.
    EXPECT_LE(std::unique(ids.begin(), ids.end()) - ids.begin(), 1) << "more than one stream changed in a pass";
  }

  // The simulated state and the manager's own records must both show every stream unmuted at its
  // user layer.
  bool AllAtUserLayers() {
    for (const SimStream& s : streams_) {
      if (s.muted || s.layer != s.user_layer) return false;
    }
    for (const MASDecisionBasis& basis : h_.manager()->Records()) {
      if (basis.muted || basis.decided_spatial != basis.user_spatial) return false;
    }
    return true;
  }

  void Cut(double fraction) { capacity_ = full_capacity_ * fraction; }
  int64_t now() { return h_.clock().NowMillis(); }
  int decisions() const { return decisions_; }

 private:
  SimStream* Find(const std::string& id) {
    for (SimStream& s : streams_) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }

  MASManagerHarness h_;
  std::mt19937 random_;
  std::vector<SimStream> streams_;
  std::vector<std::unique_ptr<FakeMASAudio>> audios_;
  double full_capacity_ = 0;
  double capacity_ = 0;
  int decisions_ = 0;
};

class MASSimulationTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MASSimulationTest, BandwidthCutAndRestore) {
  MASSimulation sim(GetParam());
  // Ten passes are 5 s, in which full capacity must cause no decision.
  for (int i = 0; i < 10; ++i) sim.Step();  // settle at full capacity
  EXPECT_TRUE(sim.AllAtUserLayers());
  EXPECT_EQ(sim.decisions(), 0);

  sim.Cut(0.3);
  // The cut lasts 20 s, which is 40 passes.
  const int64_t cut_end = sim.now() + 20000;
  while (sim.now() < cut_end) sim.Step();
  EXPECT_GT(sim.decisions(), 0) << "nothing gave back under a 70 % cut";
  EXPECT_FALSE(sim.AllAtUserLayers());

  sim.Cut(1.0);
  const int64_t deadline = sim.now() + 60000;
  while (sim.now() < deadline && !sim.AllAtUserLayers()) sim.Step();
  EXPECT_TRUE(sim.AllAtUserLayers()) << "not back at the user layers 60 s after the restore";
}

INSTANTIATE_TEST_SUITE_P(Seeds, MASSimulationTest, ::testing::Values(1u, 7u, 42u, 1234u, 99991u));

}  // namespace
}  // namespace vrtc
