/*
 * Feeds fuzz input to the iSAC decoder as a run of payloads and aborts when DecodePacket breaks
 * its contract. The first byte's low two bits pick the decoder and encoder rates. Each payload has
 * a two-byte big-endian length prefix taken modulo 800, or takes whatever bytes remain. A result
 * must lie in -1..kIsacMaxDecodedSamples, a -1 must leave an error code, and guard samples past
 * the maximum must stay unchanged. A failed decode is followed by concealing one lost frame.
 */
#include "modules/audio_coding/codecs/isac/main/test/isac_decode_fuzz_target.h"

#include <cstdlib>
#include <vector>

#include "modules/audio_coding/codecs/isac/main/isac_float.h"

namespace vrtc {
namespace test {

void FuzzIsacDecodeOnce(const uint8_t* data, size_t size) {
  if (size == 0)
    return;
  IsacFloatInstance* isac = nullptr;
  if (IsacFloat::Create(&isac) != 0)
    abort();
  const bool decoder_32khz = data[0] & 1;
  const bool encoder_32khz = data[0] & 2;
  if (encoder_32khz) {
    IsacFloat::SetEncSampRate(isac, 32000);
    IsacFloat::EncoderInit(isac, 1);
  }
  IsacFloat::DecoderReset(isac);
  IsacFloat::SetDecSampRate(isac, decoder_32khz ? 32000 : 16000);

  // Samples past the decoder's maximum must stay untouched.
  constexpr int16_t kGuard = 0x5A5A;
  constexpr size_t kGuardSamples = 64;
  std::vector<int16_t> out(kIsacMaxDecodedSamples + kGuardSamples, kGuard);
  size_t position = 1;
  while (position < size) {
    size_t length = 0;
    if (position + 2 <= size) {
      // Lengths up to 799 exceed the 600-byte payload maximum, so oversized payloads are exercised
      // too.
      length = ((static_cast<size_t>(data[position]) << 8) | data[position + 1]) % 800;
      position += 2;
    } else {
      length = size - position;
    }
    if (length > size - position)
      length = size - position;
    // The payload in a buffer of its own, so reads past its end are caught.
    std::vector<uint8_t> payload(data + position, data + position + length);
    int16_t speech_type = -1;
    const int samples =
        IsacFloat::DecodePacket(isac, payload.empty() ? nullptr : payload.data(), payload.size(),
                                out.data(), &speech_type);
    if (samples > static_cast<int>(kIsacMaxDecodedSamples) || samples < -1 ||
        (samples == -1 && IsacFloat::LastErrorCode(isac) == 0)) {
      abort();
    }
    for (size_t i = kIsacMaxDecodedSamples; i < out.size(); ++i) {
      if (out[i] != kGuard)
        abort();
    }
    if (samples < 0) {
      IsacFloat::ConcealLoss(isac, out.data(), 1);
    }
    position += length;
  }
  IsacFloat::Free(isac);
}

}  // namespace test
}  // namespace vrtc
