// How often the adaptive subscription may change streams: the minimum
// spacing of upgrading and degrading operations, and the oscillation
// detector that lengthens the wait before re-upgrading a stream whenever a
// degradation follows an upgrade too closely, and shortens it again after
// quiet periods. Times are monotonic milliseconds.
//
//   vrtc::MASOperationPacer pacer(settings);
//   pacer.DecayIfStable(now);                          // once per pass
//   if (!pacer.UpgradeBlocked(now, &wait_ms)) { ... }  // candidate walk
//   if (pacer.OnDecision(vrtc::MasDecision::kUpgradeLayer, false, now)) apply();
#ifndef CALL_INTERNAL_MAS_OPERATION_PACER_H_
#define CALL_INTERNAL_MAS_OPERATION_PACER_H_

#include <stdint.h>

namespace vrtc {

enum class MasDecision : uint8_t {
  kIdealized = 0,
  kWait = 1,
  kNone = 2,
  kUnsubscribe = 3,
  kResubscribe = 4,
  kUpgradeLayer = 5,
  kDonwgradeLayer = 6,
  kBackUp = 7,
};

// The value's name as logs print it; "Unknown" outside the table.
const char* MasDecisionName(MasDecision decision);

struct MASPacingSettings {
  int64_t min_reupgrade_interval_ms = 3500;
  int64_t max_reupgrade_interval_ms = 30000;
  float reupgrade_growth_factor = 2.0f;
  int64_t upgrade_min_interval_ms = 300;
  int64_t downgrade_min_interval_ms = 2500;
};

class MASOperationPacer {
 public:
  explicit MASOperationPacer(const MASPacingSettings& settings);

  // After a stable period of twice the re-upgrade interval the interval
  // halves, down to the minimum, which clears the detection.
  void DecayIfStable(int64_t now_ms);
  // Whether upgrades still wait after the last degradation; `wait_ms` gets
  // the time left.
  bool UpgradeBlocked(int64_t now_ms, int64_t* wait_ms) const;
  // Books a decision being carried out. False when the minimum spacing drops
  // it (never for a forced one); the detector has seen it either way.
  bool OnDecision(MasDecision decision, bool forced, int64_t now_ms);

  int64_t reupgrade_interval_ms() const { return reupgrade_interval_ms_; }
  bool oscillation_detected() const { return oscillation_detected_; }
  int64_t last_degradation_ms() const { return last_degradation_ms_; }

 private:
  const MASPacingSettings settings_;
  int64_t last_degrading_operation_ms_ = 0;
  int64_t last_upgrading_operation_ms_ = 0;
  int64_t last_degradation_ms_ = 0;
  int64_t last_upgrade_ms_ = 0;
  int64_t reupgrade_interval_ms_;
  bool oscillation_detected_ = false;
  int64_t stable_since_ms_ = 0;
};

}  // namespace vrtc

#endif  // CALL_INTERNAL_MAS_OPERATION_PACER_H_
