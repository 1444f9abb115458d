// The loss rate window of the loss-based estimator: which transport-wide
// sequence numbers feedback reported lost or received, counted once they are
// a second old (so late feedback can still turn a loss into a receipt) and
// forgotten after two seconds more.
//
//   vrtc::loss_internal::LossRateWindow window;
//   window.Add(/*sequence=*/17, /*lost=*/false, now_ms);
//   absl::optional<float> loss = window.LossRate(now_ms + 1500);
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_INTERNAL_LOSS_RATE_WINDOW_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_INTERNAL_LOSS_RATE_WINDOW_H_

#include <stddef.h>
#include <stdint.h>

#include <map>

#include "absl/types/optional.h"

namespace vrtc {
namespace loss_internal {

class LossRateWindow {
 public:
  static constexpr int64_t kWindowMs = 2000;
  static constexpr int64_t kDelayMs = 1000;

  // True when this packet is the one the armed feedback cycle waited for.
  bool Add(int64_t sequence, bool lost, int64_t time_ms);
  // Lost / (lost + received) over the counted packets; nothing when none.
  absl::optional<float> LossRate(int64_t now_ms);
  // Arms the cycle detection with the first packet sent after it; a cycle
  // already armed is kept.
  void ArmFirstSent(int64_t sequence);
  void Reset();

  size_t size() const { return packets_.size(); }
  uint32_t lost_count() const { return lost_count_; }
  uint32_t received_count() const { return received_count_; }

 private:
  struct Entry {
    int64_t time_ms;
    bool lost;
  };

  void Uncount(const Entry& entry);

  std::map<int64_t, Entry> packets_;
  int64_t last_counted_sequence_ = 0;
  uint32_t received_count_ = 0;
  uint32_t lost_count_ = 0;
  bool waiting_for_first_ = false;
  int64_t first_sequence_ = 0;
};

}  // namespace loss_internal
}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_INTERNAL_LOSS_RATE_WINDOW_H_
