// What the flat interface adds over the receiver it wraps, for 48 kHz stereo
// Opus: one 20 ms packet in and two 10 ms frames out per iteration, through
// the exports and through the receiver directly. Also the NACK request with
// its network measurement, and the fuzz target over large adversarial
// input (its cost per byte should stay flat from 2,000 to 20,000 bytes).
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "api/audio_codecs/builtin_audio_codec_factories.h"
#include "benchmark/benchmark.h"
#include "engine/neteq/test/flat_interface_fuzz_target.h"
#include "engine/neteq/test/opus_speech_packets.h"
#include "modules/audio_coding/acm2/acm_receiver.h"
#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"
#include "system_wrappers/include/clock.h"

namespace {

const std::vector<std::vector<uint8_t>>& StereoSpeech() {
  static const auto* packets =
      new std::vector<std::vector<uint8_t>>(ovelo::test::OpusSpeechPackets(100, 2));
  return *packets;
}

void BM_ExportsInsertAndPull48kStereoOpus(benchmark::State& state) {
  OveloNetEq* handle = create_ovelo_netEq_c();
  const auto& packets = StereoSpeech();
  static int16_t samples[7680];
  uint32_t index = 0;
  for (auto _ : state) {
    OveloNetEqRtpHeader header;
    memset(&header, 0, sizeof(header));
    header.payload_type = 120;
    header.sequence_number = static_cast<uint16_t>(index);
    header.timestamp = 960u * index;
    const std::vector<uint8_t>& payload = packets[index % packets.size()];
    ovelo_netEq_insert_packet(handle, &header, nullptr, payload.data(),
                              static_cast<int>(payload.size()));
    for (int pull = 0; pull < 2; ++pull) {
      uint32_t timestamp = 0;
      size_t per_channel = 0, channels = 0;
      int rate = 0, speech = 0, vad = 0, count = 15;
      bool muted = false;
      OveloNetEqPacketInfo infos[15];
      ovelo_netEq_get_audio_and_packet_info(handle, 48000, &timestamp, samples, &per_channel,
                                            &rate, &speech, &vad, &channels, &muted, infos,
                                            &count);
    }
    ++index;
  }
  destroy_ovelo_netEq_c(handle);
}
BENCHMARK(BM_ExportsInsertAndPull48kStereoOpus);

void BM_ReceiverInsertAndPull48kStereoOpus(benchmark::State& state) {
  vrtc::ovelo::acm2::AcmReceiver::Config config;
  config.clock = vrtc::ovelo::Clock::SystemInstance();
  config.decoder_factory = vrtc::ovelo::CreateBuiltinAudioDecoderFactory();
  vrtc::ovelo::acm2::AcmReceiver receiver(config);
  receiver.SetCodecs({{120, {"OPUS", 48000, 2, {{"stereo", "1"}}}}});
  const auto& packets = StereoSpeech();
  vrtc::ovelo::AudioFrame frame;
  uint32_t index = 0;
  for (auto _ : state) {
    vrtc::ovelo::RTPHeader header;
    header.payloadType = 120;
    header.sequenceNumber = static_cast<uint16_t>(index);
    header.timestamp = 960u * index;
    receiver.InsertPacket(header, vrtc::ovelo::PacketSideInfo{}, packets[index % packets.size()]);
    for (int pull = 0; pull < 2; ++pull) {
      bool muted = false;
      receiver.GetAudio(48000, &frame, &muted);
    }
    ++index;
  }
}
BENCHMARK(BM_ReceiverInsertAndPull48kStereoOpus);

// The NACK request on a handle with a full arrival history and a loss every
// tenth packet: list, jitter and loss measurement, RTT window, and the
// tuning step on 3 of 200 calls.
void BM_ExportsGetNackList(benchmark::State& state) {
  OveloNetEq* handle = create_ovelo_netEq_c();
  ovelo_netEq_enable_nack(handle, 250);
  const std::vector<uint8_t> payload(160, 0xff);
  for (int i = 0; i < 200; ++i) {
    if (i % 10 == 9) continue;
    OveloNetEqRtpHeader header;
    memset(&header, 0, sizeof(header));
    header.sequence_number = static_cast<uint16_t>(i);
    header.timestamp = 160u * static_cast<uint32_t>(i);
    ovelo_netEq_insert_packet(handle, &header, nullptr, payload.data(), 160);
  }
  uint16_t numbers[250];
  int64_t rtt = 100;
  for (auto _ : state) {
    int count = 250;
    ovelo_netEq_get_nack_list(handle, rtt, numbers, &count);
    rtt = rtt == 100 ? 1200 : 100;
    benchmark::DoNotOptimize(count);
  }
  destroy_ovelo_netEq_c(handle);
}
BENCHMARK(BM_ExportsGetNackList);

void BM_FlatInterfaceAdversarialInput(benchmark::State& state) {
  std::mt19937 random(9);
  std::vector<uint8_t> input(static_cast<size_t>(state.range(0)));
  for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ovelo::test::FuzzFlatInterfaceOnce(input.data(), input.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FlatInterfaceAdversarialInput)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
