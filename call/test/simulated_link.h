// A deterministic two-endpoint network for end-to-end tests of the call, the
// audio receive path and the channels: endpoints A and B joined by one
// vrtc::FakeNetworkPipe per direction over a vrtc::SimulatedNetwork, all on
// one test::SimulatedClock. Nothing sleeps; RunFor() moves the clock from one
// due delivery to the next. The same seed, configuration and inputs give the
// same delivery trace byte for byte.
//
//   vrtc::call_test::SimulatedLink::Config config;
//   config.a_to_b.queue_delay_ms = 40;
//   config.a_to_b.loss_percent = 5;
//   config.b_to_a = config.a_to_b;
//   auto link = vrtc::call_test::SimulatedLink::Create(config);
//   link->SetReceiver(SimulatedLink::kB, callee_call);     // a vrtc::PacketReceiver
//   caller_stream_config.send_transport = link->transport(SimulatedLink::kA);
//   link->RunFor(/*ms=*/2000);
//   EXPECT_EQ(link->TraceText(), expected_trace);
//
// Deliveries happen on whole milliseconds of the simulated clock. Single
// thread: the test's own.
#ifndef CALL_TEST_SIMULATED_LINK_H_
#define CALL_TEST_SIMULATED_LINK_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "api/call/transport.h"
#include "call/fake_network_pipe.h"
#include "call/packet_receiver.h"
#include "call/simulated_network.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace call_test {

class SimulatedLink {
 public:
  enum Side { kA = 0, kB = 1 };

  struct Config {
    BuiltInNetworkBehaviorConfig a_to_b;
    BuiltInNetworkBehaviorConfig b_to_a;
    // Each direction draws from its own generator: seed and seed + 1.
    uint64_t seed = 1;
    int64_t start_ms = 100000;
  };

  struct TraceEntry {
    enum Event { kSent = 0, kRefused = 1, kDelivered = 2 };
    int64_t time_us;
    Side from;
    Event event;
    size_t size;
    // FNV-1a of the bytes: delivered packets can be matched to sent ones.
    uint32_t checksum;
    // The receive time handed to the receiver (kDelivered only).
    int64_t packet_time_us;
  };

  // Null, with the reason in `error`, when a direction's configuration is
  // one the network model refuses.
  static std::unique_ptr<SimulatedLink> Create(const Config& config, std::string* error = nullptr);
  ~SimulatedLink();
  SimulatedLink(const SimulatedLink&) = delete;
  SimulatedLink& operator=(const SimulatedLink&) = delete;

  test::SimulatedClock& clock() { return clock_; }
  // What endpoint `side` sends RTP and RTCP with; packets go to the other
  // side's receiver.
  Transport* transport(Side side);
  // Where packets for `side` arrive; null discards them.
  void SetReceiver(Side side, PacketReceiver* receiver);
  // Sends raw bytes from `side`, as its transport would.
  void Send(Side from, rtc::CopyOnWriteBuffer packet);

  // Moves the clock `ms` forward, delivering every packet whose time comes.
  void RunFor(int64_t ms);

  FakeNetworkPipe* pipe(Side from);
  const std::vector<TraceEntry>& trace() const { return trace_; }
  // One line per entry: "<time_us> <A|B> <sent|refused|delivered> <size>
  // <checksum hex> <packet time>".
  std::string TraceText() const;

 private:
  class Endpoint;

  explicit SimulatedLink(int64_t start_ms);
  void ProcessPipes();

  test::SimulatedClock clock_;
  std::unique_ptr<Endpoint> endpoints_[2];
  std::unique_ptr<FakeNetworkPipe> pipes_[2];  // indexed by the sending side
  std::vector<TraceEntry> trace_;
};

}  // namespace call_test
}  // namespace vrtc

#endif  // CALL_TEST_SIMULATED_LINK_H_
