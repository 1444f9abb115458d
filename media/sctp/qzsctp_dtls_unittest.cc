// Two QZSctp transports over two DTLS stream adapters on loopback UDP, with
// seeded loss once the handshake is done: every message arrives exactly once,
// in order on the ordered stream, and every one is reported acknowledged.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/sctp/qzsctp_transport.h"
#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test/memory_datagram_stream.h"

namespace rtcmedia {
namespace {

// Upper bound on each run_until wait; the whole exchange under 10% loss must finish inside it, or
// the assertion prints the counts it reached.
constexpr int64_t kTimeoutMs = 60000;

// Builds an IPv4 loopback address; port 0 asks bind to pick a free port, which port() later reads
// back.
sockaddr_in Loopback(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A connected UDP socket on 127.0.0.1 as a datagram stream that can drop a
// seeded share of what it writes.
class LossyUdpStream : public rtc::StreamInterface {
 public:
  // Each end gets its own seed (3 and 4 in the test), so the drop pattern repeats on every run.
  // The socket is non-blocking so that Read can report SR_BLOCK instead of stalling the single
  // test thread.
  explicit LossyUdpStream(uint32_t seed) : random_(seed) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  ~LossyUdpStream() override { close(fd_); }

  // Reads back the port the kernel chose when the socket was bound to port 0.
  int port() const {
    sockaddr_in address;
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  // Connecting the UDP socket fixes its peer, so send and recv need no address and recv takes
  // datagrams only from that port.
  void ConnectTo(int port) {
    sockaddr_in address = Loopback(port);
    ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  // Loss starts at zero; the test raises it only after both handshakes are done, so they always
  // complete.
  void set_loss(double loss) { loss_ = loss; }
  int dropped() const { return dropped_; }

  rtc::StreamState GetState() const override { return rtc::SS_OPEN; }
  rtc::StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override {
    ssize_t n = recv(fd_, buffer, buffer_len, 0);
    if (n < 0) {
      // On a connected UDP socket ECONNREFUSED can be reported after the peer's port was
      // unreachable; it is treated like an empty queue, not a failure.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) return rtc::SR_BLOCK;
      if (error != nullptr) *error = errno;
      return rtc::SR_ERROR;
    }
    if (read != nullptr) *read = static_cast<size_t>(n);
    return rtc::SR_SUCCESS;
  }
  rtc::StreamResult Write(const void* data, size_t data_len, size_t* written,
                          int* error) override {
    // The full length is reported as written before the loss draw, so a dropped datagram looks
    // like a successful send to the DTLS layer above.
    if (written != nullptr) *written = data_len;
    // One draw per datagram: with loss 0.1, about one write in ten is counted in dropped_ and
    // never sent.
    if (std::uniform_real_distribution<double>(0, 1)(random_) < loss_) {
      ++dropped_;
      return rtc::SR_SUCCESS;
    }
    ssize_t n = send(fd_, data, data_len, 0);
    // A full socket buffer is loss too; the protocol repairs it.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNREFUSED) {
      if (error != nullptr) *error = errno;
      return rtc::SR_ERROR;
    }
    return rtc::SR_SUCCESS;
  }
  void Close() override {}

  // Waits up to wait_ms for a datagram and, if one is queued, raises one read event for listeners
  // on this stream, here the DTLS adapter that wraps it, however many datagrams are waiting.
  void PollForRead(int wait_ms) {
    pollfd entry = {fd_, POLLIN, 0};
    if (poll(&entry, 1, wait_ms) == 1 && (entry.revents & POLLIN)) {
      SignalEvent(this, rtc::SE_READ, 0);
    }
  }

 private:
  int fd_ = -1;
  std::mt19937 random_;
  double loss_ = 0;
  int dropped_ = 0;
};

// A DTLS stream adapter as the packet transport the QZSctp transport uses.
class DtlsPacketTransport : public rtc::PacketTransportInternal {
 public:
  // Takes ownership of the adapter and listens for its open and read events, which become writable
  // and read-packet signals for QzSctpTransport.
  explicit DtlsPacketTransport(std::unique_ptr<rtc::SSLStreamAdapter> adapter)
      : adapter_(std::move(adapter)) {
    adapter_->SignalEvent.connect(this, &DtlsPacketTransport::OnEvent);
  }
  rtc::SSLStreamAdapter* adapter() { return adapter_.get(); }

  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return true; }
  // Returns len when the adapter accepts the write and -1 otherwise; the packet options and flags
  // are ignored.
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions&, int) override {
    size_t written = 0;
    int error = 0;
    return adapter_->Write(data, len, &written, &error) == rtc::SR_SUCCESS
               ? static_cast<int>(len)
               : -1;
  }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetError() override { return 0; }

 private:
  void OnEvent(rtc::StreamInterface*, int events, int) {
    // The first open event marks the transport writable exactly once; QzSctpTransport reacts to
    // that signal by connecting its handler.
    if ((events & rtc::SE_OPEN) && !writable_) {
      writable_ = true;
      SignalWritableState(this);
    }
    if (events & rtc::SE_READ) {
      char buffer[2048];
      size_t read = 0;
      int error = 0;
      // Drains everything the adapter has ready, one read-packet signal per read, because a read
      // event comes only once per PollForRead.
      while (adapter_->Read(buffer, sizeof(buffer), &read, &error) == rtc::SR_SUCCESS) {
        SignalReadPacket(this, buffer, read, rtc::MonotonicMicros(), 0);
      }
    }
  }

  const std::string name_ = "dtls";
  std::unique_ptr<rtc::SSLStreamAdapter> adapter_;
  bool writable_ = false;
};

// Collects payloads per stream id in arrival order, so the ordered stream can be compared index by
// index.
struct Receiver : public sigslot::has_slots<> {
  void OnMessage(const InboundDataParams& params, const rtc::CopyOnWriteBuffer& payload) {
    messages[params.sid].emplace_back(payload.data<char>(), payload.size());
  }
  std::map<int, std::vector<std::string>> messages;
};

// The "sid:index:" prefix makes each payload unique; it is then padded to 50 + (index*397)%3500
// bytes with a letter chosen by the index. For sid 0, index 1 gives "0:1:" padded with 'b' to 447
// bytes; index 9 gives 50 + 3573%3500 = 123 bytes.
std::string Message(int sid, int index) {
  std::string text = std::to_string(sid) + ":" + std::to_string(index) + ":";
  text.resize(static_cast<size_t>(50 + (index * 397) % 3500), static_cast<char>('a' + index % 26));
  return text;
}

TEST(QzSctpOverDtlsTest, ExactlyOnceOverLossyLoopbackUdp) {
  std::unique_ptr<rtc::SSLIdentity> id_a = rtc::SSLIdentity::Create("a", rtc::KT_ECDSA);
  std::unique_ptr<rtc::SSLIdentity> id_b = rtc::SSLIdentity::Create("b", rtc::KT_ECDSA);
  auto udp_a = std::make_unique<LossyUdpStream>(3);
  auto udp_b = std::make_unique<LossyUdpStream>(4);
  LossyUdpStream* wire_a = udp_a.get();
  LossyUdpStream* wire_b = udp_b.get();
  wire_a->ConnectTo(wire_b->port());
  wire_b->ConnectTo(wire_a->port());

  // Each UDP stream is handed to a DTLS adapter; wire_a and wire_b stay as raw pointers so the
  // test can still set loss and poll the sockets.
  DtlsPacketTransport dtls_a(rtc::SSLStreamAdapter::Create(std::move(udp_a)));
  DtlsPacketTransport dtls_b(rtc::SSLStreamAdapter::Create(std::move(udp_b)));
  // a is the DTLS client and b the server; each side is given the other's certificate digest to
  // check against.
  const struct {
    DtlsPacketTransport* transport;
    rtc::SSLIdentity* own;
    rtc::SSLIdentity* peer;
    rtc::SSLRole role;
  } ends[] = {{&dtls_a, id_a.get(), id_b.get(), rtc::SSL_CLIENT},
              {&dtls_b, id_b.get(), id_a.get(), rtc::SSL_SERVER}};
  for (const auto& end : ends) {
    rtc::SSLStreamAdapter* adapter = end.transport->adapter();
    adapter->SetIdentity(end.own->GetReference());
    adapter->SetMode(rtc::SSL_MODE_DTLS);
    adapter->SetRole(end.role);
    // 64 bytes leaves room for the 32-byte SHA-256 digest.
    unsigned char digest[64];
    size_t length = 0;
    ASSERT_TRUE(end.peer->certificate().ComputeDigest("sha-256", digest, sizeof(digest), &length));
    ASSERT_TRUE(adapter->SetPeerCertificateDigest("sha-256", digest, length));
  }

  rtc::Thread* thread = rtc::Thread::Current();
  QzSctpTransport sctp_a(thread, &dtls_a);
  QzSctpTransport sctp_b(thread, &dtls_b);
  Receiver receiver;
  sctp_b.SignalMessageReceived.connect(&receiver, &Receiver::OnMessage);
  // Start comes before StartSSL, so each handler already exists when its adapter opens and the
  // writable signal can connect it at once.
  sctp_a.Start(5000, 5000, 262144);
  sctp_b.Start(5000, 5000, 262144);
  ASSERT_EQ(dtls_a.adapter()->StartSSL(), 0);
  ASSERT_EQ(dtls_b.adapter()->StartSSL(), 0);

  // Services both sockets and the thread's queue until done() holds or kTimeoutMs passes; the 1 ms
  // poll on wire_a keeps the loop from spinning, and done() is checked once more at the end.
  auto run_until = [&](const std::function<bool()>& done) {
    const int64_t deadline = rtc::MonotonicMillis() + kTimeoutMs;
    while (!done() && rtc::MonotonicMillis() < deadline) {
      wire_a->PollForRead(1);
      wire_b->PollForRead(0);
      rtc::testing::ProcessPendingMessages();
    }
    return done();
  };
  ASSERT_TRUE(run_until([&] { return sctp_a.IsReadyToSend() && sctp_b.IsReadyToSend(); }));
  wire_a->set_loss(0.1);
  wire_b->set_loss(0.1);

  // 600 rounds of one message per stream make 1200 sends in all, each of which SendData must
  // accept at once.
  constexpr int kMessages = 600;
  const int sids[] = {0, 2};  // ordered, unordered
  int sent = 0;
  for (int i = 0; i < kMessages; ++i) {
    for (int sid : sids) {
      SendDataParams params;
      params.sid = sid;
      params.ordered = sid == 0;
      params.type = DMT_BINARY;
      const std::string text = Message(sid, i);
      ASSERT_TRUE(sctp_a.SendData(params, rtc::CopyOnWriteBuffer(text.data(), text.size()), nullptr));
      ++sent;
    }
    // After rounds 49, 99 and so on, a few turns of servicing let packets and acknowledgements
    // move while sending goes on.
    if (i % 50 == 49) {
      // Let the link carry some of it, as an application would.
      for (int turn = 0; turn < 5; ++turn) {
        wire_a->PollForRead(1);
        wire_b->PollForRead(0);
        rtc::testing::ProcessPendingMessages();
      }
    }
  }
  // Together both streams must deliver all 1200 messages and the sender must count 1200
  // acknowledgements; on timeout the streamed values show how far it got.
  ASSERT_TRUE(run_until([&] {
    return receiver.messages[0].size() + receiver.messages[2].size() == static_cast<size_t>(sent) &&
           sctp_a.messages_acked() == static_cast<uint64_t>(sent);
  })) << receiver.messages[0].size() << "+" << receiver.messages[2].size() << " of " << sent
      << ", acked " << sctp_a.messages_acked();
  // Shows that the loss really hit traffic after the handshake.
  EXPECT_GT(wire_a->dropped(), 0);

  for (int sid : sids) {
    const std::vector<std::string>& got = receiver.messages[sid];
    // A set the same size as the list means no message arrived twice, and each expected payload
    // must appear exactly once.
    std::set<std::string> unique(got.begin(), got.end());
    EXPECT_EQ(unique.size(), got.size()) << sid;
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(unique.count(Message(sid, i)), 1u) << sid << " " << i;
    // Only the ordered stream, sid 0, must match send order; the bound on got.size() keeps the
    // index inside the list if messages are missing.
    if (sid == 0) {
      for (int i = 0; i < kMessages && i < static_cast<int>(got.size()); ++i) {
        ASSERT_EQ(got[i], Message(sid, i)) << i;
      }
    }
  }
}

}  // namespace
}  // namespace rtcmedia
