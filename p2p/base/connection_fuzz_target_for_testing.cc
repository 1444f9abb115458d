#include "p2p/base/connection_fuzz_target_for_testing.h"

#include <memory>
#include <string>
#include <vector>

#include "p2p/base/connection.h"
#include "p2p/base/fake_ports_for_testing.h"
#include "p2p/base/port.h"
#include "p2p/base/stun_port.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
namespace {

constexpr char kLocalUfrag[] = "fzlc";
constexpr char kLocalPassword[] = "fuzz-local-password-01234";
constexpr char kRemoteUfrag[] = "fzrm";
constexpr char kRemotePassword[] = "fuzz-remote-password-0123";

// A socket that accepts every send; the port under test shares it.
class SinkSocket : public rtc::AsyncPacketSocket {
 public:
  rtc::SocketAddress GetLocalAddress() const override {
    return rtc::SocketAddress("192.168.1.7", 5000);
  }
  rtc::SocketAddress GetRemoteAddress() const override { return rtc::SocketAddress(); }
  int Send(const void*, size_t size, const rtc::PacketOptions&) override {
    return static_cast<int>(size);
  }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& to,
             const rtc::PacketOptions&) override {
    last_sent.assign(static_cast<const char*>(data), size);
    last_to = to;
    return static_cast<int>(size);
  }
  int Close() override { return 0; }
  State GetState() const override { return STATE_BOUND; }
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetError() const override { return 0; }
  void SetError(int) override {}

  std::string last_sent;
  rtc::SocketAddress last_to;
};

struct Fixture {
  Fixture()
      : thread(rtc::Thread::Current()),
        network("eth0", "fuzz", rtc::IPAddress(0xC0A80100), 24, rtc::IPAddress(0xC0A80107),
                rtc::ADAPTER_TYPE_ETHERNET) {
    network.AddIP(rtc::IPAddress(0xC0A80107));
  }
  // Pings are sent from the port's own thread: the caller's.
  rtc::Thread* thread;
  rtc::Network network;
  rtc::ManualMonotonicClock clock{1000000};
};

Fixture& GetFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

std::string Written(const StunMessage& message) {
  rtc::ByteBufferWriter writer;
  message.Write(&writer);
  return std::string(writer.Data(), writer.Length());
}

// The input's attributes (without integrity and fingerprint) as a message
// of `type` with `transaction_id`, signed with `password`: what a peer that
// knows the credentials could send. Empty when the input is not STUN.
std::string Resigned(const uint8_t* data, size_t size, int type,
                     const std::string& transaction_id, const std::string& password) {
  IceMessage parsed;
  rtc::ByteBufferReader reader(reinterpret_cast<const char*>(data), size);
  if (!parsed.Read(&reader)) return "";
  rtc::ByteBufferWriter body;
  size_t length = 0;
  for (const auto& attr : parsed.attributes()) {
    if (attr->type() == STUN_ATTR_MESSAGE_INTEGRITY || attr->type() == STUN_ATTR_FINGERPRINT) {
      continue;
    }
    body.WriteUInt16(static_cast<uint16_t>(attr->type()));
    body.WriteUInt16(static_cast<uint16_t>(attr->length()));
    if (!attr->Write(&body)) return "";
    length += 4 + ((attr->length() + 3) & ~size_t{3});
  }
  rtc::ByteBufferWriter whole;
  whole.WriteUInt16(static_cast<uint16_t>(type));
  whole.WriteUInt16(static_cast<uint16_t>(length));
  whole.WriteUInt32(kStunMagicCookie);
  whole.WriteString(transaction_id);
  whole.WriteBytes(body.Data(), body.Length());
  IceMessage signed_message;
  rtc::ByteBufferReader again(whole.Data(), whole.Length());
  if (!signed_message.Read(&again)) return "";
  signed_message.AddMessageIntegrity(password);
  signed_message.AddFingerprint();
  return Written(signed_message);
}

// The channel's side of the path features: ids handed out, calls counted.
class FuzzObserver : public ConnectionObserver, public ConnectionExitAddressObserver {
 public:
  void OnConnectionSwitchSuccess(Connection*) override { ++switch_successes; }
  void NextRequestIds(Connection*, uint32_t* connection_id,
                      uint32_t* switch_request_id) override {
    *connection_id = 2;
    *switch_request_id = 3;
  }
  void UpdateNetworksOnce(Connection*) override {}
  void OnConnectionExitAddressChange(Connection*, uint32_t) override { ++exit_changes; }
  int switch_successes = 0;
  int exit_changes = 0;
};

void FuzzConnection(const uint8_t* data, size_t size) {
  Fixture& f = GetFixture();
  f.thread->SetClockForTesting(&f.clock);
  auto* port = new RecordingPort(f.thread, &f.network, kLocalUfrag, kLocalPassword);
  port->set_supports_any_protocol(true);
  port->set_connection_id(1);
  port->set_second_socket_supported(true);
  port->SetClockForTesting(&f.clock);
  port->SetIceRole(size % 2 == 0 ? ICEROLE_CONTROLLING : ICEROLE_CONTROLLED);
  port->SetIceTiebreaker(42);
  const rtc::SocketAddress local("192.168.1.7", 5000);
  const rtc::SocketAddress remote_address("192.168.1.20", 40000);
  port->AddHostAddress(local);
  Candidate remote(1, "udp", remote_address, 100, kRemoteUfrag, kRemotePassword, LOCAL_PORT_TYPE,
                   0, "1");
  Connection* connection = port->CreateConnection(remote, ORIGIN_MESSAGE);
  FuzzObserver observer;
  connection->set_connection_observer(&observer);
  connection->set_exit_address_observer(&observer);
  // Selected and asking the peer to switch (kind 1 acknowledges), with the
  // second socket open (its answers take the second-socket path).
  connection->set_selected(true);
  connection->StartSwitchConnection(1);
  RTC_CHECK(port->OpenSecondSocket());
  RTC_CHECK(connection->second_socket_active());
  RTC_CHECK(!port->second_sent.empty());
  IceMessage second_ping;
  {
    rtc::ByteBufferReader second_reader(port->second_sent.back().data(),
                                        port->second_sent.back().size());
    RTC_CHECK(second_ping.Read(&second_reader));
  }
  connection->Ping(f.clock.NowMillis(), PtpPingParam());
  RTC_CHECK(!port->sent.empty());
  IceMessage ping;
  rtc::ByteBufferReader reader(port->sent.back().data(), port->sent.back().size());
  RTC_CHECK(ping.Read(&reader));

  // The raw input, then its attributes as a signed response, error response
  // and request of the peer.
  const char* bytes = reinterpret_cast<const char*>(data);
  // First on the second socket, raw and as a signed answer to the
  // second-socket ping; then on the first socket, which ends that mode.
  connection->OnSecondSocketReadPacket(bytes, size, 0);
  const std::string second_answer =
      Resigned(data, size, STUN_BINDING_RESPONSE, second_ping.transaction_id(), kRemotePassword);
  if (!second_answer.empty()) {
    connection->OnSecondSocketReadPacket(second_answer.data(), second_answer.size(), 0);
  }
  connection->OnReadPacket(bytes, size, 0);
  const int kinds[] = {STUN_BINDING_RESPONSE, STUN_BINDING_ERROR_RESPONSE, STUN_BINDING_REQUEST};
  for (int kind : kinds) {
    std::string id = ping.transaction_id();
    std::string password = kRemotePassword;
    if (kind == STUN_BINDING_REQUEST) {
      id = "fuzzrequest0";
      password = kLocalPassword;
    }
    const std::string message = Resigned(data, size, kind, id, password);
    if (message.empty()) break;
    connection->OnReadPacket(message.data(), message.size(), 0);
    // Every answer the connection makes is well-formed STUN.
    for (const std::string& sent : port->sent) {
      RTC_CHECK(StunMessage::ValidateFingerprint(sent.data(), sent.size()));
    }
  }
  connection->UpdateState(f.clock.NowMillis());
  RTC_CHECK(connection->rtt() >= 0);
  RTC_CHECK(connection->local_candidate_index() < port->Candidates().size());
  // Whatever the input did, the connection still works.
  connection->Ping(f.clock.NowMillis(), PtpPingParam());
  (void)connection->ToString();
  (void)connection->stats();
  delete port;
  f.thread->Clear(nullptr);
}

void FuzzUdpPort(const uint8_t* data, size_t size) {
  Fixture& f = GetFixture();
  SinkSocket socket;
  const rtc::SocketAddress server("198.51.100.1", 3478);
  UDPPort* port =
      UDPPort::Create(f.thread, nullptr, &f.network, &socket, kLocalUfrag, kLocalPassword, "", false);
  RTC_CHECK(port != nullptr);
  port->SetClockForTesting(&f.clock);
  port->set_server_addresses({server});
  port->PrepareAddress();
  RTC_CHECK(socket.last_to == server);
  StunMessage request;
  rtc::ByteBufferReader reader(socket.last_sent.data(), socket.last_sent.size());
  RTC_CHECK(request.Read(&reader));
  // The input as the server's answer to the pending binding request: its
  // header takes the request's transaction id.
  std::string answer(reinterpret_cast<const char*>(data), size);
  if (answer.size() >= kStunHeaderSize) answer.replace(8, 12, request.transaction_id());
  port->HandleIncomingPacket(&socket, answer.data(), answer.size(), server, 0);
  // And from an unknown address.
  port->HandleIncomingPacket(&socket, answer.data(), answer.size(),
                             rtc::SocketAddress("192.168.1.44", 9), 0);
  for (const Candidate& c : port->Candidates()) {
    RTC_CHECK(c.address().family() == AF_INET || c.address().family() == AF_INET6);
  }
  delete port;
  f.thread->Clear(nullptr);
}

}  // namespace

void FuzzConnectionOnce(const uint8_t* data, size_t size) {
  FuzzConnection(data, size);
  FuzzUdpPort(data, size);
  GetFixture().thread->SetClockForTesting(nullptr);
}

}  // namespace rtcmedia
