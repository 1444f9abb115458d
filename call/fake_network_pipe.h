// vrtc::FakeNetworkPipe: an emulated network between a call and its
// transport. It stores every packet handed to it, asks its network behaviour
// (vrtc::SimulatedNetwork) when each one arrives or whether it is lost, and
// on Process() delivers the packets whose time has come: outgoing ones to the
// vrtc::Transport they were meant for, incoming ones to a
// vrtc::PacketReceiver.
//
//   vrtc::FakeNetworkPipe pipe(clock, vrtc::SimulatedNetwork::Create(config, 1));
//   pipe.SetPacketReceiver(call);
//   pipe.DeliverPacket(vrtc::MediaType::AUDIO, std::move(bytes), packet_time_us);
//   pipe.AddTransportRef(&transport);
//   pipe.SendRtp(data, size, options, &transport);
//   ...
//   if (pipe.MsUntilNextProcess().value_or(1) <= 0) pipe.Process();
//
// Two recursive locks, never held together: the processing lock around the
// packets in flight, the configuration lock around the receiver, the
// transports and the delivery callbacks (which may enqueue again).
#ifndef CALL_FAKE_NETWORK_PIPE_H_
#define CALL_FAKE_NETWORK_PIPE_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>

#include "absl/types/optional.h"
#include "api/call/transport.h"
#include "call/packet_receiver.h"
#include "call/simulated_network.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class Clock;

// One stored packet.
class PipePacket {
 public:
  // An incoming packet for the receiver.
  PipePacket(rtc::CopyOnWriteBuffer packet, int64_t send_time_us, MediaType media_type,
             absl::optional<int64_t> packet_time_us);
  // An outgoing packet for `transport`; RTP packets carry their options.
  PipePacket(rtc::CopyOnWriteBuffer packet, int64_t send_time_us,
             absl::optional<PacketOptions> packet_options, bool is_rtcp, Transport* transport);
  PipePacket(PipePacket&&);
  PipePacket& operator=(PipePacket&&);
  ~PipePacket();

  const rtc::CopyOnWriteBuffer& raw_packet() const { return packet_; }
  int64_t send_time_us() const { return send_time_us_; }
  int64_t arrival_time_us() const { return arrival_time_us_; }
  void IncrementArrivalTime(int64_t extra_delay_us) { arrival_time_us_ += extra_delay_us; }
  const absl::optional<PacketOptions>& packet_options() const { return packet_options_; }
  bool is_rtcp() const { return is_rtcp_; }
  MediaType media_type() const { return media_type_; }
  const absl::optional<int64_t>& packet_time_us() const { return packet_time_us_; }
  Transport* transport() const { return transport_; }

 private:
  rtc::CopyOnWriteBuffer packet_;
  int64_t send_time_us_;
  int64_t arrival_time_us_;
  absl::optional<PacketOptions> packet_options_;
  bool is_rtcp_;
  MediaType media_type_;
  absl::optional<int64_t> packet_time_us_;
  Transport* transport_;
};

class SimulatedPacketReceiverInterface : public PacketReceiver {
 public:
  // DELIVERY_OK when the behaviour took the packet, DELIVERY_PACKET_ERROR
  // when it refused it.
  DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                               int64_t packet_time_us) override = 0;
  ~SimulatedPacketReceiverInterface() override = default;
  virtual void SetPacketReceiver(PacketReceiver* receiver) = 0;
  // Added delay per delivered packet, ms; 0 before the first.
  virtual int AverageDelayMs() = 0;
  virtual void Process() = 0;
  virtual absl::optional<int64_t> MsUntilNextProcess() = 0;
};

class FakeNetworkPipe : public SimulatedPacketReceiverInterface {
 public:
  // `clock` is not owned and must outlive the pipe; `network_behavior` is
  // taken over.
  FakeNetworkPipe(Clock* clock, std::unique_ptr<NetworkBehaviorInterface> network_behavior);
  ~FakeNetworkPipe() override;
  FakeNetworkPipe(const FakeNetworkPipe&) = delete;
  FakeNetworkPipe& operator=(const FakeNetworkPipe&) = delete;

  DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                               int64_t packet_time_us) override;
  void SetPacketReceiver(PacketReceiver* receiver) override;
  int AverageDelayMs() override;
  void Process() override;
  absl::optional<int64_t> MsUntilNextProcess() override;

  // Outgoing packets reach a transport only while it holds a reference; the
  // transport must have been added before it is removed.
  void AddTransportRef(Transport* transport);
  void RemoveTransportRef(Transport* transport);
  // True also when the behaviour refuses the packet (counted as dropped).
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options,
               Transport* transport);
  bool SendRtcp(const uint8_t* packet, size_t length, Transport* transport);

  size_t dropped_packets();
  size_t delivered_packets();

 private:
  struct StoredPacket {
    PipePacket packet;
    uint64_t id;
    bool removed;
  };

  bool EnqueuePacket(PipePacket packet);
  void DeliverNetworkPacket(PipePacket* packet);

  Clock* const clock_;
  rtc::RecursiveLock config_lock_;
  const std::unique_ptr<NetworkBehaviorInterface> network_behavior_;
  PacketReceiver* receiver_ = nullptr;
  std::map<Transport*, size_t> active_transports_;

  rtc::RecursiveLock process_lock_;
  std::deque<StoredPacket> packets_in_flight_;
  // Ids only need to be unique among the packets in flight; a counter keeps
  // runs reproducible.
  uint64_t next_packet_id_ = 1;
  size_t dropped_packets_ = 0;
  size_t delivered_packets_ = 0;
  int64_t total_packet_delay_us_ = 0;
  int64_t last_log_time_us_;
};

}  // namespace vrtc

#endif  // CALL_FAKE_NETWORK_PIPE_H_
