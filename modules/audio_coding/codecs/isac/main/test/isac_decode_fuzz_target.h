// What the iSAC decode fuzz run and its libFuzzer target feed each input
// through: a fresh codec instance decoding the input as a sequence of
// payloads, as a jitter buffer would hand them over from the network.
//
//   vrtc::test::FuzzIsacDecodeOnce(data, size);
//
// Input layout: byte 0 picks the decoder rate (bit 0: 32 kHz) and whether
// the encoder side runs at 32 kHz too (bit 1, which applies received delay
// flags); then payloads, each a 2-byte big-endian length (taken modulo 800)
// followed by that many bytes (fewer at the end of the input).
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_TEST_ISAC_DECODE_FUZZ_TARGET_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_TEST_ISAC_DECODE_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace vrtc {
namespace test {

void FuzzIsacDecodeOnce(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_TEST_ISAC_DECODE_FUZZ_TARGET_H_
