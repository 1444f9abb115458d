// One fuzzing step over the receive path of the signalling channel: payload
// decompression (brotli or gzip, chosen by the first byte) and the envelope
// reader, plus a compression round trip. Shared by the
// libFuzzer target and the bounded random-input test.
//
//   vexo::client::signal::test::FuzzSignalReceiveOnce(data, size);
#ifndef VEXO_CLIENT_SIGNAL_TEST_SIGNAL_RECEIVE_FUZZ_TARGET_H_
#define VEXO_CLIENT_SIGNAL_TEST_SIGNAL_RECEIVE_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace vexo {
namespace client {
namespace signal {
namespace test {

void FuzzSignalReceiveOnce(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_TEST_SIGNAL_RECEIVE_FUZZ_TARGET_H_
