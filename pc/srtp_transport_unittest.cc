/*
 * Exercises SrtpTransport over fake ICE transports: ice_a_ is wired to ice_b_, so a_ protects and
 * b_ unprotects. The fixture records b_'s demuxed RTP payloads, RTCP, routes and a_'s writable
 * events, and KeyBoth gives the two transports mirrored keys. The tests cover the inactive state,
 * protected sizes, re-keying and key failure, throttled receive-failure logs and separate RTCP
 * sessions. Further tests cover the SDES install rules and one RtpTransport case for size, type
 * and readiness.
 */
#include "pc/srtp_transport.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "p2p/base/fake_ice_transport_for_testing.h"
#include "rtc_base/base64.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// 30-byte keys are used for every suite here, matching the key lengths the tests pass to
// ApplyRtpKeys.
const std::string kKeyA(30, 'A');
const std::string kKeyB(30, 'B');

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

rtc::CopyOnWriteBuffer MakeRtp(uint16_t seq, uint32_t ssrc, const std::string& payload) {
  // Fixed 12-byte header: 0x80 for version 2, payload type 111, sequence bytes 2-3, timestamp 1,
  // SSRC bytes 8-11.
  uint8_t header[12] = {0x80, 111, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                        0, 0, 0, 1,
                        static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                        static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  // 32 bytes of spare capacity leave room for the tag added by in-place protection.
  rtc::CopyOnWriteBuffer packet(header, 12, 12 + payload.size() + 32);
  packet.AppendData(payload.data(), payload.size());
  return packet;
}

rtc::CopyOnWriteBuffer MakeRtcp() {
  // A receiver report without blocks, with room for index and tag.
  const uint8_t rr[8] = {0x80, 201, 0, 1, 0xde, 0xad, 0xbe, 0xef};
  return rtc::CopyOnWriteBuffer(rr, 8, 64);
}

class RecordingSink : public RtpPacketSinkInterface {
 public:
  // Copies each payload and its arrival time, so tests check both after the packet is gone.
  void OnRtpPacket(const RtpPacketReceived& packet) override {
    payloads.emplace_back(reinterpret_cast<const char*>(packet.payload().data()),
                          packet.payload().size());
    arrival_ms.push_back(packet.arrival_time_ms());
  }
  std::vector<std::string> payloads;
  std::vector<int64_t> arrival_ms;
};

class SrtpTransportTest : public ::testing::Test, public sigslot::has_slots<> {
 public:
  // Only b_ has a sink, for SSRC 0x1234, so only packets a_ sends to that SSRC reach payloads.
  SrtpTransportTest() : ice_a_("audio", 1), ice_b_("audio", 1), a_(true), b_(true) {
    ice_a_.SetDestination(&ice_b_);
    a_.AttachRtpPacketTransport(&ice_a_);
    b_.AttachRtpPacketTransport(&ice_b_);
    DemuxCriteria criteria;
    criteria.ssrc_set.insert(0x1234);
    EXPECT_TRUE(b_.RegisterRtpDemuxerSink(criteria, &sink_));
    b_.SignalRtcpReceived.connect(this, &SrtpTransportTest::OnRtcp);
    b_.SignalRouteChanged.connect(this, &SrtpTransportTest::OnRoute);
    a_.SignalWritableChanged.connect(this, &SrtpTransportTest::OnWritable);
  }

  void KeyBoth(int suite = rtc::kSrtpAes128CmSha1_80) {
    // a_ sends with kKeyA and receives with kKeyB; b_ mirrors this, so each side's receive key is
    // the other's send key.
    ASSERT_TRUE(a_.ApplyRtpKeys(suite, U(kKeyA), 30, {}, suite, U(kKeyB), 30, {}));
    ASSERT_TRUE(b_.ApplyRtpKeys(suite, U(kKeyB), 30, {}, suite, U(kKeyA), 30, {}));
  }

  void OnRtcp(rtc::CopyOnWriteBuffer* packet, int64_t) {
    rtcp_.emplace_back(packet->cdata<char>(), packet->size());
  }
  void OnRoute(absl::optional<rtc::NetworkRoute> route) { routes_.push_back(route); }
  void OnWritable(bool writable) { writable_events_.push_back(writable); }

  rtcmedia::FakeIceTransportForTesting ice_a_;
  rtcmedia::FakeIceTransportForTesting ice_b_;
  SrtpTransport a_;
  SrtpTransport b_;
  RecordingSink sink_;
  std::vector<std::string> rtcp_;
  std::vector<absl::optional<rtc::NetworkRoute>> routes_;
  std::vector<bool> writable_events_;
};

TEST_F(SrtpTransportTest, InactiveTransportSendsAndAcceptsNothing) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  rtc::CopyOnWriteBuffer rtp = MakeRtp(1, 0x1234, "x");
  // No sessions exist yet, so both transmits fail and nothing reaches ice_a_.
  EXPECT_FALSE(a_.TransmitRtp(&rtp, rtc::PacketOptions(), 0));
  EXPECT_TRUE(log.Contains("Failed to send the packet because SRTP transport is inactive."));
  rtc::CopyOnWriteBuffer rtcp = MakeRtcp();
  EXPECT_FALSE(a_.TransmitRtcp(&rtcp, rtc::PacketOptions(), 0));
  EXPECT_TRUE(ice_a_.sent().empty());
  // 13 bytes: a 12-byte header plus "x"; b_ drops it because it is inactive.
  ice_b_.Deliver(std::string(MakeRtp(1, 0x1234, "x").cdata<char>(), 13));
  EXPECT_TRUE(log.Contains("Inactive SRTP transport received an RTP packet. Drop it."));
  ice_b_.Deliver(std::string(MakeRtcp().cdata<char>(), 8));
  EXPECT_TRUE(log.Contains("Inactive SRTP transport received an RTCP packet. Drop it."));
  EXPECT_TRUE(sink_.payloads.empty());
  EXPECT_TRUE(rtcp_.empty());
  // A route while inactive keeps its overhead.
  rtc::NetworkRoute route;
  route.packet_overhead = 28;
  ice_b_.SignalNetworkRouteChanged(route);
  EXPECT_TRUE(log.Contains("Failed to GetSrtpOverhead: SRTP not active"));
  ASSERT_TRUE(routes_.back());
  // GetSrtpOverhead gives 0 while inactive, so 28 reaches the listener unchanged.
  EXPECT_EQ(28, routes_.back()->packet_overhead);
}

TEST_F(SrtpTransportTest, ProtectsAndUnprotectsRtpAndRtcp) {
  ice_a_.SetWritable(true);
  // ICE turning writable is reported on every change, but without keys the
  // transport is not writable.
  EXPECT_EQ(std::vector<bool>{false}, writable_events_);
  KeyBoth();
  // Keying a_ over a writable ICE transport moves it from false to true, a single change.
  EXPECT_EQ((std::vector<bool>{false, true}), writable_events_);
  rtc::CopyOnWriteBuffer rtp = MakeRtp(7, 0x1234, "payload");
  ASSERT_TRUE(a_.TransmitRtp(&rtp, rtc::PacketOptions(), rtc::PF_SRTP_BYPASS));
  ASSERT_EQ(1u, ice_a_.sent().size());
  // 12-byte header, 7 payload bytes and the 10-byte tag of the default suite.
  EXPECT_EQ(12u + 7 + 10, ice_a_.sent()[0].data.size());
  EXPECT_EQ(rtc::PF_SRTP_BYPASS, ice_a_.sent()[0].flags);
  // The plaintext must not appear in what went on the wire.
  EXPECT_EQ(std::string::npos, ice_a_.sent()[0].data.find("payload"));
  ice_b_.PumpOne();
  ASSERT_EQ(1u, sink_.payloads.size());
  EXPECT_EQ("payload", sink_.payloads[0]);

  rtc::CopyOnWriteBuffer rtcp = MakeRtcp();
  ASSERT_TRUE(a_.TransmitRtcp(&rtcp, rtc::PacketOptions(), 0));
  // 8-byte report plus the 4-byte SRTCP index and the 10-byte tag.
  EXPECT_EQ(8u + 4 + 10, ice_a_.sent().back().data.size());
  ice_b_.PumpOne();
  ASSERT_EQ(1u, rtcp_.size());
  EXPECT_EQ(std::string(MakeRtcp().cdata<char>(), 8), rtcp_[0]);

  // Re-keying while active updates the sessions in place.
  test::ScopedLogCapture log(rtc::LS_INFO);
  // Sessions exist, so this takes the update path and logs "updated" rather than "activated".
  ASSERT_TRUE(a_.ApplyRtpKeys(2, U(kKeyB), 30, {}, 2, U(kKeyA), 30, {}));
  EXPECT_TRUE(log.Contains("SRTP updated with negotiated parameters: send cipher_suite 2 recv "
                           "cipher_suite 2"));
  // The route overhead now carries the 4-byte tag of suite 2.
  rtc::NetworkRoute route;
  route.packet_overhead = 28;
  // a_'s route signal is connected only now, so the route below comes from a_ with its new
  // overhead.
  a_.SignalRouteChanged.connect(static_cast<SrtpTransportTest*>(this), &SrtpTransportTest::OnRoute);
  ice_a_.SignalNetworkRouteChanged(route);
  EXPECT_EQ(32, routes_.back()->packet_overhead);
  // A failing key: sessions are dropped, the transport goes inactive.
  EXPECT_FALSE(a_.ApplyRtpKeys(1, U(kKeyA), 29, {}, 1, U(kKeyB), 30, {}));
  EXPECT_FALSE(a_.IsSrtpActive());
  // The 29-byte key fails, ResetSrtpSessions drops the sessions and RefreshWritableState adds the
  // third event, false.
  EXPECT_EQ((std::vector<bool>{false, true, false}), writable_events_);
}

TEST_F(SrtpTransportTest, ReceiveFailuresAreLoggedOncePerHundred) {
  KeyBoth();
  // b_ expects packets under kKeyA; these are protected with another key.
  SrtpTransport other(true);
  rtcmedia::FakeIceTransportForTesting ice_other("audio", 1);
  other.AttachRtpPacketTransport(&ice_other);
  // other sends with kKeyB, but b_ receives with kKeyA, so every packet fails to unprotect at b_.
  ASSERT_TRUE(other.ApplyRtpKeys(1, U(kKeyB), 30, {}, 1, U(kKeyB), 30, {}));
  test::ScopedLogCapture log(rtc::LS_INFO);
  for (int i = 0; i < 202; ++i) {
    rtc::CopyOnWriteBuffer rtp = MakeRtp(static_cast<uint16_t>(i + 1), 0x1234, "zz");
    ASSERT_TRUE(other.TransmitRtp(&rtp, rtc::PacketOptions(), 0));
    ice_b_.Deliver(ice_other.sent().back().data);
  }
  int logged = 0;
  for (const std::string& line : log.texts(rtc::LS_ERROR))
    if (line.find("Failed to unprotect RTP packet: size=24, seqnum=") != std::string::npos) ++logged;
  // The count is checked before each increment, so only counts 0, 100 and 200 log out of 202
  // failures.
  EXPECT_EQ(3, logged);  // the 1st, 101st and 201st
  EXPECT_TRUE(log.Contains("previous failure count: 100"));
  EXPECT_EQ(202, b_.decryption_failure_count());
  EXPECT_TRUE(sink_.payloads.empty());
}

TEST_F(SrtpTransportTest, SeparateRtcpSessions) {
  KeyBoth();
  const std::string rtcp_key_a(30, 'C');
  const std::string rtcp_key_b(30, 'D');
  ASSERT_TRUE(a_.ApplyRtcpKeys(1, U(rtcp_key_a), 30, {}, 1, U(rtcp_key_b), 30, {}));
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The RTCP pair can be set once, so the second call is refused.
  EXPECT_FALSE(a_.ApplyRtcpKeys(1, U(rtcp_key_a), 30, {}, 1, U(rtcp_key_b), 30, {}));
  EXPECT_TRUE(log.Contains("Tried to set SRTCP Params when filter already active"));
  // b_ has no RTCP sessions of its own, so it reads RTCP with its RTP keys
  // and fails on what a_ protects with its RTCP keys.
  rtc::CopyOnWriteBuffer rtcp = MakeRtcp();
  ASSERT_TRUE(a_.TransmitRtcp(&rtcp, rtc::PacketOptions(), 0));
  ice_b_.PumpOne();
  EXPECT_TRUE(rtcp_.empty());
  // 22 bytes: 8-byte report, 4-byte index and 10-byte tag; type 201 is byte 1.
  EXPECT_TRUE(log.Contains("Failed to unprotect RTCP packet: size=22, type=201"));
  // b_ now reads RTCP with the keys a_ protects it with, so the next report arrives.
  ASSERT_TRUE(b_.ApplyRtcpKeys(1, U(rtcp_key_b), 30, {}, 1, U(rtcp_key_a), 30, {}));
  rtc::CopyOnWriteBuffer again = MakeRtcp();
  ASSERT_TRUE(a_.TransmitRtcp(&again, rtc::PacketOptions(), 0));
  ice_b_.PumpOne();
  EXPECT_EQ(1u, rtcp_.size());
  // Protection failures name the packet.
  rtc::CopyOnWriteBuffer tight(MakeRtcp().cdata(), 8, 8);
  EXPECT_FALSE(a_.TransmitRtcp(&tight, rtc::PacketOptions(), 0));
  EXPECT_TRUE(log.Contains("Failed to protect RTCP packet: size=8, type=201"));
  rtc::CopyOnWriteBuffer tight_rtp(MakeRtp(400, 1, "q").cdata(), 13, 13);
  EXPECT_FALSE(a_.TransmitRtp(&tight_rtp, rtc::PacketOptions(), 0));
  // Sequence 400 is divisible by 200, so the failure is logged with SSRC 1.
  EXPECT_TRUE(log.Contains("Failed to protect RTP packet: size=13, seqnum=400, SSRC=1"));
}

// Builds the "inline:" key form from the Base64 of the raw key.
std::string Inline(const std::string& key) { return "inline:" + rtc::Base64Encode(key); }

TEST(SrtpTransportKeysTest, InstallSendAndReceiveKeyRules) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  SrtpTransport t(true);
  const rtcmedia::CryptoAttribute send(1, "AES_CM_128_HMAC_SHA1_80", Inline(kKeyA), "");
  EXPECT_TRUE(t.InstallSendKey(send).ok());
  // Only the send direction is known, so nothing is applied and the transport stays inactive.
  EXPECT_FALSE(t.IsSrtpActive());
  RTCError twice = t.InstallSendKey(send);
  EXPECT_EQ(RTCErrorType::UNSUPPORTED_OPERATION, twice.type());
  EXPECT_EQ("Setting the SRTP send key twice is currently unsupported.", std::string(twice.message()));
  EXPECT_TRUE(log.Contains("Setting the SRTP send key twice is currently unsupported. "
                           "(UNSUPPORTED_OPERATION)"));
  RTCError other_suite =
      t.InstallReceiveKey(rtcmedia::CryptoAttribute(1, "AES_CM_128_HMAC_SHA1_32", Inline(kKeyB), ""));
  EXPECT_EQ(RTCErrorType::UNSUPPORTED_OPERATION, other_suite.type());
  EXPECT_EQ("The send key and receive key must have the same cipher suite.", std::string(other_suite.message()));
  EXPECT_TRUE(t.InstallReceiveKey(
                   rtcmedia::CryptoAttribute(1, "AES_CM_128_HMAC_SHA1_80", Inline(kKeyB), ""))
                  .ok());
  // Installing the matching receive key applies both directions at once.
  EXPECT_TRUE(t.IsSrtpActive());

  struct Case {
    rtcmedia::CryptoAttribute params;
    const char* message;
  } cases[] = {
      {{1, "AES_CM_128_HMAC_SHA1_80", "key:" + rtc::Base64Encode(kKeyA), ""},
       "Failed to parse the crypto key params"},
      {{1, "AES_CM_128_HMAC_SHA1_80", Inline(std::string(29, 'x')), ""},
       "Failed to parse the crypto key params"},
      {{1, "NO_SUCH_SUITE", Inline(kKeyA), ""}, "Invalid SRTP crypto suite"},
  };
  for (const Case& c : cases) {
    // A fresh transport per case, so the "twice" rule cannot mask the error under test.
    SrtpTransport fresh(true);
    RTCError error = fresh.InstallSendKey(c.params);
    EXPECT_EQ(RTCErrorType::INVALID_PARAMETER, error.type());
    EXPECT_EQ(std::string(c.message), std::string(error.message()));
  }
  for (const std::string& line : log.texts())
    EXPECT_EQ(std::string::npos, line.find(rtc::Base64Encode(kKeyA).substr(0, 12))) << line;
}

TEST(RtpTransportTest, ClassifiesBySizeAndTypeAndTracksReadiness) {
  rtcmedia::FakeIceTransportForTesting ice("video", 1);
  RtpTransport t(false);
  t.AttachRtpPacketTransport(&ice);
  ice.SetWritable(true);
  // With RTCP mux off and no RTCP transport attached, sending is not ready; enabling mux makes it
  // ready.
  EXPECT_FALSE(t.IsReadyForSending());  // no RTCP transport, mux off
  t.EnableRtcpMux(true);
  EXPECT_TRUE(t.IsReadyForSending());
  RecordingSink sink;
  DemuxCriteria criteria;
  criteria.pt_set = {111};
  criteria.mid_id = "0";
  EXPECT_EQ("mid:0 pt 111 ssrc:", criteria.ToString());
  ASSERT_TRUE(t.RegisterRtpDemuxerSink(criteria, &sink));
  test::ScopedLogCapture log(rtc::LS_INFO);
  rtc::CopyOnWriteBuffer big = MakeRtp(1, 5, std::string(2036, 'p'));
  // 12-byte header plus 2036 payload bytes makes 2048, which is still accepted.
  ice.Deliver(std::string(big.cdata<char>(), big.size()));  // 2048: accepted
  rtc::CopyOnWriteBuffer too_big = MakeRtp(2, 5, std::string(2037, 'p'));
  ice.Deliver(std::string(too_big.cdata<char>(), too_big.size()));
  EXPECT_TRUE(log.Contains("Dropping incoming RTP packet: wrong size=2049"));
  // Below the fixed RTP header a datagram is no RTP packet at all: the
  // media engine's classification calls it unknown, and it is dropped.
  const std::string short_rtp(MakeRtp(3, 5, "").cdata<char>(), 11);
  EXPECT_EQ(RtpPacketType::kUnknown,
            InferRtpPacketType(reinterpret_cast<const uint8_t*>(short_rtp.data()), 11));
  ice.Deliver(short_rtp);
  // Only the 2048-byte packet reached the sink; the 2049-byte and 11-byte datagrams were dropped.
  ASSERT_EQ(1u, sink.payloads.size());
  // A crypto-transport packet is dropped without a word.
  std::string crypto = std::string("\x80\x7f\0\1\x87\x65\x43\x21\x12\x34\x56\x78zz", 14);
  const size_t lines = log.texts().size();
  ice.Deliver(crypto);
  // No log lines were added by delivering the crypto-class datagram.
  EXPECT_EQ(lines, log.texts().size());
  EXPECT_EQ(RtpPacketType::kCrypto,
            InferRtpPacketType(reinterpret_cast<const uint8_t*>(crypto.data()), crypto.size()));
  // Arrival time rounds to ms.
  rtc::CopyOnWriteBuffer p = MakeRtp(4, 5, "t");
  t.HandleRtpPacket(&p, 1499);
  rtc::CopyOnWriteBuffer q = MakeRtp(5, 5, "t");
  t.HandleRtpPacket(&q, 1500);
  EXPECT_EQ(1, sink.arrival_ms[1]);
  // Index 0 is the 2048-byte packet; 1499 µs gives 1 ms and 1500 µs gives 2 ms, so halves round
  // up.
  EXPECT_EQ(2, sink.arrival_ms[2]);
  // ENOTCONN-free send failure.
  ice.SetSendResult(-1);
  rtc::CopyOnWriteBuffer out = MakeRtp(6, 5, "o");
  // With the fake transport's send result set to -1, TransmitRtp reports failure and logs the
  // packet size, 13.
  EXPECT_FALSE(t.TransmitRtp(&out, rtc::PacketOptions(), 0));
  EXPECT_TRUE(log.Contains("Got error:0 from transport, failed to send packet, isrtcp:false pkt_size:13"));
}

}  // namespace
}  // namespace vrtc
