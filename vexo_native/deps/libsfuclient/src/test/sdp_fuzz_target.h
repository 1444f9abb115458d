// One fuzzing step each for the SDP-side functions of the SFU layer, shared
// by the libFuzzer entry point and the bounded random-input test.
//
//   sfuclient::test::FuzzSdpUtilitiesOnce(data, size);  // SDP text in
//   sfuclient::test::FuzzH264SeiOnce(data, size);       // flags + frame bytes
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_SDP_FUZZ_TARGET_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_SDP_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace sfuclient {
namespace test {

// Parses the bytes as SDP and runs every utility, the media sections and a
// remote SDP over the result. Only the documented JSON and number
// conversion errors may leave the functions.
void FuzzSdpUtilitiesOnce(const uint8_t* data, size_t size);

// First byte: key-frame flag and message length; second: payload type; the
// rest splits into message and frame. Checks the result's invariants.
void FuzzH264SeiOnce(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_SDP_FUZZ_TARGET_H_
