// A captured 10 ms frame through the send channel to the RTP audio sender:
// queued, muted/levelled, encoded by the pass-through L16 encoder and handed
// to SendData, against the 10 ms budget. Frames go in batches of 100; the
// stop at the end of a batch waits for the encoder queue to finish them.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/audio/audio_frame.h"
#include "api/call/transport.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "audio/channel_send.h"
#include "audio/fake_audio_coding_module_for_testing.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace voe {
namespace {

class NullTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

void BM_ProcessAndEncodeAudio(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::unique_ptr<TaskQueueFactory> factory = CreateDefaultTaskQueueFactory();
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  NullTransport transport;
  ChannelSend::Dependencies deps;
  deps.clock = Clock::SystemInstance();
  deps.task_queue_factory = factory.get();
  deps.rtp_transport = &transport;
  deps.ssrc = 1;
  deps.global_config = global.get();
  deps.audio_coding = std::make_unique<::test::PassThroughAudioCodingModule>();
  ChannelSend channel(std::move(deps));
  channel.SetEncoder(96, std::make_unique<::test::RecordingL16Encoder>(96, 48000, 1));
  channel.SetSendAudioLevelIndicationStatus(true, 1);
  std::vector<int16_t> samples(480);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37) % 2000);
  constexpr int kBatch = 100;
  for (auto _ : state) {
    channel.StartSend(-1);
    for (int i = 0; i < kBatch; ++i) {
      auto frame = std::make_unique<AudioFrame>();
      frame->UpdateFrame(0, samples.data(), 480, 48000, AudioFrame::kNormalSpeech,
                         AudioFrame::kVadActive, 1);
      channel.ProcessAndEncodeAudio(std::move(frame));
    }
    channel.StopSend();
  }
  // Per frame, in percent of its 10 ms.
  state.counters["budget_pct"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBatch * 1e-4,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rtc::SetLogSeverityThreshold(rtc::LS_INFO);
}
BENCHMARK(BM_ProcessAndEncodeAudio)->UseRealTime();

}  // namespace
}  // namespace voe
}  // namespace vrtc
