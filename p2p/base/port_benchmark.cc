// Cost of validating and answering one binding request from an unknown
// address: fingerprint, parse, username and integrity checks, then building
// the success response with XOR-MAPPED-ADDRESS, integrity and fingerprint.
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "p2p/base/port.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
namespace {

// The port's own ICE credentials; BuildSerializedCheck reuses both, so the request's username and
// integrity checks pass against this port.
constexpr char kPortUfrag[] = "a7Kq";
constexpr char kPortPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// A port with no socket: SendTo only adds to bytes_sent and reports the full size as sent, so the
// loop times parsing and response building without any I/O, and bytes_sent shows that a response
// was produced.
class SilentPort : public Port {
 public:
  SilentPort(rtc::Thread* thread, rtc::Network* network)
      : Port(thread, LOCAL_PORT_TYPE, nullptr, network, 0, 0, kPortUfrag, kPortPassword) {}
  bool SupportsProtocol(const std::string&) const override { return true; }
  void PrepareAddress() override {}
  Connection* CreateConnection(const Candidate&, CandidateOrigin) override { return nullptr; }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int GetError() override { return 0; }
  ProtocolType GetProtocol() const override { return PROTO_UDP; }
  int SendTo(const void*, size_t size, const rtc::SocketAddress&, const rtc::PacketOptions&,
             bool) override {
    bytes_sent += size;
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
  size_t bytes_sent = 0;
};

// A binding request as a peer would send it, serialized once outside the timed loop; the username
// puts the port's fragment before the colon and the remote fragment after it.
std::string BuildSerializedCheck() {
  IceMessage message;
  message.SetType(STUN_BINDING_REQUEST);
  message.SetTransactionID("\xb7\xe7\xa7\x01\xbc\x34\xd6\x86\xfa\x87\xdf\xae");
  message.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, "a7Kq:Zx9d"));
  message.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, 1853824767));
  message.AddAttribute(
      std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLED, 0x932ff9b151263b36ull));
  // Integrity is keyed with the port's password; the fingerprint is added last because STUN
  // requires it to follow every other attribute, integrity included.
  message.AddMessageIntegrity(kPortPassword);
  message.AddFingerprint();
  rtc::ByteBufferWriter writer;
  message.Write(&writer);
  return std::string(writer.Data(), writer.Length());
}

void BM_ValidateAndAnswerBindingRequest(benchmark::State& state) {
  // Only errors are logged, so per-request logging stays out of the timing.
  rtc::SetLogSeverityThreshold(rtc::LS_ERROR);
  rtc::Thread thread(std::make_unique<rtc::NullSocketServer>());
  rtc::Network network("eth0", "bench", rtc::IPAddress(0xC0A80100), 24,
                       rtc::IPAddress(0xC0A80107), rtc::ADAPTER_TYPE_ETHERNET);
  network.AddIP(rtc::IPAddress(0xC0A80107));
  SilentPort port(&thread, &network);
  const std::string request = BuildSerializedCheck();
  const rtc::SocketAddress remote("192.168.1.20", 40000);
  // Each iteration parses the same bytes into a fresh message and answers it, so the timing covers
  // both halves of the exchange.
  for (auto _ : state) {
    std::unique_ptr<IceMessage> message;
    std::string remote_ufrag;
    port.GetStunMessage(request.data(), request.size(), remote, &message, &remote_ufrag);
    port.SendBindingResponse(message.get(), remote);
    benchmark::DoNotOptimize(port.bytes_sent);
  }
  // A zero count means no response was sent, so the loop timed nothing useful and the run is
  // marked failed.
  if (port.bytes_sent == 0) state.SkipWithError("nothing was answered");
  // Drops anything still queued on the thread for the port before the port, declared after the
  // thread, is destroyed.
  thread.Clear(&port);
}
BENCHMARK(BM_ValidateAndAnswerBindingRequest);

}  // namespace
}  // namespace rtcmedia

