// RS FEC groups through seeded Bernoulli and Gilbert-Elliott loss: the
// measured residual media loss against the Python model's exact expectation
// (a group recovers everything when at most m of its k + m packets are lost,
// nothing otherwise). The figures are printed for the record.
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "rtc_base/monotonic_clock.h"
#include "test/run_command.h"

namespace RSFEC {
namespace {

// Distinct SSRCs, so the receiver routes media and repair packets to separate paths.
constexpr uint32_t kMediaSsrc = 0x10;
constexpr uint32_t kFecSsrc = 0x20;

// One loss model with k media and m repair packets per group. loss_good is the drop chance in the
// good state. For Gilbert-Elliott, p_gb and p_bg are the chances of moving good to bad and bad to
// good, and loss_bad is the drop chance in the bad state.
struct Scenario {
  const char* name;
  int k;
  int m;
  // Bernoulli when p_gb is 0.
  double loss_good;
  double p_gb = 0;
  double p_bg = 0;
  double loss_bad = 0;
};

// Counts rebuilt packets. Each group's recoveries are the difference in the count across that
// group's feed.
class Counter : public RSFec::Listener {
 public:
  void OnRecoveredPacket(const uint8_t*, size_t) override { ++recovered; }
  int recovered = 0;
};

struct Measured {
  double raw_loss;
  double residual;
  double standard_error;
};

// Sends `groups` groups through one sender and one receiver, passing every media and repair packet
// through the loss model. Returns the overall drop rate, the mean per-group residual (the share of
// k media neither received nor rebuilt) and the standard error of that mean.
Measured RunScenario(const Scenario& s, int groups, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  rtc::ManualMonotonicClock clock(1000);
  RSFec sender(RSFec::kSender, 0, kMediaSsrc, kFecSsrc, &clock);
  RSFec receiver(RSFec::kReceiver, 0, kMediaSsrc, kFecSsrc, &clock);
  Counter counter;
  receiver.SetListener(&counter);
  // The chain starts from its stationary distribution: bad with probability p_gb / (p_gb + p_bg),
  // which is 0.05 / 0.45 ≈ 0.111 for the first burst scenario.
  bool bad = s.p_gb > 0 && uniform(rng) < s.p_gb / (s.p_gb + s.p_bg);
  auto lost = [&] {
    const bool drop = uniform(rng) < (bad ? s.loss_bad : s.loss_good);
    // The drop is drawn in the current state, then the state steps. Bad stays bad unless a draw
    // falls below p_bg, and good turns bad when a draw falls below p_gb.
    if (s.p_gb > 0) bad = bad ? uniform(rng) >= s.p_bg : uniform(rng) < s.p_gb;
    return drop;
  };
  // Long runs pass the 16-bit wrap: 3000 groups of 10 end near 70000.
  uint16_t seq = 40000;
  uint16_t fec_seq = 1;
  int sent = 0, dropped = 0;
  double sum = 0, sum_squares = 0;
  for (int g = 0; g < groups; ++g) {
    std::vector<vrtc::RtpPacket> media;
    media.reserve(s.k);
    for (int i = 0; i < s.k; ++i) {
      const std::string bytes = vrtc::fec_test::MediaPacket(kMediaSsrc, seq++, i == s.k - 1, 40, g);
      vrtc::RtpPacket packet;
      packet.Parse(vrtc::fec_test::Bytes(bytes), bytes.size());
      media.push_back(packet);
    }
    // Encode gets a copy. The untouched `media` list is what the loop feeds to the receiver.
    std::vector<vrtc::RtpPacket> group = media;
    sender.Encode(group, static_cast<uint8_t>(s.k), static_cast<uint8_t>(s.m));
    const int before = counter.recovered;
    int received = 0;
    for (const auto& packet : media) {
      ++sent;
      if (lost()) {
        ++dropped;
        continue;
      }
      ++received;
      vrtc::RtpPacketReceived r;
      r.Parse(packet.data(), packet.size());
      receiver.OnReceivedPacket(r);
    }
    for (const auto& payload : sender.TakeEncodedPayloads()) {
      ++sent;
      if (lost()) {
        ++dropped;
        continue;
      }
      // Each surviving repair payload is wrapped in an RTP packet on the FEC SSRC, numbered by its
      // own counter.
      std::string bytes = vrtc::fec_test::MediaPacket(kFecSsrc, fec_seq++, false, 0, 0, 120);
      bytes.append(payload.data<char>(), payload.size());
      vrtc::RtpPacketReceived r;
      r.Parse(vrtc::fec_test::Bytes(bytes), bytes.size());
      receiver.OnReceivedPacket(r);
    }
    // Residual for one group: with k = 10, 7 received and 2 rebuilt, it is (10 − 7 − 2) / 10 =
    // 0.1.
    const double residual =
        static_cast<double>(s.k - received - (counter.recovered - before)) / s.k;
    sum += residual;
    sum_squares += residual * residual;
    // Each group arrives 100 ms after the last, so the receiver's time-based expiry runs as it
    // would in a stream.
    clock.AdvanceMs(100);
  }
  const double mean = sum / groups;
  // Population variance of the per-group residuals. Divided by the group count, it gives the
  // squared standard error of the mean. A negative result from rounding is clamped to zero.
  const double variance = sum_squares / groups - mean * mean;
  return Measured{static_cast<double>(dropped) / sent, mean,
                  sqrt(variance > 0 ? variance / groups : 0)};
}


TEST(RsFecLossTest, ResidualLossMatchesTheBinomialAndBurstModels) {
  FEC_TEST_REQUIRE_TOOL(!test::FindTool("/usr/bin/python3").empty(), "/usr/bin/python3");
  const std::string script = vrtc::fec_test::ReadFecReferenceScript(FEC_TEST_DATA_DIR);
  ASSERT_FALSE(script.empty());
  const Scenario scenarios[] = {
      {"bernoulli 1%", 10, 2, 0.01},
      {"bernoulli 5%", 10, 2, 0.05},
      {"bernoulli 10%", 10, 2, 0.10},
      {"bernoulli 20%", 10, 2, 0.20},
      {"bernoulli 10%", 20, 5, 0.10},
      {"gilbert-elliott", 10, 2, 0.01, 0.05, 0.4, 0.6},
      {"gilbert-elliott", 20, 5, 0.01, 0.02, 0.25, 0.8},
  };
  // One line per scenario, in array order. The script answers with one expected residual per line
  // in the same order, and the loop below reads them back that way.
  std::ostringstream input;
  for (const Scenario& s : scenarios) {
    if (s.p_gb == 0) {
      input << "bernoulli " << s.k << " " << s.m << " " << s.loss_good << "\n";
    } else {
      input << "gilbert " << s.k << " " << s.m << " " << s.p_gb << " " << s.p_bg << " "
            << s.loss_good << " " << s.loss_bad << "\n";
    }
  }
  const test::CommandResult result = test::RunPythonScript(script, input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  // Each scenario gets its own fixed seed, so every run draws the same losses.
  uint32_t seed = 1;
  for (const Scenario& s : scenarios) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const double expected = std::stod(line);
    const Measured measured = RunScenario(s, 3000, seed++);
    printf("RS FEC k=%d m=%d %-16s raw loss %6.3f%%  residual %7.4f%% (+-%.4f)  model %7.4f%%\n",
           s.k, s.m, s.name, 100 * measured.raw_loss, 100 * measured.residual,
           100 * measured.standard_error, 100 * expected);
    // Five standard errors of the per-group mean, plus a floor for the
    // scenarios where almost nothing is left.
    EXPECT_NEAR(measured.residual, expected, 5 * measured.standard_error + 2e-4) << s.name;
  }
}

}  // namespace
}  // namespace RSFEC
