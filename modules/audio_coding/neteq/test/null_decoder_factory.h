// Test-only decoder factory that makes no decoders: for decoder databases
// that only hold comfort-noise or DTMF entries.
//
//   vrtc::DecoderDatabase db(test::NullDecoderFactory::Create(), absl::nullopt);
#ifndef MODULES_AUDIO_CODING_NETEQ_TEST_NULL_DECODER_FACTORY_H_
#define MODULES_AUDIO_CODING_NETEQ_TEST_NULL_DECODER_FACTORY_H_

#include <memory>
#include <vector>

#include "api/audio_codecs/audio_decoder_factory.h"
#include "rtc_base/ref_counted_object.h"

namespace test {

class NullDecoderFactory : public vrtc::AudioDecoderFactory {
 public:
  static rtc::scoped_refptr<vrtc::AudioDecoderFactory> Create() {
    return rtc::make_ref_counted<NullDecoderFactory>();
  }
  std::vector<vrtc::AudioCodecSpec> GetSupportedDecoders() override { return {}; }
  bool IsSupportedDecoder(const vrtc::SdpAudioFormat&) override { return false; }
  std::unique_ptr<vrtc::AudioDecoder> MakeAudioDecoder(
      const vrtc::SdpAudioFormat&, absl::optional<vrtc::AudioCodecPairId>) override {
    return nullptr;
  }
};

}  // namespace test

#endif  // MODULES_AUDIO_CODING_NETEQ_TEST_NULL_DECODER_FACTORY_H_
