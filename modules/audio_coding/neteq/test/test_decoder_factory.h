// Test-only decoder factory over the real PCMU, PCMA, L16 and G.722
// decoders, plus "fail", a PCMU-shaped codec whose frames never decode (its
// decoder reports error code 17), and "dtx", whose tiny payloads are DTX
// frames: enough to drive the jitter buffer end to
// end without the full codec set.
//
//   neteq->RegisterPayloadType(0, vrtc::SdpAudioFormat("pcmu", 8000, 1));
//   auto neteq = MakeNetEq(config, &clock, test::TestDecoderFactory::Create());
#ifndef MODULES_AUDIO_CODING_NETEQ_TEST_TEST_DECODER_FACTORY_H_
#define MODULES_AUDIO_CODING_NETEQ_TEST_TEST_DECODER_FACTORY_H_

#include <memory>
#include <vector>

#include "absl/strings/match.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "modules/audio_coding/codecs/g722/audio_decoder_g722.h"
#include "rtc_base/ref_counted_object.h"

namespace test {

class FailingDecoder final : public vrtc::AudioDecoder {
 public:
  static constexpr int kErrorCode = 17;
  void Reset() override {}
  int ErrorCode() override { return kErrorCode; }
  int SampleRateHz() const override { return 8000; }
  size_t Channels() const override { return 1; }

 protected:
  int DecodeInternal(const uint8_t*, size_t, int, int16_t*, SpeechType*) override { return -1; }
};

// "dtx": 8 kHz, 20 ms frames; a payload of at most 2 bytes is a DTX frame
// (decodes to silence), anything else decodes to a tone.
class DtxDecoder final : public vrtc::AudioDecoder {
 public:
  class Frame final : public EncodedAudioFrame {
   public:
    explicit Frame(bool dtx) : dtx_(dtx) {}
    size_t Duration() const override { return 160; }
    bool IsDtxPacket() const override { return dtx_; }
    absl::optional<DecodeResult> Decode(absl::Span<int16_t> decoded) const override {
      if (decoded.size() < 160) return absl::nullopt;
      for (size_t i = 0; i < 160; ++i) {
        decoded[i] = dtx_ ? 0 : static_cast<int16_t>(((i * 29) % 64 - 32) * 300);
      }
      return DecodeResult{160, kSpeech};
    }

   private:
    const bool dtx_;
  };

  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override {
    std::vector<ParseResult> results;
    results.emplace_back(timestamp, 0, std::make_unique<Frame>(payload.size() <= 2));
    return results;
  }
  void Reset() override {}
  int SampleRateHz() const override { return 8000; }
  size_t Channels() const override { return 1; }

 protected:
  int DecodeInternal(const uint8_t*, size_t, int, int16_t*, SpeechType*) override { return -1; }
};

class TestDecoderFactory : public vrtc::AudioDecoderFactory {
 public:
  static rtc::scoped_refptr<vrtc::AudioDecoderFactory> Create() {
    return rtc::make_ref_counted<TestDecoderFactory>();
  }
  std::vector<vrtc::AudioCodecSpec> GetSupportedDecoders() override { return {}; }
  bool IsSupportedDecoder(const vrtc::SdpAudioFormat& format) override {
    return MakeAudioDecoder(format, absl::nullopt) != nullptr;
  }
  std::unique_ptr<vrtc::AudioDecoder> MakeAudioDecoder(
      const vrtc::SdpAudioFormat& format, absl::optional<vrtc::AudioCodecPairId>) override {
    const size_t channels = format.num_channels == 0 ? 1 : format.num_channels;
    if (absl::EqualsIgnoreCase(format.name, "PCMU"))
      return std::make_unique<vrtc::AudioDecoderPcmU>(channels);
    if (absl::EqualsIgnoreCase(format.name, "PCMA"))
      return std::make_unique<vrtc::AudioDecoderPcmA>(channels);
    if (absl::EqualsIgnoreCase(format.name, "L16") && format.clockrate_hz > 0 &&
        format.clockrate_hz % 1000 == 0 && channels <= 2)
      return std::make_unique<vrtc::AudioDecoderPcm16B>(format.clockrate_hz, channels);
    if (absl::EqualsIgnoreCase(format.name, "G722"))
      return std::make_unique<vrtc::AudioDecoderG722Impl>();
    if (absl::EqualsIgnoreCase(format.name, "fail")) return std::make_unique<FailingDecoder>();
    if (absl::EqualsIgnoreCase(format.name, "dtx")) return std::make_unique<DtxDecoder>();
    return nullptr;
  }
};

}  // namespace test

#endif  // MODULES_AUDIO_CODING_NETEQ_TEST_TEST_DECODER_FACTORY_H_
