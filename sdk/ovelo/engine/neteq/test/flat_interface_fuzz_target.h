// What the flat interface's fuzz runs feed each input through: the input is
// read as a sequence of export calls on one handle, with the RTP header
// records, side information and payloads taken from the input itself.
//
//   ovelo::test::FuzzFlatInterfaceOnce(data, size);
//
// Each call consumes at least one input byte and does a bounded amount of
// work, so an input costs time linear in its length.
#ifndef SDK_OVELO_ENGINE_NETEQ_TEST_FLAT_INTERFACE_FUZZ_TARGET_H_
#define SDK_OVELO_ENGINE_NETEQ_TEST_FLAT_INTERFACE_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace ovelo {
namespace test {

// Returns the number of export calls made.
int FuzzFlatInterfaceOnce(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace ovelo

#endif  // SDK_OVELO_ENGINE_NETEQ_TEST_FLAT_INTERFACE_FUZZ_TARGET_H_
