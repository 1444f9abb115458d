// Runs of the jitter buffer's DTMF buffer and comfort-noise stage over
// bytes a peer controls. Shared by the libFuzzer targets and their bounded
// unit test.
//
//   bool ok = vrtc::test::RunDtmfBufferOperations(data, size);
//   bool ok2 = vrtc::test::RunComfortNoiseSids(data, size);
//
// DTMF: operations of 9 bytes: kind (parse and insert, get, flush, set
// rate), timestamp (4, little-endian), a 4-byte RFC 4733 payload whose
// length is cut to kind >> 4 bytes. False when the list outgrew its cap.
// Comfort noise: records of a length byte and that many SID bytes, each
// applied and followed by a generation whose length the first SID byte
// picks. False when a successful generation returned a wrong length.
#ifndef MODULES_AUDIO_CODING_NETEQ_TEST_DTMF_CNG_FUZZ_TARGET_H_
#define MODULES_AUDIO_CODING_NETEQ_TEST_DTMF_CNG_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace test {

constexpr size_t kDtmfOperationSize = 9;

bool RunDtmfBufferOperations(const uint8_t* data, size_t size);
bool RunComfortNoiseSids(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_TEST_DTMF_CNG_FUZZ_TARGET_H_
