// vrtc::SimulatedNetwork: a model of a bottleneck link — a bounded queue in
// front of a link of fixed capacity, then an extra delay with Gaussian
// jitter, optional reordering, and random loss in independent drops or
// Gilbert-Elliott bursts. It holds only packet sizes, send times and ids; the
// fake network pipe keeps the bytes and asks the model when each packet
// arrives or whether it was lost.
//
//   vrtc::BuiltInNetworkBehaviorConfig config;
//   config.link_capacity_kbps = 1000;
//   config.loss_percent = 10;
//   config.avg_burst_loss_length = 3;
//   std::string error;
//   std::unique_ptr<vrtc::SimulatedNetwork> network =
//       vrtc::SimulatedNetwork::Create(config, /*random_seed=*/1, &error);
//   if (!network) RTC_LOG(LS_ERROR) << error;
//   network->AcceptPacket({/*size=*/1200, /*send_time_us=*/now_us, /*packet_id=*/7});
//   for (const vrtc::PacketArrivalInfo& arrival : network->TakeDeliverablePackets(later_us))
//     ...  // receive_time_us == PacketArrivalInfo::kNotReceived: lost
//
// Same configuration, seed and calls give the same arrivals. Callers
// serialise calls (the pipe holds its processing lock).
#ifndef CALL_SIMULATED_NETWORK_H_
#define CALL_SIMULATED_NETWORK_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "rtc_base/numerics/xorshift_random.h"

namespace vrtc {

struct BuiltInNetworkBehaviorConfig {
  // Packets waiting for the link; 0 = unlimited.
  uint64_t queue_length_packets = 0;
  // Mean extra delay after the link, and its standard deviation.
  int queue_delay_ms = 0;
  int delay_standard_deviation_ms = 0;
  // 0 or less: unlimited.
  int link_capacity_kbps = 0;
  // Average loss, 0 ... 100.
  int loss_percent = 0;
  // Whether the jitter may deliver a packet before one sent earlier.
  bool allow_reordering = false;
  // Average loss-burst length; -1: independent losses.
  int avg_burst_loss_length = -1;
};

struct PacketSendInfo {
  int64_t size = 0;
  int64_t send_time_us = 0;
  uint64_t packet_id = 0;
};

struct PacketArrivalInfo {
  static constexpr int64_t kNotReceived = -1;
  int64_t receive_time_us = kNotReceived;
  uint64_t packet_id = 0;
};

class NetworkBehaviorInterface {
 public:
  // False: the packet is refused (queue full).
  virtual bool AcceptPacket(const PacketSendInfo& packet) = 0;
  // Packets that arrived or were lost by `receive_time_us`, in arrival
  // order; a loss is reported once every packet ahead of it is.
  virtual std::vector<PacketArrivalInfo> TakeDeliverablePackets(int64_t receive_time_us) = 0;
  // When TakeDeliverablePackets should next be called; none when idle.
  virtual absl::optional<int64_t> NextArrivalTimeUs() = 0;
  virtual ~NetworkBehaviorInterface() = default;
};

class SimulatedNetwork : public NetworkBehaviorInterface {
 public:
  // Why the configuration cannot be modelled, or none when it can.
  static absl::optional<std::string> CheckConfig(const BuiltInNetworkBehaviorConfig& config);
  // Null, with the reason in `error` (when given), for a configuration that
  // CheckConfig refuses.
  static std::unique_ptr<SimulatedNetwork> Create(const BuiltInNetworkBehaviorConfig& config,
                                                  uint64_t random_seed,
                                                  std::string* error = nullptr);
  ~SimulatedNetwork() override;

  bool AcceptPacket(const PacketSendInfo& packet) override;
  std::vector<PacketArrivalInfo> TakeDeliverablePackets(int64_t receive_time_us) override;
  absl::optional<int64_t> NextArrivalTimeUs() override;

  double burst_continue_probability() const { return state_.burst_continue_probability; }
  double burst_start_probability() const { return state_.burst_start_probability; }

 private:
  struct ConfigState {
    BuiltInNetworkBehaviorConfig config;
    double burst_continue_probability = 0;
    double burst_start_probability = 0;
  };
  struct QueuedPacket {
    PacketSendInfo packet;
    int64_t arrival_time_us;
  };

  SimulatedNetwork(const BuiltInNetworkBehaviorConfig& config, uint64_t random_seed);
  ConfigState GetConfigState() const;
  void UpdateCapacityQueue(const ConfigState& state, int64_t time_now_us);

  mutable std::mutex config_lock_;
  ConfigState state_;
  XorShiftRandom random_;
  bool bursting_ = false;
  std::deque<QueuedPacket> capacity_link_;
  std::deque<QueuedPacket> delay_link_;
  int64_t queued_bytes_ = 0;
  int64_t pending_drain_bits_ = 0;
  absl::optional<int64_t> last_capacity_link_update_us_;
  absl::optional<int64_t> next_process_time_us_;
};

}  // namespace vrtc

#endif  // CALL_SIMULATED_NETWORK_H_
