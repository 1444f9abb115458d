/*
 * Joins two endpoints through one FakeNetworkPipe per direction; each pipe delivers into the
 * opposite Endpoint. An Endpoint is its side's Transport, and it is also the receiver for the
 * other side's pipe, passing packets on to the test's receiver. Every send, refusal and delivery
 * goes into the trace with an FNV-1a checksum. RunFor processes both pipes, then moves the shared
 * simulated clock to the earliest pipe's next due time, until the requested span has passed.
 */
#include "call/test/simulated_link.h"

#include <stdio.h>

#include <algorithm>
#include <utility>

namespace vrtc {
namespace call_test {

namespace {

// 32-bit FNV-1a: start from the offset basis, then for each byte xor it in and multiply by the
// prime. Empty input returns the basis unchanged.
uint32_t Fnv1a(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

// One side: its transport sends into its pipe, and it receives from the
// other side's pipe, writing both to the trace.
class SimulatedLink::Endpoint : public Transport, public PacketReceiver {
 public:
  Endpoint(SimulatedLink* link, Side side) : link_(link), side_(side) {}

  // Returns true even when the pipe refuses; a refusal shows up only in the trace. RTP and RTCP
  // take the same path.
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    link_->Send(side_, rtc::CopyOnWriteBuffer(packet, length));
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    link_->Send(side_, rtc::CopyOnWriteBuffer(packet, length));
    return true;
  }

  // Called by the other side's pipe.
  DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                               int64_t packet_time_us) override {
    // This endpoint receives from the other side's pipe, so the sender is the opposite side.
    const Side from = side_ == kA ? kB : kA;
    link_->trace_.push_back({link_->clock_.NowUs(), from, TraceEntry::kDelivered, packet.size(),
                             Fnv1a(packet.cdata(), packet.size()), packet_time_us});
    // With no receiver set, the packet is still traced and reported delivered.
    if (receiver_ == nullptr) return DELIVERY_OK;
    return receiver_->DeliverPacket(media_type, std::move(packet), packet_time_us);
  }

  PacketReceiver* receiver_ = nullptr;

 private:
  SimulatedLink* const link_;
  const Side side_;
};

// Each direction gets its own generator, seeded with `seed` and `seed + 1`. If either network is
// refused, the result is null, with the reason left in `error` by SimulatedNetwork::Create.
std::unique_ptr<SimulatedLink> SimulatedLink::Create(const Config& config, std::string* error) {
  std::unique_ptr<SimulatedNetwork> a_to_b =
      SimulatedNetwork::Create(config.a_to_b, config.seed, error);
  if (!a_to_b) return nullptr;
  std::unique_ptr<SimulatedNetwork> b_to_a =
      SimulatedNetwork::Create(config.b_to_a, config.seed + 1, error);
  if (!b_to_a) return nullptr;
  std::unique_ptr<SimulatedLink> link(new SimulatedLink(config.start_ms));
  link->pipes_[kA] = std::make_unique<FakeNetworkPipe>(&link->clock_, std::move(a_to_b));
  link->pipes_[kB] = std::make_unique<FakeNetworkPipe>(&link->clock_, std::move(b_to_a));
  // The endpoints already exist, because the constructor built them: A's pipe feeds B, and B's
  // pipe feeds A.
  link->pipes_[kA]->SetPacketReceiver(link->endpoints_[kB].get());
  link->pipes_[kB]->SetPacketReceiver(link->endpoints_[kA].get());
  return link;
}

SimulatedLink::SimulatedLink(int64_t start_ms) : clock_(start_ms) {
  endpoints_[kA] = std::make_unique<Endpoint>(this, kA);
  endpoints_[kB] = std::make_unique<Endpoint>(this, kB);
}

SimulatedLink::~SimulatedLink() = default;

Transport* SimulatedLink::transport(Side side) { return endpoints_[side].get(); }

void SimulatedLink::SetReceiver(Side side, PacketReceiver* receiver) {
  endpoints_[side]->receiver_ = receiver;
}

FakeNetworkPipe* SimulatedLink::pipe(Side from) { return pipes_[from].get(); }

void SimulatedLink::Send(Side from, rtc::CopyOnWriteBuffer packet) {
  const int64_t now_us = clock_.NowUs();
  const size_t size = packet.size();
  // The size and checksum are taken before the buffer is moved into the pipe.
  const uint32_t checksum = Fnv1a(packet.cdata(), size);
  // The sender's clock is the socket receive time the far side would see
  // without a network.
  const PacketReceiver::DeliveryStatus status =
      pipes_[from]->DeliverPacket(MediaType::ANY, std::move(packet), now_us);
  trace_.push_back(
      {now_us, from,
       status == PacketReceiver::DELIVERY_OK ? TraceEntry::kSent : TraceEntry::kRefused, size,
       checksum, -1});
}

void SimulatedLink::ProcessPipes() {
  // A fixed order, A then B, keeps deliveries at the same instant in the same order from run to
  // run.
  pipes_[kA]->Process();
  pipes_[kB]->Process();
}

void SimulatedLink::RunFor(int64_t ms) {
  // Both pipes are processed at the start and again once the end time is reached. With `ms` of 0,
  // they are processed once and the loop exits.
  const int64_t end_us = clock_.NowUs() + ms * 1000;
  while (true) {
    ProcessPipes();
    const int64_t now_us = clock_.NowUs();
    if (now_us >= end_us) break;
    int64_t step_us = end_us - now_us;
    for (const auto& pipe : pipes_) {
      absl::optional<int64_t> wait_ms = pipe->MsUntilNextProcess();
      // At least a millisecond, so that an arrival less than half a
      // millisecond ahead cannot stall the clock.
      if (wait_ms) step_us = std::min(step_us, std::max<int64_t>(1, *wait_ms) * 1000);
    }
    // Example: with 2000 us left and a pipe reporting 0 ms, the step is 1000 us. With no pipe
    // reporting a wait, the clock jumps straight to the end.
    clock_.AdvanceUs(step_us);
  }
}

std::string SimulatedLink::TraceText() const {
  // The order follows the Event enum, so entry.event indexes it directly.
  static const char* const kEvents[] = {"sent", "refused", "delivered"};
  std::string text;
  char line[128];
  for (const TraceEntry& entry : trace_) {
    snprintf(line, sizeof(line), "%lld %c %s %zu %08x %lld\n",
             static_cast<long long>(entry.time_us), entry.from == kA ? 'A' : 'B',
             kEvents[entry.event], entry.size, entry.checksum,
             static_cast<long long>(entry.packet_time_us));
    text += line;
  }
  return text;
}

}  // namespace call_test
}  // namespace vrtc
