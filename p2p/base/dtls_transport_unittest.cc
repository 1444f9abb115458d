/*
 * Tests DtlsTransport over two linked FakeIceTransportForTesting instances, a client and a server,
 * each with its own ECDSA certificate. Configure gives each side a certificate, a role and the
 * peer's SHA-256 fingerprint. Making both ICE sides writable then starts the handshake, and
 * PumpUntil moves queued packets and runs the thread's timers until a condition holds. Packets
 * that the server's DTLS layer passes up are recorded with their flags. The tests cover the setup
 * rules and their log lines, the handshake and key export, SRTP bypass, malformed records, cached
 * ClientHellos, the RTT-based handshake timeout, the offered SRTP suites and pass-through without
 * DTLS.
 */
#include "p2p/base/dtls_transport.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/fake_ice_transport_for_testing.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/time_utils.h"
#include "test/memory_datagram_stream.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Each call generates a fresh ECDSA identity, so the client and server certificates, and therefore
// their fingerprints, differ.
rtc::scoped_refptr<rtc::RTCCertificate> MakeCertificate(const std::string& name) {
  return rtc::RTCCertificate::Create(rtc::SSLIdentity::Create(name, rtc::KT_ECDSA));
}

// The 64-byte buffer is only an upper bound; it is trimmed to the length ComputeDigest reports,
// which is 32 for SHA-256.
std::vector<uint8_t> Digest(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) {
  std::vector<uint8_t> digest(64);
  size_t len = 0;
  EXPECT_TRUE(certificate->GetSSLCertificate().ComputeDigest("sha-256", digest.data(),
                                                             digest.size(), &len));
  digest.resize(len);
  return digest;
}

// An RTP-looking packet: version 2 in the first byte.
std::string RtpPacket(size_t size) {
  std::string p(size, '\x11');
  p[0] = static_cast<char>(0x80);
  return p;
}

// The ICE members are declared before client_ and server_, so the DTLS transports are destroyed
// first, while the ICE transports they sit on still exist.
class DtlsTransportTest : public ::testing::Test, public sigslot::has_slots<> {
 public:
  DtlsTransportTest()
      : ice_client_("audio", 1),
        ice_server_("audio", 1),
        client_cert_(MakeCertificate("client")),
        server_cert_(MakeCertificate("server")) {
    // SetDestination links both directions, so each side's sends queue up at the other side until
    // they are pumped.
    ice_client_.SetDestination(&ice_server_);
    // Default CryptoOptions produce the suite order checked in
    // OfferedSuitesFollowTheCryptoOptions.
    client_ = std::make_unique<DtlsTransport>(&ice_client_, vrtc::CryptoOptions(), nullptr);
    server_ = std::make_unique<DtlsTransport>(&ice_server_, vrtc::CryptoOptions(), nullptr);
    // Only the server's reads are recorded, because the tests send from client_ toward server_.
    server_->SignalReadPacket.connect(this, &DtlsTransportTest::OnServerRead);
  }

  // The two vectors grow together, so index i in each describes the same packet; the receive time
  // is ignored.
  void OnServerRead(rtc::PacketTransportInternal*, const char* data, size_t len, const int64_t&,
                    int flags) {
    server_reads_.emplace_back(data, len);
    server_read_flags_.push_back(flags);
  }

  // Moves packets both ways and runs the thread's timers until `done`.
  bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
    const int64_t deadline = rtc::MonotonicMillis() + timeout_ms;
    while (!done() && rtc::MonotonicMillis() < deadline) {
      // Drains both queues completely before waiting, including replies that a delivery queues on
      // the other side.
      bool moved = false;
      while (ice_client_.PumpOne() || ice_server_.PumpOne()) moved = true;
      // Waits for thread messages such as retransmission timers and returns early once a packet is
      // queued or done holds. The wait is 0 after packets moved, so replies are pumped at once;
      // otherwise it is 5.
      rtc::testing::ProcessMessagesUntil([&] { return ice_client_.pending_arrivals() > 0 ||
                                                      ice_server_.pending_arrivals() > 0 || done(); },
                                         moved ? 0 : 5);
    }
    // Checked once more, so a condition met on the last pass still counts; false means the
    // deadline passed.
    return done();
  }

  // An ASSERT inside this void helper ends only the helper, not the calling test.
  void Configure(DtlsTransport* t, const rtc::scoped_refptr<rtc::RTCCertificate>& own,
                 const rtc::scoped_refptr<rtc::RTCCertificate>& peer, rtc::SSLRole role) {
    ASSERT_TRUE(t->SetLocalCertificate(own));
    ASSERT_TRUE(t->SetDtlsRole(role));
    std::vector<uint8_t> digest = Digest(peer);
    ASSERT_TRUE(t->SetRemoteFingerprint("sha-256", digest.data(), digest.size()));
  }

  // Both sides are configured before either ICE transport becomes writable, because writability is
  // what starts the handshake.
  bool Connect() {
    Configure(client_.get(), client_cert_, server_cert_, rtc::SSL_CLIENT);
    Configure(server_.get(), server_cert_, client_cert_, rtc::SSL_SERVER);
    ice_server_.SetWritable(true);
    ice_client_.SetWritable(true);
    return PumpUntil([&] {
      return client_->dtls_state() == DTLS_TRANSPORT_CONNECTED &&
             server_->dtls_state() == DTLS_TRANSPORT_CONNECTED;
    });
  }

  FakeIceTransportForTesting ice_client_;
  FakeIceTransportForTesting ice_server_;
  rtc::scoped_refptr<rtc::RTCCertificate> client_cert_;
  rtc::scoped_refptr<rtc::RTCCertificate> server_cert_;
  std::unique_ptr<DtlsTransport> client_;
  std::unique_ptr<DtlsTransport> server_;
  std::vector<std::string> server_reads_;
  std::vector<int> server_read_flags_;
};

TEST_F(DtlsTransportTest, CertificateRoleAndFingerprintRules) {
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  // A null certificate is accepted but leaves DTLS off, so the remote settings that follow are
  // refused.
  EXPECT_TRUE(client_->SetLocalCertificate(nullptr));
  EXPECT_TRUE(log.Contains("DtlsTransport[audio|1|__]: NULL DTLS identity supplied. Not doing DTLS"));
  EXPECT_FALSE(client_->IsDtlsActive());
  std::vector<uint8_t> digest = Digest(server_cert_);
  EXPECT_FALSE(client_->SetRemoteFingerprint("sha-256", digest.data(), digest.size()));
  EXPECT_TRUE(log.Contains(": Can't set DTLS remote settings in this state."));
  // The maximum protocol version can still change while DTLS is off.
  EXPECT_TRUE(client_->SetSslMaxProtocolVersion(rtc::SSL_PROTOCOL_DTLS_10));

  ASSERT_TRUE(client_->SetLocalCertificate(client_cert_));
  EXPECT_TRUE(client_->IsDtlsActive());
  EXPECT_EQ(client_cert_, client_->GetLocalCertificate());
  EXPECT_TRUE(client_->SetLocalCertificate(client_cert_));
  EXPECT_TRUE(log.Contains(": Ignoring identical DTLS identity"));
  // Once a certificate is set, a different one is refused, while the identical one is accepted as
  // a no-op.
  EXPECT_FALSE(client_->SetLocalCertificate(server_cert_));
  EXPECT_TRUE(log.Contains(": Can't change DTLS local identity in this state"));
  EXPECT_FALSE(client_->SetSslMaxProtocolVersion(rtc::SSL_PROTOCOL_DTLS_12));
  EXPECT_TRUE(log.Contains("Not changing max. protocol version while DTLS is negotiating"));

  rtc::SSLRole role;
  // There is no role until SetDtlsRole is called.
  EXPECT_FALSE(client_->GetDtlsRole(&role));
  ASSERT_TRUE(client_->SetDtlsRole(rtc::SSL_SERVER));  // no adapter yet: may change
  ASSERT_TRUE(client_->SetDtlsRole(rtc::SSL_CLIENT));
  ASSERT_TRUE(client_->GetDtlsRole(&role));
  EXPECT_EQ(rtc::SSL_CLIENT, role);
  // With the certificate, role and fingerprint all set, setup completes.
  ASSERT_TRUE(client_->SetRemoteFingerprint("sha-256", digest.data(), digest.size()));
  EXPECT_TRUE(log.Contains(": DTLS setup complete."));
  EXPECT_TRUE(client_->SetRemoteFingerprint("sha-256", digest.data(), digest.size()));
  EXPECT_TRUE(log.Contains(": Ignoring identical remote DTLS fingerprint"));
  // After setup, the same role is accepted again but the opposite role is refused.
  EXPECT_TRUE(client_->SetDtlsRole(rtc::SSL_CLIENT));
  EXPECT_FALSE(client_->SetDtlsRole(rtc::SSL_SERVER));
  EXPECT_TRUE(log.Contains("SSL Role can't be reversed after the session is setup."));
  // Not connected: no suites, no keys.
  int suite = 0;
  EXPECT_FALSE(client_->GetSrtpCryptoSuite(&suite));
  EXPECT_FALSE(client_->GetSslCipherSuite(&suite));
  // The other side without a fingerprint turns DTLS off.
  EXPECT_TRUE(client_->SetRemoteFingerprint("", nullptr, 0));
  EXPECT_TRUE(log.Contains(": Other side didn't support DTLS."));
  EXPECT_FALSE(client_->IsDtlsActive());
}

// Runs a full handshake, then checks the state signals, negotiated suites, exported keys,
// encrypted application data and SRTP bypass.
TEST_F(DtlsTransportTest, HandshakeKeysDataAndSrtpBypass) {
  std::vector<DtlsTransportState> states;
  struct Recorder : sigslot::has_slots<> {
    std::vector<DtlsTransportState>* states;
    void On(DtlsTransportInternal*, DtlsTransportState s) { states->push_back(s); }
  } recorder;
  recorder.states = &states;
  client_->SignalDtlsState.connect(&recorder, &Recorder::On);

  // SRTP before the connection is refused.
  const std::string rtp = RtpPacket(12);
  Configure(client_.get(), client_cert_, server_cert_, rtc::SSL_CLIENT);
  // The transport is configured but not yet connected, so a bypass packet is refused with -1.
  EXPECT_EQ(-1, client_->SendPacket(rtp.data(), rtp.size(), rtc::PacketOptions(),
                                    rtc::PF_SRTP_BYPASS));
  ASSERT_TRUE(Connect());
  // The initial NEW state is not a transition, so only two changes are signalled.
  EXPECT_EQ((std::vector<DtlsTransportState>{DTLS_TRANSPORT_CONNECTING, DTLS_TRANSPORT_CONNECTED}),
            states);
  EXPECT_TRUE(client_->writable());
  // Handshake records went out as DTLS traffic with flags 0.
  ASSERT_FALSE(ice_client_.sent().empty());
  EXPECT_EQ(rtc::kPacketTypeDtls, ice_client_.sent()[0].packet_type);
  EXPECT_EQ(0, ice_client_.sent()[0].flags);

  int client_suite = 0;
  int server_suite = 0;
  ASSERT_TRUE(client_->GetSrtpCryptoSuite(&client_suite));
  ASSERT_TRUE(server_->GetSrtpCryptoSuite(&server_suite));
  EXPECT_EQ(client_suite, server_suite);
  // With default CryptoOptions both ends settle on kSrtpAeadAes256Gcm.
  EXPECT_EQ(rtc::kSrtpAeadAes256Gcm, client_suite);
  int cipher = 0;
  EXPECT_TRUE(client_->GetSslCipherSuite(&cipher));
  uint8_t client_keys[88];
  uint8_t server_keys[88];
  // The same label, no context and equal lengths yield identical bytes on both ends, so each side
  // can derive the same SRTP keys on its own.
  ASSERT_TRUE(client_->ExportKeyingMaterial("EXTRACTOR-dtls_srtp", nullptr, 0, false,
                                            client_keys, sizeof(client_keys)));
  ASSERT_TRUE(server_->ExportKeyingMaterial("EXTRACTOR-dtls_srtp", nullptr, 0, false,
                                            server_keys, sizeof(server_keys)));
  EXPECT_EQ(0, memcmp(client_keys, server_keys, sizeof(client_keys)));
  EXPECT_NE(nullptr, client_->GetRemoteSSLCertChain());

  // Application data goes through DTLS with the caller's traffic type.
  ice_client_.ClearSent();
  rtc::PacketOptions options;
  options.packet_type = rtc::kPacketTypeSctp;
  // The return value is the plaintext length, even though the record written to ICE differs from
  // the plaintext.
  EXPECT_EQ(5, client_->SendPacket("hello", 5, options, 0));
  ASSERT_EQ(1u, ice_client_.sent().size());
  EXPECT_EQ(rtc::kPacketTypeSctp, ice_client_.sent()[0].packet_type);
  EXPECT_NE("hello", ice_client_.sent()[0].data);
  ASSERT_TRUE(PumpUntil([&] { return !server_reads_.empty(); }));
  EXPECT_EQ("hello", server_reads_[0]);
  EXPECT_EQ(0, server_read_flags_[0]);

  // SRTP passes unchanged, flags 0, and comes up flagged as bypass.
  ice_client_.ClearSent();
  // After the handshake a bypass packet is forwarded unchanged and its size is returned, with the
  // flag cleared toward ICE.
  EXPECT_EQ(12, client_->SendPacket(rtp.data(), rtp.size(), rtc::PacketOptions(),
                                    rtc::PF_SRTP_BYPASS));
  ASSERT_EQ(1u, ice_client_.sent().size());
  EXPECT_EQ(rtp, ice_client_.sent()[0].data);
  EXPECT_EQ(0, ice_client_.sent()[0].flags);
  // Packets unlike RtpPacket's output are refused with -1 and never reach ICE, so only the 12-byte
  // packet is queued.
  EXPECT_EQ(-1, client_->SendPacket("\x10", 1, rtc::PacketOptions(), rtc::PF_SRTP_BYPASS));
  const std::string not_rtp(12, '\x40');
  EXPECT_EQ(-1, client_->SendPacket(not_rtp.data(), 12, rtc::PacketOptions(), rtc::PF_SRTP_BYPASS));
  ice_server_.PumpOne();
  ASSERT_EQ(2u, server_reads_.size());
  EXPECT_EQ(rtp, server_reads_[1]);
  // On arrival, the unencrypted packet is marked with PF_SRTP_BYPASS for the layer above.
  EXPECT_EQ(rtc::PF_SRTP_BYPASS, server_read_flags_[1]);

  test::ScopedLogCapture log(rtc::LS_INFO);
  // Deliver skips the queue and is handled inside the call; after the handshake, such a packet is
  // only logged.
  ice_server_.Deliver(std::string(12, '\x01'));
  EXPECT_TRUE(log.Contains(": Received unexpected non-DTLS packet."));

  // ICE losing writability takes the DTLS transport along.
  ice_client_.SetWritable(false);
  // writable() follows the ICE transport at once, without any pumping.
  EXPECT_FALSE(client_->writable());
}

TEST_F(DtlsTransportTest, OverhangingRecordsAreRefusedWhole) {
  Configure(server_.get(), server_cert_, client_cert_, rtc::SSL_SERVER);
  ice_server_.SetWritable(true);
  // The server role plus writability is enough to reach CONNECTING without a peer.
  ASSERT_EQ(DTLS_TRANSPORT_CONNECTING, server_->dtls_state());
  test::ScopedLogCapture log(rtc::LS_INFO);
  // A whole 14-byte record followed by a header that claims 255 bytes.
  std::string packet = std::string("\x17\xfe\xfd\0\0\0\0\0\0\0\0\0\x01", 13) + "x";
  packet += std::string("\x17\xfe\xfd\0\0\0\0\0\0\0\0\0\xff", 13) + "yyyy";
  ice_server_.Deliver(packet);
  EXPECT_TRUE(log.Contains(": Failed to handle DTLS packet."));
  // A short tail after a whole record fails too.
  ice_server_.Deliver(std::string("\x17\xfe\xfd\0\0\0\0\0\0\0\0\0\x00", 13) + "abc");
  // Each of the two malformed datagrams produced exactly one error line.
  EXPECT_EQ(2u, log.texts(rtc::LS_ERROR).size());
  ice_server_.Deliver(RtpPacket(20));
  EXPECT_TRUE(log.Contains(": Received non-DTLS packet before DTLS complete."));
}

// A ClientHello that arrives before the remote fingerprint is cached and fixes this side as
// server. The handshake resumes once the fingerprint is set and ICE is writable.
TEST_F(DtlsTransportTest, ClientHelloBeforeFingerprintMakesThisSideServer) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The server knows its certificate but not yet the client's fingerprint,
  // and its ICE transport is not writable yet.
  ASSERT_TRUE(server_->SetLocalCertificate(server_cert_));
  // Until the fingerprint is known, anything that is not a ClientHello is dropped.
  ice_server_.Deliver("not a hello");
  EXPECT_TRUE(log.Contains(": Packet received before we know if we are doing DTLS or not."));
  EXPECT_TRUE(log.Contains(": Not a DTLS ClientHello packet; dropping."));

  Configure(client_.get(), client_cert_, server_cert_, rtc::SSL_CLIENT);
  ice_client_.SetWritable(true);  // sends the ClientHello
  ASSERT_TRUE(ice_server_.PumpOne());
  EXPECT_TRUE(log.Contains(": Caching DTLS ClientHello packet until DTLS is started."));
  rtc::SSLRole role;
  ASSERT_TRUE(server_->GetDtlsRole(&role));
  EXPECT_EQ(rtc::SSL_SERVER, role);
  // Caching the hello does not by itself start DTLS.
  EXPECT_EQ(DTLS_TRANSPORT_NEW, server_->dtls_state());

  std::vector<uint8_t> digest = Digest(client_cert_);
  ASSERT_TRUE(server_->SetRemoteFingerprint("sha-256", digest.data(), digest.size()));
  // Becoming writable starts DTLS, which then consumes the cached hello.
  ice_server_.SetWritable(true);
  EXPECT_TRUE(log.Contains(": Handling cached DTLS ClientHello packet."));
  ASSERT_TRUE(PumpUntil([&] {
    return client_->dtls_state() == DTLS_TRANSPORT_CONNECTED &&
           server_->dtls_state() == DTLS_TRANSPORT_CONNECTED;
  }));
}

TEST_F(DtlsTransportTest, CachedClientHelloIsDiscardedForTheClientRole) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  Configure(client_.get(), client_cert_, server_cert_, rtc::SSL_CLIENT);
  // The other side starts as client too and its hello reaches us first.
  Configure(server_.get(), server_cert_, client_cert_, rtc::SSL_CLIENT);
  // This clears only ice_server_'s own peer. The client's link stays, so the client's hello still
  // arrives, but the server's sends go nowhere.
  ice_server_.SetDestination(nullptr);
  ice_client_.SetWritable(true);
  ASSERT_TRUE(ice_server_.PumpOne());
  EXPECT_TRUE(log.Contains(": Packet received before DTLS started."));
  EXPECT_TRUE(log.Contains(": Caching DTLS ClientHello packet until DTLS is started."));
  // Starting DTLS in the client role discards the cached hello instead of using it.
  ice_server_.SetWritable(true);
  EXPECT_TRUE(log.Contains(": Discarding cached DTLS ClientHello packet because we don't have "
                           "the server role."));
}

// The expected values fit twice the RTT held between 50 and 3000: 700 gives 1400, 2000 would give
// 4000 and is capped, and 10 would give 20 and is raised.
TEST_F(DtlsTransportTest, HandshakeTimeoutFollowsIceRtt) {
  EXPECT_EQ(50, DtlsTransport::HandshakeTimeoutForRtt(10));
  EXPECT_EQ(3000, DtlsTransport::HandshakeTimeoutForRtt(2000));
  EXPECT_EQ(1400, DtlsTransport::HandshakeTimeoutForRtt(700));
  EXPECT_EQ(50, DtlsTransport::HandshakeTimeoutForRtt(25));
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The estimate is read when writability starts the handshake, so it must be set first.
  ice_client_.SetRttEstimate(700);
  Configure(client_.get(), client_cert_, server_cert_, rtc::SSL_CLIENT);
  ice_client_.SetWritable(true);
  EXPECT_TRUE(log.Contains(": configuring DTLS handshake timeout 1400 based on ICE RTT 700"));
  ice_server_.SetRttEstimate(absl::nullopt);
  Configure(server_.get(), server_cert_, client_cert_, rtc::SSL_SERVER);
  ice_server_.SetWritable(true);
  EXPECT_TRUE(log.Contains(": no RTT estimate - using default DTLS handshake timeout"));
}

TEST_F(DtlsTransportTest, OfferedSuitesFollowTheCryptoOptions) {
  EXPECT_EQ((std::vector<int>{8, 7, 1}), client_->srtp_ciphers_for_testing());
  vrtc::CryptoOptions options;
  options.srtp.enable_gcm_crypto_suites = false;
  options.srtp.enable_aes128_sha1_32_crypto_cipher = true;
  options.srtp.enable_gm_security = true;
  test::ScopedLogCapture log(rtc::LS_INFO);
  // A second transport on the same ICE transport, used only for its suite list and its constructor
  // log.
  DtlsTransport t(&ice_client_, options, nullptr);
  std::vector<int> expected = {2, 1};
  // Suite 9 only where the TLS library can negotiate it.
  if (vrtc::crypto_options_internal::TlsLibraryHasSm4SrtpProfile()) expected.push_back(9);
  EXPECT_EQ(expected, t.srtp_ciphers_for_testing());
  EXPECT_TRUE(log.Contains("[GM_DEBUG] DtlsTransport ctor: enable_gm_security=true srtp_ciphers count=" +
                           std::to_string(expected.size())));
}

// Without certificates DTLS stays off, and both transports forward bytes as they are.
TEST_F(DtlsTransportTest, WithoutDtlsPacketsPassBothWays) {
  ice_client_.SetWritable(true);
  EXPECT_TRUE(client_->writable());
  // Even non-RTP bytes sent with PF_SRTP_BYPASS pass, and the flag is cleared before the packet
  // reaches ICE.
  EXPECT_EQ(3, client_->SendPacket("abc", 3, rtc::PacketOptions(), rtc::PF_SRTP_BYPASS));
  EXPECT_EQ(0, ice_client_.sent().back().flags);
  ice_server_.SetWritable(true);
  ice_server_.PumpOne();
  ASSERT_EQ(1u, server_reads_.size());
  EXPECT_EQ("abc", server_reads_[0]);
  EXPECT_EQ(0, server_read_flags_[0]);
}

}  // namespace
}  // namespace rtcmedia
