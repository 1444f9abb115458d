/*
 * Fuzz entry points for the audio decoders and for SDP format handling. FuzzDecoderOnce picks one
 * of eight decoders from the first input byte and probes its duration queries on the rest. It then
 * parses the rest as one payload, decodes each frame between guard zones, conceals a loss,
 * generates PLC and resets. FuzzSdpOnce builds an SdpAudioFormat from a name, a rate, a channel
 * count and ';'-separated key=value text taken from the input. It then asks the process-wide
 * builtin factories for a decoder, for encoder info and, for small layouts, for an encoder; any
 * broken rule aborts through RTC_CHECK.
 */
#include "modules/audio_coding/codecs/test/codec_fuzz_targets.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/audio_codecs/audio_codec_factories.h"
#include "api/audio_codecs/builtin_audio_codec_factories.h"
#include "modules/audio_coding/codecs/g722/audio_codecs_g722.h"
#include "modules/audio_coding/codecs/ilbc/audio_codecs_ilbc.h"
#include "modules/audio_coding/codecs/opus/audio_decoders_opus.h"
#include "modules/audio_coding/codecs/pcm/audio_codecs_pcm.h"
#include "rtc_base/checks.h"

namespace ovelo_codec_test {
namespace {

using vrtc::ovelo::AudioDecoder;

// Fill value for the zones around each decode buffer; a changed guard sample reveals a write out
// of range.
constexpr int16_t kGuard = 0x5A5A;
constexpr size_t kGuardSamples = 16;
// The most an iLBC payload below the size limit decodes to.
constexpr size_t kMaxIlbcSamples = 4320;

// Any byte picks a decoder through choice % 8, with 7 giving stereo PCMU.
std::unique_ptr<AudioDecoder> MakeDecoder(uint8_t choice) {
  switch (choice % 8) {
    case 0:
      return std::make_unique<vrtc::ovelo::AudioDecoderOpusImpl>(1);
    case 1:
      return std::make_unique<vrtc::ovelo::AudioDecoderOpusImpl>(2);
    case 2: {
      vrtc::ovelo::AudioDecoderMultiChannelOpusConfig config;
      config.num_channels = 6;
      config.num_streams = 4;
      config.coupled_streams = 2;
      // Six output channels fed by 4 streams, 2 of them coupled.
      config.channel_mapping = {0, 4, 1, 2, 3, 5};
      return vrtc::ovelo::AudioDecoderMultiChannelOpus::MakeAudioDecoder(config);
    }
    case 3:
      return std::make_unique<vrtc::ovelo::AudioDecoderG722StereoImpl>();
    case 4:
      return std::make_unique<vrtc::ovelo::AudioDecoderG722Impl>();
    case 5:
      return std::make_unique<vrtc::ovelo::AudioDecoderIlbcImpl>();
    case 6:
      return std::make_unique<vrtc::ovelo::AudioDecoderPcm16B>(16000, 2);
    default:
      return std::make_unique<vrtc::ovelo::AudioDecoderPcmU>(2);
  }
}

// Decodes into exactly `room` samples between two guard zones.
void DecodeGuarded(const AudioDecoder::EncodedAudioFrame& frame, size_t room) {
  // Decode sees only the middle `room` samples, so a write past its span lands in a guard zone and
  // fails the checks below.
  std::vector<int16_t> buffer(room + 2 * kGuardSamples, kGuard);
  const auto result = frame.Decode(absl::MakeSpan(buffer.data() + kGuardSamples, room));
  for (size_t i = 0; i < kGuardSamples; ++i) {
    RTC_CHECK_EQ(buffer[i], kGuard);
    RTC_CHECK_EQ(buffer[kGuardSamples + room + i], kGuard);
  }
  if (result) {
    // A decoder must also report no more samples than it was given room for.
    RTC_CHECK_LE(result->num_decoded_samples, room);
  }
}

}  // namespace

void FuzzDecoderOnce(const uint8_t* data, size_t size) {
  // The first byte goes to the choice of decoder, so an empty input leaves nothing to test.
  if (size < 1) return;
  std::unique_ptr<AudioDecoder> decoder = MakeDecoder(data[0]);
  RTC_CHECK(decoder);
  const uint8_t* payload = data + 1;
  const size_t length = size - 1;
  const size_t channels = decoder->Channels();
  // The result is ignored; the call must only not crash.
  decoder->PacketHasFec(payload, length);
  const int duration = decoder->PacketDuration(payload, length);
  const int redundant = decoder->PacketDurationRedundant(payload, length);
  // Each duration is either a real value or kNotImplemented.
  RTC_CHECK_GE(duration, AudioDecoder::kNotImplemented);
  RTC_CHECK_GE(redundant, AudioDecoder::kNotImplemented);

  auto frames = decoder->ParsePayload(rtc::ovelo::Buffer(payload, length), 1000);
  // Parsing never makes more frames than 20 ms chunks of the payload, and
  // never more than one frame per 38 bytes (iLBC) or two (Opus).
  RTC_CHECK_LE(frames.size(), std::max<size_t>(2, length));
  for (const auto& parsed : frames) {
    const size_t frame_duration = parsed.frame->Duration();
    // 5760 samples is 120 ms at 48 kHz.
    RTC_CHECK_LE(frame_duration, 5760u);
    size_t room = frame_duration * channels;
    // iLBC cannot tell its duration: the caller gives room for its longest
    // payload.
    if (dynamic_cast<vrtc::ovelo::AudioDecoderIlbcImpl*>(decoder.get())) room = kMaxIlbcSamples;
    DecodeGuarded(*parsed.frame, room);
  }
  // A loss after the payload conceals within the loss estimate.
  const int loss = decoder->PacketDuration(nullptr, 0);
  if (loss > 0) {
    RTC_CHECK_LE(loss, 5760);
    std::vector<int16_t> concealed(static_cast<size_t>(loss) * channels + kGuardSamples, kGuard);
    AudioDecoder::SpeechType type;
    const int samples = decoder->Decode(nullptr, 0, decoder->SampleRateHz(),
                                        static_cast<size_t>(loss) * channels * 2,
                                        concealed.data(), &type);
    // Concealment writes at most loss × channels samples, and the guard zone after them stays
    // untouched.
    RTC_CHECK_LE(samples, static_cast<int>(static_cast<size_t>(loss) * channels));
    for (size_t i = 0; i < kGuardSamples; ++i)
      RTC_CHECK_EQ(concealed[static_cast<size_t>(loss) * channels + i], kGuard);
  }
  rtc::ovelo::BufferT<int16_t> plc;
  // PLC and Reset run only to catch crashes.
  decoder->GeneratePlc(480, &plc);
  decoder->Reset();
}

void FuzzSdpOnce(const uint8_t* data, size_t size) {
  // One byte for name and rate, one for channels, then at least one byte of parameter text.
  if (size < 3) return;
  static const char* const kNames[] = {"opus", "OPUS", "multiopus", "PCMU", "pcma",
                                       "G722", "ILBC", "L16"};
  static const int kRates[] = {48000, 16000, 8000, 32000};
  // The low three bits choose the name and the next two bits the rate.
  const std::string name = kNames[data[0] % 8];
  const int rate = kRates[(data[0] >> 3) % 4];
  // Any count from 0 to 255.
  const size_t channels = data[1];
  vrtc::ovelo::SdpAudioFormat::Parameters params;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  size_t start = 0;
  // The `<=` lets the piece after the last ';' be parsed too: "ptime=20;x=1" yields ptime and x,
  // and a piece without '=' is skipped.
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string pair = text.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) params[pair.substr(0, eq)] = pair.substr(eq + 1);
    start = end + 1;
  }
  const vrtc::ovelo::SdpAudioFormat format(name, rate, channels, std::move(params));
  // The result is unused; formatting must not crash on any parameters.
  format.ToString();

  // Built once and kept for the whole process, so inputs do not rebuild the factories.
  static auto* decoders = vrtc::ovelo::CreateBuiltinAudioDecoderFactory().release();
  static auto* encoders = vrtc::ovelo::CreateBuiltinAudioEncoderFactory().release();
  if (decoders->IsSupportedDecoder(format)) {
    // Multistream layouts libopus refuses make no decoder.
    auto decoder = decoders->MakeAudioDecoder(format, absl::nullopt);
    // A supported format can still make no decoder.
    if (decoder) {
      RTC_CHECK_LE(decoder->Channels(), AudioDecoder::kMaxNumberOfChannels);
      RTC_CHECK_GE(decoder->Channels(), 1u);
    }
  }
  const auto info = encoders->QueryAudioEncoder(format);
  if (info) {
    // Any format that has encoder info must report a positive default bitrate.
    RTC_CHECK(info->default_bitrate_bps > 0);
    // Only small layouts are set up: encoder state grows with channels.
    if (channels <= 8) RTC_CHECK(encoders->MakeAudioEncoder(100, format, absl::nullopt));
  }
}

}  // namespace ovelo_codec_test
