// The RTP tests' name for test::SimulatedClock (test/simulated_clock.h),
// kept so that the many tests written against it need no change.
//
//   vrtc::rtp_test::SimulatedClock clock(/*initial_ms=*/100000);
#ifndef MODULES_RTP_RTCP_TEST_SIMULATED_CLOCK_H_
#define MODULES_RTP_RTCP_TEST_SIMULATED_CLOCK_H_

#include "test/simulated_clock.h"

namespace vrtc {
namespace rtp_test {

using SimulatedClock = ::test::SimulatedClock;

}  // namespace rtp_test
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_TEST_SIMULATED_CLOCK_H_
