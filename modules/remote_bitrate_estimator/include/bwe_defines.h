// The shared vocabulary of delay-based bandwidth estimation: the over-use
// hypothesis a detector outputs, the input the rate controller takes, and
// the observer that remembers a receive-side estimate.
//
//   vrtc::RateControlInput input(vrtc::BandwidthUsage::kBwOverusing,
//                                vrtc::DataRate::KilobitsPerSec(800));
//   vrtc::DataRate target = rate_control.Update(&input, now);
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_BWE_DEFINES_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_BWE_DEFINES_H_

#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "api/units/data_rate.h"

namespace vrtc {

// Ordered by strength: over-using beats under-using beats normal.
enum class BandwidthUsage : int32_t {
  kBwNormal = 0,
  kBwUnderusing = 1,
  kBwOverusing = 2,
};

struct RateControlInput {
  RateControlInput(BandwidthUsage bw_state, const absl::optional<DataRate>& estimated_throughput)
      : bw_state(bw_state), estimated_throughput(estimated_throughput) {}

  BandwidthUsage bw_state;
  // The incoming (or acknowledged) bitrate, when it is known.
  absl::optional<DataRate> estimated_throughput;
};

// The second listener of a receive-side estimator: told of every estimate
// after the primary RemoteBitrateObserver.
class ReceiveSideBweObserver {
 public:
  virtual void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) = 0;
  virtual ~ReceiveSideBweObserver() = default;
};

}  // namespace vrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_BWE_DEFINES_H_
