// Cost of one estimate shared among ten send streams, with and without the
// remote consumers' reports; and what a flood of reports can make it cost.
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "call/bitrate_allocator.h"
#include "rtc_base/vexo_global_config.h"
#include "modules/pacing/test/global_config_for_test.h"

namespace vrtc {
namespace {

class Stream : public BitrateAllocatorObserver {
 public:
  uint32_t OnBitrateUpdated(const AllocatedRateUpdate& update) override {
    // Reports a tenth of every target as protection, so nine tenths of each allocation counts as
    // media; the send bitrate is a fixed 500 kbps and the stream never reports itself paused.
    return static_cast<uint32_t>(update.target_bitrate.bps() / 10);
  }
  void GetCurrentSendBitrate(uint32_t* bitrate_bps) override { *bitrate_bps = 500000; }
  bool IsPaused() override { return false; }
};

// Ignores the aggregate limits so that only the allocator's own work is timed.
class Call : public BitrateAllocator::LimitObserver {
 public:
  void OnAllocationLimitsChanged(AllocationLimits) override {}
};

// records_per_stream 0: no feedback.
void RunEstimates(benchmark::State& state, int records_per_stream) {
  // Turns on end-to-end allocation and loss smoothing, so estimates that carry feedback take the
  // consumer-report path and the loss fraction is smoothed.
  auto config = pacing_test::GlobalConfigWith({{"enable_e2e_bitrate_allocate", "true"},
                                               {"enable_smooth_loss", "true"}});
  Call call;
  BitrateAllocator allocator(&call, config.get());
  std::vector<Stream> streams(10);
  std::vector<RemoteConsumerFeedback> feedback;
  for (size_t i = 0; i < streams.size(); ++i) {
    MediaStreamAllocationConfig c;
    // Minima run from 30 to 120 kbps (750 kbps in all) and maxima from 300 to 1650 kbps (9.75 Mbps
    // in all); stream 0 is the only audio stream (content type 0).
    c.min_bitrate_bps = 30000 + 10000 * i;
    c.max_bitrate_bps = 300000 + 150000 * i;
    // Streams 0, 3, 6 and 9 enforce their minimum, and the priorities cycle through 1, 2, 3 and 4.
    c.enforce_min_bitrate = i % 3 == 0;
    c.bitrate_priority = 1.0 + i % 4;
    c.content_type = i == 0 ? 0 : 1;
    allocator.AddObserver(&streams[i], c);
    // Every record names its stream; one shared vector holds all of them and is passed unchanged
    // with each estimate.
    for (int r = 0; r < records_per_stream; ++r) {
      RemoteConsumerFeedback record;
      record.observer = &streams[i];
      record.bitrate_bps = 100000 + 7919 * r;
      record.expected_fec_ratio = static_cast<uint16_t>(r % 60);
      record.spatial_layer = static_cast<int16_t>(r % 3);
      record.temporal_layer = static_cast<int16_t>(r % 4);
      record.max_downgrade_layer = static_cast<uint16_t>(r % 16);
      feedback.push_back(record);
    }
  }
  TargetTransferRate estimate;
  estimate.network_estimate.round_trip_time = TimeDelta::Millis(80);
  estimate.network_estimate.bwe_period = TimeDelta::Seconds(3);
  // Each estimate is stamped 25 ms after the previous one, so the timestamps keep increasing.
  int64_t now_ms = 100000;
  // Only 400 kbps is below the 750 kbps sum of minima, where streams that do not enforce their
  // minimum are paused; the other rates fall between the sums.
  const uint32_t rates[] = {400000, 1200000, 2500000, 6000000, 9000000};
  size_t i = 0;
  for (auto _ : state) {
    estimate.at_time = Timestamp::Millis(now_ms);
    now_ms += 25;
    const uint32_t rate = rates[i++ % 5];
    estimate.target_rate = DataRate::BitsPerSec(rate);
    estimate.stable_target_rate = DataRate::BitsPerSec(rate * 9 / 10);
    // The loss ratio cycles 0, 0.02, … 0.12.
    estimate.network_estimate.loss_rate_ratio = (i % 7) / 50.0f;
    allocator.OnTransferRateEstimate(estimate, records_per_stream > 0 ? &feedback : nullptr,
                                     records_per_stream > 0 ? 2 : 0);
  }
}

void BM_EstimateTenStreams(benchmark::State& state) { RunEstimates(state, 0); }
void BM_EstimateTenStreamsWithFeedback(benchmark::State& state) { RunEstimates(state, 4); }
// A peer flooding reports: the cost grows linearly with the records.
void BM_EstimateTenStreamsFeedbackFlood(benchmark::State& state) {
  // state.range(0) is the count of records per stream, so Arg(100) passes 1000 records and
  // Arg(1000) passes 10000.
  RunEstimates(state, static_cast<int>(state.range(0)));
}

BENCHMARK(BM_EstimateTenStreams);
BENCHMARK(BM_EstimateTenStreamsWithFeedback);
BENCHMARK(BM_EstimateTenStreamsFeedbackFlood)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace vrtc
