// DTLS-SRTP keying against an independent implementation: the openssl tool
// (s_server and s_client, a separate process) over UDP on 127.0.0.1. The
// keying material it prints must equal what the DTLS transport exports, and
// the halves the DTLS-SRTP transport keys itself with must be the ones
// RFC 5764 gives this side's role, in both roles.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "p2p/base/dtls_transport.h"
#include "p2p/base/fake_ice_transport_for_testing.h"
#include "pc/dtls_srtp_transport.h"
#include "pc/srtp_session.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/time_utils.h"
#include "test/child_process.h"
#include "test/memory_datagram_stream.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// One parameter set. It holds the SRTP profile name passed to the tool, the suite id the DTLS
// transport should report for that profile, the per-direction master key and salt lengths, and
// this side's DTLS role; the tool takes the other role.
struct InteropCase {
  const char* profile;
  int suite;
  size_t key_len;
  size_t salt_len;
  rtc::SSLRole role;  // ours
};

// Reads two characters per byte with base-16 std::stoi, so upper and lower case both parse. A
// trailing odd character is dropped because of the i + 1 bound, so "0A1" gives the single byte
// 0x0A.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Records the sequence number of each RTP packet the demuxer routes here, so the test can tell
// that an incoming packet was unprotected and delivered.
class Sink : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override {
    seqs.push_back(packet.SequenceNumber());
  }
  std::vector<uint16_t> seqs;
};

// Owns one UDP socket on an ephemeral loopback port. The ICE fake's send hook writes to it and
// RunUntil reads from it, so the real DTLS transport talks to the openssl child over real UDP.
class DtlsSrtpOpenSslTest : public ::testing::TestWithParam<InteropCase> {
 protected:
  void SetUp() override {
    // Skips rather than fails when the tool is not on the machine.
    if (test::FindTool("openssl").empty()) NORVANE_SKIP_WITHOUT_TOOL("openssl is not installed");
    ASSERT_TRUE(dir_.ok());
    // The socket is non-blocking, so recvfrom after a successful poll never stalls. Binding port 0
    // lets the kernel choose; getsockname reads the choice back into port_, which s_client is told
    // to connect to.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    ASSERT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // While capture_only_ is set, every packet is reported as sent without touching the socket, so
    // the test reads it from ice_.sent() and the tool never sees it. Before the socket has a peer,
    // the hook returns -1 because there is nowhere to send.
    ice_.SetSendHook([this](const char* data, size_t size) -> int {
      if (capture_only_) return static_cast<int>(size);
      return connected_ ? static_cast<int>(send(fd_, data, size, 0)) : -1;
    });
    // Two separate ECDSA identities. own_ is this side's certificate. The tool's identity is
    // written out as PEM for -cert and -key, and its SHA-256 digest becomes the remote fingerprint
    // in MakeTransports.
    own_ = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("norvane", rtc::KT_ECDSA));
    tool_identity_ = rtc::SSLIdentity::Create("openssl", rtc::KT_ECDSA);
    cert_path_ = dir_.WriteFile("cert.pem", tool_identity_->certificate().ToPEMString());
    key_path_ = dir_.WriteFile("key.pem", tool_identity_->PrivateKeyToPEMString());
  }

  // The SRTP transport is bound to the DTLS transport, so it is destroyed first. The DTLS
  // transport, which uses ice_, goes next, then the child process and then the socket. Pending
  // messages are flushed last.
  void TearDown() override {
    srtp_.reset();
    dtls_.reset();
    tool_.reset();
    if (fd_ >= 0) close(fd_);
    rtc::testing::ProcessPendingMessages();
  }

  static sockaddr_in Loopback(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  // Fixes the socket's peer so that send() in the hook has a destination and only that port's
  // datagrams are received. This is used in the client role, where the tool's listening port is
  // known before anything arrives.
  void ConnectTo(int port) {
    sockaddr_in a = Loopback(port);
    ASSERT_EQ(0, connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    connected_ = true;
  }

  // Polls the socket into the ICE fake and runs the thread's timers.
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = 15000) {
    const int64_t deadline = rtc::MonotonicMillis() + timeout_ms;
    // Each pass waits at most 5 ms for one datagram, feeds it to the ICE fake, and then runs due
    // messages and timers so that DTLS retransmissions and signal handlers make progress. The loop
    // stops when done() holds or after timeout_ms (15000 by default); callers assert the final
    // done().
    while (!done() && rtc::MonotonicMillis() < deadline) {
      pollfd entry = {fd_, POLLIN, 0};
      if (poll(&entry, 1, 5) == 1) {
        char buf[4096];
        sockaddr_in from;
        socklen_t from_len = sizeof(from);
        ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from),
                             &from_len);
        if (n > 0) {
          // In the server role, the peer's address is learned only from its first datagram.
          // Connecting to that source lets the send hook answer, and because connected_ stays
          // true, later packets skip this step.
          if (!connected_) {
            connect(fd_, reinterpret_cast<sockaddr*>(&from), from_len);
            connected_ = true;
          }
          ice_.Deliver(std::string(buf, n));
        }
      }
      rtc::testing::ProcessPendingMessages();
    }
    return done();
  }

  // Builds the real DTLS transport over the ICE fake and the DTLS-SRTP transport on top of it,
  // with no separate RTCP transport. It registers sink_ for SSRC 0xabcdef01, the value in bytes 8
  // to 11 of the test packet, and then sets the certificate, the role and the tool's fingerprint.
  void MakeTransports(rtc::SSLRole role) {
    dtls_ = std::make_unique<rtcmedia::DtlsTransport>(&ice_, CryptoOptions(), nullptr);
    srtp_ = std::make_unique<DtlsSrtpTransport>(true);
    srtp_->BindDtlsTransports(dtls_.get(), nullptr);
    DemuxCriteria criteria;
    criteria.ssrc_set = {0xabcdef01};
    srtp_->RegisterRtpDemuxerSink(criteria, &sink_);
    ASSERT_TRUE(dtls_->SetLocalCertificate(own_));
    ASSERT_TRUE(dtls_->SetDtlsRole(role));
    // A SHA-256 digest needs 32 of these 64 bytes; len receives the actual length.
    unsigned char digest[64];
    size_t len = 0;
    ASSERT_TRUE(tool_identity_->certificate().ComputeDigest("sha-256", digest, sizeof(digest), &len));
    ASSERT_TRUE(dtls_->SetRemoteFingerprint("sha-256", digest, len));
  }

  test::TempDir dir_{"dtls_srtp_interop"};
  int fd_ = -1;
  int port_ = 0;
  // Set by ConnectTo in the client role, or by the first received datagram in the server role; the
  // send hook refuses to send until it is set.
  bool connected_ = false;
  bool capture_only_ = false;
  rtcmedia::FakeIceTransportForTesting ice_{"audio", 1};
  rtc::scoped_refptr<rtc::RTCCertificate> own_;
  std::unique_ptr<rtc::SSLIdentity> tool_identity_;
  std::string cert_path_;
  std::string key_path_;
  std::unique_ptr<test::ChildProcess> tool_;
  std::unique_ptr<rtcmedia::DtlsTransport> dtls_;
  std::unique_ptr<DtlsSrtpTransport> srtp_;
  Sink sink_;
};

TEST_P(DtlsSrtpOpenSslTest, ExportedKeysMatchTheToolAndAreSplitByRole) {
  const InteropCase c = GetParam();
  // Covers the key and salt for both directions. For AES128_CM_SHA1_80 that is 2 * (16 + 14) = 60
  // bytes, and for AEAD_AES_256_GCM it is 2 * (32 + 12) = 88. The tool is asked for the same
  // length so the two exports compare byte for byte.
  const size_t material_len = 2 * (c.key_len + c.salt_len);
  const std::string len_text = std::to_string(material_len);
  MakeTransports(c.role);
  if (c.role == rtc::SSL_CLIENT) {
    tool_ = std::make_unique<test::ChildProcess>(
        dir_.path() + "/tool.log",
        std::vector<std::string>{"openssl", "s_server", "-dtls1_2", "-accept", "127.0.0.1:0",
                                 "-cert", cert_path_, "-key", key_path_, "-verify", "1",
                                 "-use_srtp", c.profile, "-keymatexport", "EXTRACTOR-dtls_srtp",
                                 "-keymatexportlen", len_text});
    ASSERT_TRUE(tool_->started());
    std::string port;
    ASSERT_TRUE(RunUntil([&] { return !(port = tool_->WordAfter("ACCEPT 127.0.0.1:")).empty(); }))
        << tool_->Output();
    ConnectTo(atoi(port.c_str()));
    ice_.SetWritable(true);
  } else {
    ice_.SetWritable(true);  // waits for the ClientHello
    // s_client targets the fixture's bound port_. The socket stays unconnected until RunUntil sees
    // the tool's first datagram.
    tool_ = std::make_unique<test::ChildProcess>(
        dir_.path() + "/tool.log",
        std::vector<std::string>{"openssl", "s_client", "-dtls1_2", "-connect",
                                 "127.0.0.1:" + std::to_string(port_), "-cert", cert_path_,
                                 "-key", key_path_, "-use_srtp", c.profile, "-keymatexport",
                                 "EXTRACTOR-dtls_srtp", "-keymatexportlen", len_text});
    ASSERT_TRUE(tool_->started());
  }
  std::string tool_hex;
  // Waits for both ends. IsSrtpActive means this side exported and installed keys, and the tool
  // prints its "Keying material: " word once its handshake is done. On timeout, the tool's output
  // is attached to the failure.
  ASSERT_TRUE(RunUntil([&] {
    tool_hex = tool_->WordAfter("Keying material: ");
    return srtp_->IsSrtpActive() && !tool_hex.empty();
  })) << tool_->Output();
  int suite = 0;
  ASSERT_TRUE(dtls_->GetSrtpCryptoSuite(&suite));
  EXPECT_EQ(c.suite, suite);

  std::vector<uint8_t> ours(material_len);
  ASSERT_TRUE(dtls_->ExportKeyingMaterial("EXTRACTOR-dtls_srtp", nullptr, 0, false, ours.data(),
                                          ours.size()));
  std::string our_hex = rtc::HexEncode(
      absl::string_view(reinterpret_cast<const char*>(ours.data()), ours.size()));
  // HexEncode's output is upper-cased so that it compares equal to the tool's printed text.
  for (char& ch : our_hex) ch = static_cast<char>(toupper(ch));
  EXPECT_EQ(tool_hex, our_hex);

  // The tool's material, split by RFC 5764.
  const std::vector<uint8_t> m = FromHex(tool_hex);
  ASSERT_EQ(material_len, m.size());
  const size_t k = c.key_len;
  const size_t s = c.salt_len;
  // Splits the material in the layout client key, server key, client salt, server salt. For
  // example, with k = 16 and s = 14, the client half is bytes 0 to 15 plus 32 to 45 and the server
  // half is bytes 16 to 31 plus 46 to 59. Each half is 30 bytes, key then salt, the form
  // SrtpSession takes.
  auto half = [&](bool client) {
    std::vector<uint8_t> key(m.begin() + (client ? 0 : k), m.begin() + (client ? k : 2 * k));
    const size_t salt = client ? 2 * k : 2 * k + s;
    key.insert(key.end(), m.begin() + salt, m.begin() + salt + s);
    return key;
  };
  const bool we_are_client = c.role == rtc::SSL_CLIENT;

  // What we send reads under our role's half...
  capture_only_ = true;
  // The RTP header is version 2, payload type 96, sequence 42, timestamp 1 and SSRC 0xabcdef01
  // (matching sink_), followed by 12 payload bytes.
  uint8_t rtp[24] = {0x80, 96, 0, 42, 0, 0, 0, 1, 0xab, 0xcd, 0xef, 0x01, 'm', 'e', 'd', 'i',
                     'a', '-', 'o', 'v', 'e', 'r', '!', '!'};
  // The 16 spare bytes of capacity leave room for the authentication tag that protection appends.
  rtc::CopyOnWriteBuffer packet(rtp, sizeof(rtp), sizeof(rtp) + 16);
  ASSERT_TRUE(srtp_->TransmitRtp(&packet, rtc::PacketOptions(), rtc::PF_SRTP_BYPASS));
  std::string wire = ice_.sent().back().data;
  // An independent session keyed only with this role's half must decrypt what was sent. If the
  // transport had used the other half or split the material differently, UnprotectRtp would fail.
  rtcmedia::SrtpSession reader;
  std::vector<uint8_t> send_half = half(we_are_client);
  ASSERT_TRUE(reader.SetRecvKey(c.suite, send_half.data(), send_half.size(), {}));
  int len = 0;
  ASSERT_TRUE(reader.UnprotectRtp(&wire[0], static_cast<int>(wire.size()), &len));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rtp), sizeof(rtp)), wire.substr(0, len));

  // ... and we read what the peer's half protects.
  rtcmedia::SrtpSession writer;
  // In the reverse direction, the peer's half protects the same packet, which then enters through
  // the ICE fake. sink_ seeing sequence 42 shows the receive side was keyed with exactly that
  // half.
  std::vector<uint8_t> peer_half = half(!we_are_client);
  ASSERT_TRUE(writer.SetSendKey(c.suite, peer_half.data(), peer_half.size(), {}));
  std::string incoming(reinterpret_cast<char*>(rtp), sizeof(rtp));
  // The buffer is sized for the payload plus tag room. ProtectRtp gets the plain length and the
  // capacity, and len receives the protected length.
  incoming.resize(sizeof(rtp) + 16);
  ASSERT_TRUE(writer.ProtectRtp(&incoming[0], sizeof(rtp), static_cast<int>(incoming.size()), &len));
  incoming.resize(len);
  ice_.Deliver(incoming);
  EXPECT_EQ(std::vector<uint16_t>{42}, sink_.seqs);
}

// Covers AES128_CM_SHA1_80 in both roles and each GCM profile in one role. The name lambda yields
// names such as "Suite1AsClient".
INSTANTIATE_TEST_SUITE_P(
    Profiles, DtlsSrtpOpenSslTest,
    ::testing::Values(
        InteropCase{"SRTP_AES128_CM_SHA1_80", 1, 16, 14, rtc::SSL_CLIENT},
        InteropCase{"SRTP_AES128_CM_SHA1_80", 1, 16, 14, rtc::SSL_SERVER},
        InteropCase{"SRTP_AEAD_AES_256_GCM", 8, 32, 12, rtc::SSL_CLIENT},
        InteropCase{"SRTP_AEAD_AES_128_GCM", 7, 16, 12, rtc::SSL_SERVER}),
    [](const ::testing::TestParamInfo<InteropCase>& info) {
      return "Suite" + std::to_string(info.param.suite) +
             (info.param.role == rtc::SSL_CLIENT ? "AsClient" : "AsServer");
    });

}  // namespace
}  // namespace vrtc
