// Test double of the engine's audio decoder factory: it makes fake decoders
// for any speech
// format, reporting the format's clock rate as the sample rate (G.722's
// 16 kHz for its 8 kHz clock, as the real decoder does), and counts the
// decoders it made and that are alive, so tests can see when a database
// creates or destroys one. FakeEncodedFrame is a frame of a given duration
// and DTX flag that decodes to silence.
//
//   auto factory = rtc::ovelo::make_ref_counted<vrtc::ovelo::test::FakeDecoderFactory>();
//   vrtc::ovelo::DecoderDatabase db(factory, absl::nullopt);
//   db.RegisterPayload(111, {"opus", 48000, 2});
//   db.GetDecoder(111);
//   EXPECT_EQ(factory->decoders_made(), 1);
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_FAKE_DECODER_FACTORY_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_FAKE_DECODER_FACTORY_H_

#include <stddef.h>

#include <algorithm>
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

class FakeEncodedFrame : public AudioDecoder::EncodedAudioFrame {
 public:
  FakeEncodedFrame(size_t duration, bool dtx) : duration_(duration), dtx_(dtx) {}
  size_t Duration() const override { return duration_; }
  bool IsDtxPacket() const override { return dtx_; }
  absl::optional<DecodeResult> Decode(absl::Span<int16_t> decoded) const override {
    const size_t samples = std::min(duration_, decoded.size());
    std::fill(decoded.begin(), decoded.begin() + samples, 0);
    return DecodeResult{samples, AudioDecoder::kSpeech};
  }

 private:
  const size_t duration_;
  const bool dtx_;
};

class FakeDecoderFactory : public AudioDecoderFactory {
 public:
  std::vector<AudioCodecSpec> GetSupportedDecoders() override { return {}; }
  bool IsSupportedDecoder(const SdpAudioFormat& format) override {
    return !absl::EqualsIgnoreCase(format.name, "unsupported");
  }
  std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      const SdpAudioFormat& format, absl::optional<AudioCodecPairId>) override {
    if (!IsSupportedDecoder(format)) return nullptr;
    ++decoders_made_;
    const int rate = absl::EqualsIgnoreCase(format.name, "G722") ? 16000 : format.clockrate_hz;
    return std::make_unique<FakeDecoder>(rate, format.num_channels, &decoders_alive_);
  }

  int decoders_made() const { return decoders_made_; }
  int decoders_alive() const { return decoders_alive_; }

 private:
  class FakeDecoder : public AudioDecoder {
   public:
    FakeDecoder(int sample_rate_hz, size_t channels, int* alive)
        : sample_rate_hz_(sample_rate_hz), channels_(channels), alive_(alive) {
      ++*alive_;
    }
    ~FakeDecoder() override { --*alive_; }
    // One primary frame of 20 ms per payload.
    std::vector<ParseResult> ParsePayload(rtc::ovelo::Buffer&& payload,
                                          uint32_t timestamp) override {
      std::vector<ParseResult> results;
      results.emplace_back(timestamp, 0,
                           std::make_unique<FakeEncodedFrame>(
                               static_cast<size_t>(sample_rate_hz_ / 50), payload.empty()));
      return results;
    }
    void Reset() override {}
    int SampleRateHz() const override { return sample_rate_hz_; }
    size_t Channels() const override { return channels_; }

   protected:
    int DecodeInternal(const uint8_t*, size_t, int, int16_t*, SpeechType*) override { return 0; }

   private:
    const int sample_rate_hz_;
    const size_t channels_;
    int* const alive_;
  };

  int decoders_made_ = 0;
  int decoders_alive_ = 0;
};

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_FAKE_DECODER_FACTORY_H_
