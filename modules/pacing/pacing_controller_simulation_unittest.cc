// The pacing controller under a simulated clock and seeded traffic: several
// audio and video streams with retransmissions and FEC, offered at 0.3 to 3
// times the pacing rate, with probe clusters now and then. The process loop
// follows the paced sender's schedule (every 5 ms, at the probe time while
// probing). Checks the two promises the pacer makes to congestion control:
// outside probes and queue draining it never sends more than the pacing rate
// allows (rate x window plus one packet), and probe passes are spaced by the
// cluster rate.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/pacing/pacing_controller.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/pacing/test/pacing_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"

namespace vrtc {
namespace {

using Type = RtpPacketToSend::Type;

constexpr int64_t kWindowMs = 500;
constexpr int64_t kProcessIntervalMs = 5;
constexpr int64_t kMaxPacketBytes = 1200;

// Packet sender that notes, per send, the time, size and probe cluster.
class TimedSender : public PacingController::PacketSender {
 public:
  struct Sent {
    int64_t time_ms;
    int64_t bytes;
    int cluster_id;
  };
  explicit TimedSender(Clock* clock) : clock_(clock) {}
  void SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet,
                     const PacedPacketInfo& info) override {
    sent.push_back({clock_->NowMs(), static_cast<int64_t>(packet->payload_size() + packet->padding_size()),
                    info.probe_cluster_id});
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(DataSize size) override {
    std::vector<std::unique_ptr<RtpPacketToSend>> padding;
    auto packet = pacing_test::MakePacket(0xFADE, padding_seq_++, Type::kPadding, 0);
    packet->SetPadding(static_cast<size_t>(std::min<int64_t>(size.bytes(), 224)));
    padding.push_back(std::move(packet));
    return padding;
  }
  std::vector<Sent> sent;

 private:
  Clock* const clock_;
  uint16_t padding_seq_ = 0;
};

struct ProbePass {
  int cluster_id;
  int64_t time_ms;
  int64_t bytes;
};

struct PhaseResult {
  int violations = 0;
  int windows_checked = 0;
  int probe_spacing_errors = 0;
  int probe_passes = 0;
};

// Runs `duration_ms` of traffic at `load` times the pacing rate.
PhaseResult RunPhase(double load, uint32_t seed) {
  rtp_test::SimulatedClock clock(1000000);
  auto global = pacing_test::GlobalConfigWith({});
  TimedSender sender(&clock);
  PacingController pacer(&clock, &sender, nullptr, nullptr, global.get());
  const DataRate pacing_rate = DataRate::KilobitsPerSec(1000);
  pacer.SetPacingRates(pacing_rate, DataRate::Zero());
  // Audio is charged like the rest, so every sent byte counts against the
  // rate.
  pacer.SetAccountForAudioPackets(true);

  std::mt19937 random(seed);
  const double offered_bytes_per_ms = load * pacing_rate.bps() / 8000.0;
  std::uniform_int_distribution<int> video_size(300, static_cast<int>(kMaxPacketBytes));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const uint32_t kAudioSsrc = 100;
  const uint32_t kVideoSsrcs[] = {200, 201, 202};
  uint16_t seq = 0;
  double owed_bytes = 0;

  const int64_t start_ms = clock.NowMs();
  const int64_t duration_ms = 20000;
  int next_cluster_id = 1;
  std::vector<ProbePass> probe_passes;
  std::map<int64_t, bool> window_excluded;  // window index -> probe or drain seen
  int64_t next_process_ms = start_ms;

  for (int64_t now = start_ms; now < start_ms + duration_ms; now = clock.NowMs()) {
    // Traffic for this millisecond: 20 ms audio packets (audio and its
    // FEC), and video filling the rest of the offered load.
    if ((now - start_ms) % 20 == 0) {
      pacer.EnqueuePacket(pacing_test::MakePacket(kAudioSsrc, seq++, Type::kAudio, 80));
      owed_bytes -= 80;
    }
    owed_bytes += offered_bytes_per_ms;
    while (owed_bytes > 0) {
      const int size = video_size(random);
      const double kind = unit(random);
      const Type type = kind < 0.05   ? Type::kVideoRetransmission
                        : kind < 0.1 ? Type::kVideoForwardErrorCorrection
                                     : Type::kVideo;
      auto packet = pacing_test::MakePacket(kVideoSsrcs[random() % 3], seq++, type, size);
      packet->set_simulcast_index(static_cast<uint8_t>(random() % 2));
      pacer.EnqueuePacket(std::move(packet));
      owed_bytes -= size;
    }
    // A probe cluster at twice the pacing rate every 3 s.
    if ((now - start_ms) % 3000 == 1500) {
      pacer.CreateProbeCluster(pacing_rate * int64_t{2}, next_cluster_id++);
    }

    if (now >= next_process_ms) {
      const bool probing = pacer.prober().IsProbing();
      const PacedPacketInfo cluster = probing ? pacer.prober().CurrentCluster() : PacedPacketInfo();
      const size_t before = sender.sent.size();
      pacer.ProcessPackets();
      int64_t bytes = 0;
      for (size_t i = before; i < sender.sent.size(); ++i) bytes += sender.sent[i].bytes;
      const int64_t window = (now - start_ms) / kWindowMs;
      if (pacer.media_budget_kbps() > pacing_rate.kbps()) window_excluded[window] = true;
      if (probing && bytes > 0) {
        probe_passes.push_back({cluster.probe_cluster_id, now, bytes});
        window_excluded[window] = true;
      }
      // The paced sender's schedule.
      absl::optional<TimeDelta> probe = pacer.TimeUntilNextProbe();
      next_process_ms = now + (probe ? probe->ms() : kProcessIntervalMs);
    }
    clock.AdvanceMs(1);
  }

  PhaseResult result;
  // Output per 500 ms window against the pacing rate.
  std::map<int64_t, int64_t> window_bytes;
  for (const auto& sent : sender.sent) window_bytes[(sent.time_ms - start_ms) / kWindowMs] += sent.bytes;
  const int64_t allowed = pacing_rate.bps() * kWindowMs / 8000 + kMaxPacketBytes;
  printf("load %.1fx, pacing %lld kbps: per-500-ms output in kbps:", load,
         static_cast<long long>(pacing_rate.kbps()));
  for (const auto& entry : window_bytes) {
    printf(" %lld%s", static_cast<long long>(entry.second * 8 / kWindowMs),
           window_excluded.count(entry.first) ? "*" : "");
    if (window_excluded.count(entry.first)) continue;
    ++result.windows_checked;
    if (entry.second > allowed) {
      ++result.violations;
      ADD_FAILURE() << "window " << entry.first << " sent " << entry.second << " bytes, allowed "
                    << allowed;
    }
  }
  printf("  (* probe or drain)\n");

  // Probe passes: pass k of a cluster comes (8000 * bytes before it +
  // rate / 2) / rate ms after the cluster's first pass.
  std::map<int, std::vector<ProbePass>> by_cluster;
  for (const auto& pass : probe_passes) by_cluster[pass.cluster_id].push_back(pass);
  const int64_t probe_bps = pacing_rate.bps() * 2;
  for (const auto& entry : by_cluster) {
    const std::vector<ProbePass>& passes = entry.second;
    int64_t bytes_before = 0;
    for (size_t k = 0; k < passes.size(); ++k) {
      const int64_t expected = passes[0].time_ms + (8000 * bytes_before + probe_bps / 2) / probe_bps;
      ++result.probe_passes;
      if (k > 0 && passes[k].time_ms != expected) {
        ++result.probe_spacing_errors;
        ADD_FAILURE() << "cluster " << entry.first << " pass " << k << " at "
                      << passes[k].time_ms - passes[0].time_ms << " ms, expected "
                      << expected - passes[0].time_ms;
      }
      bytes_before += passes[k].bytes;
    }
  }
  return result;
}

TEST(PacingControllerSimulationTest, OutputStaysWithinThePacingRateAndProbesKeepTheirSpacing) {
  for (double load : {0.3, 0.6, 1.0, 1.5, 3.0}) {
    SCOPED_TRACE(load);
    const PhaseResult result = RunPhase(load, /*seed=*/static_cast<uint32_t>(load * 1000));
    EXPECT_EQ(result.violations, 0);
    // Far above the rate the queue soon drains faster than the rate (by
    // design), so only the lower loads have many plain windows.
    if (load <= 1.0) {
      EXPECT_GT(result.windows_checked, 10);
    }
    EXPECT_GT(result.probe_passes, 5);
    EXPECT_EQ(result.probe_spacing_errors, 0);
  }
}

}  // namespace
}  // namespace vrtc
