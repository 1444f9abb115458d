// libFuzzer entry point of the engine's codec payload decoding (Opus 1/2/6 channels, G.722, iLBC, L16, PCMU). Built in
// the fuzzing configuration; run it with scripts/fuzz.sh ovelo_codec_decoder_fuzzer.
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/codecs/test/codec_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovelo_codec_test::FuzzDecoderOnce(data, size);
  return 0;
}
