// Ports and allocators for tests, benchmarks and fuzz targets of the
// connection and the ICE transport channel.
//
// RecordingPort keeps every datagram it is asked to send, so a test reads
// the pings and answers them by hand (AnswerLastPing) with exact round-trip
// times. RecordingAllocator hands out one recording port per (network,
// local address) of its layout; LoopbackAllocator one real UDP port on the
// given network per session.
//
//   rtcmedia::RecordingAllocator allocator(
//       {{&wifi, rtc::SocketAddress("192.168.1.7", 1001)}}, &clock);
//   rtcmedia::P2PTransportChannel channel("t", 1, &allocator, ...);
//   channel.MaybeStartGathering();
//   channel.AddRemoteCandidate(remote);
//   Connection* c = channel.connections()[0];
//   c->Ping(clock.NowMillis(), rtcmedia::PtpPingParam());
//   clock.AdvanceMs(40);
//   rtcmedia::AnswerLastPing(c, remote_password);   // rtt 40 ms
#ifndef P2P_BASE_FAKE_PORTS_FOR_TESTING_H_
#define P2P_BASE_FAKE_PORTS_FOR_TESTING_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "p2p/base/connection.h"
#include "p2p/base/port.h"
#include "p2p/base/port_allocator.h"
#include "p2p/base/stun.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network.h"

namespace rtc {
class PacketSocketFactory;
}  // namespace rtc

namespace rtcmedia {

class UDPPort;

// A host port that records what it sends instead of sending it.
class RecordingPort : public Port {
 public:
  RecordingPort(rtc::Thread* thread, rtc::Network* network, const std::string& ufrag,
                const std::string& pwd);

  // Only its own protocol ("udp" unless set); fuzz targets accept every one.
  void set_supports_any_protocol(bool value) { supports_any_protocol_ = value; }
  void set_protocol(ProtocolType protocol) { protocol_ = protocol; }
  // The connection id given to connections the port makes.
  void set_connection_id(uint32_t id) { connection_id_ = id; }
  // Benchmarks keep only the last datagram so memory stays flat.
  void set_keep_last_only(bool value) { keep_last_only_ = value; }
  // Adds the host candidate `address` on the port's network.
  void AddHostAddress(const rtc::SocketAddress& address);

  bool SupportsProtocol(const std::string& protocol) const override;
  void PrepareAddress() override {}
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) override;
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int GetError() override { return 0; }
  ProtocolType GetProtocol() const override { return protocol_; }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& address,
             const rtc::PacketOptions& options, bool payload) override;
  // Without support (the default) the port has no second socket; with it
  // the second socket opens at once, as the UDP port's does.
  void set_second_socket_supported(bool value) { second_socket_supported_ = value; }
  bool OpenSecondSocket() override;
  int SendToBySecondSocket(const void* data, size_t size, const rtc::SocketAddress& address,
                           const rtc::PacketOptions& options, bool payload) override;
  void ClearSecondSocket() override { second_open_ = false; }
  bool ChangeToSecondSocket() override;
  void OnSentPacket(rtc::AsyncPacketSocket*, const rtc::SentPacket&) override {}

  // The newest binding request among the sent datagrams, or null.
  std::unique_ptr<IceMessage> LastPing() const;

  std::vector<std::string> sent;
  std::vector<std::string> second_sent;

 private:
  bool second_socket_supported_ = false;
  bool second_open_ = false;
  bool supports_any_protocol_ = false;
  ProtocolType protocol_ = PROTO_UDP;
  bool keep_last_only_ = false;
  uint32_t connection_id_ = 0;
};

// Answers the newest ping `connection`'s recording port sent with a signed
// binding response, read by the connection now. False when the port is not
// a RecordingPort or has sent no ping.
bool AnswerLastPing(Connection* connection, const std::string& remote_password);

// (network, local address) of each port a session makes.
using PortLayout = std::vector<std::pair<rtc::Network*, rtc::SocketAddress>>;

// What the fake sessions share: the gathering flags and the ready ports
// they report and prune.
class FakeSessionBase : public PortAllocatorSession {
 public:
  using PortAllocatorSession::PortAllocatorSession;

  void SetCandidateFilter(uint32_t) override {}
  void StopGettingPorts() override;
  bool IsGettingPorts() override { return getting_; }
  void UpdateNetworksOnce() override {}
  void ClearGettingPorts() override { getting_ = false; }
  bool IsStopped() const override { return stopped_; }
  std::vector<PortInterface*> ReadyPorts() const override { return ready_; }
  std::vector<Candidate> ReadyCandidates() const override;
  void PruneAllPorts() override { SignalPortsPruned(this, ready_); }

 protected:
  std::vector<PortInterface*> ready_;
  bool getting_ = false;
  bool stopped_ = false;
};

// Makes one recording port per layout entry when it starts getting ports.
class RecordingSession : public FakeSessionBase {
 public:
  RecordingSession(const std::string& content_name, int component, const std::string& ufrag,
                   const std::string& pwd, PortLayout layout, const rtc::MonotonicClock* clock);
  ~RecordingSession() override;

  void StartGettingPorts() override;
  bool CandidatesAllocationDone() const override { return true; }

  const std::vector<RecordingPort*>& ports() const { return ports_; }

 private:
  PortLayout layout_;
  const rtc::MonotonicClock* clock_;
  std::vector<RecordingPort*> ports_;
};

// An allocator whose sessions a function makes.
class FakePortAllocator : public PortAllocator {
 public:
  using SessionMaker = std::function<PortAllocatorSession*(
      const std::string& content_name, int component, const std::string& ufrag,
      const std::string& pwd)>;

  explicit FakePortAllocator(SessionMaker make_session)
      : make_session_(std::move(make_session)) {}
  void SetNetworkIgnoreMask(int) override {}
  rtc::NetworkManager* network_manager() const override { return nullptr; }

 protected:
  PortAllocatorSession* CreateSessionInternal(const std::string& content_name, int component,
                                              const std::string& ufrag,
                                              const std::string& pwd) override {
    return make_session_(content_name, component, ufrag, pwd);
  }

 private:
  SessionMaker make_session_;
};

// Recording sessions with the given layout.
class RecordingAllocator : public FakePortAllocator {
 public:
  RecordingAllocator(PortLayout layout, const rtc::MonotonicClock* clock);
};

// One real UDP port on the network per session; gathering completes when
// the port has its address.
class LoopbackSession : public FakeSessionBase {
 public:
  LoopbackSession(const std::string& content_name, int component, const std::string& ufrag,
                  const std::string& pwd, rtc::PacketSocketFactory* factory,
                  rtc::Network* network, const rtc::MonotonicClock* clock);
  ~LoopbackSession() override;

  void StartGettingPorts() override;
  bool CandidatesAllocationDone() const override { return done_; }

 private:
  void OnPortComplete(Port* port);

  rtc::PacketSocketFactory* factory_;
  rtc::Network* network_;
  const rtc::MonotonicClock* clock_;
  std::vector<UDPPort*> ports_;
  bool done_ = false;
};

// Loopback sessions on `network`.
class LoopbackAllocator : public FakePortAllocator {
 public:
  LoopbackAllocator(rtc::PacketSocketFactory* factory, rtc::Network* network,
                    const rtc::MonotonicClock* clock);
};

}  // namespace rtcmedia

#endif  // P2P_BASE_FAKE_PORTS_FOR_TESTING_H_
