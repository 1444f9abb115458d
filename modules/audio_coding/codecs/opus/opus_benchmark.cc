// Cost of one 20 ms packet through the Opus encoder and decoder, next to
// libopus called directly with the same settings on the same input (the
// wrapper's overhead is the difference) and FFmpeg's own Opus decoder as a
// second reference. A 20 ms packet has a real-time budget of 20 ms.
//
// The adversarial cases bound what a peer can make the payload handling
// cost: the largest packet the format allows (a code 3 packet of 48 frames)
// through FEC detection, duration estimates, parsing and decoding.
#include <opus/opus.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "absl/types/span.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/audio_coding/codecs/opus/test/ffmpeg_opus_decoder.h"
#include "modules/audio_coding/codecs/opus/test/opus_test_audio.h"

namespace vrtc {
namespace {

constexpr int kBitrate = 32000;
constexpr int kPackets = 50;

const std::vector<int16_t>& Speech() {
  static const std::vector<int16_t>* pcm =
      new std::vector<int16_t>(opus_test::SpeechLike(48000, 1, 20 * kPackets));
  return *pcm;
}

const std::vector<std::string>& Packets() {
  static const std::vector<std::string>* packets =
      new std::vector<std::string>(opus_test::EncodeSpeechPackets(kBitrate, 20, false, kPackets));
  return *packets;
}

// The encoder's libopus settings for a default configuration at 32 kbit/s.
void ConfigureLikeTheEncoder(OpusEncoder* encoder) {
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(kBitrate));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5));
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_AUTO));
  opus_encoder_ctl(encoder, OPUS_SET_DTX(0));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(0));
  opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
  opus_encoder_ctl(encoder, OPUS_SET_BANDWIDTH(OPUS_AUTO));
}

void BM_OpusEncoder20ms(benchmark::State& state) {
  AudioEncoderOpusConfig config;
  config.bitrate_bps = kBitrate;
  std::unique_ptr<AudioEncoder> encoder = AudioEncoderOpus::MakeAudioEncoder(config, 111);
  const std::vector<int16_t>& pcm = Speech();
  rtc::Buffer out;
  size_t packet = 0;
  for (auto _ : state) {
    const int16_t* at = pcm.data() + (packet % kPackets) * 960;
    out.Clear();
    encoder->Encode(0, absl::MakeConstSpan(at, 480), &out);
    encoder->Encode(480, absl::MakeConstSpan(at + 480, 480), &out);
    benchmark::DoNotOptimize(out.data());
    ++packet;
  }
}
BENCHMARK(BM_OpusEncoder20ms);

void BM_LibopusEncode20ms(benchmark::State& state) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  ConfigureLikeTheEncoder(encoder);
  const std::vector<int16_t>& pcm = Speech();
  uint8_t out[1500];
  size_t packet = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        opus_encode(encoder, pcm.data() + (packet % kPackets) * 960, 960, out, sizeof(out)));
    ++packet;
  }
  opus_encoder_destroy(encoder);
}
BENCHMARK(BM_LibopusEncode20ms);

void BM_OpusDecoder20ms(benchmark::State& state) {
  AudioDecoderOpusImpl decoder(1);
  const std::vector<std::string>& packets = Packets();
  std::vector<int16_t> out(5760);
  size_t packet = 0;
  for (auto _ : state) {
    const std::string& p = packets[packet % packets.size()];
    AudioDecoder::SpeechType type;
    benchmark::DoNotOptimize(decoder.Decode(reinterpret_cast<const uint8_t*>(p.data()), p.size(),
                                            48000, out.size() * 2, out.data(), &type));
    ++packet;
  }
}
BENCHMARK(BM_OpusDecoder20ms);

void BM_LibopusDecode20ms(benchmark::State& state) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  const std::vector<std::string>& packets = Packets();
  std::vector<int16_t> out(5760);
  size_t packet = 0;
  for (auto _ : state) {
    const std::string& p = packets[packet % packets.size()];
    benchmark::DoNotOptimize(opus_decode(decoder, reinterpret_cast<const uint8_t*>(p.data()),
                                         static_cast<opus_int32>(p.size()), out.data(), 5760, 0));
    ++packet;
  }
  opus_decoder_destroy(decoder);
}
BENCHMARK(BM_LibopusDecode20ms);

void BM_FfmpegOpusDecode20ms(benchmark::State& state) {
  opus_test::FfmpegOpusDecoder decoder(1);
  if (!decoder.ok()) {
    state.SkipWithError("libavcodec has no native Opus decoder");
    return;
  }
  const std::vector<std::string>& packets = Packets();
  std::vector<int16_t> out;
  out.reserve(5760);
  size_t packet = 0;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(decoder.Decode(packets[packet % packets.size()], &out));
    ++packet;
  }
}
BENCHMARK(BM_FfmpegOpusDecode20ms);

// A code 3 VBR packet of 48 CELT 2.5 ms frames (120 ms) of 1275 bytes each,
// the longest frame the format allows: the most frames and bytes a payload
// can hold (61 kB).
std::string LargestPacket() {
  std::string packet;
  packet += static_cast<char>(0x80 | 0x03);  // CELT NB 2.5 ms, code 3
  packet += static_cast<char>(0x80 | 48);    // VBR, 48 frames
  // RFC 6716 3.2.1: lengths of 252 and more take two bytes.
  const int frame_bytes = 1275;
  const int first = 252 + (frame_bytes & 3);
  for (int i = 0; i < 47; ++i) {
    packet += static_cast<char>(first);
    packet += static_cast<char>((frame_bytes - first) / 4);
  }
  for (int i = 0; i < 48 * frame_bytes; ++i) packet += static_cast<char>(i * 37 + 11);
  return packet;
}

void BM_AdversarialPayloadParsing(benchmark::State& state) {
  AudioDecoderOpusImpl decoder(2);
  const std::string packet = LargestPacket();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(packet.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.PacketHasFec(data, packet.size()));
    benchmark::DoNotOptimize(decoder.PacketDuration(data, packet.size()));
    benchmark::DoNotOptimize(decoder.ParsePayload(rtc::Buffer(data, packet.size()), 0));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
}
BENCHMARK(BM_AdversarialPayloadParsing);

void BM_AdversarialPayloadDecode(benchmark::State& state) {
  AudioDecoderOpusImpl decoder(2);
  const std::string packet = LargestPacket();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(packet.data());
  std::vector<int16_t> out(5760 * 2);
  int decoded = 0;
  for (auto _ : state) {
    AudioDecoder::SpeechType type;
    decoded = decoder.Decode(data, packet.size(), 48000, out.size() * 2, out.data(), &type);
    benchmark::DoNotOptimize(decoded);
  }
  // 120 ms of audio per packet: the budget is 120 ms.
  state.counters["samples"] = decoded;
}
BENCHMARK(BM_AdversarialPayloadDecode);

}  // namespace
}  // namespace vrtc


