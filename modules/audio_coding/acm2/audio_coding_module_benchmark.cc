// Cost per 10 ms of the coding module around its encoder, and of the
// receiver around its jitter buffer, each beside the bare component so the
// module's own share can be read off: Add10MsData with PCMU, and with 48 kHz
// stereo into a 16 kHz mono encoder (down-mix and resampling); the
// receiver's GetAudio with output resampling to 48 kHz.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_coding/acm2/acm_receiver.h"
#include "modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "modules/audio_coding/include/audio_coding_module.h"
#include "modules/audio_coding/neteq/test/test_decoder_factory.h"

namespace {

// Discards every packet, so only the module's own work is timed.
class NullTransport : public vrtc::AudioPacketizationCallback {
 public:
  int32_t SendData(vrtc::AudioFrameType, uint8_t, uint32_t, const uint8_t*, size_t) override {
    return 0;
  }
};

// One 10 ms block of a 440 Hz tone at amplitude 8000, with the same sample repeated in every
// channel. It holds rate/100 frames, for example 960 values for 48 kHz stereo.
std::vector<int16_t> Tone(int rate, size_t channels) {
  std::vector<int16_t> samples;
  for (int i = 0; i < rate / 100; ++i) {
    const int16_t s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
    for (size_t c = 0; c < channels; ++c) samples.push_back(s);
  }
  return samples;
}

// Installs encoder in a fresh module and feeds it the same tone on every iteration. The timestamp
// advances by one block each time, so the module never sees a timestamp jump.
void RunModule(benchmark::State& state, int rate, size_t channels,
               std::unique_ptr<vrtc::AudioEncoder> encoder) {
  std::unique_ptr<vrtc::AudioCodingModule> acm(vrtc::AudioCodingModule::Create(
      vrtc::AudioCodingModule::Config(test::TestDecoderFactory::Create())));
  NullTransport transport;
  acm->RegisterTransportCallback(&transport);
  // The lambda runs during ModifyEncoder, so capturing by reference is enough.
  acm->ModifyEncoder([&](std::unique_ptr<vrtc::AudioEncoder>* slot) { *slot = std::move(encoder); });
  const std::vector<int16_t> tone = Tone(rate, channels);
  vrtc::AudioFrame frame;
  uint32_t timestamp = 0;
  for (auto _ : state) {
    frame.UpdateFrame(timestamp, tone.data(), static_cast<size_t>(rate / 100), rate,
                      vrtc::AudioFrame::kNormalSpeech, vrtc::AudioFrame::kVadActive, channels);
    benchmark::DoNotOptimize(acm->Add10MsData(frame));
    timestamp += static_cast<uint32_t>(rate / 100);
  }
}

// Sends the same tone and timestamps straight into the encoder, emptying the output buffer each
// time.
void RunEncoder(benchmark::State& state, int rate, size_t channels,
                std::unique_ptr<vrtc::AudioEncoder> encoder) {
  const std::vector<int16_t> tone = Tone(rate, channels);
  rtc::Buffer out;
  uint32_t timestamp = 0;
  for (auto _ : state) {
    out.Clear();
    benchmark::DoNotOptimize(encoder->Encode(timestamp, tone, &out));
    timestamp += static_cast<uint32_t>(rate / 100);
  }
}

// Default PCMU config, which uses 20 ms packets, so half of the module's calls send nothing.
std::unique_ptr<vrtc::AudioEncoder> Pcmu() {
  return std::make_unique<vrtc::AudioEncoderPcmU>(vrtc::AudioEncoderPcmU::Config());
}

std::unique_ptr<vrtc::AudioEncoder> L16Mono16k() {
  vrtc::AudioEncoderPcm16B::Config config;
  config.sample_rate_hz = 16000;
  return std::make_unique<vrtc::AudioEncoderPcm16B>(config);
}

void BM_PcmuEncoderAlone(benchmark::State& state) { RunEncoder(state, 8000, 1, Pcmu()); }
void BM_Add10MsDataPcmu(benchmark::State& state) { RunModule(state, 8000, 1, Pcmu()); }
void BM_L16EncoderAlone16kMono(benchmark::State& state) {
  RunEncoder(state, 16000, 1, L16Mono16k());
}
// 48 kHz stereo into a 16 kHz mono encoder exercises both the down-mix and resampling.
void BM_Add10MsData48kStereoTo16kMono(benchmark::State& state) {
  RunModule(state, 48000, 2, L16Mono16k());
}
BENCHMARK(BM_PcmuEncoderAlone);
BENCHMARK(BM_Add10MsDataPcmu);
BENCHMARK(BM_L16EncoderAlone16kMono);
BENCHMARK(BM_Add10MsData48kStereoTo16kMono);

// 16 kHz L16 packets, one per pull: the jitter buffer alone, then through the
// receiver at its own rate and resampled to 48 kHz.
std::vector<uint8_t> L16Payload() {
  // Writes big-endian 16-bit samples, high byte first.
  std::vector<uint8_t> payload;
  for (int16_t s : Tone(16000, 1)) {
    payload.push_back(static_cast<uint8_t>(s >> 8));
    payload.push_back(static_cast<uint8_t>(s & 0xff));
  }
  return payload;
}

// Payload type 107 matches the registered L16 codec. The timestamp advances 160 per sequence
// number, one 10 ms packet at 16 kHz.
vrtc::ParsedRtpHeader Header(uint16_t sequence) {
  vrtc::ParsedRtpHeader header;
  header.payload_type = 107;
  header.sequence_number = sequence;
  header.timestamp = 160u * sequence;
  header.ssrc = 1;
  return header;
}

// Calls the jitter buffer directly, inserting one packet per pull so it never runs dry.
void BM_JitterBufferGetAudioAlone(benchmark::State& state) {
  vrtc::acm2::AcmReceiver receiver{
      vrtc::AudioCodingModule::Config(test::TestDecoderFactory::Create())};
  vrtc::NetEq* neteq = receiver.neteq();
  neteq->SetCodecs({{107, {"L16", 16000, 1}}});
  const std::vector<uint8_t> payload = L16Payload();
  vrtc::AudioFrame frame;
  uint16_t sequence = 0;
  for (auto _ : state) {
    neteq->InsertPacket(Header(sequence), absl::nullopt, payload.data(), payload.size());
    ++sequence;
    bool muted = false;
    benchmark::DoNotOptimize(neteq->GetAudio(&frame, &muted));
  }
}

void RunReceiver(benchmark::State& state, int desired_rate_hz) {
  vrtc::acm2::AcmReceiver receiver{
      vrtc::AudioCodingModule::Config(test::TestDecoderFactory::Create())};
  receiver.neteq()->SetCodecs({{107, {"L16", 16000, 1}}});
  const std::vector<uint8_t> payload = L16Payload();
  vrtc::AudioFrame frame;
  uint16_t sequence = 0;
  for (auto _ : state) {
    receiver.neteq()->InsertPacket(Header(sequence), absl::nullopt, payload.data(),
                                   payload.size());
    ++sequence;
    bool muted = false;
    // -1 keeps the receiver's own rate, while 48000 adds output resampling.
    benchmark::DoNotOptimize(receiver.GetAudio(desired_rate_hz, &frame, &muted));
  }
}

void BM_ReceiverGetAudioNative(benchmark::State& state) { RunReceiver(state, -1); }
void BM_ReceiverGetAudioResampledTo48k(benchmark::State& state) { RunReceiver(state, 48000); }
BENCHMARK(BM_JitterBufferGetAudioAlone);
BENCHMARK(BM_ReceiverGetAudioNative);
BENCHMARK(BM_ReceiverGetAudioResampledTo48k);

}  // namespace
