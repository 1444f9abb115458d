// Sample-by-sample conversions of the PCM payload formats: ITU-T G.711 mu-law
// and A-law on 16-bit linear samples, and L16 (16-bit big-endian). Each call
// is one table-free pass; the encoders and decoders of this folder use them.
//
//   uint8_t code = vrtc::g711::LinearToMuLaw(sample);
//   int16_t back = vrtc::g711::MuLawToLinear(code);
//   size_t bytes = vrtc::g711::EncodeL16(samples, n, out);  // 2 * n
#ifndef MODULES_AUDIO_CODING_CODECS_G711_G711_SAMPLE_CONVERSION_H_
#define MODULES_AUDIO_CODING_CODECS_G711_G711_SAMPLE_CONVERSION_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace g711 {

uint8_t LinearToMuLaw(int16_t sample);
int16_t MuLawToLinear(uint8_t code);
uint8_t LinearToALaw(int16_t sample);
int16_t ALawToLinear(uint8_t code);

// One byte per sample; return the count converted.
size_t EncodeMuLaw(const int16_t* samples, size_t count, uint8_t* out);
size_t DecodeMuLaw(const uint8_t* bytes, size_t count, int16_t* out);
size_t EncodeALaw(const int16_t* samples, size_t count, uint8_t* out);
size_t DecodeALaw(const uint8_t* bytes, size_t count, int16_t* out);

// High byte first. EncodeL16 returns the bytes written (2 * count);
// DecodeL16 reads count / 2 samples (an odd last byte is ignored) and
// returns them.
size_t EncodeL16(const int16_t* samples, size_t count, uint8_t* out);
size_t DecodeL16(const uint8_t* bytes, size_t count, int16_t* out);

}  // namespace g711
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_G711_G711_SAMPLE_CONVERSION_H_
