// Test double of the engine's decoder factory for the jitter-buffer core:
// "L16" at any clock rate and channel count, big-endian samples as on the
// wire, each payload one frame; a payload that starts with the bytes
// FF FF FF FF fails to decode and the decoder then reports error code 7.
//
//   auto factory = rtc::ovelo::make_ref_counted<vrtc::ovelo::test::L16TestDecoderFactory>();
//   neteq->RegisterPayloadType(96, {"L16", 16000, 1});
//   neteq->InsertPacket(header, vrtc::ovelo::test::L16Payload(samples));
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_L16_TEST_DECODER_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_L16_TEST_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "api/audio_codecs/audio_codec_factories.h"
#include "api/audio_codecs/audio_decoder.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace ovelo {
namespace test {

inline std::vector<uint8_t> L16Payload(const std::vector<int16_t>& samples) {
  // Plain pointer writes: test code is built without optimization, where a
  // push_back a byte costs several calls.
  const size_t n = samples.size();
  std::vector<uint8_t> payload(2 * n);
  const int16_t* in = samples.data();
  uint8_t* out = payload.data();
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(in[i]) >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(in[i] & 0xFF);
  }
  return payload;
}

class L16TestDecoder : public AudioDecoder {
 public:
  L16TestDecoder(int sample_rate_hz, size_t channels)
      : sample_rate_hz_(sample_rate_hz), channels_(channels) {}

  class Frame : public EncodedAudioFrame {
   public:
    Frame(L16TestDecoder* decoder, std::vector<uint8_t> payload)
        : decoder_(decoder), payload_(std::move(payload)) {}
    size_t Duration() const override { return payload_.size() / 2 / decoder_->channels_; }
    absl::optional<DecodeResult> Decode(absl::Span<int16_t> decoded) const override {
      const size_t samples = payload_.size() / 2;
      if (samples > decoded.size() || Broken()) {
        decoder_->error_code_ = 7;
        return absl::nullopt;
      }
      for (size_t i = 0; i < samples; ++i) {
        decoded[i] = static_cast<int16_t>((payload_[2 * i] << 8) | payload_[2 * i + 1]);
      }
      return DecodeResult{samples, kSpeech};
    }

   private:
    bool Broken() const {
      return payload_.size() >= 4 && payload_[0] == 0xFF && payload_[1] == 0xFF &&
             payload_[2] == 0xFF && payload_[3] == 0xFF;
    }
    L16TestDecoder* const decoder_;
    const std::vector<uint8_t> payload_;
  };

  std::vector<ParseResult> ParsePayload(rtc::ovelo::Buffer&& payload,
                                        uint32_t timestamp) override {
    std::vector<ParseResult> results;
    results.emplace_back(timestamp, 0,
                         std::make_unique<Frame>(
                             this, std::vector<uint8_t>(payload.data(),
                                                        payload.data() + payload.size())));
    return results;
  }
  void Reset() override {}
  int ErrorCode() override { return error_code_; }
  int SampleRateHz() const override { return sample_rate_hz_; }
  size_t Channels() const override { return channels_; }

 protected:
  int DecodeInternal(const uint8_t*, size_t, int, int16_t*, SpeechType*) override { return -1; }

 private:
  const int sample_rate_hz_;
  const size_t channels_;
  int error_code_ = 0;
};

class L16TestDecoderFactory : public AudioDecoderFactory {
 public:
  std::vector<AudioCodecSpec> GetSupportedDecoders() override { return {}; }
  bool IsSupportedDecoder(const SdpAudioFormat& format) override {
    return absl::EqualsIgnoreCase(format.name, "L16");
  }
  std::unique_ptr<AudioDecoder> MakeAudioDecoder(const SdpAudioFormat& format,
                                                 absl::optional<AudioCodecPairId>) override {
    if (!IsSupportedDecoder(format)) return nullptr;
    return std::make_unique<L16TestDecoder>(format.clockrate_hz, format.num_channels);
  }
};

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_L16_TEST_DECODER_H_
