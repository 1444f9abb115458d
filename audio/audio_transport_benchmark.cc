// Cost of one 10 ms frame through the transport, against the 10 ms real-time
// budget (1 % = 100 us): capture of a 48 kHz stereo device into mono for three
// senders, and playout of a four-source mix resampled to a 44.1 kHz device.
// Processing and senders are the test stand-ins, so the capture figure is the
// transport's own work; playout runs through the real mixer (float sum and
// limiter), as a device would hear it.
#include <cmath>
#include <vector>

#include "audio/audio_transport_impl.h"
#include "benchmark/benchmark.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "rtc_base/ref_counted_object.h"
#include "test/audio/audio_pipeline_fakes.h"

namespace vrtc {
namespace {

void BM_CaptureStereoDeviceToThreeMonoSenders(benchmark::State& state) {
  rtc::scoped_refptr<test::PassThroughAudioProcessing> apm(
      new rtc::RefCountedObject<test::PassThroughAudioProcessing>());
  AudioTransportSettings settings;
  settings.check_audio_data = true;
  AudioTransportImpl transport(nullptr, apm.get(), settings, rtc::MonotonicClock::System());
  test::RecordingAudioSendStream a, b, c;
  for (auto* s : {&a, &b, &c}) s->set_keep_samples(false);
  transport.UpdateAudioSenders({&a, &b, &c}, 48000, 1);
  std::vector<int16_t> block(960);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(6000 * std::sin(0.02 * i));
  for (auto _ : state) {
    uint32_t level = 0;
    transport.RecordedDataIsAvailable(block.data(), 480, 2, 2, 48000, 20, 0, 0, false, level);
  }
  state.counters["budget_percent"] = benchmark::Counter(
      double(state.iterations()) * 1e-4, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CaptureStereoDeviceToThreeMonoSenders);

void BM_PlayoutFourSourcesTo44100Stereo(benchmark::State& state) {
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  rtc::scoped_refptr<test::PassThroughAudioProcessing> apm(
      new rtc::RefCountedObject<test::PassThroughAudioProcessing>());
  AudioTransportSettings settings;
  settings.check_audio_data = true;
  AudioTransportImpl transport(mixer.get(), apm.get(), settings, rtc::MonotonicClock::System());
  test::ConstantSource s1(100), s2(200), s3(-300), s4(400);
  for (auto* s : {&s1, &s2, &s3, &s4}) mixer->AddSource(s);
  std::vector<int16_t> out(882);
  for (auto _ : state) {
    size_t written = 0;
    int64_t elapsed = 0, ntp = 0;
    transport.NeedMorePlayData(441, 2, 2, 44100, out.data(), written, &elapsed, &ntp);
    benchmark::DoNotOptimize(out.data());
  }
  for (auto* s : {&s1, &s2, &s3, &s4}) mixer->RemoveSource(s);
  state.counters["budget_percent"] = benchmark::Counter(
      double(state.iterations()) * 1e-4, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayoutFourSourcesTo44100Stereo);

}  // namespace
}  // namespace vrtc
