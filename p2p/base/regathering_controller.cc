/*
 * Runs two independent repeating timers on the given thread. One asks the attached allocator
 * session to regather on failed networks every fixed interval. The other, only when a range is
 * configured, asks it to regather on all networks after a delay drawn afresh from that range each
 * round. Each round is an AsyncInvoker task whose callback asks the session only if it is cleared,
 * then schedules the next round, so a skipped round does not stop the series. Scheduling first
 * clears the matching invoker, leaving at most one pending round of each kind, and the scheduled
 * flags follow whether one is pending.
 */
#include "p2p/base/regathering_controller.h"

#include <algorithm>

#include "p2p/base/port_allocator.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace vrtc {

BasicRegatheringController::BasicRegatheringController(
    const Config& config,
    rtcmedia::IceTransportInternal* ice_transport,
    rtc::Thread* thread)
    : config_(config),
      ice_transport_(ice_transport),
      thread_(thread),
      random_(static_cast<uint64_t>(rtc::MonotonicMicros())) {
  RTC_DCHECK(thread_ != nullptr);
}

BasicRegatheringController::~BasicRegatheringController() = default;

void BasicRegatheringController::BeginRegathering() {
  ScheduleRecurringRegatheringOnFailedNetworks();
  if (config_.regather_on_all_networks_interval_range) {
    ScheduleRecurringRegatheringOnAllNetworks();
  }
}

void BasicRegatheringController::ApplyRegatheringConfig(const Config& config) {
  const bool range_changed = config.regather_on_all_networks_interval_range !=
                             config_.regather_on_all_networks_interval_range;
  const bool cancel_all_networks = all_networks_scheduled_ && range_changed;
  const bool schedule_all_networks =
      config.regather_on_all_networks_interval_range.has_value() && range_changed;
  // The failed-networks timer is restarted only if it was already running, so one never begun
  // stays idle even when its interval changes.
  const bool reschedule_failed_networks =
      failed_networks_scheduled_ && config.regather_on_failed_networks_interval !=
                                        config_.regather_on_failed_networks_interval;
  config_ = config;
  if (cancel_all_networks) CancelAllNetworks();
  if (schedule_all_networks) ScheduleRecurringRegatheringOnAllNetworks();
  if (reschedule_failed_networks) ScheduleRecurringRegatheringOnFailedNetworks();
}

void BasicRegatheringController::ScheduleRecurringRegatheringOnAllNetworks() {
  RTC_DCHECK(config_.regather_on_all_networks_interval_range.has_value());
  if (!config_.regather_on_all_networks_interval_range) return;
  const int low = config_.regather_on_all_networks_interval_range->first;
  const int high = config_.regather_on_all_networks_interval_range->second;
  // A reversed or negative range is read as the nearest valid one, so the
  // delay is never negative.
  const int minimum = std::max(0, std::min(low, high));
  const int maximum = std::max(minimum, std::max(low, high));
  // Example: a range of (2000, 1000) gives minimum 1000 and maximum 2000, so the delay is 1000
  // plus RandUpTo(1000); a range of (-5, 300) gives minimum 0 and maximum 300.
  const int delay_ms =
      minimum + static_cast<int>(random_.RandUpTo(static_cast<uint32_t>(maximum - minimum)));
  // Without this, calling it again before the last round fires would leave two all-networks rounds
  // pending.
  CancelAllNetworks();
  all_networks_scheduled_ = true;
  all_networks_invoker_.AsyncInvokeDelayed<void>(
      RTC_FROM_HERE, thread_, [this] { RegatherAllIfCleared(/*repeat=*/true); },
      static_cast<uint32_t>(delay_ms));
}

void BasicRegatheringController::ScheduleRecurringRegatheringOnFailedNetworks() {
  CancelFailedNetworks();
  failed_networks_scheduled_ = true;
  // A negative interval becomes a zero delay, so the round runs on the thread's next pass instead
  // of wrapping in the unsigned cast.
  const int delay_ms = std::max(0, config_.regather_on_failed_networks_interval);
  failed_networks_invoker_.AsyncInvokeDelayed<void>(
      RTC_FROM_HERE, thread_, [this] { RegatherFailedIfCleared(/*repeat=*/true); },
      static_cast<uint32_t>(delay_ms));
}

void BasicRegatheringController::RegatherAllIfCleared(bool repeat) {
  if (allocator_session_ != nullptr && allocator_session_->IsCleared()) {
    allocator_session_->RegatherOnAllNetworks();
  }
  // The next round is scheduled whether or not the session was asked, so a gathering or missing
  // session only skips this round.
  if (repeat) ScheduleRecurringRegatheringOnAllNetworks();
}

void BasicRegatheringController::RegatherFailedIfCleared(bool repeat) {
  if (allocator_session_ != nullptr && allocator_session_->IsCleared()) {
    allocator_session_->RegatherOnFailedNetworks();
  }
  if (repeat) ScheduleRecurringRegatheringOnFailedNetworks();
}

void BasicRegatheringController::CancelAllNetworks() {
  // Clear withdraws this invoker's tasks that have not run yet; the flag stays false until the
  // next schedule.
  all_networks_invoker_.Clear();
  all_networks_scheduled_ = false;
}

void BasicRegatheringController::CancelFailedNetworks() {
  failed_networks_invoker_.Clear();
  failed_networks_scheduled_ = false;
}

}  // namespace vrtc
