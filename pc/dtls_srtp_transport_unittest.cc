/*
 * Tests DtlsSrtpTransport's keying and the DtlsTransport handle. Most tests use
 * ScriptedDtlsTransport, a DtlsTransportInternal whose state, writability, suite, role and export
 * outcome the test sets directly. Each signal it fires from SetState or SetWritable is a chance
 * for the SRTP transport to export and install keys, and export_lengths() records every such
 * attempt, so tests count re-keying by its size. The split test checks, per suite and role, that a
 * packet sent decrypts under that role's half of the predictable material. The last two tests run
 * a real handshake between two DtlsTransports over linked ICE fakes, then check the handle's
 * cached information and Detach.
 */
#include "pc/dtls_srtp_transport.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "p2p/base/dtls_transport.h"
#include "p2p/base/fake_ice_transport_for_testing.h"
#include "pc/dtls_transport.h"
#include "pc/srtp_session.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/time_utils.h"
#include "test/memory_datagram_stream.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// A DTLS transport whose state, suite, role and keying material the test
// sets; packets go to a fake ICE transport.
class ScriptedDtlsTransport : public rtcmedia::DtlsTransportInternal {
 public:
  // Packets sent through this transport land in ice_, so tests read them back from ice().sent().
  explicit ScriptedDtlsTransport(const std::string& name) : ice_(name, 1) {}

  // The state is stored before the signal fires, so listeners reading dtls_state() see the new
  // value.
  void SetState(rtcmedia::DtlsTransportState state) {
    state_ = state;
    SignalDtlsState(this, state);
  }
  // The signal fires even when the value is unchanged. The failure test relies on this, calling
  // SetWritable(true) repeatedly to trigger a fresh keying attempt each time.
  void SetWritable(bool writable) {
    writable_ = writable;
    SignalWritableState(this);
  }
  void SetSuite(int suite) { suite_ = suite; }
  void SetRole(absl::optional<rtc::SSLRole> role) { role_ = role; }
  void SetExportFails(bool fails) { export_fails_ = fails; }
  rtcmedia::FakeIceTransportForTesting& ice() { return ice_; }
  const std::vector<size_t>& export_lengths() const { return export_lengths_; }

  // The material handed out: byte i is i.
  static std::vector<uint8_t> Material(size_t len) {
    // The largest length the tests request is 88 (2 * (32 + 12)), so no byte value wraps past 255.
    std::vector<uint8_t> m(len);
    for (size_t i = 0; i < len; ++i) m[i] = static_cast<uint8_t>(i);
    return m;
  }

  const std::string& transport_name() const override { return ice_.transport_name(); }
  bool writable() const override { return writable_; }
  bool receiving() const override { return true; }
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options,
                 int flags) override {
    return ice_.SendPacket(data, len, options, flags);
  }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetError() override { return 0; }
  const CryptoOptions& crypto_options() const override { return options_; }
  rtcmedia::DtlsTransportState dtls_state() const override { return state_; }
  int component() const override { return 1; }
  bool IsDtlsActive() const override { return true; }
  // With role_ emptied by SetRole(absl::nullopt), this fails, which the failure test uses to reach
  // "Failed to get the DTLS role."
  bool GetDtlsRole(rtc::SSLRole* role) const override {
    if (!role_) return false;
    *role = *role_;
    return true;
  }
  bool SetDtlsRole(rtc::SSLRole role) override {
    role_ = role;
    return true;
  }
  bool GetSrtpCryptoSuite(int* suite) override {
    // A suite of 0 means none was selected and makes this return false; the failure test uses it
    // to produce "No DTLS-SRTP selected crypto suite".
    if (suite_ == 0) return false;
    *suite = suite_;
    return true;
  }
  bool GetSslCipherSuite(int* cipher) override {
    *cipher = 0xC02B;
    // Always writes the same cipher value but reports success only while the state is connected,
    // as UpdateInformation expects.
    return state_ == rtcmedia::DTLS_TRANSPORT_CONNECTED;
  }
  rtc::scoped_refptr<rtc::RTCCertificate> GetLocalCertificate() const override { return nullptr; }
  bool SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>&) override {
    return true;
  }
  std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain() const override { return nullptr; }
  bool ExportKeyingMaterial(const std::string& label, const uint8_t*, size_t, bool,
                            uint8_t* result, size_t result_len) override {
    EXPECT_EQ("EXTRACTOR-dtls_srtp", label);
    // The length is recorded before the failure check, so export_lengths() counts every attempt,
    // including failed ones.
    export_lengths_.push_back(result_len);
    if (export_fails_) return false;
    std::vector<uint8_t> m = Material(result_len);
    memcpy(result, m.data(), result_len);
    return true;
  }
  bool SetRemoteFingerprint(const std::string&, const uint8_t*, size_t) override { return true; }
  bool SetSslMaxProtocolVersion(rtc::SSLProtocolVersion) override { return true; }
  rtcmedia::IceTransportInternal* ice_transport() override { return &ice_; }

 private:
  rtcmedia::FakeIceTransportForTesting ice_;
  CryptoOptions options_;
  rtcmedia::DtlsTransportState state_ = rtcmedia::DTLS_TRANSPORT_NEW;
  bool writable_ = false;
  // The defaults (suite kSrtpAes128CmSha1_80 and the client role) let Connect alone key a freshly
  // bound SRTP transport.
  int suite_ = rtc::kSrtpAes128CmSha1_80;
  absl::optional<rtc::SSLRole> role_ = rtc::SSL_CLIENT;
  bool export_fails_ = false;
  std::vector<size_t> export_lengths_;
};

// The RTP header is version 2, payload type 96, the sequence number big-endian in bytes 2 and 3
// (77 gives 0x00, 0x4D), timestamp 9 and SSRC 0x1234, followed by 8 payload bytes. The 32 bytes of
// spare capacity hold the SRTP tag.
rtc::CopyOnWriteBuffer MakeRtp(uint16_t seq) {
  uint8_t p[20] = {0x80, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 9,
                   0, 0, 0x12, 0x34, 'p', 'a', 'y', 'l', 'o', 'a', 'd', '!'};
  return rtc::CopyOnWriteBuffer(p, sizeof(p), sizeof(p) + 32);
}

// Sets the state first and writability second, which fires two signals; each one is a point where
// the SRTP transport can key.
void Connect(ScriptedDtlsTransport* t) {
  t->SetState(rtcmedia::DTLS_TRANSPORT_CONNECTED);
  t->SetWritable(true);
}

struct SplitCase {
  int suite;
  rtc::SSLRole role;
  size_t key_len;
  size_t salt_len;
};

class DtlsSrtpKeySplitTest : public ::testing::TestWithParam<SplitCase> {};

// The exported material is split as RFC 5764 lays it out, and this side
// sends with its own role's half: a session keyed with that half alone
// reads what the transport sends.
TEST_P(DtlsSrtpKeySplitTest, SendsWithItsRolesWriteKeyAndSalt) {
  const SplitCase c = GetParam();
  ScriptedDtlsTransport dtls("audio");
  dtls.SetSuite(c.suite);
  dtls.SetRole(c.role);
  DtlsSrtpTransport srtp(true);
  srtp.BindDtlsTransports(&dtls, nullptr);
  // Before Connect no signal has fired and the state is still new, so binding alone does not key.
  EXPECT_FALSE(srtp.IsSrtpActive());
  Connect(&dtls);
  ASSERT_TRUE(srtp.IsSrtpActive());
  ASSERT_FALSE(dtls.export_lengths().empty());
  // The requested length is 2 * (key + salt): 60 for suite 1, 56 for suite 7 (2 * (16 + 12)) and
  // 88 for suite 8.
  EXPECT_EQ(2 * (c.key_len + c.salt_len), dtls.export_lengths().back());

  const std::vector<uint8_t> m = ScriptedDtlsTransport::Material(2 * (c.key_len + c.salt_len));
  const size_t k = c.key_len;
  const size_t s = c.salt_len;
  // The client key starts at 0 and the server key at k; the client salt starts at 2k and the
  // server salt at 2k + s. For suite 8 in the server role, the key is bytes 32 to 63 and the salt
  // is bytes 76 to 87.
  const size_t key_offset = c.role == rtc::SSL_CLIENT ? 0 : k;
  const size_t salt_offset = c.role == rtc::SSL_CLIENT ? 2 * k : 2 * k + s;
  std::vector<uint8_t> own(m.begin() + key_offset, m.begin() + key_offset + k);
  own.insert(own.end(), m.begin() + salt_offset, m.begin() + salt_offset + s);

  rtc::CopyOnWriteBuffer packet = MakeRtp(3);
  ASSERT_TRUE(srtp.TransmitRtp(&packet, rtc::PacketOptions(), rtc::PF_SRTP_BYPASS));
  std::string wire = dtls.ice().sent().back().data;
  rtcmedia::SrtpSession reader;
  ASSERT_TRUE(reader.SetRecvKey(c.suite, own.data(), own.size(), {}));
  int len = 0;
  ASSERT_TRUE(reader.UnprotectRtp(&wire[0], static_cast<int>(wire.size()), &len));
  EXPECT_EQ(std::string(MakeRtp(3).cdata<char>(), 20), wire.substr(0, len));
}

INSTANTIATE_TEST_SUITE_P(
    Suites, DtlsSrtpKeySplitTest,
    ::testing::Values(SplitCase{1, rtc::SSL_CLIENT, 16, 14}, SplitCase{1, rtc::SSL_SERVER, 16, 14},
                      SplitCase{2, rtc::SSL_SERVER, 16, 14}, SplitCase{7, rtc::SSL_CLIENT, 16, 12},
                      SplitCase{8, rtc::SSL_SERVER, 32, 12}, SplitCase{8, rtc::SSL_CLIENT, 32, 12}),
    [](const ::testing::TestParamInfo<SplitCase>& info) {
      return "Suite" + std::to_string(info.param.suite) +
             (info.param.role == rtc::SSL_CLIENT ? "Client" : "Server");
    });

TEST(DtlsSrtpTransportTest, ResetsOnDtlsStateAndReKeysOnReconnect) {
  ScriptedDtlsTransport dtls("audio");
  DtlsSrtpTransport srtp(true);
  int state_changes = 0;
  struct Counter : sigslot::has_slots<> {
    int* n;
    void On() { ++*n; }
  } counter;
  counter.n = &state_changes;
  // Counts the emissions of SignalDtlsStateChanged; the final check expects one for each SetState
  // or Connect that changes the state.
  srtp.SignalDtlsStateChanged.connect(&counter, &Counter::On);
  srtp.BindDtlsTransports(&dtls, nullptr);
  Connect(&dtls);
  ASSERT_TRUE(srtp.IsSrtpActive());
  dtls.SetState(rtcmedia::DTLS_TRANSPORT_CLOSED);
  // Closing drops the keys. Reconnecting exports again, which gives the second entry in
  // export_lengths().
  EXPECT_FALSE(srtp.IsSrtpActive());
  dtls.SetState(rtcmedia::DTLS_TRANSPORT_CONNECTED);
  EXPECT_TRUE(srtp.IsSrtpActive());
  EXPECT_EQ(2u, dtls.export_lengths().size());
  EXPECT_EQ(3, state_changes);  // connected, closed, connected

  // Binding the same transport again keeps the keys, unless asked to reset.
  srtp.BindDtlsTransports(&dtls, nullptr);
  EXPECT_EQ(2u, dtls.export_lengths().size());
  srtp.active_reset_srtp_params = true;
  // With active_reset_srtp_params set, rebinding clears the keys. Because the transport is still
  // connected and writable, the rebind also exports afresh, which makes three attempts.
  srtp.BindDtlsTransports(&dtls, nullptr);
  EXPECT_TRUE(srtp.IsSrtpActive());
  EXPECT_EQ(3u, dtls.export_lengths().size());  // reset, then keyed afresh
  // The DTLS-SRTP transport takes no SDES keys.
  RTCError error = srtp.InstallSendKey(rtcmedia::CryptoAttribute());
  EXPECT_EQ(RTCErrorType::UNSUPPORTED_OPERATION, error.type());
  EXPECT_EQ(std::string("Set SRTP keys for DTLS-SRTP is not supported."), error.message());
  EXPECT_EQ(RTCErrorType::UNSUPPORTED_OPERATION,
            srtp.InstallReceiveKey(rtcmedia::CryptoAttribute()).type());
}

TEST(DtlsSrtpTransportTest, MuxPredicatesIgnoreTheRtcpTransportWhenMuxed) {
  ScriptedDtlsTransport rtp("video");
  ScriptedDtlsTransport rtcp("video-rtcp");
  {
    // A muxed transport needs only the RTP transport connected; the RTCP transport stays new and
    // is ignored.
    DtlsSrtpTransport muxed(true);
    muxed.BindDtlsTransports(&rtp, &rtcp);
    Connect(&rtp);
    EXPECT_TRUE(muxed.DtlsHandshakeDone());
    EXPECT_TRUE(muxed.IsSrtpActive());
  }
  // Puts the RTP transport back to new so that the second transport starts from an unconnected
  // state.
  rtp.SetState(rtcmedia::DTLS_TRANSPORT_NEW);
  DtlsSrtpTransport separate(false);
  separate.BindDtlsTransports(&rtp, &rtcp);
  Connect(&rtp);
  // Without mux, both transports must be connected and writable, so RTP alone is not enough.
  EXPECT_FALSE(separate.DtlsConnected());
  EXPECT_FALSE(separate.DtlsWritable());
  EXPECT_FALSE(separate.IsSrtpActive());
  Connect(&rtcp);
  EXPECT_TRUE(separate.IsSrtpActive());
  // Enabling mux is another trigger; with it on the RTCP side stops counting.
  rtcp.SetState(rtcmedia::DTLS_TRANSPORT_FAILED);
  EXPECT_FALSE(separate.IsSrtpActive());
  separate.EnableRtcpMux(true);
  EXPECT_TRUE(separate.IsSrtpActive());
}

TEST(DtlsSrtpTransportTest, FailedExportIsReportedAndRetried) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  ScriptedDtlsTransport dtls("audio");
  DtlsSrtpTransport srtp(true);
  std::vector<bool> failures;
  struct Recorder : sigslot::has_slots<> {
    std::vector<bool>* out;
    void On(DtlsSrtpTransport*, bool rtcp) { out->push_back(rtcp); }
  } recorder;
  recorder.out = &failures;
  // The recorded bool is the RTCP flag, so a false first entry means the RTP keys failed to
  // install.
  srtp.SignalKeyInstallFailed.connect(&recorder, &Recorder::On);
  dtls.SetExportFails(true);
  srtp.BindDtlsTransports(&dtls, nullptr);
  Connect(&dtls);
  EXPECT_FALSE(srtp.IsSrtpActive());
  ASSERT_FALSE(failures.empty());
  EXPECT_FALSE(failures[0]);
  EXPECT_TRUE(log.Contains("DTLS-SRTP key export failed"));
  EXPECT_TRUE(log.Contains("DTLS-SRTP key installation for RTP failed"));
  // Each step below changes one input and then calls SetWritable(true) as a fresh trigger,
  // checking the refusal that input causes before restoring it.
  dtls.SetSuite(0);
  dtls.SetExportFails(false);
  dtls.SetWritable(true);
  EXPECT_TRUE(log.Contains("No DTLS-SRTP selected crypto suite"));
  dtls.SetSuite(rtc::kSrtpAeadSm4128Gcm);
  dtls.SetWritable(true);
  EXPECT_FALSE(srtp.IsSrtpActive());  // suite 9 protects nothing: refused
  dtls.SetSuite(1);
  dtls.SetRole(absl::nullopt);
  dtls.SetWritable(true);
  EXPECT_TRUE(log.Contains("Failed to get the DTLS role."));
  dtls.SetRole(rtc::SSL_SERVER);
  dtls.SetWritable(true);  // the next trigger succeeds
  EXPECT_TRUE(srtp.IsSrtpActive());
}

TEST(DtlsSrtpTransportTest, ExtensionIdsReKeyOnlyWhenChangedAndAfterHandshake) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  ScriptedDtlsTransport dtls("audio");
  DtlsSrtpTransport srtp(true);
  srtp.BindDtlsTransports(&dtls, nullptr);
  srtp.SetSendExtensionIds({1, 3});  // before the handshake: stored only
  EXPECT_TRUE(dtls.export_lengths().empty());
  Connect(&dtls);
  EXPECT_EQ(1u, dtls.export_lengths().size());
  // Identical send IDs cause no new export; only a change to the stored IDs re-keys.
  srtp.SetSendExtensionIds({1, 3});
  EXPECT_EQ(1u, dtls.export_lengths().size());
  // Changed receive IDs after the handshake re-key, making a second export and logging the update.
  srtp.SetRecvExtensionIds({2});
  EXPECT_EQ(2u, dtls.export_lengths().size());
  EXPECT_TRUE(log.Contains("SRTP updated with negotiated parameters"));
  srtp.SetRecvExtensionIds({2});
  EXPECT_EQ(2u, dtls.export_lengths().size());
}

// Two real DTLS transports over linked ICE fakes, each under a DTLS-SRTP
// transport: the handshake keys both ends and RTP crosses.
TEST(DtlsSrtpTransportTest, RealHandshakeKeysBothEnds) {
  rtcmedia::FakeIceTransportForTesting ice_a("audio", 1);
  rtcmedia::FakeIceTransportForTesting ice_b("audio", 1);
  ice_a.SetDestination(&ice_b);
  auto cert_a = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("a", rtc::KT_ECDSA));
  auto cert_b = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("b", rtc::KT_ECDSA));
  auto digest = [](const rtc::scoped_refptr<rtc::RTCCertificate>& c) {
    std::vector<uint8_t> d(64);
    size_t len = 0;
    c->GetSSLCertificate().ComputeDigest("sha-256", d.data(), d.size(), &len);
    d.resize(len);
    return d;
  };
  CryptoOptions options;
  // With GCM suites turned off on both ends, negotiation settles on kSrtpAes128CmSha1_80, which is
  // checked below.
  options.srtp.enable_gcm_crypto_suites = false;
  auto dtls_a = std::make_unique<rtcmedia::DtlsTransport>(&ice_a, options, nullptr);
  auto dtls_b = std::make_unique<rtcmedia::DtlsTransport>(&ice_b, options, nullptr);
  DtlsSrtpTransport srtp_a(true);
  DtlsSrtpTransport srtp_b(true);
  srtp_a.BindDtlsTransports(dtls_a.get(), nullptr);
  srtp_b.BindDtlsTransports(dtls_b.get(), nullptr);
  struct Sink : RtpPacketSinkInterface {
    std::vector<uint16_t> seqs;
    void OnRtpPacket(const RtpPacketReceived& p) override { seqs.push_back(p.SequenceNumber()); }
  } sink;
  DemuxCriteria criteria;
  criteria.ssrc_set = {0x1234};
  srtp_b.RegisterRtpDemuxerSink(criteria, &sink);

  ASSERT_TRUE(dtls_a->SetLocalCertificate(cert_a));
  ASSERT_TRUE(dtls_b->SetLocalCertificate(cert_b));
  ASSERT_TRUE(dtls_a->SetDtlsRole(rtc::SSL_CLIENT));
  ASSERT_TRUE(dtls_b->SetDtlsRole(rtc::SSL_SERVER));
  auto da = digest(cert_a);
  auto db = digest(cert_b);
  ASSERT_TRUE(dtls_a->SetRemoteFingerprint("sha-256", db.data(), db.size()));
  ASSERT_TRUE(dtls_b->SetRemoteFingerprint("sha-256", da.data(), da.size()));
  ice_b.SetWritable(true);
  ice_a.SetWritable(true);
  const int64_t deadline = rtc::MonotonicMillis() + 10000;
  // Drains every queued packet in both directions, then runs messages for up to 5 ms until
  // something new arrives. The loop repeats until both ends are active or 10 seconds pass.
  while (!(srtp_a.IsSrtpActive() && srtp_b.IsSrtpActive()) && rtc::MonotonicMillis() < deadline) {
    while (ice_a.PumpOne() || ice_b.PumpOne()) {
    }
    rtc::testing::ProcessMessagesUntil([&] { return ice_a.pending_arrivals() + ice_b.pending_arrivals() > 0; }, 5);
  }
  ASSERT_TRUE(srtp_a.IsSrtpActive());
  ASSERT_TRUE(srtp_b.IsSrtpActive());
  int suite = 0;
  ASSERT_TRUE(dtls_a->GetSrtpCryptoSuite(&suite));
  EXPECT_EQ(rtc::kSrtpAes128CmSha1_80, suite);
  rtc::CopyOnWriteBuffer packet = MakeRtp(77);
  ASSERT_TRUE(srtp_a.TransmitRtp(&packet, rtc::PacketOptions(), rtc::PF_SRTP_BYPASS));
  // One pump carries the protected packet to the b side, whose sink must report sequence 77.
  ice_b.PumpOne();
  EXPECT_EQ(std::vector<uint16_t>{77}, sink.seqs);

  // The handle over the internal transport reports and detaches.
  struct Observer : DtlsStateObserver {
    std::vector<int> states;
    void OnDtlsInfo(DtlsInfo info) override { states.push_back(info.state); }
  } observer;
  // srtp_a is unbound before dtls_a moves into the handle, so it keeps no pointer to a transport
  // that Detach will destroy.
  srtp_a.BindDtlsTransports(nullptr, nullptr);
  rtc::scoped_refptr<DtlsTransport> handle =
      new rtc::RefCountedObject<DtlsTransport>(std::move(dtls_a));
  handle->RegisterObserver(&observer);
  DtlsInfo info = handle->GetInformation();
  EXPECT_EQ(2, info.state);
  // A cipher suite and a certificate chain are present only because UpdateInformation fills them
  // in the connected branch.
  EXPECT_TRUE(info.ssl_cipher_suite.has_value());
  EXPECT_NE(nullptr, info.remote_ssl_certificates);
  EXPECT_EQ(2, handle->Information().state());
  EXPECT_EQ(&ice_a, handle->ice_transport()->internal_ice_transport());
  rtc::scoped_refptr<IceTransportInterface> ice_handle = handle->ice_transport();
  // Detach notifies the observer exactly once, with the state it set, and empties both the
  // internal transport and the ICE handle obtained earlier.
  handle->Detach();
  EXPECT_EQ(std::vector<int>{3}, observer.states);
  EXPECT_EQ(nullptr, handle->internal_transport());
  EXPECT_EQ(nullptr, ice_handle->internal_ice_transport());
  EXPECT_EQ(3, handle->GetInformation().state);
  handle->Detach();  // already closed: no further call
  EXPECT_EQ(1u, observer.states.size());
}

TEST(DtlsTransportHandleTest, NeverConnectedReportsStateWithoutSuiteOrChain) {
  rtcmedia::FakeIceTransportForTesting ice("audio", 1);
  rtc::scoped_refptr<DtlsTransport> handle = new rtc::RefCountedObject<DtlsTransport>(
      std::make_unique<rtcmedia::DtlsTransport>(&ice, CryptoOptions(), nullptr));
  DtlsInfo info = handle->GetInformation();
  // A handle that was never connected takes UpdateInformation's non-connected branch: it has a
  // state but no suite and no chain.
  EXPECT_EQ(0, info.state);
  EXPECT_FALSE(info.ssl_cipher_suite);
  EXPECT_EQ(nullptr, info.remote_ssl_certificates);
  // internal_packet_transport simply forwards to internal_transport.
  EXPECT_EQ(handle->internal_transport(), handle->internal_packet_transport());
}

}  // namespace
}  // namespace vrtc
