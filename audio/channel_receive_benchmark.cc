// The receive channel's per-packet and per-frame cost against real time: a
// packet arrives every 20 ms and a frame is pulled every 10 ms.
#include <memory>

#include "api/audio/audio_frame.h"
#include "audio/audio_transport_impl.h"
#include "audio/channel_receive.h"
#include "audio/fake_jitter_buffer_for_testing.h"
#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/audio_pipeline_fakes.h"

namespace vrtc {
namespace voe {
namespace {

// A channel over the fake jitter buffer with playout started; content_check sets
// CheckAudioDataEnable so the per-frame content check is part of what is timed.
struct Bench {
  explicit Bench(bool content_check) : global(VexoGlobalConfig::CreateForTesting()) {
    // Only warnings and above are logged, so logging stays out of the measured time.
    rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
    global->CheckAudioDataEnable = content_check;
    auto owned = std::make_unique<FakeJitterBufferForTesting>();
    // Keeps the fake from storing every inserted packet over millions of iterations.
    owned->set_keep_inserted(false);
    // The raw pointer is taken before the unique_ptr moves into the config; it stays valid while
    // `channel` owns the buffer.
    buffer = owned.get();
    ChannelReceiveConfig config;
    // The system clock, since the benchmark runs against real time.
    config.clock = Clock::SystemInstance();
    config.remote_ssrc = 0x1234;
    config.jitter_buffer = std::move(owned);
    config.global_config = global.get();
    channel = CreateChannelReceive(std::move(config));
    channel->SetReceiveCodecs({{111, SdpAudioFormat("opus", 48000, 2)}});
    channel->StartPlayout();
  }
  std::unique_ptr<VexoGlobalConfig> global;
  FakeJitterBufferForTesting* buffer = nullptr;
  std::unique_ptr<ChannelReceiveInterface> channel;
};

// One packet object is reused: the sequence number, a timestamp of 960 ticks per step (20 ms at 48
// kHz) and the arrival time change each iteration, so every packet looks like the next in order.
// The CSRC makes the peer-report path run as well.
void BM_OnRtpPacket(benchmark::State& state) {
  Bench bench(false);
  RtpPacketReceived packet;
  packet.SetPayloadType(111);
  packet.SetSsrc(0x1234);
  const uint32_t csrc = 77;
  packet.SetCsrcs({&csrc, 1});
  packet.AllocatePayload(120);
  uint16_t seq = 0;
  for (auto _ : state) {
    packet.SetSequenceNumber(seq);
    packet.SetTimestamp(seq * 960u);
    packet.set_arrival_time_ms(Clock::SystemInstance()->NowMs());
    ++seq;
    bench.channel->OnRtpPacket(packet);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnRtpPacket);

// One scripted frame is queued; once the queue is empty the fake gives the last frame again, so
// every iteration reads the same loud stereo frame through the content check.
void BM_GetAudioFrameWithInfo(benchmark::State& state) {
  Bench bench(true);
  FakeJitterBufferForTesting::ScriptedFrame script;
  script.sample_value = 1200;
  script.num_channels = 2;
  script.rtp_timestamp = 960;
  bench.buffer->QueueFrame(script);
  AudioFrame frame;
  for (auto _ : state) {
    // Keeps the call and its result from being optimised away.
    benchmark::DoNotOptimize(bench.channel->GetAudioFrameWithInfo(48000, &frame));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetAudioFrameWithInfo);

// A channel as the mixer sees a receive stream.
class ChannelSource : public AudioMixer::Source {
 public:
  explicit ChannelSource(ChannelReceiveInterface* channel) : channel_(channel) {}
  AudioFrameInfo GetAudioFrameWithInfo(int rate, AudioFrame* frame) override {
    switch (channel_->GetAudioFrameWithInfo(rate, frame)) {
      case ChannelReceiveInterface::kNormal:
        return AudioFrameInfo::kNormal;
      case ChannelReceiveInterface::kMuted:
        return AudioFrameInfo::kMuted;
      case ChannelReceiveInterface::kError:
        break;
    }
    return AudioFrameInfo::kError;
  }
  // Matches the remote SSRC each Bench configures.
  int Ssrc() const override { return 0x1234; }
  int PreferredSampleRate() const override { return channel_->PreferredSampleRate(); }

 private:
  ChannelReceiveInterface* const channel_;
};

// Four channels with constant samples of 500, 1000, 1500 and 2000 are mixed by the saturating fake
// mixer and passed through the fake processing; each call asks for 480 stereo frames at 48 kHz,
// one 10 ms block.
void BM_FourChannelsMixedThroughThePlayoutTransport(benchmark::State& state) {
  rtc::scoped_refptr<test::SaturatingAudioMixer> mixer(
      new rtc::RefCountedObject<test::SaturatingAudioMixer>());
  rtc::scoped_refptr<test::PassThroughAudioProcessing> apm(
      new rtc::RefCountedObject<test::PassThroughAudioProcessing>());
  AudioTransportSettings settings;
  AudioTransportImpl transport(mixer.get(), apm.get(), settings, rtc::MonotonicClock::System());
  std::vector<std::unique_ptr<Bench>> benches;
  std::vector<std::unique_ptr<ChannelSource>> sources;
  for (int i = 0; i < 4; ++i) {
    benches.push_back(std::make_unique<Bench>(true));
    FakeJitterBufferForTesting::ScriptedFrame script;
    script.sample_value = static_cast<int16_t>(500 * (i + 1));
    script.rtp_timestamp = 480;
    benches.back()->buffer->QueueFrame(script);
    sources.push_back(std::make_unique<ChannelSource>(benches.back()->channel.get()));
    mixer->AddSource(sources.back().get());
  }
  // 480 frames times 2 channels.
  std::vector<int16_t> out(960);
  for (auto _ : state) {
    size_t written = 0;
    int64_t elapsed = 0;
    int64_t ntp = 0;
    // 480 samples per channel, 2 bytes per sample, 2 channels, 48000 Hz, into `out`.
    transport.NeedMorePlayData(480, 2, 2, 48000, out.data(), written, &elapsed, &ntp);
    benchmark::DoNotOptimize(out.data());
  }
  // The mixer is declared first, so it outlives the sources; removing them here keeps it from
  // holding pointers to deleted sources.
  for (auto& source : sources) mixer->RemoveSource(source.get());
  // Share of the 10 ms each call covers.
  state.counters["budget_percent"] = benchmark::Counter(
      double(state.iterations()) * 1e-4, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FourChannelsMixedThroughThePlayoutTransport);

}  // namespace
}  // namespace voe
}  // namespace vrtc
