// Arbitrary payloads through the mono and stereo G.722 decoders as the
// jitter buffer drives them: parse, then decode every frame into an output
// of a size the input picks (below and above what the frame needs).
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/audio_coding/codecs/g722/audio_decoder_g722.h"
#include "rtc_base/buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 20000) return 0;
  static vrtc::AudioDecoderG722Impl* mono = new vrtc::AudioDecoderG722Impl();
  static vrtc::AudioDecoderG722StereoImpl* stereo = new vrtc::AudioDecoderG722StereoImpl();
  vrtc::AudioDecoder* decoder = (data[0] & 1) ? static_cast<vrtc::AudioDecoder*>(stereo) : mono;
  const uint8_t room_selector = data[1];
  data += 2;
  size -= 2;
  for (auto& result : decoder->ParsePayload(rtc::Buffer(data, size), 0)) {
    // Two samples per byte in both forms; a frame holds at most 40 ms.
    const size_t bytes = 2 * (result.frame->Duration() > 0 ? result.frame->Duration() / 2 : 640);
    const size_t room = room_selector & 1 ? bytes + room_selector % 4 : bytes / 2;
    std::vector<int16_t> pcm(room);
    auto decoded = result.frame->Decode(absl::MakeSpan(pcm));
    if (decoded && decoded->num_decoded_samples > room) __builtin_trap();
  }
  if (size > 0 && data[size - 1] == 0xFF) decoder->Reset();
  return 0;
}
