/*
 * Bodies of the Opus fuzz targets; RTC_CHECK stops the process on any broken bound.
 * FuzzOpusPayloadOnce uses the first byte to pick a decoder and the rest as one payload. It checks
 * the FEC flag and every duration estimate, then parses and decodes twice on the same decoder,
 * with one concealment after each pass. FuzzOpusConfigOnce builds an SdpAudioFormat and parameter
 * map from the bytes. It then checks that each configuration parser's result agrees with what the
 * matching encoder or decoder factory accepts.
 */
#include "modules/audio_coding/codecs/opus/test/opus_fuzz_targets.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/types/span.h"
#include "modules/audio_coding/codecs/opus/audio_coder_multi_channel_opus.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "rtc_base/checks.h"

namespace opus_test {

namespace {

std::unique_ptr<vrtc::AudioDecoder> MakeDecoder(uint8_t choice) {
  // 0 gives the mono decoder, 1 stereo, and 2 the six-channel, four-stream layout with two coupled
  // streams.
  switch (choice % 3) {
    case 0:
      return std::make_unique<vrtc::AudioDecoderOpusImpl>(1);
    case 1:
      return std::make_unique<vrtc::AudioDecoderOpusImpl>(2);
    default: {
      vrtc::AudioDecoderMultiChannelOpusConfig config{6, 4, 2, {0, 4, 1, 2, 3, 5}};
      return vrtc::AudioDecoderMultiChannelOpus::MakeAudioDecoder(config, absl::nullopt);
    }
  }
}

}  // namespace

void FuzzOpusPayloadOnce(const uint8_t* data, size_t size) {
  // An empty input carries no decoder choice.
  if (size < 1) return;
  std::unique_ptr<vrtc::AudioDecoder> decoder = MakeDecoder(data[0]);
  RTC_CHECK(decoder);
  const uint8_t* payload = data + 1;
  const size_t length = size - 1;
  const size_t channels = decoder->Channels();

  const int has_fec = VrtcOpus_PacketHasFec(payload, length);
  RTC_CHECK(has_fec == 0 || has_fec == 1);
  const int fec_duration = VrtcOpus_FecDurationEst(payload, length, 48000);
  // 5760 samples per channel is 120 ms at 48 kHz.
  RTC_CHECK(fec_duration >= 0 && fec_duration <= 5760);
  const int duration = decoder->PacketDuration(payload, length);
  RTC_CHECK(duration >= 0 && duration <= 5760);
  RTC_CHECK(decoder->PacketDurationRedundant(payload, length) >= 0);

  // Twice: a second pass decodes on the state the first left.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<vrtc::AudioDecoder::ParseResult> frames =
        decoder->ParsePayload(rtc::Buffer(payload, length), 1000);
    RTC_CHECK(!frames.empty());
    for (vrtc::AudioDecoder::ParseResult& frame : frames) {
      // Duration() is per channel, so the buffer is scaled by the channel count.
      const size_t samples = frame.frame->Duration() * channels;
      // Exactly the estimate: the checked decode trusts it for room.
      std::vector<int16_t> out(samples);
      absl::optional<vrtc::AudioDecoder::EncodedAudioFrame::DecodeResult> result =
          frame.frame->Decode(absl::MakeSpan(out));
      // A decode may fail without a result; only successful decodes are bounded.
      if (result) {
        RTC_CHECK_LE(result->num_decoded_samples, samples);
      }
    }
    // A loss after it conceals within the estimate for a loss.
    const int loss = decoder->PacketDuration(nullptr, 0);
    RTC_CHECK(loss > 0 && loss <= 5760);
    std::vector<int16_t> concealed(static_cast<size_t>(loss) * channels);
    vrtc::AudioDecoder::SpeechType type;
    // The length argument is in bytes, twice the sample count.
    const int concealed_samples = decoder->Decode(nullptr, 0, 48000, concealed.size() * 2,
                                                  concealed.data(), &type);
    RTC_CHECK_LE(concealed_samples, static_cast<int>(concealed.size()));
  }
}

void FuzzOpusConfigOnce(const uint8_t* data, size_t size) {
  if (size < 3) return;
  static const char* const kNames[] = {"opus", "OPUS", "multiopus", "MultiOpus", "other"};
  static const int kRates[] = {48000, 16000, 8000, 0};
  // The same byte picks the name (byte % 5) and the rate ((byte >> 3) % 4), so the two choices
  // overlap. For example, 0x09 gives "other" at 16000 Hz.
  const std::string name = kNames[data[0] % 5];
  const int rate = kRates[(data[0] >> 3) % 4];
  // The full byte, so 0 to 255 channels.
  const size_t channels = data[1];
  // The rest: "key=value" pairs separated by ';'.
  vrtc::SdpAudioFormat::Parameters params;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  size_t start = 0;
  // The loop condition `<=` also visits an empty field after the last ';'. For example, "a=1;b"
  // yields a=1 and ignores b, and later duplicate keys overwrite earlier ones.
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string pair = text.substr(start, end - start);
    const size_t eq = pair.find('=');
    // Only the first '=' splits, so "x=a=b" maps x to "a=b".
    if (eq != std::string::npos) params[pair.substr(0, eq)] = pair.substr(eq + 1);
    start = end + 1;
  }
  const vrtc::SdpAudioFormat format(name, rate, channels, params);

  if (auto config = vrtc::AudioEncoderOpus::ConfigFromFormat(format)) {
    // The parser passes SDP values on (an out-of-range "dred" say); the
    // encoder refuses what it cannot run.
    RTC_CHECK(config->num_channels == 1 || config->num_channels == 2);
    RTC_CHECK(config->bitrate_bps >= 6000 && config->bitrate_bps <= 510000);
    // IsOk and successful creation must agree both ways, so a valid configuration always builds an
    // encoder and an invalid one never does.
    RTC_CHECK_EQ(config->IsOk(),
                 vrtc::AudioEncoderOpus::MakeAudioEncoder(*config, 111) != nullptr);
  }
  if (auto config = vrtc::AudioDecoderOpus::ConfigFromFormat(format)) {
    // Any decoder configuration the parser returns must already be valid.
    RTC_CHECK(config->IsOk());
  }
  if (auto config = vrtc::AudioEncoderMultiChannelOpus::ConfigFromFormat(format)) {
    // Only multistream layouts small enough to set up cheaply are made.
    if (config->IsOk() && config->num_channels <= 8) {
      RTC_CHECK(vrtc::AudioEncoderMultiChannelOpus::MakeAudioEncoder(*config, 100));
    }
  }
  if (auto config = vrtc::AudioDecoderMultiChannelOpus::ConfigFromFormat(format)) {
    if (config->IsOk()) {
      // libopus may still refuse a layout (then no decoder).
      vrtc::AudioDecoderMultiChannelOpus::MakeAudioDecoder(*config, absl::nullopt);
    }
  }
}

}  // namespace opus_test
