// Arbitrary payloads through the PCM decoders as the jitter buffer drives
// them: parse, then decode every frame into an output of a size the input
// picks (below and above what the frame needs). The first byte picks the
// decoder: PCMU, PCMA or L16 at 8, 16, 32 or 48 kHz, mono or stereo.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "rtc_base/buffer.h"

namespace {

std::unique_ptr<vrtc::AudioDecoder> PickDecoder(uint8_t selector) {
  const size_t channels = 1 + (selector & 1);
  static const int kL16Rates[] = {8000, 16000, 32000, 48000};
  switch ((selector >> 1) % 3) {
    case 0:
      return std::make_unique<vrtc::AudioDecoderPcmU>(channels);
    case 1:
      return std::make_unique<vrtc::AudioDecoderPcmA>(channels);
    default:
      return std::make_unique<vrtc::AudioDecoderPcm16B>(kL16Rates[(selector >> 3) & 3], channels);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 20000) return 0;
  std::unique_ptr<vrtc::AudioDecoder> decoder = PickDecoder(data[0]);
  const uint8_t room_selector = data[1];
  data += 2;
  size -= 2;
  for (auto& result : decoder->ParsePayload(rtc::Buffer(data, size), 0)) {
    // A frame holds at most 40 ms: 1920 samples of 48 kHz stereo.
    const size_t needed = result.frame->Duration() * decoder->Channels();
    const size_t room = room_selector & 1 ? needed + room_selector % 4 : needed / 2 + 1;
    std::vector<int16_t> pcm(room);
    auto decoded = result.frame->Decode(absl::MakeSpan(pcm));
    if (decoded && decoded->num_decoded_samples > room) __builtin_trap();
  }
  return 0;
}
