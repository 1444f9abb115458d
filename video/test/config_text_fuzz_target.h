// The configuration texts of the encoder adaptation (the simulcast layer map,
// the codec-switch trial, the balanced degradation ladder and the quality
// controller's level profiles) as one function
// shared by the libFuzzer target and its regression inputs. The first byte
// picks the parser, the rest is the text. False when a property every input
// must keep is broken: a layer map is empty or four entries of 0..3; a ladder
// has at least two steps, rising pixels and frame rates within 1..100; profile
// levels are at most 9.
//
//   EXPECT_TRUE(test::FuzzConfigTexts(bytes.data(), bytes.size()));
#ifndef VIDEO_TEST_CONFIG_TEXT_FUZZ_TARGET_H_
#define VIDEO_TEST_CONFIG_TEXT_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace test {

bool FuzzConfigTexts(const uint8_t* data, size_t size);

}  // namespace test

#endif  // VIDEO_TEST_CONFIG_TEXT_FUZZ_TARGET_H_
