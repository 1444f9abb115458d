/*
 * Holds packets between their send time and the arrival time an emulated network behaviour gives
 * them. Each packet is either outgoing, with the transport to send it on, or incoming, for
 * receiver_. Each one gets the next id, joins packets_in_flight_ and is offered to the behaviour,
 * which may refuse it. Process asks the behaviour which ids are due now, removes them from the
 * queue, updates the counters, then delivers them; nothing is delivered except inside Process, and
 * MsUntilNextProcess tells callers when to run it. process_lock_ guards the queue and counters,
 * and config_lock_ guards receiver_ and the transport reference counts.
 */
#include "call/fake_network_pipe.h"

#include <utility>
#include <vector>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

namespace {
// The interval between queue-age log lines in Process is five seconds, in microseconds.
constexpr int64_t kLogIntervalUs = 5000000;
}  // namespace

// Received packets carry no transport, which DeliverNetworkPacket takes as the sign to hand them
// to receiver_. Arrival time starts at the send time and grows by the delay Process adds.
PipePacket::PipePacket(rtc::CopyOnWriteBuffer packet, int64_t send_time_us, MediaType media_type,
                       absl::optional<int64_t> packet_time_us)
    : packet_(std::move(packet)),
      send_time_us_(send_time_us),
      arrival_time_us_(send_time_us),
      is_rtcp_(false),
      media_type_(media_type),
      packet_time_us_(packet_time_us),
      transport_(nullptr) {}

PipePacket::PipePacket(rtc::CopyOnWriteBuffer packet, int64_t send_time_us,
                       absl::optional<PacketOptions> packet_options, bool is_rtcp,
                       Transport* transport)
    : packet_(std::move(packet)),
      send_time_us_(send_time_us),
      arrival_time_us_(send_time_us),
      packet_options_(std::move(packet_options)),
      is_rtcp_(is_rtcp),
      media_type_(MediaType::ANY),
      transport_(transport) {}

PipePacket::PipePacket(PipePacket&&) = default;
PipePacket& PipePacket::operator=(PipePacket&&) = default;
PipePacket::~PipePacket() = default;

FakeNetworkPipe::FakeNetworkPipe(Clock* clock,
                                 std::unique_ptr<NetworkBehaviorInterface> network_behavior)
    : clock_(clock),
      network_behavior_(std::move(network_behavior)),
      last_log_time_us_(clock->NowUs()) {}

FakeNetworkPipe::~FakeNetworkPipe() = default;

void FakeNetworkPipe::SetPacketReceiver(PacketReceiver* receiver) {
  rtc::RecursiveLockScope scope(&config_lock_);
  receiver_ = receiver;
}

void FakeNetworkPipe::AddTransportRef(Transport* transport) {
  rtc::RecursiveLockScope scope(&config_lock_);
  ++active_transports_[transport];
}

// Removing a transport that was never added is fatal. The entry goes away only when its count
// reaches zero.
void FakeNetworkPipe::RemoveTransportRef(Transport* transport) {
  rtc::RecursiveLockScope scope(&config_lock_);
  auto it = active_transports_.find(transport);
  RTC_CHECK(it != active_transports_.end());
  if (--it->second == 0) active_transports_.erase(it);
}

bool FakeNetworkPipe::SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options,
                              Transport* transport) {
  RTC_DCHECK(transport);
  // The bytes are copied into a buffer the packet owns and stamped with the current time as the
  // send time.
  EnqueuePacket(PipePacket(rtc::CopyOnWriteBuffer(packet, length), clock_->NowUs(), options,
                           /*is_rtcp=*/false, transport));
  return true;
}

bool FakeNetworkPipe::SendRtcp(const uint8_t* packet, size_t length, Transport* transport) {
  RTC_DCHECK(transport);
  EnqueuePacket(PipePacket(rtc::CopyOnWriteBuffer(packet, length), clock_->NowUs(), absl::nullopt,
                           /*is_rtcp=*/true, transport));
  return true;
}

PacketReceiver::DeliveryStatus FakeNetworkPipe::DeliverPacket(MediaType media_type,
                                                              rtc::CopyOnWriteBuffer packet,
                                                              int64_t packet_time_us) {
  // A refused packet reports DELIVERY_PACKET_ERROR. An accepted one reports OK before it is
  // actually delivered.
  return EnqueuePacket(PipePacket(std::move(packet), clock_->NowUs(), media_type, packet_time_us))
             ? DELIVERY_OK
             : DELIVERY_PACKET_ERROR;
}

bool FakeNetworkPipe::EnqueuePacket(PipePacket packet) {
  rtc::RecursiveLockScope scope(&process_lock_);
  const int64_t send_time_us = packet.send_time_us();
  const int64_t size = static_cast<int64_t>(packet.raw_packet().size());
  // Ids keep rising even for refused packets, so queued ids are unique but not contiguous.
  const uint64_t id = next_packet_id_++;
  packets_in_flight_.push_back({std::move(packet), id, false});
  if (!network_behavior_->AcceptPacket({size, send_time_us, id})) {
    // With process_lock_ held, the back of the queue is still the packet just pushed.
    packets_in_flight_.pop_back();
    ++dropped_packets_;
    return false;
  }
  return true;
}

size_t FakeNetworkPipe::dropped_packets() {
  rtc::RecursiveLockScope scope(&process_lock_);
  return dropped_packets_;
}

size_t FakeNetworkPipe::delivered_packets() {
  rtc::RecursiveLockScope scope(&process_lock_);
  return delivered_packets_;
}

int FakeNetworkPipe::AverageDelayMs() {
  rtc::RecursiveLockScope scope(&process_lock_);
  // This is integer division: 45,000 us over 3 packets gives 15 ms. With nothing delivered it
  // returns 0.
  if (delivered_packets_ == 0) return 0;
  return static_cast<int>(total_packet_delay_us_ /
                          (1000 * static_cast<int64_t>(delivered_packets_)));
}

void FakeNetworkPipe::Process() {
  std::vector<PipePacket> packets_to_deliver;
  {
    rtc::RecursiveLockScope scope(&process_lock_);
    const int64_t now_us = clock_->NowUs();
    if (now_us - last_log_time_us_ > kLogIntervalUs) {
      // This is the age of the oldest waiting packet, or 0 when none wait.
      const int64_t queue_ms =
          packets_in_flight_.empty()
              ? 0
              : (now_us - packets_in_flight_.front().packet.send_time_us()) / 1000;
      RTC_LOG(LS_INFO) << "Network queue: " << queue_ms << " ms.";
      last_log_time_us_ = now_us;
    }

    // Due entries are marked removed rather than erased, so arrivals out of queue order leave
    // positions unchanged, and only removed entries at the front are popped. For example, with ids
    // 4, 5 and 6 queued, the arrival of 5 marks it and leaves 4 at the front. A later arrival of 4
    // then pops both 4 and 5.
    for (const PacketArrivalInfo& arrival : network_behavior_->TakeDeliverablePackets(now_us)) {
      auto stored = packets_in_flight_.begin();
      while (stored != packets_in_flight_.end() &&
             (stored->removed || stored->id != arrival.packet_id)) {
        ++stored;
      }
      // Every id the behaviour reports must still be in flight.
      RTC_CHECK(stored != packets_in_flight_.end());
      PipePacket packet = std::move(stored->packet);
      stored->removed = true;
      while (!packets_in_flight_.empty() && packets_in_flight_.front().removed) {
        packets_in_flight_.pop_front();
      }
      // A packet the behaviour never received counts as dropped and is not delivered.
      if (arrival.receive_time_us == PacketArrivalInfo::kNotReceived) {
        ++dropped_packets_;
        continue;
      }
      // The behaviour never reports a packet arriving before it was sent.
      RTC_DCHECK_GE(arrival.receive_time_us, packet.send_time_us());
      // The arrival time started at the send time, so adding the gap makes it equal to the
      // reported receive time.
      const int64_t added_delay_us = arrival.receive_time_us - packet.send_time_us();
      packet.IncrementArrivalTime(added_delay_us);
      total_packet_delay_us_ += added_delay_us;
      ++delivered_packets_;
      packets_to_deliver.push_back(std::move(packet));
    }
  }

  // Delivery runs after process_lock_ is released, so other threads can enqueue while transports
  // and the receiver run. Meanwhile config_lock_ keeps receiver_ and the transport counts steady.
  rtc::RecursiveLockScope scope(&config_lock_);
  for (PipePacket& packet : packets_to_deliver) DeliverNetworkPacket(&packet);
}

void FakeNetworkPipe::DeliverNetworkPacket(PipePacket* packet) {
  Transport* transport = packet->transport();
  if (transport != nullptr) {
    // Looked up per packet: a callback may have dropped the transport.
    if (active_transports_.count(transport) == 0) return;
    if (packet->is_rtcp()) {
      transport->SendRtcp(packet->raw_packet().cdata(), packet->raw_packet().size());
    } else {
      transport->SendRtp(packet->raw_packet().cdata(), packet->raw_packet().size(),
                         packet->packet_options().value_or(PacketOptions()));
    }
    return;
  }
  if (receiver_ == nullptr) return;
  int64_t packet_time_us = -1;
  // A real packet time is shifted by the emulated delay: 1,000,000 us with 30,000 us added becomes
  // 1,030,000. An absent time, or -1, is passed on as -1.
  if (packet->packet_time_us() && *packet->packet_time_us() != -1) {
    packet_time_us =
        *packet->packet_time_us() + (packet->arrival_time_us() - packet->send_time_us());
  }
  receiver_->DeliverPacket(packet->media_type(), packet->raw_packet(), packet_time_us);
}

absl::optional<int64_t> FakeNetworkPipe::MsUntilNextProcess() {
  rtc::RecursiveLockScope scope(&process_lock_);
  absl::optional<int64_t> next_us = network_behavior_->NextArrivalTimeUs();
  if (!next_us) return absl::nullopt;
  // The result is rounded to the nearest millisecond and clamped at zero. An arrival 1,499 us away
  // gives 1, one 1,500 us away gives 2, and one already past gives 0.
  return std::max<int64_t>(0, (*next_us - clock_->NowUs() + 500) / 1000);
}

}  // namespace vrtc
