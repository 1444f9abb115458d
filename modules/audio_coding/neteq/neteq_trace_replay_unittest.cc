// Replays of seeded network traces through the built-in jitter buffer on a
// simulated clock: 16 kHz L16 in 20 ms packets, pulled every 10 ms. Each
// trace prints its figures (delay, target, operation rates, interruptions,
// refusals) and checks what the trace must give.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "modules/audio_coding/neteq/neteq_impl.h"
#include "modules/audio_coding/neteq/test/test_decoder_factory.h"
#include "test/audio/jitter_trace.h"
#include "test/run_command.h"
#include "test/simulated_clock.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

constexpr int kFs = 16000;
constexpr int kPacketMs = 20;
constexpr int kPacketSamples = kFs * kPacketMs / 1000;
constexpr uint8_t kL16Type = 96;

using TraceConfig = test::JitterTraceConfig;
using Arrival = test::JitterArrival;
using test::SpeexFigures;

struct Figures {
  double expand_rate = 0;
  double accelerate_rate = 0;
  double preemptive_rate = 0;
  double delay_mean_ms = 0;
  double delay_p95_ms = 0;
  double target_mean_ms = 0;
  int interruptions = 0;
  int refusals = 0;
  double seconds_to_target_after_step = -1;
  double seconds_to_audio_after_restart = -1;
  std::vector<int16_t> output;
  // What each output frame should have been: the source at the frame's RTP
  // timestamp (before a sender restart renumbers them).
  std::vector<int16_t> reference;
  // Packet accounting: every packet offered ends up in one of these.
  int offered = 0;
  int decoded = 0;
  int discarded = 0;
  int buffered = 0;
};

int16_t SourceSample(int64_t n) { return ::test::JitterTraceSourceSample(n); }

std::vector<Arrival> MakeTrace(const TraceConfig& c, uint32_t seed) {
  return test::MakeJitterTrace(c, seed, kPacketMs, kPacketSamples);
}

Figures Replay(const TraceConfig& c, uint32_t seed) {
  test::SimulatedClock clock(0);
  NetEq::Config config;
  config.sample_rate_hz = kFs;
  config.enable_muted_state = true;
  std::unique_ptr<NetEqImpl> neteq(static_cast<NetEqImpl*>(
      NetEq::Create(config, &clock, test::TestDecoderFactory::Create())));
  neteq->RegisterPayloadType(kL16Type, SdpAudioFormat("L16", kFs, 1));
  const std::vector<Arrival> trace = MakeTrace(c, seed);

  Figures f;
  std::vector<double> delays;
  double target_sum = 0;
  size_t next = 0;
  // Pull from the first arrival to the last: concealment after the sender
  // stopped says nothing about the trace.
  const double start_ms = trace.empty() ? 0 : trace.front().time_ms;
  const int total_ms = trace.empty() ? 0 : static_cast<int>(trace.back().time_ms) + 10;
  const double step_at_ms = c.seconds * 500.0 + 40;
  const double restart_at_ms = step_at_ms;
  AudioFrame frame;
  std::vector<uint8_t> payload(kPacketSamples * 2);
  for (int t = static_cast<int>(start_ms); t < total_ms; t += 10) {
    clock.AdvanceMs(t - clock.NowMs());
    while (next < trace.size() && trace[next].time_ms <= t) {
      const Arrival& a = trace[next++];
      for (int i = 0; i < kPacketSamples; ++i) {
        const int16_t s = SourceSample(a.first_sample + i);
        payload[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
        payload[2 * i + 1] = static_cast<uint8_t>(s & 0xFF);
      }
      ParsedRtpHeader header;
      header.payload_type = kL16Type;
      header.sequence_number = a.seq;
      header.timestamp = a.ts;
      header.ssrc = 77;
      ++f.offered;
      if (neteq->InsertPacket(header, absl::nullopt, payload.data(), payload.size()) != 0) {
        ++f.refusals;
      }
    }
    bool muted = false;
    EXPECT_EQ(0, neteq->GetAudio(&frame, &muted));
    f.decoded += static_cast<int>(neteq->LastDecodedTimestamps().size());
    EXPECT_EQ(static_cast<size_t>(kFs / 100), frame.samples_per_channel_);
    f.output.insert(f.output.end(), frame.data(), frame.data() + frame.samples_per_channel_);
    for (size_t i = 0; i < frame.samples_per_channel_; ++i) {
      const int64_t index = static_cast<int32_t>(frame.timestamp_ - 5000u) + static_cast<int64_t>(i);
      f.reference.push_back(frame.timestamp_ == 0 ? 0 : SourceSample(index));
    }
    const int delay = neteq->FilteredCurrentDelayMs();
    const int target = neteq->TargetDelayMs();
    delays.push_back(delay);
    target_sum += target;
    if (c.step_ms && t > step_at_ms && f.seconds_to_target_after_step < 0 &&
        std::abs(delay - target) <= 20 && t > step_at_ms + c.step_ms) {
      f.seconds_to_target_after_step = (t - step_at_ms) / 1000.0;
    }
    if (c.restart && t > restart_at_ms + 100 && f.seconds_to_audio_after_restart < 0 &&
        frame.speech_type_ == AudioFrame::kNormalSpeech) {
      f.seconds_to_audio_after_restart = (t - restart_at_ms) / 1000.0;
    }
  }
  const NetEqLifetimeStatistics life = neteq->GetLifetimeStatistics();
  const NetEqOperationsAndState ops = neteq->GetOperationsAndState();
  const double total = static_cast<double>(f.output.size());
  f.expand_rate = life.concealed_samples / total;
  f.accelerate_rate = ops.accelerate_samples / total;
  f.preemptive_rate = ops.preemptive_samples / total;
  f.interruptions = life.interruption_count;
  f.discarded = static_cast<int>(ops.discarded_primary_packets);
  f.buffered = static_cast<int>(neteq->packets_in_buffer_for_test());
  double sum = 0;
  for (double d : delays) sum += d;
  f.delay_mean_ms = sum / delays.size();
  std::sort(delays.begin(), delays.end());
  f.delay_p95_ms = delays[delays.size() * 95 / 100];
  f.target_mean_ms = target_sum / delays.size();
  std::printf(
      "trace %-14s delay mean %6.1f p95 %6.1f ms target %6.1f ms expand %5.2f%% "
      "accelerate %5.2f%% preemptive %5.2f%% interruptions %d refusals %d step->target %.2f s "
      "restart->audio %.2f s\n",
      c.name.c_str(), f.delay_mean_ms, f.delay_p95_ms, f.target_mean_ms, 100 * f.expand_rate,
      100 * f.accelerate_rate, 100 * f.preemptive_rate, f.interruptions, f.refusals,
      f.seconds_to_target_after_step, f.seconds_to_audio_after_restart);
  return f;
}

SpeexFigures ReplaySpeex(const TraceConfig& c, uint32_t seed) {
  const SpeexFigures f = test::ReplaySpeex(MakeTrace(c, seed), kPacketSamples, kFs);
  std::printf("speexdsp %-11s delay mean %6.1f ms missing %5.2f%%\n", c.name.c_str(),
              f.delay_mean_ms, 100 * f.missing_rate);
  return f;
}

void ExpectEveryPacketAccountedFor(const Figures& f, const std::string& name) {
  EXPECT_EQ(f.offered, f.decoded + f.discarded + f.buffered + f.refusals)
      << name << ": decoded " << f.decoded << " discarded " << f.discarded << " buffered "
      << f.buffered << " refused " << f.refusals;
}

// FNV-1a of the output of one replay run in a fresh child process: the
// delay managers of a process share one calm-packet counter, so only runs
// that start from a fresh process can be compared sample for sample.
uint64_t OutputHashInChild(const TraceConfig& c, uint32_t seed) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Figures f = Replay(c, seed);
    uint64_t hash = 1469598103934665603ull;
    for (int16_t s : f.output) {
      hash = (hash ^ static_cast<uint16_t>(s)) * 1099511628211ull;
    }
    const ssize_t written = write(fds[1], &hash, sizeof(hash));
    _exit(written == sizeof(hash) ? 0 : 1);
  }
  close(fds[1]);
  uint64_t hash = 0;
  const ssize_t got = read(fds[0], &hash, sizeof(hash));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == sizeof(hash) && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? hash : 0;
}

TEST(NetEqTraceReplayTest, ReRunsAreBitExact) {
  TraceConfig c;
  c.name = "jitter30+loss5";
  c.jitter_sigma_ms = 30;
  c.loss_rate = 0.05;
  const uint64_t a = OutputHashInChild(c, 11);
  const uint64_t b = OutputHashInChild(c, 11);
  EXPECT_NE(0u, a);
  EXPECT_EQ(a, b);
  ExpectEveryPacketAccountedFor(Replay(c, 11), c.name);
}

TEST(NetEqTraceReplayTest, CleanTraceIsSampleExactAfterTheDelay) {
  TraceConfig c;
  c.name = "clean";
  const Figures f = Replay(c, 1);
  ReplaySpeex(c, 1);
  ExpectEveryPacketAccountedFor(f, c.name);
  EXPECT_EQ(0.0, f.expand_rate);
  EXPECT_EQ(0, f.refusals);
  // Find the last 5 s of output in the source: L16 is lossless, so once
  // playout is steady every sample matches.
  const size_t tail = 5 * kFs;
  ASSERT_GT(f.output.size(), tail + 2 * kFs);
  const size_t out_start = f.output.size() - tail - kFs;
  bool found = false;
  for (int64_t lag = 0; lag < 2 * kFs && !found; ++lag) {
    const int64_t src_start = static_cast<int64_t>(out_start) - lag;
    bool match = true;
    for (size_t i = 0; i < tail && match; ++i) {
      match = f.output[out_start + i] == SourceSample(src_start + static_cast<int64_t>(i));
    }
    found = match;
  }
  EXPECT_TRUE(found);
}

TEST(NetEqTraceReplayTest, ImpairedTracesStayWithinTheirGoals) {
  struct Case {
    TraceConfig config;
    double max_expand;
  };
  std::vector<Case> cases;
  auto add = [&cases](TraceConfig c, double max_expand) { cases.push_back({c, max_expand}); };
  // Bounds a little above what the traces give today, so a regression in
  // concealment shows; the printed figures are the report.
  TraceConfig c;
  c.name = "jitter10";  c.jitter_sigma_ms = 10;  add(c, 0.005);
  c = {}; c.name = "jitter30";  c.jitter_sigma_ms = 30;  add(c, 0.025);
  c = {}; c.name = "jitter60";  c.jitter_sigma_ms = 60;  add(c, 0.06);
  c = {}; c.name = "spikes";    c.spike_probability = 0.01;  add(c, 0.02);
  c = {}; c.name = "loss2";     c.loss_rate = 0.02;  add(c, 0.03);
  c = {}; c.name = "loss5";     c.loss_rate = 0.05;  add(c, 0.06);
  c = {}; c.name = "loss10";    c.loss_rate = 0.10;  add(c, 0.11);
  c = {}; c.name = "duplicates"; c.duplicates = true; add(c, 0.005);
  c = {}; c.name = "drift+0.3%"; c.drift = 0.003; add(c, 0.005);
  c = {}; c.name = "drift-0.3%"; c.drift = -0.003; add(c, 0.005);
  for (const Case& k : cases) {
    const Figures f = Replay(k.config, 7);
    ReplaySpeex(k.config, 7);
    EXPECT_LE(f.expand_rate, k.max_expand) << k.config.name;
    ExpectEveryPacketAccountedFor(f, k.config.name);
    if (k.config.duplicates) {
      EXPECT_GT(f.refusals, 0);
    }
  }
}

// numpy computes two quality proxies of the played audio against what each
// frame should have held: segmental SNR (per 10 ms, clamped to -10..35 dB)
// and log-spectral distance (dB, per 20 ms Hann frame). The script takes
// every (output, reference) file pair on its command line and prints a line
// a pair; the frames are rows of one array, so one interpreter start and a
// few array operations serve all traces.
constexpr char kQualityScript[] = R"(
import sys, numpy as np
w = np.hanning(320)
def frames(x, n):
    return x[:len(x) // n * n].reshape(-1, n)
for k in range(1, len(sys.argv), 2):
    out = np.fromfile(sys.argv[k], dtype='<i2').astype(np.float64)
    ref = np.fromfile(sys.argv[k + 1], dtype='<i2').astype(np.float64)
    r, o = frames(ref, 160), frames(out[:len(ref)], 160)
    e = np.sum(r * r, axis=1); d = np.sum((r - o) ** 2, axis=1)
    loud = e >= 1e3
    snr = np.clip(10 * np.log10(e[loud] / np.maximum(d[loud], 1e-9)), -10, 35)
    R = np.abs(np.fft.rfft(frames(ref, 320) * w, axis=1)) + 1.0
    O = np.abs(np.fft.rfft(frames(out[:len(ref)], 320) * w, axis=1)) + 1.0
    lsd = np.sqrt(np.mean((20 * np.log10(R / O)) ** 2, axis=1))
    print('%.2f %.2f' % (np.mean(snr), np.mean(lsd)))
)";

TEST(NetEqTraceReplayTest, QualityProxiesFromNumpy) {
  if (test::RunCommand("/usr/bin/python3 -c 'import numpy' 2>&1").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  test::TempDir dir;
  const std::string script = dir.WriteFile("quality.py", kQualityScript);
  struct Case {
    TraceConfig config;
    double min_segmental_snr_db;
  };
  std::vector<Case> cases;
  TraceConfig c;
  c.name = "clean"; cases.push_back({c, 34.0});
  c = {}; c.name = "jitter30"; c.jitter_sigma_ms = 30; cases.push_back({c, 15.0});
  c = {}; c.name = "loss5"; c.loss_rate = 0.05; cases.push_back({c, 20.0});
  c = {}; c.name = "spikes"; c.spike_probability = 0.01; cases.push_back({c, 20.0});
  std::string command = "/usr/bin/python3 " + test::ShellQuoted(script);
  for (const Case& k : cases) {
    const Figures f = Replay(k.config, 21);
    ASSERT_EQ(f.output.size(), f.reference.size()) << k.config.name;
    const std::string out = dir.WriteFile(
        k.config.name + ".out",
        std::string(reinterpret_cast<const char*>(f.output.data()), f.output.size() * 2));
    const std::string ref = dir.WriteFile(
        k.config.name + ".ref",
        std::string(reinterpret_cast<const char*>(f.reference.data()), f.reference.size() * 2));
    command += " " + test::ShellQuoted(out) + " " + test::ShellQuoted(ref);
  }
  const test::CommandResult r = test::RunCommand(command);
  ASSERT_EQ(0, r.exit_status) << r.output;
  std::istringstream lines(r.output);
  for (const Case& k : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << r.output;
    double snr = 0;
    double lsd = 0;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "%lf %lf", &snr, &lsd)) << r.output;
    std::printf("quality %-10s segmental SNR %6.2f dB log-spectral distance %5.2f dB\n",
                k.config.name.c_str(), snr, lsd);
    EXPECT_GE(snr, k.min_segmental_snr_db) << k.config.name;
  }
}

TEST(NetEqTraceReplayTest, DelayStepAndSenderRestartRecover) {
  TraceConfig step;
  step.name = "step+300ms";
  step.step_ms = 300;
  const Figures s = Replay(step, 3);
  ReplaySpeex(step, 3);
  EXPECT_GE(s.seconds_to_target_after_step, 0);
  EXPECT_LE(s.seconds_to_target_after_step, 10.0);

  TraceConfig restart;
  restart.name = "restart";
  restart.restart = true;
  const Figures r = Replay(restart, 4);
  ReplaySpeex(restart, 4);
  ExpectEveryPacketAccountedFor(r, restart.name);
  // A restart into the older half is refused until 50 in-order refusals
  // (1 s of 20 ms packets) show it is one; audio follows at once.
  EXPECT_GE(r.seconds_to_audio_after_restart, 0);
  EXPECT_LE(r.seconds_to_audio_after_restart, 1.1);
}

}  // namespace
}  // namespace vrtc
