// The absolute-send-time estimator closing the loop over a seeded
// bottleneck: a sender that follows the receiver's estimate, a FIFO link of
// fixed capacity with propagation delay and jitter, and the estimate
// returned after the path delay. Prints the estimate against the capacity.
#include <stdio.h>

#include <algorithm>
#include <deque>
#include <random>

#include "gtest/gtest.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"
#include "modules/remote_bitrate_estimator/test/recording_observers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"

namespace vrtc {
namespace {

// Capacity in bits per second, one-way delay in ms, and jitter drawn uniformly from 0 to
// max_jitter_ms.
struct LinkModel {
  double capacity_bps;
  int64_t propagation_ms;
  int max_jitter_ms;
};

// Measured over the second half of the run. The minimum starts at 1e18 so that the first sample
// replaces it.
struct Figures {
  double mean_estimate_bps;
  double min_estimate_bps;
  double max_estimate_bps;
  double mean_queue_ms;
};

// Runs `seconds` of 1200-byte packets; the figures cover the second half.
Figures Simulate(const LinkModel& link, unsigned seed, int seconds) {
  const pacing_test::FixedTrials trials{};
  rtp_test::SimulatedClock clock(0);
  bwe_test::RecordingObserver observer;
  RemoteBitrateEstimatorAbsSendTime estimator(&observer, &observer, &clock, &trials);
  // A fixed seed makes each run repeat exactly.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> jitter(0, link.max_jitter_ms);

  constexpr int kPacketBytes = 1200;
  // The sender starts at 300 kbps until the first estimate reaches it.
  double send_rate_bps = 300000;
  // Kept fractional so that send spacing does not drift. link_free_ms is when the link finishes
  // its last packet.
  double next_send_ms = 0;
  double link_free_ms = 0;
  // Arrivals are held to this value so that jitter never reorders packets.
  int64_t last_arrival_ms = 0;
  struct InFlight {
    int64_t send_ms;
    int64_t arrival_ms;
    // Time spent waiting for the link, beyond propagation.
    double queue_ms;
  };
  std::deque<InFlight> in_flight;
  // Reports travelling back to the sender, each with the time it lands.
  std::deque<std::pair<int64_t, double>> returning_estimates;
  size_t reports_seen = 0;
  double estimate_sum = 0;
  double queue_sum = 0;
  int samples = 0;
  int packets = 0;
  Figures figures{0, 1e18, 0, 0};
  // Steps one millisecond at a time, moving the clock to now_ms before any packet is handled.
  for (int64_t now_ms = 0; now_ms < seconds * 1000; ++now_ms) {
    clock.AdvanceMs(now_ms - clock.NowMs());
    while (next_send_ms <= now_ms) {
      // A packet reaches the link after propagation and waits if the link is busy. At 1 Mbps, a
      // 1200-byte packet holds the link for 9.6 ms.
      const double start_ms = std::max(next_send_ms + link.propagation_ms, link_free_ms);
      link_free_ms = start_ms + kPacketBytes * 8 * 1000.0 / link.capacity_bps;
      // Arrival is the end of service plus jitter, but never earlier than the previous arrival.
      const int64_t arrival_ms =
          std::max(last_arrival_ms, static_cast<int64_t>(link_free_ms) + jitter(random));
      last_arrival_ms = arrival_ms;
      // Zero when the link was idle on arrival. Otherwise, the time spent waiting for earlier
      // packets.
      in_flight.push_back({static_cast<int64_t>(next_send_ms), arrival_ms,
                           start_ms - next_send_ms - link.propagation_ms});
      // At 300 kbps, 9600 bits are spaced 32 ms apart.
      next_send_ms += kPacketBytes * 8 * 1000.0 / send_rate_bps;
    }
    while (!in_flight.empty() && in_flight.front().arrival_ms <= now_ms) {
      ParsedRtpHeader header;
      header.ssrc = 1;
      header.extension.has_absolute_send_time = true;
      // The send time goes into the header's absolute-send-time field. The arrival time is passed
      // separately.
      header.extension.absolute_send_time = bwe_test::AbsSendTime(in_flight.front().send_ms);
      estimator.IncomingPacket(in_flight.front().arrival_ms, kPacketBytes, header);
      // seconds × 500 ms is the halfway point of the run.
      if (now_ms >= seconds * 500) {
        queue_sum += in_flight.front().queue_ms;
        ++packets;
      }
      in_flight.pop_front();
    }
    // Each new report is delayed by the propagation time before it changes the send rate.
    for (; reports_seen < observer.reports.size(); ++reports_seen) {
      returning_estimates.emplace_back(now_ms + link.propagation_ms,
                                       observer.reports[reports_seen].bitrate_bps);
    }
    while (!returning_estimates.empty() && returning_estimates.front().first <= now_ms) {
      // A floor of 50 kbps keeps the sender from stalling on a very low estimate.
      send_rate_bps = std::max(50000.0, returning_estimates.front().second);
      returning_estimates.pop_front();
    }
    std::vector<uint32_t> ssrcs;
    uint32_t estimate = 0;
    // Samples every 100 ms in the second half, and only while the estimator has an estimate.
    if (now_ms >= seconds * 500 && now_ms % 100 == 0 && estimator.LatestEstimate(&ssrcs, &estimate)) {
      estimate_sum += estimate;
      figures.min_estimate_bps = std::min<double>(figures.min_estimate_bps, estimate);
      figures.max_estimate_bps = std::max<double>(figures.max_estimate_bps, estimate);
      ++samples;
    }
  }
  // Left at zero when nothing was sampled, to avoid dividing by zero.
  figures.mean_estimate_bps = samples ? estimate_sum / samples : 0;
  figures.mean_queue_ms = packets ? queue_sum / packets : 0;
  return figures;
}

TEST(BottleneckSimulationTest, EstimateTracksTheCapacity) {
  const LinkModel links[] = {
      {500000, 40, 2}, {1000000, 40, 2}, {2500000, 40, 2}, {1000000, 100, 10}};
  for (const LinkModel& link : links) {
    // Each link runs 120 s with seed 74, so the figures repeat from run to run.
    const Figures figures = Simulate(link, 74, 120);
    printf("[ BOTTLENECK ] capacity %7.0f kbps, delay %3lld ms, jitter %2d ms: estimate mean %7.0f "
           "kbps (%.2f of capacity), min %7.0f, max %7.0f kbps, mean queue %5.1f ms\n",
           link.capacity_bps / 1000, static_cast<long long>(link.propagation_ms),  // NOLINT
           link.max_jitter_ms, figures.mean_estimate_bps / 1000,
           figures.mean_estimate_bps / link.capacity_bps, figures.min_estimate_bps / 1000,
           figures.max_estimate_bps / 1000, figures.mean_queue_ms);
    // Neither starved nor far above the link: the loop holds the queue.
    EXPECT_GT(figures.mean_estimate_bps, 0.5 * link.capacity_bps);
    // The upper bound allows 30% over capacity, since the estimate oscillates around the link
    // rate.
    EXPECT_LT(figures.mean_estimate_bps, 1.3 * link.capacity_bps);
    EXPECT_LT(figures.mean_queue_ms, 500);
  }
}

}  // namespace
}  // namespace vrtc
