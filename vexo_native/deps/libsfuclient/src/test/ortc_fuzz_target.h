// One step of fuzzing the layer's negotiation functions, shared by the
// bounded random-input test and the libFuzzer entry point. The input is JSON
// text; what it holds is fed to every validator, classifier, probe, codec
// parameter reader and capability function, as records and as their parts.
// Only the exceptions these functions declare may leave them; any other
// escapes the step (and fails the test or stops the fuzzer).
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_ORTC_FUZZ_TARGET_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_ORTC_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace sfuclient {
namespace test {

// Returns 0 when the text is not JSON, 1 otherwise.
int FuzzOrtcOnce(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_ORTC_FUZZ_TARGET_H_
