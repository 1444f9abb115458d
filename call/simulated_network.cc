/*
 * Models a link in two stages. Packets enter a FIFO capacity queue in AcceptPacket and drain
 * through it at the configured rate in UpdateCapacityQueue. On leaving, each packet is either
 * marked lost by a two-state loss chain or given a Gaussian delay, and then put on the delay
 * queue. TakeDeliverablePackets first advances the link to the receive time, then hands out
 * packets from the front of the delay queue whose arrival time has come (lost ones carry -1) and
 * sets the next time to poll. The configuration is copied under its lock once per call, and all
 * randomness comes from one seeded generator drawn in a fixed order.
 */
#include "call/simulated_network.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "rtc_base/strings/string_builder.h"

namespace vrtc {

namespace {

// Poll delay used while packets are still on the link and no arrival time is known yet.
constexpr int64_t kDefaultProcessDelayUs = 5000;

}  // namespace

absl::optional<std::string> SimulatedNetwork::CheckConfig(
    const BuiltInNetworkBehaviorConfig& config) {
  if (config.loss_percent < 0 || config.loss_percent > 100) {
    rtc::StringBuilder text;
    text << "loss_percent must lie between 0 and 100, not " << config.loss_percent << ".";
    return text.Release();
  }
  // Independent loss accepts any valid percentage, 100 included.
  if (config.avg_burst_loss_length == -1) return absl::nullopt;
  if (config.loss_percent == 100) {
    // ceil(p / (1 - p)) has no value: no finite burst length gives total
    // loss.
    rtc::StringBuilder text;
    text << "For a total packet loss of 100% avg_burst_loss_length must be -1.";
    return text.Release();
  }
  const double p = config.loss_percent / 100.0;
  // Worked: 10% gives 0.1 / 0.9, ceil 1, so 2 or more; 75% gives 3, so 4 or more; 0% gives 0, so
  // at least 1. Requiring more than this keeps the start probability below 1 and never divides by
  // a zero length.
  const int minimum = static_cast<int>(std::ceil(p / (1 - p)));
  if (config.avg_burst_loss_length <= minimum) {
    rtc::StringBuilder text;
    text << "For a total packet loss of " << config.loss_percent << "%% then"
         << " avg_burst_loss_length must be " << minimum + 1 << " or higher.";
    return text.Release();
  }
  return absl::nullopt;
}

std::unique_ptr<SimulatedNetwork> SimulatedNetwork::Create(
    const BuiltInNetworkBehaviorConfig& config, uint64_t random_seed, std::string* error) {
  absl::optional<std::string> problem = CheckConfig(config);
  if (problem) {
    if (error != nullptr) *error = std::move(*problem);
    return nullptr;
  }
  // The constructor is private, hence new instead of make_unique.
  return std::unique_ptr<SimulatedNetwork>(new SimulatedNetwork(config, random_seed));
}

SimulatedNetwork::SimulatedNetwork(const BuiltInNetworkBehaviorConfig& config, uint64_t random_seed)
    : random_(random_seed) {
  state_.config = config;
  const double p = config.loss_percent / 100.0;
  if (config.avg_burst_loss_length == -1) {
    // With equal start and continue probabilities, each packet is lost with probability p
    // regardless of the one before.
    state_.burst_continue_probability = p;
    state_.burst_start_probability = p;
  } else {
    // Two-state Gilbert-Elliott: long-run loss p, mean burst the configured
    // length.
    state_.burst_continue_probability = 1.0 - 1.0 / config.avg_burst_loss_length;
    // For 10% and length 2: continue 0.5, start 0.1 / 0.9 / 2 = 1/18; the long-run loss start /
    // (start + 1 - continue) comes back to 0.1.
    state_.burst_start_probability = p / (1 - p) / config.avg_burst_loss_length;
  }
}

SimulatedNetwork::~SimulatedNetwork() = default;

SimulatedNetwork::ConfigState SimulatedNetwork::GetConfigState() const {
  std::lock_guard<std::mutex> lock(config_lock_);
  // A copy, so one call works with one consistent configuration.
  return state_;
}

bool SimulatedNetwork::AcceptPacket(const PacketSendInfo& packet) {
  const ConfigState state = GetConfigState();
  // The link advances to the send time first, so packets that have left by then no longer count
  // against the queue limit.
  UpdateCapacityQueue(state, packet.send_time_us);
  // Only packets still waiting for or on the link count; those in the delay stage do not.
  if (state.config.queue_length_packets > 0 &&
      capacity_link_.size() >= state.config.queue_length_packets) {
    return false;
  }
  queued_bytes_ += packet.size;
  capacity_link_.push_back({packet, packet.send_time_us});
  // Only the first packet into an idle model sets the poll time, 5 ms after its send.
  if (!next_process_time_us_) next_process_time_us_ = packet.send_time_us + kDefaultProcessDelayUs;
  return true;
}

void SimulatedNetwork::UpdateCapacityQueue(const ConfigState& state, int64_t time_now_us) {
  // A time earlier than the last update is ignored, leaving the queues as they are.
  if (last_capacity_link_update_us_ && time_now_us < *last_capacity_link_update_us_) return;
  // Departure times count from the last update, or from now on the first call.
  int64_t time_us = last_capacity_link_update_us_.value_or(time_now_us);
  const int64_t capacity_kbps = state.config.link_capacity_kbps;
  bool needs_sort = false;
  while (!capacity_link_.empty()) {
    const int64_t size_bits = capacity_link_.front().packet.size * 8;
    if (capacity_kbps > 0) {
      // kbps equals bits per ms, so exit_us is the remaining bits times 1000 over the rate,
      // rounded up: 1250 bytes at 1000 kbps take 10000 us. pending_drain_bits_ holds the bits of
      // the front packet already sent in earlier calls.
      const int64_t exit_us =
          (1000 * (size_bits - pending_drain_bits_) + capacity_kbps - 1) / capacity_kbps;
      if (time_us + exit_us > time_now_us) {
        // Not done yet: the bits sent up to now are credited and carried to the next call.
        pending_drain_bits_ += (time_now_us - time_us) * capacity_kbps / 1000;
        break;
      }
      pending_drain_bits_ += exit_us * capacity_kbps / 1000;
      time_us += exit_us;
    } else {
      // Unlimited capacity: the packet leaves at time_us without delay, and the credit is set so
      // that subtracting its size below stays within the queued bits.
      pending_drain_bits_ = queued_bytes_ * 8;
    }
    QueuedPacket packet = capacity_link_.front();
    capacity_link_.pop_front();
    queued_bytes_ -= packet.packet.size;
    pending_drain_bits_ -= size_bits;

    // One draw per packet leaving the link, lost or not, so the draw sequence depends only on
    // order.
    const double draw = random_.RandDouble();
    const bool lost =
        bursting_ ? draw < state.burst_continue_probability : draw < state.burst_start_probability;
    if (lost) {
      // A lost packet still enters the delay queue, carrying -1, so it is reported when it reaches
      // the front.
      packet.arrival_time_us = PacketArrivalInfo::kNotReceived;
      bursting_ = true;
    } else {
      bursting_ = false;
      // Gaussian delay around queue_delay_ms, clamped at zero; it is drawn only for delivered
      // packets.
      int64_t jitter_us = static_cast<int64_t>(
          std::max(0.0, random_.Gaussian(state.config.queue_delay_ms * 1000.0,
                                         state.config.delay_standard_deviation_ms * 1000.0)));
      const int64_t base_us = time_us;
      const int64_t last_arrival_us = delay_link_.empty() ? -1 : delay_link_.back().arrival_time_us;
      // Without reordering, a packet that would overtake the last one is held back to arrive with
      // it.
      if (!state.config.allow_reordering && base_us + jitter_us < last_arrival_us) {
        jitter_us = last_arrival_us - base_us;
      }
      packet.arrival_time_us = base_us + jitter_us;
      // Only possible with reordering allowed; one sort after the loop instead of one per insert.
      if (packet.arrival_time_us < last_arrival_us) needs_sort = true;
    }
    delay_link_.push_back(packet);
  }
  last_capacity_link_update_us_ = time_now_us;
  // Credit cannot exceed the queued bits: with an empty queue it drops to zero, so idle time does
  // not let the next packet leave early.
  pending_drain_bits_ = std::min(pending_drain_bits_, queued_bytes_ * 8);
  if (needs_sort) {
    // Stable, so that equal arrival times keep their send order and a run
    // repeats exactly.
    std::stable_sort(delay_link_.begin(), delay_link_.end(),
                     [](const QueuedPacket& a, const QueuedPacket& b) {
                       return a.arrival_time_us < b.arrival_time_us;
                     });
  }
}

std::vector<PacketArrivalInfo> SimulatedNetwork::TakeDeliverablePackets(int64_t receive_time_us) {
  const ConfigState state = GetConfigState();
  UpdateCapacityQueue(state, receive_time_us);
  std::vector<PacketArrivalInfo> packets;
  // Front first: a packet is not handed out before those ahead of it in the queue, whatever its
  // own time.
  while (!delay_link_.empty() && delay_link_.front().arrival_time_us <= receive_time_us) {
    packets.push_back({delay_link_.front().arrival_time_us, delay_link_.front().packet.packet_id});
    delay_link_.pop_front();
  }
  // Next poll: the front's arrival time, or 5 ms on while packets are still on the link, or none
  // when idle.
  if (!delay_link_.empty()) {
    next_process_time_us_ = delay_link_.front().arrival_time_us;
  } else if (!capacity_link_.empty()) {
    next_process_time_us_ = receive_time_us + kDefaultProcessDelayUs;
  } else {
    next_process_time_us_.reset();
  }
  return packets;
}

// Returns what the last AcceptPacket or TakeDeliverablePackets left; it does not advance the link.
absl::optional<int64_t> SimulatedNetwork::NextArrivalTimeUs() { return next_process_time_us_; }

}  // namespace vrtc
