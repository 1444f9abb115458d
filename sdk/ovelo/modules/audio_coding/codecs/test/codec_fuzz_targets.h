// What the engine's codec libFuzzer targets and their regression tests feed
// each input through.
//
//   ovelo_codec_test::FuzzDecoderOnce(data, size);  // parse, durations, decode
//   ovelo_codec_test::FuzzSdpOnce(data, size);      // SDP parameter readers
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_CODECS_TEST_CODEC_FUZZ_TARGETS_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_CODECS_TEST_CODEC_FUZZ_TARGETS_H_

#include <stddef.h>
#include <stdint.h>

namespace ovelo_codec_test {

// The first byte picks the decoder: 0 Opus mono, 1 Opus stereo, 2
// multi-channel Opus (6 channels, 4 streams, 2 coupled), 3 G.722 stereo,
// 4 G.722 mono, 5 iLBC, 6 L16 stereo at 16 kHz, 7 PCMU stereo. The rest is
// one payload: its FEC and duration queries, parsing, and decoding of every
// frame into a buffer exactly as long as the frame's duration (the longest
// payload the codec accepts when it cannot tell), guarded at both ends.
// Stops the process when a decode writes outside it or reports more than
// it may.
void FuzzDecoderOnce(const uint8_t* data, size_t size);

// The input becomes an SDP format (name choice, clock rate, channel count)
// and "key=value;" parameters, read by every codec of both built-in
// factories; accepted formats make their decoder and (for small layouts)
// their encoder.
void FuzzSdpOnce(const uint8_t* data, size_t size);

}  // namespace ovelo_codec_test

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_CODECS_TEST_CODEC_FUZZ_TARGETS_H_
