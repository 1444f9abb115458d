/*
 * Runs two fuzz targets on each input. FuzzPort feeds the bytes to an ICE port as a UDP packet and
 * then as ICMP echo replies. It checks that the port itself answers at most once, only with a
 * fingerprinted binding error, and creates no connection. FuzzFraming feeds the same bytes in
 * pieces to the STUN-over-TCP framing. It checks that the delivered packets plus their padding
 * rebuild exactly the consumed prefix of the input. Both use one fixture that is created on first
 * use and shared across runs.
 */
#include "p2p/base/ice_fuzz_target_for_testing.h"

#include <string.h>
#include <sys/socket.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "p2p/base/async_stun_tcp_socket.h"
#include "p2p/base/port.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
namespace {

constexpr char kUfrag[] = "fuzz";
constexpr char kPassword[] = "fuzz-password-0123456789";

// Keeps every datagram the port would send in `answers`. CreateConnection returns null, so a STUN
// request that passes validation creates no connection.
class AnswerCollectingPort : public Port {
 public:
  AnswerCollectingPort(rtc::Thread* thread, rtc::Network* network)
      : Port(thread, LOCAL_PORT_TYPE, nullptr, network, 0, 0, kUfrag, kPassword) {}
  bool SupportsProtocol(const std::string&) const override { return true; }
  void PrepareAddress() override {}
  Connection* CreateConnection(const Candidate&, CandidateOrigin) override { return nullptr; }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int GetError() override { return 0; }
  ProtocolType GetProtocol() const override { return PROTO_UDP; }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress&, const rtc::PacketOptions&,
             bool) override {
    answers.emplace_back(static_cast<const char*>(data), size);
    return static_cast<int>(size);
  }
  bool OpenSecondSocket() override { return false; }
  int SendToBySecondSocket(const void*, size_t, const rtc::SocketAddress&,
                           const rtc::PacketOptions&, bool) override {
    return -1;
  }
  void ClearSecondSocket() override {}
  bool ChangeToSecondSocket() override { return false; }
  void OnSentPacket(rtc::AsyncPacketSocket*, const rtc::SentPacket&) override {}

  std::vector<std::string> answers;
};

class FramingRecorder : public sigslot::has_slots<> {
 public:
  void OnRead(rtc::AsyncPacketSocket*, const char* data, size_t size, const rtc::SocketAddress&,
              const int64_t&) {
    packets.emplace_back(data, size);
  }
  std::vector<std::string> packets;
};

// A thread with a null socket server, one Ethernet network holding a single IP for the port, and a
// physical socket server for the TCP socket used in framing.
struct Fixture {
  Fixture()
      : thread(std::make_unique<rtc::NullSocketServer>()),
        network("eth0", "fuzz", rtc::IPAddress(0xC0A80100), 24, rtc::IPAddress(0xC0A80107),
                rtc::ADAPTER_TYPE_ETHERNET) {
    network.AddIP(rtc::IPAddress(0xC0A80107));
  }
  rtc::Thread thread;
  rtc::Network network;
  rtc::PhysicalSocketServer socket_server;
};

Fixture& GetFixture() {
  // Created once and never destroyed, so every fuzz iteration reuses the same thread, network and
  // socket server.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void CheckAnswer(const std::string& answer) {
  RTC_CHECK(StunMessage::ValidateFingerprint(answer.data(), answer.size()));
  IceMessage message;
  rtc::ByteBufferReader reader(answer.data(), answer.size());
  RTC_CHECK(message.Read(&reader));
  RTC_CHECK(message.type() == STUN_BINDING_ERROR_RESPONSE);
  const int code = message.GetErrorCodeValue();
  RTC_CHECK(code == 400 || code == 401 || code == 487);
}

void FuzzPort(const uint8_t* data, size_t size) {
  Fixture& fixture = GetFixture();
  AnswerCollectingPort port(&fixture.thread, &fixture.network);
  // The parity of the input length picks the ICE role, so both roles get exercised.
  port.SetIceRole(size % 2 == 0 ? ICEROLE_CONTROLLING : ICEROLE_CONTROLLED);
  port.SetIceTiebreaker(0x8000000000000000ull);
  const char* bytes = reinterpret_cast<const char*>(data);
  port.OnReadPacket(bytes, size, rtc::SocketAddress("192.168.1.20", 4000), PROTO_UDP);
  // A request gets at most one error answer from the port itself (400/401
  // or 487); valid requests go to the channel, which answers them.
  RTC_CHECK(port.answers.size() <= 1);
  for (const std::string& answer : port.answers) CheckAnswer(answer);
  RTC_CHECK(port.connections().empty());

  // ICMP echo replies, from the gateway and from elsewhere.
  port.PingGateWay();
  // The same bytes arrive once from the gateway's address and once from an unrelated one. The
  // gateway window must stay within kIcmpWindowSpan + 1 entries.
  port.OnICMPReadPacket(nullptr, bytes, size, rtc::SocketAddress(port.gateway_address(), 0), 0);
  port.OnICMPReadPacket(nullptr, bytes, size, rtc::SocketAddress("10.9.9.9", 0), 0);
  RTC_CHECK(port.gateway_window().size() <= kIcmpWindowSpan + 1u);
  // Removes any messages the port queued on the shared thread before the port goes out of scope.
  fixture.thread.Clear(&port);
}

void FuzzFraming(const uint8_t* data, size_t size) {
  Fixture& fixture = GetFixture();
  AsyncStunTCPSocket socket(fixture.socket_server.CreateAsyncSocket(AF_INET, SOCK_STREAM), false);
  FramingRecorder recorder;
  socket.SignalReadPacket.connect(&recorder, &FramingRecorder::OnRead);
  // The first byte picks the piece size; the stream is fed as the socket
  // base feeds it: appended to what is left, then processed.
  const size_t piece = size > 0 ? 1 + data[0] % 97 : 1;
  std::vector<char> buffer(AsyncStunTCPSocket::kMaxPacketSize + 128);
  size_t held = 0;
  std::string delivered_stream;
  size_t consumed_total = 0;
  for (size_t offset = 0; offset < size; offset += piece) {
    const size_t n = std::min(piece, size - offset);
    // Stops feeding once the held bytes would exceed the buffer, so unconsumed input never
    // overruns it.
    if (held + n > buffer.size()) break;
    memcpy(buffer.data() + held, data + offset, n);
    held += n;
    const size_t before = held;
    // ProcessInput consumes whole framed messages from the front and lowers `held` to the bytes
    // left, which never grows.
    socket.ProcessInput(buffer.data(), &held);
    RTC_CHECK(held <= before);
    consumed_total += before - held;
  }
  // Every delivered packet is a whole framed message of its own length, and
  // the packets plus padding are exactly the consumed prefix of the stream.
  size_t position = 0;
  for (const std::string& packet : recorder.packets) {
    int pad = 0;
    // Each packet's own header must give exactly its size, plus a padding count. The padding must
    // lie inside the input, and the packet bytes must match the input at the running position.
    RTC_CHECK(AsyncStunTCPSocket::GetExpectedLength(packet.data(), packet.size(), &pad) ==
              packet.size());
    RTC_CHECK(position + packet.size() + pad <= size);
    RTC_CHECK(memcmp(packet.data(), data + position, packet.size()) == 0);
    position += packet.size() + static_cast<size_t>(pad);
  }
  // Packets plus padding must cover exactly what ProcessInput consumed, no more and no less.
  RTC_CHECK(position == consumed_total);
}

}  // namespace

// Both targets get the same bytes; the port target runs first.
void FuzzIceBaseOnce(const uint8_t* data, size_t size) {
  FuzzPort(data, size);
  FuzzFraming(data, size);
}

}  // namespace rtcmedia
