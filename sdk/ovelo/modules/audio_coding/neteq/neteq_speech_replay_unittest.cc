// Replays of seeded network traces (the shared generator of the replay
// tests) through the engine's jitter-buffer core with real speech: the
// espeak-ng talkers of the spoken fixture kit, encoded by libopus at 48 kHz
// in 20 ms packets and decoded by the engine's Opus decoder, on a simulated
// clock pulled every 10 ms. Besides plain Opus, traces with discontinuous
// transmission (the sender drops the encoder's empty packets in pauses) and
// with RED (each packet also carries the previous one) at 10 % loss. Each
// trace prints its figures beside speexdsp's jitter buffer on the same
// arrivals and checks what it must give.
#include <opus/opus.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/builtin_audio_codec_factories.h"
#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/default_neteq_factory.h"
#include "sdk/ovelo/system_wrappers/test/manual_clock.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/jitter_trace.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kSpeechFs = 48000;
constexpr int kSpeechPacketMs = 20;
constexpr int kSpeechPacketSamples = kSpeechFs * kSpeechPacketMs / 1000;
constexpr uint8_t kOpusType = 111;
constexpr uint8_t kRedType = 63;

// libopus packets of `speech` (looped to `frames` packets); with `dtx`, the
// encoder's discontinuous transmission on.
std::vector<std::vector<uint8_t>> EncodeSpeech(const std::vector<int16_t>& speech, int frames,
                                               bool dtx) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kSpeechFs, 1, OPUS_APPLICATION_VOIP, &error);
  std::vector<std::vector<uint8_t>> packets;
  if (encoder == nullptr || speech.empty()) return packets;
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(encoder, OPUS_SET_DTX(dtx ? 1 : 0));
  std::vector<int16_t> pcm(kSpeechPacketSamples);
  std::vector<uint8_t> out(1500);
  for (int k = 0; k < frames; ++k) {
    for (int i = 0; i < kSpeechPacketSamples; ++i) {
      pcm[i] = speech[(static_cast<size_t>(k) * kSpeechPacketSamples + i) % speech.size()];
    }
    const int bytes = opus_encode(encoder, pcm.data(), kSpeechPacketSamples, out.data(),
                                  static_cast<opus_int32>(out.size()));
    packets.emplace_back(out.begin(), out.begin() + std::max(bytes, 0));
  }
  opus_encoder_destroy(encoder);
  return packets;
}

// A RED payload: the previous packet (timestamp offset one packet) as the
// redundant block, then the primary.
std::vector<uint8_t> RedPayload(const std::vector<uint8_t>* previous,
                                const std::vector<uint8_t>& primary) {
  std::vector<uint8_t> red;
  if (previous != nullptr && !previous->empty() && previous->size() < 1024) {
    const uint32_t offset = kSpeechPacketSamples;
    const uint32_t length = static_cast<uint32_t>(previous->size());
    red.push_back(0x80 | kOpusType);
    red.push_back(static_cast<uint8_t>(offset >> 6));
    red.push_back(static_cast<uint8_t>(((offset & 0x3f) << 2) | (length >> 8)));
    red.push_back(static_cast<uint8_t>(length & 0xff));
  }
  red.push_back(kOpusType);
  if (red.size() > 1) red.insert(red.end(), previous->begin(), previous->end());
  red.insert(red.end(), primary.begin(), primary.end());
  return red;
}

struct SpeechCase {
  ::test::JitterTraceConfig trace;
  bool dtx = false;
  bool red = false;
  bool no_interruption = false;
};

struct SpeechFigures {
  double delay_mean_ms = 0;
  double delay_p95_ms = 0;
  double target_mean_ms = 0;
  double late_loss = 0;      // share of packets sent that came too late
  double random_loss = 0;    // share of packets sent that never came
  double unrecovered = 0;    // share of frames neither it nor its RED copy came
  double concealed = 0;      // share of output samples
  double stretched = 0;
  int interruptions = 0;
  int refusals = 0;
  int failed_pulls = 0;
  int sent = 0;
  ::test::SpeexFigures speex;
};

// `packets`: EncodeSpeech(speech, frames of the trace, c.dtx).
SpeechFigures Replay(const SpeechCase& c, const std::vector<std::vector<uint8_t>>& packets) {
  const int frames = c.trace.seconds * 1000 / kSpeechPacketMs;
  // Which frames the sender transmits: all but the encoder's empty packets
  // in a pause, of which only the first (it tells the receiver the pause
  // began) goes out; the encoder's periodic noise updates are full packets.
  std::vector<bool> sent(frames, true);
  for (int k = 1; k < frames && c.dtx; ++k) {
    sent[k] = packets[k].size() > 2 || packets[k - 1].size() > 2;
  }
  // Sequence numbers count the packets sent; timestamps the frames.
  std::vector<uint16_t> seq_of(frames);
  uint16_t next_seq = 1000;
  for (int k = 0; k < frames; ++k) seq_of[k] = sent[k] ? next_seq++ : 0;

  // The network: one trace entry per frame; frames not sent are dropped.
  const std::vector<::test::JitterArrival> all =
      ::test::MakeJitterTrace(c.trace, 20261216, kSpeechPacketMs, kSpeechPacketSamples);
  std::vector<::test::JitterArrival> trace;
  for (const ::test::JitterArrival& a : all) {
    const int k = static_cast<int>(a.first_sample / kSpeechPacketSamples);
    if (!sent[k]) continue;
    ::test::JitterArrival b = a;
    b.seq = seq_of[k];
    trace.push_back(b);
  }

  ManualClock clock;
  NetEq::Config config;
  config.sample_rate_hz = kSpeechFs;
  std::unique_ptr<NetEq> neteq =
      DefaultNetEqFactory().CreateNetEq(config, CreateBuiltinAudioDecoderFactory(), &clock);
  EXPECT_TRUE(neteq->RegisterPayloadType(kOpusType, {"opus", kSpeechFs, 2}));
  EXPECT_TRUE(neteq->RegisterPayloadType(kRedType, {"red", kSpeechFs, 2}));

  SpeechFigures f;
  f.sent = static_cast<int>(std::count(sent.begin(), sent.end(), true));
  std::vector<double> delays;
  double target_sum = 0;
  size_t next = 0;
  size_t output_samples = 0;
  const int start_ms = static_cast<int>(trace.front().time_ms);
  const int total_ms = static_cast<int>(trace.back().time_ms) + 10;
  AudioFrame frame;
  for (int t = start_ms; t < total_ms; t += 10) {
    clock.SetMs(t);
    while (next < trace.size() && trace[next].time_ms <= t) {
      const ::test::JitterArrival& a = trace[next++];
      const int k = static_cast<int>(a.first_sample / kSpeechPacketSamples);
      RTPHeader header;
      header.sequenceNumber = a.seq;
      header.timestamp = a.ts;
      header.ssrc = 78;
      std::vector<uint8_t> payload;
      if (c.red) {
        header.payloadType = kRedType;
        const bool has_previous = k > 0 && sent[k - 1];
        payload = RedPayload(has_previous ? &packets[k - 1] : nullptr, packets[k]);
      } else {
        header.payloadType = kOpusType;
        payload = packets[k];
      }
      if (neteq->InsertPacket(header, payload) != 0) ++f.refusals;
    }
    bool muted = false;
    if (neteq->GetAudio(&frame, &muted) != 0) ++f.failed_pulls;
    if (frame.samples_per_channel_ != static_cast<size_t>(kSpeechFs / 100)) ++f.failed_pulls;
    output_samples += frame.samples_per_channel_;
    delays.push_back(neteq->FilteredCurrentDelayMs());
    target_sum += neteq->TargetDelayMs();
  }
  const NetEqLifetimeStatistics life = neteq->GetLifetimeStatistics();
  const double total = static_cast<double>(output_samples);
  f.concealed = life.concealed_samples / total;
  f.stretched =
      (life.inserted_samples_for_deceleration + life.removed_samples_for_acceleration) / total;
  f.interruptions = life.interruption_count;
  std::set<uint16_t> arrived;
  std::set<int> frames_arrived;
  for (const ::test::JitterArrival& a : trace) {
    arrived.insert(a.seq);
    const int k = static_cast<int>(a.first_sample / kSpeechPacketSamples);
    frames_arrived.insert(k);
    if (c.red && k > 0 && sent[k - 1]) frames_arrived.insert(k - 1);
  }
  f.random_loss = 1.0 - static_cast<double>(arrived.size()) / f.sent;
  int sent_frames_missing = 0;
  for (int k = 0; k < frames; ++k) {
    if (sent[k] && frames_arrived.count(k) == 0) ++sent_frames_missing;
  }
  f.unrecovered = static_cast<double>(sent_frames_missing) / f.sent;
  // A duplicate is discarded as old: not a late packet; nor is a RED copy
  // of a frame whose own packet came (the buffer keeps one of the two).
  std::set<int> primaries;
  for (const ::test::JitterArrival& a : trace) {
    primaries.insert(static_cast<int>(a.first_sample / kSpeechPacketSamples));
  }
  size_t spare_copies = 0;
  for (int k : primaries) {
    if (c.red && k > 0 && sent[k - 1] && primaries.count(k - 1) != 0) ++spare_copies;
  }
  f.late_loss = std::max(0.0, static_cast<double>(life.packets_discarded) -
                                  static_cast<double>(trace.size() - arrived.size()) -
                                  static_cast<double>(spare_copies)) /
                f.sent;
  double sum = 0;
  for (double d : delays) sum += d;
  f.delay_mean_ms = sum / delays.size();
  std::sort(delays.begin(), delays.end());
  f.delay_p95_ms = delays[delays.size() * 95 / 100];
  f.target_mean_ms = target_sum / delays.size();
  // speexdsp's buffer expects a packet per period: beside DTX (its pauses
  // send nothing) its figures would not compare.
  char speex[96] = "speexdsp n/a (pauses send nothing)";
  if (!c.dtx) {
    f.speex = ::test::ReplaySpeex(trace, kSpeechPacketSamples, kSpeechFs);
    std::snprintf(speex, sizeof(speex), "speexdsp delay %6.1f ms missing %5.2f%%",
                  f.speex.delay_mean_ms, 100 * f.speex.missing_rate);
  }
  std::printf(
      "engine opus%s%s (%4.1f%% of frames sent) trace %-12s delay mean %6.1f p95 %6.1f ms "
      "target %6.1f ms late %5.2f%% lost %5.2f%% unrecovered %5.2f%% concealed %5.2f%% "
      "stretched %5.2f%% interruptions %d | %s\n",
      c.dtx ? "+dtx" : "", c.red ? "+red" : "", 100.0 * f.sent / frames, c.trace.name.c_str(),
      f.delay_mean_ms, f.delay_p95_ms, f.target_mean_ms, 100 * f.late_loss, 100 * f.random_loss,
      100 * f.unrecovered, 100 * f.concealed, 100 * f.stretched, f.interruptions, speex);
  return f;
}

class NetEqSpeechReplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kit_ = new ::test::SpokenFixtureKit(
        "ovelo_neteq_speech", ::test::SpokenFixtureKit::Contents::kWithoutNoisyTalkers);
  }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    if (!kit_->missing_tool().empty()) {
      NORVANE_SKIP_WITHOUT_TOOL("tool missing: " << kit_->missing_tool());
    }
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }
  static ::test::SpokenFixtureKit* kit_;
};

::test::SpokenFixtureKit* NetEqSpeechReplayTest::kit_ = nullptr;

TEST_F(NetEqSpeechReplayTest, OpusDtxAndRedTraces) {
  const std::vector<int16_t> speech = ::test::ReadWavSamples(kit_->Path("talkers_48000.wav"));
  ASSERT_GT(speech.size(), static_cast<size_t>(kSpeechFs));
  auto trace = [](const char* name, double sigma) {
    ::test::JitterTraceConfig c;
    c.name = name;
    c.jitter_sigma_ms = sigma;
    return c;
  };
  std::vector<SpeechCase> cases;
  for (bool dtx : {false, true}) {
    cases.push_back({trace("clean", 0), dtx, false, true});
    cases.push_back({trace("sigma10", 10), dtx, false, true});
    cases.push_back({trace("sigma30", 30), dtx, false, true});
    {
      SpeechCase c{trace("pareto", 5), dtx, false, false};
      c.trace.pareto_shape = 2.5;
      cases.push_back(c);
    }
    {
      SpeechCase c{trace("loss5", 10), dtx, false, false};
      c.trace.loss_rate = 0.05;
      cases.push_back(c);
    }
    {
      SpeechCase c{trace("spikes", 5), dtx, false, false};
      c.trace.spike_probability = 0.005;
      cases.push_back(c);
    }
    {
      SpeechCase c{trace("drift+0.1%", 10), dtx, false, true};
      c.trace.drift = 0.001;
      cases.push_back(c);
    }
  }
  for (bool red : {false, true}) {
    SpeechCase c{trace("loss10", 10), false, red, false};
    c.trace.loss_rate = 0.10;
    cases.push_back(c);
  }
  // The encoder is deterministic: traces of one length and DTX setting share
  // its packets, so each kind is encoded once rather than once a trace.
  std::map<std::pair<int, bool>, std::vector<std::vector<uint8_t>>> encoded;
  for (const SpeechCase& c : cases) {
    const std::string name = c.trace.name + (c.dtx ? " dtx" : "") + (c.red ? " red" : "");
    const int frames = c.trace.seconds * 1000 / kSpeechPacketMs;
    auto packets = encoded.find({frames, c.dtx});
    if (packets == encoded.end()) {
      packets = encoded.emplace(std::make_pair(frames, c.dtx), EncodeSpeech(speech, frames, c.dtx))
                    .first;
    }
    ASSERT_EQ(packets->second.size(), static_cast<size_t>(frames)) << name;
    const SpeechFigures f = Replay(c, packets->second);
    EXPECT_EQ(f.failed_pulls, 0) << name;
    EXPECT_EQ(f.refusals, 0) << name;
    // Concealment only covers what the network lost or delayed too much
    // (with RED, only frames whose copy was lost too).
    const double missing = c.red ? f.unrecovered : f.random_loss;
    EXPECT_LE(f.concealed, missing + f.late_loss + 0.005) << name;
    if (c.no_interruption) {
      EXPECT_EQ(f.interruptions, 0) << name;
    }
    EXPECT_LT(f.delay_mean_ms, 400) << name;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
