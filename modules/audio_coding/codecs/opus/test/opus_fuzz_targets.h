// What the Opus libFuzzer targets and their bounded random-input tests feed
// each input through.
//
//   opus_test::FuzzOpusPayloadOnce(data, size);   // parse, durations, decode
//   opus_test::FuzzOpusConfigOnce(data, size);    // SDP parameter maps
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_TEST_OPUS_FUZZ_TARGETS_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_TEST_OPUS_FUZZ_TARGETS_H_

#include <stddef.h>
#include <stdint.h>

namespace opus_test {

// The first byte picks the decoder (1, 2 or 6 channels); the rest is one
// payload, which goes through FEC detection, the duration estimates, parsing
// and decoding of every parsed frame into a buffer exactly as long as its
// estimate. Stops the process when a decode writes more than that.
void FuzzOpusPayloadOnce(const uint8_t* data, size_t size);

// The input is split into an SDP format (name choice, clock rate, channel
// count) and a map of parameters; each goes through every Opus and
// multi-channel Opus configuration parser, and valid decoder
// configurations are made into decoders.
void FuzzOpusConfigOnce(const uint8_t* data, size_t size);

}  // namespace opus_test

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_TEST_OPUS_FUZZ_TARGETS_H_
