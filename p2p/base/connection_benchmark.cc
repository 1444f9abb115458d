// The per-media-packet paths of a connection on a UDP port, set against the
// bare socket underneath (same loopback set-up as
// rtc_base/async_udp_socket_benchmark.cc):
// - receiving: loopback datagrams through the socket, UDPPort and
//   Connection::OnReadPacket to SignalPacketReceived, and the connection's
//   own share (OnReadPacket called directly);
// - sending: ProxyConnection::Send and UDPPort::SendTo per packet, and the
//   bare AsyncUDPSocket::SendTo;
// - building one ping: attributes, HMAC-SHA1 integrity and CRC-32.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/connection.h"
#include "p2p/base/stun_port.h"
#include "rtc_base/async_udp_socket.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace rtcmedia {
namespace {

// Credentials of the local UDP port; the remote candidate is built with its own ufrag and
// password.
constexpr char kConnectionUfrag[] = "bnch";
constexpr char kConnectionPassword[] = "bench-password-0123456789";

// Slot for Connection::SignalPacketReceived that only counts packets and bytes. The receive
// benchmark uses the count to tell when a whole batch has arrived, and the data benchmark uses it
// to check that anything got through.
class PacketCounter : public sigslot::has_slots<> {
 public:
  void OnPacket(Connection*, const char*, size_t size, int64_t) {
    ++packets;
    bytes += size;
  }
  size_t packets = 0;
  size_t bytes = 0;
};

// A UDP port with one connection on loopback, and a plain socket as the
// peer.
struct Loopback {
  // Creates and binds the peer socket first, so its address is known for the remote candidate.
  // Then it builds the port and connection and connects the peer to the port's socket. If
  // UDPPort::Create returns null, port and connection stay null and each benchmark skips with an
  // error.
  Loopback()
      : thread(&server),
        factory(&server),
        network("lo", "bench", rtc::IPAddress(0x7F000000), 8, rtc::IPAddress(0x7F000001),
                rtc::ADAPTER_TYPE_LOOPBACK) {
    // Only error-level logging is emitted from here on, which keeps log output out of the measured
    // loops.
    rtc::SetLogSeverityThreshold(rtc::LS_ERROR);
    network.AddIP(rtc::IPAddress(0x7F000001));
    peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding port 0 lets the kernel choose a free port, which getsockname then reads back so that
    // peer_address names it.
    bind(peer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(peer, reinterpret_cast<sockaddr*>(&addr), &len);
    // 4 << 20 is 4,194,304 bytes, which leaves room for many datagrams to queue between drains.
    const int size = 4 << 20;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    peer_address = rtc::SocketAddress("127.0.0.1", ntohs(addr.sin_port));

    port = UDPPort::Create(&thread, &factory, &network, 0, 0, kConnectionUfrag, kConnectionPassword, "", false);
    if (port == nullptr) return;
    port->KeepAliveUntilPruned();
    port->PrepareAddress();
    // The same size is requested on the port's own socket, so that a batch of 64 datagrams of up
    // to 1200 bytes (76,800 bytes) can wait there until the thread reads it.
    port->socket()->SetOption(rtc::Socket::OPT_RCVBUF, 4 << 20);
    Candidate remote(1, "udp", peer_address, 1, "peer", "peer-password-0123456789",
                     LOCAL_PORT_TYPE, 0, "1");
    connection = port->MakeConnection(remote, 1, ORIGIN_MESSAGE);
    connection->SignalPacketReceived.connect(&counter, &PacketCounter::OnPacket);
    sockaddr_storage target;
    // After connect, send() on the peer needs no destination, and recv() in Drain only takes
    // datagrams coming from the port's address.
    const size_t target_size = port->socket()->GetLocalAddress().ToSockAddrStorage(&target);
    connect(peer, reinterpret_cast<sockaddr*>(&target), static_cast<socklen_t>(target_size));
  }
  // The port is deleted before the thread's queued messages are cleared, and the peer socket is
  // closed last.
  ~Loopback() {
    delete port;
    thread.Clear(nullptr);
    close(peer);
  }
  // Empties the peer's receive queue.
  void Drain() {
    char buffer[2048];
    // MSG_DONTWAIT makes recv return -1 once the queue is empty instead of blocking. The 2048-byte
    // buffer is larger than the 1200-byte payloads used here.
    while (recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
  }

  // Declared first, so it is destroyed last: the thread and the factory are constructed with a
  // pointer to it.
  rtc::PhysicalSocketServer server;
  rtc::Thread thread;
  rtc::BasicPacketSocketFactory factory;
  rtc::Network network;
  int peer = -1;
  rtc::SocketAddress peer_address;
  UDPPort* port = nullptr;
  Connection* connection = nullptr;
  PacketCounter counter;
};

// Socket → UDPPort → Connection::OnReadPacket → SignalPacketReceived.
void BM_ConnectionReceiveThroughPort(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  // Each iteration sends 64 datagrams and then waits for all of them, so one iteration stands for
  // 64 packets.
  constexpr size_t kBatch = 64;
  Loopback loop;
  if (loop.connection == nullptr) {
    state.SkipWithError("no UDP port on loopback");
    return;
  }
  std::string payload(size, '\x80');  // an RTP-looking first byte: not STUN
  size_t received = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kBatch; ++i) send(loop.peer, payload.data(), payload.size(), 0);
    // The counter keeps growing across iterations, so the target is taken relative to its current
    // value.
    const size_t target = loop.counter.packets + kBatch;
    const int64_t deadline = rtc::MonotonicMillis() + 2000;
    while (loop.counter.packets < target) {
      // Polls the socket server without blocking, so the port's socket reads whatever has arrived.
      // The loop spins until 64 more packets are counted or 2000 ms have passed.
      loop.server.Wait(0, true);
      if (rtc::MonotonicMillis() > deadline) {
        state.SkipWithError("loopback datagrams were lost");
        return;
      }
    }
    received += kBatch;
  }
  state.SetItemsProcessed(static_cast<int64_t>(received));
  // kIsRate divides the received total by the elapsed time.
  state.counters["packets_per_second"] =
      benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConnectionReceiveThroughPort)->Arg(200)->Arg(1200);

// The connection's own share of a received data packet.
void BM_ConnectionOnReadPacketData(benchmark::State& state) {
  Loopback loop;
  if (loop.connection == nullptr) {
    state.SkipWithError("no UDP port on loopback");
    return;
  }
  std::string payload(static_cast<size_t>(state.range(0)), '\x80');
  for (auto _ : state) {
    // Feeds the payload straight to the connection, leaving the socket and the port out of the
    // timing.
    loop.connection->OnReadPacket(payload.data(), payload.size(), 0);
  }
  // A zero count means the packets never reached SignalPacketReceived, so the timing would not be
  // of the data path.
  if (loop.counter.packets == 0) state.SkipWithError("nothing arrived");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectionOnReadPacketData)->Arg(1200);

// ProxyConnection::Send (→ UDPPort::SendTo → socket) per packet.
void BM_ProxyConnectionSend(benchmark::State& state) {
  Loopback loop;
  if (loop.connection == nullptr) {
    state.SkipWithError("no UDP port on loopback");
    return;
  }
  std::string payload(static_cast<size_t>(state.range(0)), '\x80');
  const rtc::PacketOptions options(rtc::kMediaPacketVideoRtp, false);
  int64_t n = 0;
  for (auto _ : state) {
    if (loop.connection->Send(payload.data(), payload.size(), options) <= 0) {
      state.SkipWithError("send failed");
      break;
    }
    // Every 256 sends, 256 × 1200 = 307,200 bytes, the peer queue is emptied so it never fills.
    // The drain runs inside the timed loop.
    if (++n % 256 == 0) loop.Drain();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProxyConnectionSend)->Arg(1200);

// UDPPort::SendTo per packet.
void BM_UdpPortSendTo(benchmark::State& state) {
  Loopback loop;
  // Only the port is needed here, so a missing connection does not cause a skip.
  if (loop.port == nullptr) {
    state.SkipWithError("no UDP port on loopback");
    return;
  }
  std::string payload(static_cast<size_t>(state.range(0)), '\x80');
  const rtc::PacketOptions options(rtc::kMediaPacketVideoRtp, false);
  int64_t n = 0;
  for (auto _ : state) {
    if (loop.port->SendTo(payload.data(), payload.size(), loop.peer_address, options, true) <= 0) {
      state.SkipWithError("send failed");
      break;
    }
    if (++n % 256 == 0) loop.Drain();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UdpPortSendTo)->Arg(1200);

// The bare socket underneath, for reference.
void BM_BareAsyncUdpSocketSendTo(benchmark::State& state) {
  Loopback loop;
  if (loop.port == nullptr) {
    state.SkipWithError("no UDP port on loopback");
    return;
  }
  std::string payload(static_cast<size_t>(state.range(0)), '\x80');
  const rtc::PacketOptions options(rtc::kMediaPacketVideoRtp, false);
  int64_t n = 0;
  for (auto _ : state) {
    // The port's own socket; the difference between this figure and BM_UdpPortSendTo's is the
    // port's share of the send.
    if (loop.port->socket()->SendTo(payload.data(), payload.size(), loop.peer_address, options) <=
        0) {
      state.SkipWithError("send failed");
      break;
    }
    if (++n % 256 == 0) loop.Drain();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareAsyncUdpSocketSendTo)->Arg(1200);

// One ping: USERNAME, path information, network information, role,
// PRIORITY, HMAC-SHA1 MESSAGE-INTEGRITY and CRC-32 FINGERPRINT, written out.
void BM_BuildPing(benchmark::State& state) {
  Loopback loop;
  if (loop.connection == nullptr) {
    state.SkipWithError("no UDP port on loopback");
    return;
  }
  loop.port->SetIceRole(ICEROLE_CONTROLLING);
  // Set once before the loop, so every iteration builds from the same port state.
  loop.port->SetIceTiebreaker(0x0102030405060708ull);
  size_t bytes = 0;
  for (auto _ : state) {
    // A fresh request each iteration, so the timed work covers building the message and writing it
    // out.
    ConnectionRequest request(loop.connection, PtpPingParam());
    request.BuildMessage(request.mutable_msg());
    rtc::ByteBufferWriter writer;
    request.msg()->Write(&writer);
    bytes += writer.Length();
    // The written length is summed and the buffer is passed to DoNotOptimize, so the compiler
    // cannot drop the work.
    benchmark::DoNotOptimize(writer.Data());
  }
  if (bytes == 0) state.SkipWithError("nothing built");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildPing);

}  // namespace
}  // namespace rtcmedia
