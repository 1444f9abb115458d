// One fuzzing round over the QZSctp receive path: the input is cut into
// packets (a 2-byte length before each), fed to a connected handler that has
// a message of its own in flight, with the clock moved and the handler
// ticked between packets.
//
//   QZSctp::FuzzReceiveOnce(data, size);
#ifndef MEDIA_SCTP_QZSCTP_QZSCTP_FUZZ_TARGET_FOR_TESTING_H_
#define MEDIA_SCTP_QZSCTP_QZSCTP_FUZZ_TARGET_FOR_TESTING_H_

#include <stddef.h>
#include <stdint.h>

namespace QZSctp {

void FuzzReceiveOnce(const uint8_t* data, size_t size);

}  // namespace QZSctp

#endif  // MEDIA_SCTP_QZSCTP_QZSCTP_FUZZ_TARGET_FOR_TESTING_H_
