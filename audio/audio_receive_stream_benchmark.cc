// The audio receive stream's per-packet and per-frame cost against real
// time: a packet every 20 ms (each one re-arms the timed-out NACK timer) and
// a 10 ms frame pulled through stream and channel with the stall, pull and
// packet-delay accounting.
#include <memory>

#include "api/audio/audio_frame.h"
#include "api/rtp_packet_info.h"
#include "audio/audio_receive_stream.h"
#include "audio/fake_jitter_buffer_for_testing.h"
#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace internal {
namespace {

struct StreamBench {
  StreamBench() : global(VexoGlobalConfig::CreateForTesting()) {
    rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
    global->AudioTimeOutSendNack = true;
    auto owned = std::make_unique<voe::FakeJitterBufferForTesting>();
    owned->set_keep_inserted(false);
    buffer = owned.get();
    AudioReceiveStream::Environment env;
    env.clock = Clock::SystemInstance();
    env.global_config = global.get();
    env.jitter_buffer = std::move(owned);
    vrtc::AudioReceiveStream::Config config;
    config.rtp.remote_ssrc = 0x1234;
    config.decoder_map = {{111, SdpAudioFormat("opus", 48000, 2)}};
    stream = std::make_unique<AudioReceiveStream>(std::move(env), config);
    stream->Start();
  }
  std::unique_ptr<VexoGlobalConfig> global;
  voe::FakeJitterBufferForTesting* buffer = nullptr;
  std::unique_ptr<AudioReceiveStream> stream;
};

void BM_StreamOnRtpPacketWithCsrc(benchmark::State& state) {
  StreamBench bench;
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
    bench.stream->channel()->OnRtpPacket(packet);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamOnRtpPacketWithCsrc);

void BM_StreamGetAudioFrameWithInfo(benchmark::State& state) {
  StreamBench bench;
  bench.stream->OnRegisterProducerData({1});
  bench.stream->OnRecvRtpCsrcs(77);
  voe::FakeJitterBufferForTesting::ScriptedFrame script;
  script.sample_value = 1200;
  script.num_channels = 2;
  script.rtp_timestamp = 960;
  // Concealment of a registered, active peer: the stall accounting runs too.
  script.speech_type = AudioFrame::kPLC;
  RtpPacketInfo info;
  info.set_receive_time_ms(Clock::SystemInstance()->NowMs());
  script.packet_infos = {info};
  bench.buffer->QueueFrame(script);
  AudioFrame frame;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench.stream->GetAudioFrameWithInfo(48000, &frame));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamGetAudioFrameWithInfo);

}  // namespace
}  // namespace internal
}  // namespace vrtc
