// What a peer or a remote description controls on the receive side of the
// audio coding subsystem, for the libFuzzer targets and their bounded unit
// tests:
//
//   - RunAcmReceiverInsertAndPull: packets into a receiver whose codec table
//     holds PCMU, L16 stereo, comfort noise and RED (so the first RED byte,
//     CN after a stereo codec and unregistered types are all reachable),
//     interleaved with 10 ms pulls at a fuzzed playout rate.
//   - RunAudioCodecFactoryQueries: SDP audio formats built from the bytes
//     through every query and make operation of both built-in factories.
//
//   bool ok = vrtc::test::RunAcmReceiverInsertAndPull(data, size);
//
// Both return false when an answer breaks its contract (a frame that is not
// 10 ms, a made codec that disagrees with the query).
#ifndef MODULES_AUDIO_CODING_ACM2_TEST_ACM_FUZZ_TARGETS_H_
#define MODULES_AUDIO_CODING_ACM2_TEST_ACM_FUZZ_TARGETS_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace test {

// Records: kind (bit 0: a packet follows; bits 1-2: pulls after it; bits
// 3-4: playout rate selector), payload type (raw byte), sequence number (2),
// timestamp (4), payload length (2, capped at 2000), payload.
bool RunAcmReceiverInsertAndPull(const uint8_t* data, size_t size);

// Records: name selector or raw name (1 + up to 8 bytes), clock rate (4),
// channel count (1), "ptime" text (length byte + up to 8 bytes).
bool RunAudioCodecFactoryQueries(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_ACM2_TEST_ACM_FUZZ_TARGETS_H_
