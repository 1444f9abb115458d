// vrtc::BasicRegatheringController: makes an ICE transport channel gather
// candidates again from time to time: on the networks without a working
// connection at a fixed interval, and, when a range is configured, on all
// networks at a random interval drawn from that range. Requests go to the
// channel's current allocator session, and only while that session is
// cleared (not gathering, not stopped).
//
//   vrtc::BasicRegatheringController::Config config(
//       std::make_pair(60000, 120000), /*failed networks interval=*/300000);
//   vrtc::BasicRegatheringController controller(config, channel, network_thread);
//   controller.AttachSession(session);
//   controller.BeginRegathering();           // when the channel starts pinging
//   controller.ApplyRegatheringConfig(new_config);
//
// Everything runs on the network thread; destroying the controller cancels
// its pending rounds.
#ifndef P2P_BASE_REGATHERING_CONTROLLER_H_
#define P2P_BASE_REGATHERING_CONTROLLER_H_

#include <stdint.h>

#include <utility>

#include "absl/types/optional.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/numerics/xorshift_random.h"
#include "rtc_base/sigslot.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace rtcmedia {
class IceTransportInternal;
class PortAllocatorSession;
}  // namespace rtcmedia

namespace vrtc {

class BasicRegatheringController : public sigslot::has_slots<> {
 public:
  // What the channel uses when its ICE configuration sets no interval.
  static constexpr int kDefaultRegatherOnFailedNetworksIntervalMs = 300000;

  struct Config {
    Config() = default;
    Config(const absl::optional<std::pair<int, int>>& all_networks_interval_range,
           int failed_networks_interval_ms)
        : regather_on_all_networks_interval_range(all_networks_interval_range),
          regather_on_failed_networks_interval(failed_networks_interval_ms) {}

    // (minimum, maximum) in ms, both inclusive; absent: no all-networks
    // rounds.
    absl::optional<std::pair<int, int>> regather_on_all_networks_interval_range;
    int regather_on_failed_networks_interval = kDefaultRegatherOnFailedNetworksIntervalMs;
  };

  // `ice_transport` (the owning channel) and `thread` are not owned.
  BasicRegatheringController(const Config& config,
                             rtcmedia::IceTransportInternal* ice_transport,
                             rtc::Thread* thread);
  ~BasicRegatheringController() override;

  // The failed-networks rounds, and the all-networks rounds when a range is
  // set.
  void BeginRegathering();
  // Restarts only the timers whose settings changed.
  void ApplyRegatheringConfig(const Config& config);
  // Where regathering requests go; null stops them.
  void AttachSession(rtcmedia::PortAllocatorSession* session) { allocator_session_ = session; }

  void ScheduleRecurringRegatheringOnAllNetworks();
  void ScheduleRecurringRegatheringOnFailedNetworks();

  const Config& config() const { return config_; }
  rtcmedia::IceTransportInternal* ice_transport() const { return ice_transport_; }
  bool all_networks_scheduled() const { return all_networks_scheduled_; }
  bool failed_networks_scheduled() const { return failed_networks_scheduled_; }

 private:
  void RegatherAllIfCleared(bool repeat);
  void RegatherFailedIfCleared(bool repeat);
  void CancelAllNetworks();
  void CancelFailedNetworks();

  Config config_;
  rtcmedia::IceTransportInternal* const ice_transport_;
  rtcmedia::PortAllocatorSession* allocator_session_ = nullptr;
  bool all_networks_scheduled_ = false;
  bool failed_networks_scheduled_ = false;
  rtc::Thread* const thread_;
  rtc::AsyncInvoker all_networks_invoker_;
  rtc::AsyncInvoker failed_networks_invoker_;
  XorShiftRandom random_;
};

}  // namespace vrtc

#endif  // P2P_BASE_REGATHERING_CONTROLLER_H_
