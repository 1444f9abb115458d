// Per-packet costs of the TURN port: ChannelData wrap and unwrap on their
// own, a relayed send through a bound channel (ProxyConnection::Send ->
// TurnPort::SendTo -> ChannelData -> socket) and a relayed receive (server
// ChannelData -> connection). The socket underneath only records, so the
// figures are the port's own share.
#include <stdint.h>

#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "p2p/base/connection.h"
#include "p2p/base/turn_port.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
namespace {

// Measures four per-packet paths with Google Benchmark. SinkSocket reports every send as fully
// written and keeps copies of the last datagram and the last ChannelBind request. From those
// copies BoundChannel reads the transaction IDs it needs to feed hand-built server answers back
// through DispatchSharedPacket. BoundChannel's constructor must finish the whole exchange
// (challenge, allocation, channel bind) before a relayed benchmark starts, so every timed
// iteration takes the bound-channel path and never the Send-indication one.
constexpr size_t kMediaSize = 1200;

class SinkSocket : public rtc::AsyncPacketSocket {
 public:
  rtc::SocketAddress GetLocalAddress() const override {
    return rtc::SocketAddress("192.168.1.7", 5000);
  }
  rtc::SocketAddress GetRemoteAddress() const override { return rtc::SocketAddress(); }
  int Send(const void*, size_t size, const rtc::PacketOptions&) override {
    // Returning the full size tells the port that every byte was written.
    return static_cast<int>(size);
  }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress&,
             const rtc::PacketOptions&) override {
    last_sent.assign(static_cast<const char*>(data), size);
    // A STUN header starts with the 16-bit message type, so leading bytes 0x00 0x09 mark a
    // ChannelBind request. It is kept apart because the Send indication sent right after it
    // overwrites last_sent before the constructor answers the bind. The size check keeps both
    // indexes inside the datagram.
    if (size > 2 && last_sent[0] == 0 && last_sent[1] == 0x09) channel_bind = last_sent;
    return static_cast<int>(size);
  }
  int Close() override { return 0; }
  State GetState() const override { return STATE_BOUND; }
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetError() const override { return 0; }
  void SetError(int) override {}
  std::string last_sent;
  std::string channel_bind;
};

class Counter : public sigslot::has_slots<> {
 public:
  void OnPacket(Connection*, const char*, size_t size, int64_t) { bytes += size; }
  size_t bytes = 0;
};

// A TURN port holding an allocation and one peer with a bound channel.
struct BoundChannel {
  BoundChannel()
      : network("eth0", "bench", rtc::IPAddress(0xC0A80100), 24, rtc::IPAddress(0xC0A80107),
                rtc::ADAPTER_TYPE_ETHERNET) {
    // Errors only, so info and warning logging from the port stays out of the timed loops.
    rtc::SetLogSeverityThreshold(rtc::LS_ERROR);
    network.AddIP(rtc::IPAddress(0xC0A80107));
    port.reset(TurnPort::Create(rtc::Thread::Current(), nullptr, &network, &socket, "u", "p",
                                ProtocolAddress(server, PROTO_UDP),
                                RelayCredentials("user", "pass"), 0, "", nullptr));
    port->PrepareAddress();
    // The port's first allocate carries no credentials. A 401 with realm and nonce makes it send a
    // second, authenticated one. This challenge carries no integrity, because Answer skips
    // integrity for an empty key.
    Answer(TURN_ALLOCATE_ERROR_RESPONSE, "", [](TurnMessage* m) {
      m->AddAttribute(std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, 401, "u"));
      m->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_REALM, "realm"));
      m->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_NONCE, "nonce"));
    });
    // Signed with the port's own credential hash so the success passes its integrity check. Both
    // XOR addresses are the server's, since nothing here is ever routed to them.
    Answer(TURN_ALLOCATE_RESPONSE, port->hash(), [&](TurnMessage* m) {
      m->AddAttribute(
          std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, server));
      m->AddAttribute(
          std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_RELAYED_ADDRESS, server));
      m->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_TURN_LIFETIME, 600));
    });
    Candidate remote(1, "udp", peer, 1, "r", "p", LOCAL_PORT_TYPE, 0, "1");
    connection = port->CreateConnection(remote, ORIGIN_MESSAGE);
    RTC_CHECK(connection != nullptr);
    // Connected before any data flows, so the receive benchmark's bytes are counted from the first
    // frame.
    connection->SignalPacketReceived.connect(&counter, &Counter::OnPacket);
    const std::string payload(kMediaSize, 'm');
    // The first payload to a new peer sends the ChannelBind and then the payload as a Send
    // indication; the bind is answered next, using the ID SinkSocket kept, with the success type
    // 0x0109.
    connection->Send(payload.data(), payload.size(), rtc::PacketOptions());
    // The channel bind went out before the indication; answer it.
    Answer(0x0109, port->hash(), [](TurnMessage*) {}, TransactionIdOf(socket.channel_bind));
    // Stops here if the bind answer did not match, since the relayed benchmarks would otherwise
    // time Send indications.
    RTC_CHECK(port->FindEntryByAddress(peer)->state() == TURNENTRY_STATE_BOUND);
  }

  template <typename Fill>
  void Answer(int type, const std::string& key, Fill fill, const std::string& id = "") {
    TurnMessage answer;
    answer.SetType(type);
    // An empty id answers whatever the port sent last. That is right for both allocate answers,
    // because nothing else goes out between them.
    answer.SetTransactionID(id.empty() ? TransactionIdOf(socket.last_sent) : id);
    fill(&answer);
    if (!key.empty()) answer.AddMessageIntegrity(key);
    rtc::ByteBufferWriter writer;
    answer.Write(&writer);
    port->DispatchSharedPacket(&socket, writer.Data(), writer.Length(), server, -1);
  }
  // Returns an empty string when the bytes do not parse as a STUN message.
  static std::string TransactionIdOf(const std::string& bytes) {
    TurnMessage message;
    rtc::ByteBufferReader reader(bytes.data(), bytes.size());
    if (!message.Read(&reader)) return std::string();
    return message.transaction_id();
  }

  rtc::Network network;
  // Declared before port, so the port is destroyed first and never outlives the socket and network
  // it points at.
  SinkSocket socket;
  const rtc::SocketAddress server{"192.168.1.1", 3478};
  const rtc::SocketAddress peer{"192.168.1.9", 6000};
  std::unique_ptr<TurnPort> port;
  Connection* connection = nullptr;
  Counter counter;
};

void BM_ChannelDataWrap(benchmark::State& state) {
  const std::string payload(kMediaSize, 'm');
  std::string frame;
  for (auto _ : state) {
    WrapChannelData(0x4000, payload.data(), payload.size(), &frame);
    benchmark::DoNotOptimize(frame.data());
  }
  // Throughput counts payload bytes only, not the ChannelData header.
  state.SetBytesProcessed(state.iterations() * kMediaSize);
}
BENCHMARK(BM_ChannelDataWrap);

void BM_ChannelDataUnwrap(benchmark::State& state) {
  std::string frame;
  WrapChannelData(0x4000, std::string(kMediaSize, 'm').data(), kMediaSize, &frame);
  int channel = 0;
  const char* payload = nullptr;
  size_t size = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        UnwrapChannelData(frame.data(), frame.size(), &channel, &payload, &size));
  }
  state.SetBytesProcessed(state.iterations() * kMediaSize);
}
BENCHMARK(BM_ChannelDataUnwrap);

void BM_TurnRelayedSend(benchmark::State& state) {
  BoundChannel bound;
  const std::string payload(kMediaSize, 'm');
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        bound.connection->Send(payload.data(), payload.size(), rtc::PacketOptions()));
  }
  // The last datagram must be the payload plus the ChannelData header, which shows the loop went
  // through the bound channel.
  RTC_CHECK_EQ(bound.socket.last_sent.size(), kMediaSize + kTurnChannelDataHeaderSize);
  state.SetBytesProcessed(state.iterations() * kMediaSize);
}
BENCHMARK(BM_TurnRelayedSend);

void BM_TurnRelayedReceive(benchmark::State& state) {
  BoundChannel bound;
  std::string frame;
  // 0x4000 is the channel the one bound peer received, so each frame reaches the connection.
  WrapChannelData(0x4000, std::string(kMediaSize, 'm').data(), kMediaSize, &frame);
  for (auto _ : state) {
    bound.port->DispatchSharedPacket(&bound.socket, frame.data(), frame.size(), bound.server, -1);
  }
  // Every frame must have been delivered in full: the count is iterations times 1200.
  RTC_CHECK_EQ(bound.counter.bytes, state.iterations() * kMediaSize);
  state.SetBytesProcessed(state.iterations() * kMediaSize);
}
BENCHMARK(BM_TurnRelayedReceive);

}  // namespace
}  // namespace rtcmedia
