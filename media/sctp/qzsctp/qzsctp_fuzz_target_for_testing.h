// One fuzzing round over the QZSctp receive path: the input is cut into
// packets (a 2-byte length before each), fed to a connected handler that has
// a message of its own in flight, with the clock moved and the handler
// ticked between packets.
//
//   QZSctp::FuzzReceiveOnce(data, size);
//
// The seed inputs are the hostile patterns the receive path must stay cheap
// on; they are kept as files in test/receive_fuzzer_seeds/ to start the
// libFuzzer target from, and replayed by the unit tests.
#ifndef MEDIA_SCTP_QZSCTP_QZSCTP_FUZZ_TARGET_FOR_TESTING_H_
#define MEDIA_SCTP_QZSCTP_QZSCTP_FUZZ_TARGET_FOR_TESTING_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace QZSctp {

void FuzzReceiveOnce(const uint8_t* data, size_t size);

struct FuzzSeed {
  std::string name;
  std::vector<uint8_t> input;
};
std::vector<FuzzSeed> FuzzSeedInputs();

}  // namespace QZSctp

#endif  // MEDIA_SCTP_QZSCTP_QZSCTP_FUZZ_TARGET_FOR_TESTING_H_
