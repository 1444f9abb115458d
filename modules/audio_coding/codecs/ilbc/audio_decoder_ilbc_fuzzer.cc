// Arbitrary payloads of any length through the iLBC decoder as the jitter
// buffer drives it: parse, decode every frame, then the whole payload at
// once; the first byte picks how much output room each frame gets.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/audio_coding/codecs/ilbc/audio_decoder_ilbc.h"
#include "rtc_base/buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static vrtc::AudioDecoderIlbcImpl* decoder = new vrtc::AudioDecoderIlbcImpl();
  const size_t room = 200 + data[0] % 48;  // below and above 240
  ++data;
  --size;
  std::vector<int16_t> pcm(room);
  for (auto& result : decoder->ParsePayload(rtc::Buffer(data, size), 0)) {
    result.frame->Decode(absl::MakeSpan(pcm));
  }
  // Whole payloads decode 1 to 3 frames: at most 720 samples.
  std::vector<int16_t> whole(720);
  vrtc::AudioDecoder::SpeechType type;
  decoder->Decode(data, size, 8000, whole.size() * sizeof(int16_t), whole.data(), &type);
  if (size > 0 && data[size - 1] == 0xFF) decoder->Reset();
  return 0;
}
