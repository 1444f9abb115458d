/*
 * Drives one TurnPort per fuzz input through a scripted allocation against a fake server, then
 * feeds it the input either raw or re-signed as a reply to the port's latest request. Every
 * outgoing datagram lands in the shared SinkSocket. Its last_sent field gives the transaction id
 * that Answer and Resigned reply to, so each reply must follow the send it answers. The fixture,
 * network and socket are built once and shared by every run, while the port is rebuilt for each
 * input.
 */
#include "p2p/base/turn_fuzz_target_for_testing.h"

#include <memory>
#include <string>

#include "p2p/base/connection.h"
#include "p2p/base/turn_port.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
namespace {

constexpr char kUser[] = "fuzz-user";
constexpr char kPassword[] = "fuzz-password";
constexpr char kRealm[] = "fuzz.realm";

// A socket that accepts every send and keeps the last one; the port shares
// it (and so never deletes it).
class SinkSocket : public rtc::AsyncPacketSocket {
 public:
  rtc::SocketAddress GetLocalAddress() const override {
    return rtc::SocketAddress("192.168.1.7", 5000);
  }
  rtc::SocketAddress GetRemoteAddress() const override { return rtc::SocketAddress(); }
  int Send(const void*, size_t size, const rtc::PacketOptions&) override {
    return static_cast<int>(size);
  }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress&,
             const rtc::PacketOptions&) override {
    // Only SendTo records bytes, keeping the most recent datagram the port sent; Send returns the
    // size without recording anything.
    last_sent.assign(static_cast<const char*>(data), size);
    return static_cast<int>(size);
  }
  int Close() override { return 0; }
  State GetState() const override { return STATE_BOUND; }
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetError() const override { return 0; }
  void SetError(int) override {}

  std::string last_sent;
};

struct Fixture {
  Fixture()
      : thread(rtc::Thread::Current()),
        network("eth0", "fuzz", rtc::IPAddress(0xC0A80100), 24, rtc::IPAddress(0xC0A80107),
                rtc::ADAPTER_TYPE_ETHERNET) {
    network.AddIP(rtc::IPAddress(0xC0A80107));
  }
  rtc::Thread* thread;
  rtc::Network network;
  SinkSocket socket;
  const rtc::SocketAddress server{"192.168.1.1", 3478};
  const rtc::SocketAddress peer{"192.168.1.9", 6000};
};

Fixture& GetFixture() {
  // Built on first use and never deleted in this code, so the socket that each port shares
  // outlives every port.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

std::string Written(const StunMessage& message) {
  rtc::ByteBufferWriter writer;
  message.Write(&writer);
  return std::string(writer.Data(), writer.Length());
}

std::string TransactionIdOf(const std::string& bytes) {
  TurnMessage message;
  rtc::ByteBufferReader reader(bytes.data(), bytes.size());
  // Empty when the bytes do not parse as a TURN message.
  if (!message.Read(&reader)) return std::string();
  return message.transaction_id();
}

// `fill`'s message as the answer of `type` to the port's latest request.
template <typename Fill>
void Answer(TurnPort* port, Fixture& f, int type, const std::string& key, Fill fill) {
  TurnMessage answer;
  answer.SetType(type);
  answer.SetTransactionID(TransactionIdOf(f.socket.last_sent));
  fill(&answer);
  // An empty key sends the answer unsigned, as with the 401 challenge below.
  if (!key.empty()) answer.AddMessageIntegrity(key);
  const std::string bytes = Written(answer);
  port->DispatchSharedPacket(&f.socket, bytes.data(), bytes.size(), f.server, -1);
}

// The input's attributes, without integrity, as a message of `type` that
// answers the port's latest request, signed with the long-term key.
std::string Resigned(const uint8_t* data, size_t size, int type, const std::string& id,
                     const std::string& key) {
  TurnMessage parsed;
  rtc::ByteBufferReader reader(reinterpret_cast<const char*>(data), size);
  if (!parsed.Read(&reader)) return "";
  rtc::ByteBufferWriter body;
  size_t length = 0;
  for (const auto& attr : parsed.attributes()) {
    // Old integrity and fingerprint attributes are dropped because they would no longer match once
    // the header and transaction id change; a fresh integrity is added below.
    if (attr->type() == STUN_ATTR_MESSAGE_INTEGRITY || attr->type() == STUN_ATTR_FINGERPRINT) {
      continue;
    }
    body.WriteUInt16(static_cast<uint16_t>(attr->type()));
    body.WriteUInt16(static_cast<uint16_t>(attr->length()));
    if (!attr->Write(&body)) return "";
    // The header length counts each attribute's 4-byte header plus its value padded to a multiple
    // of 4, so a 5-byte value adds 4 + 8 = 12.
    length += 4 + ((attr->length() + 3) & ~size_t{3});
  }
  rtc::ByteBufferWriter whole;
  whole.WriteUInt16(static_cast<uint16_t>(type));
  whole.WriteUInt16(static_cast<uint16_t>(length));
  whole.WriteUInt32(kStunMagicCookie);
  whole.WriteString(id);
  whole.WriteBytes(body.Data(), body.Length());
  TurnMessage signed_message;
  rtc::ByteBufferReader again(whole.Data(), whole.Length());
  // The hand-built bytes are parsed back so that AddMessageIntegrity can sign a message object; a
  // parse failure yields an empty result, which the caller skips.
  if (!signed_message.Read(&again)) return "";
  signed_message.AddMessageIntegrity(key);
  return Written(signed_message);
}

}  // namespace

void FuzzTurnPortOnce(const uint8_t* data, size_t size) {
  Fixture& f = GetFixture();
  std::unique_ptr<TurnPort> port(TurnPort::Create(
      f.thread, nullptr, &f.network, &f.socket, "ufrag", "password",
      ProtocolAddress(f.server, PROTO_UDP), RelayCredentials(kUser, kPassword), 0, "", nullptr));
  port->PrepareAddress();
  // Challenge, authenticated allocate, success.
  Answer(port.get(), f, TURN_ALLOCATE_ERROR_RESPONSE, "", [](TurnMessage* m) {
    m->AddAttribute(std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, 401, "u"));
    m->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_REALM, kRealm));
    m->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_NONCE, "n"));
  });
  // The port's key after the challenge, used to sign the allocate success and every re-signed
  // input.
  const std::string key = port->hash();
  Answer(port.get(), f, TURN_ALLOCATE_RESPONSE, key, [&](TurnMessage* m) {
    m->AddAttribute(
        std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, f.server));
    m->AddAttribute(
        std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_RELAYED_ADDRESS, f.server));
    m->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_TURN_LIFETIME, 600));
  });
  // Fuzzing starts only from an allocated port; any change to the scripted handshake that stops
  // allocation aborts here.
  RTC_CHECK(port->ready());
  // One peer with a bound channel.
  Candidate remote(1, "udp", f.peer, 1, "r", "p", LOCAL_PORT_TYPE, 0, "1");
  Connection* connection = port->CreateConnection(remote, ORIGIN_MESSAGE);
  RTC_CHECK(connection != nullptr);
  connection->Send("payload", 7, rtc::PacketOptions());  // Send indication
  port->SendTo("payload", 7, f.peer, rtc::PacketOptions(), true);
  // An empty input only exercises the setup.
  if (size == 0) return;

  // Byte 0 selects the mode, and the remaining size - 1 bytes form the message.
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:  // straight from the server
      port->DispatchSharedPacket(&f.socket, input.data(), input.size(), f.server, -1);
      break;
    case 1:  // as a signed success or error answer to the latest request
    case 2: {
      const std::string id = TransactionIdOf(f.socket.last_sent);
      // The two modes differ only in the bits ORed into the latest request's type, so the answer
      // is built on that request's type.
      const int type = data[0] % 3 == 1 ? 0x0100 : 0x0110;
      TurnMessage latest;
      rtc::ByteBufferReader reader(f.socket.last_sent.data(), f.socket.last_sent.size());
      // Nothing is sent when the last datagram yields no transaction id or does not parse.
      if (id.empty() || !latest.Read(&reader)) break;
      const std::string answer =
          Resigned(data + 1, size - 1, latest.type() | type, id, key);
      if (!answer.empty()) {
        port->DispatchSharedPacket(&f.socket, answer.data(), answer.size(), f.server, -1);
      }
      break;
    }
  }
  // Whatever state the answer left, the data paths still hold.
  port->SendTo("after", 5, f.peer, rtc::PacketOptions(), true);
}

}  // namespace rtcmedia
