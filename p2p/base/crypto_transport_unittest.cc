/*
 * Tests CryptoSessionImpl packet protection and the CryptoTransport that uses it on top of an ICE
 * transport. The first two tests drive one session directly. They check the wire layout (a 12-byte
 * header whose bytes 4..11 are a fixed marker, then the payload, then the tag), sequence-number
 * wrap, round trips, size limits, refused re-keys and failed authentication. The fixture joins two
 * CryptoTransports through fake ICE transports, so packets sent by a_ land in b_'s queue, and it
 * keys them crosswise. It records b_'s reads and a_'s writability events. The later tests check
 * send flags and packet type, the silent drop of non-crypto input, that writability needs both
 * keys, and that repeating the same parameters keeps the replay window.
 */
#include "p2p/base/crypto_transport.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/crypto_session.h"
#include "p2p/base/fake_ice_transport_for_testing.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Both keys are 30 bytes, the length suite 1 accepts; keys of 28 or 29 bytes are refused further
// down.
const std::vector<uint8_t> kKeyA(30, 0x41);
const std::vector<uint8_t> kKeyB(30, 0x42);

TEST(CryptoSessionTest, PacketLayoutSequenceWrapAndRoundTrip) {
  internal::CryptoSessionImpl sender;
  internal::CryptoSessionImpl receiver;
  // A fresh session has neither direction keyed.
  EXPECT_FALSE(sender.IsReady());
  std::vector<uint8_t> out(kCryptoPacketBufferSize);
  size_t out_len = 0;
  EXPECT_FALSE(sender.ProtectData(nullptr, 0, out.data(), &out_len));  // no send session
  ASSERT_TRUE(sender.CreateCryptoSessionImpl(true, rtc::kSrtpAes128CmSha1_80, kKeyA.data(), 30));
  ASSERT_TRUE(receiver.CreateCryptoSessionImpl(false, rtc::kSrtpAes128CmSha1_80, kKeyA.data(), 30));
  // The sender has only a send session and the receiver only a receive session, so neither is
  // ready; IsReady needs both directions.
  EXPECT_FALSE(sender.IsReady());

  // Starting at 0xFFFF makes the second of the two packets carry sequence number 0, which shows
  // the 16-bit counter wrapping rather than overflowing.
  sender.set_next_sequence_number_for_testing(0xFFFF);
  const std::string payload = "hello over crypto";
  std::vector<std::string> wire;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(sender.ProtectData(reinterpret_cast<const uint8_t*>(payload.data()),
                                   payload.size(), out.data(), &out_len));
    wire.emplace_back(reinterpret_cast<char*>(out.data()), out_len);
  }
  const uint8_t kHeader[] = {0x80, 0x7F, 0xFF, 0xFF, 0x87, 0x65, 0x43, 0x21, 0x12, 0x34, 0x56, 0x78};
  // The first packet's header must match these bytes exactly, including the fixed marker at bytes
  // 4..11 that IsCryptoPacket looks for.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kHeader), 12), wire[0].substr(0, 12));
  EXPECT_EQ(std::string("\x00\x00", 2), wire[1].substr(2, 2));  // wrapped
  // With suite 1 the wire size is 12 header bytes, plus the 17-byte payload, plus a 10-byte tag:
  // 39.
  EXPECT_EQ(12 + payload.size() + 10, wire[0].size());
  EXPECT_TRUE(IsCryptoPacket(wire[0].data(), wire[0].size()));
  // The payload bytes on the wire differ from the plaintext, so the body is encrypted and not only
  // authenticated.
  EXPECT_NE(payload, wire[0].substr(12, payload.size()));

  for (const std::string& packet : wire) {
    // The copy lets the test prove that UnProtectData decrypts into the separate output buffer and
    // leaves the input untouched.
    const std::string before = packet;
    std::vector<uint8_t> plain(kCryptoPacketBufferSize);
    size_t plain_len = 0;
    ASSERT_TRUE(receiver.UnProtectData(reinterpret_cast<const uint8_t*>(packet.data()),
                                       packet.size(), plain.data(), &plain_len));
    EXPECT_EQ(payload, std::string(reinterpret_cast<char*>(plain.data()), plain_len));
    EXPECT_EQ(before, packet);  // the receive buffer is left alone
  }

  // An empty payload is header plus tag.
  ASSERT_TRUE(sender.ProtectData(nullptr, 0, out.data(), &out_len));
  EXPECT_EQ(12u + 10u, out_len);
  // Too large for header and tag in the buffer: refused.
  std::vector<uint8_t> huge(kCryptoPacketBufferSize - 12);
  // This payload needs 12 + (N - 12) + 10 = N + 10 bytes for a buffer of N, so ProtectData refuses
  // it instead of writing past the buffer.
  EXPECT_FALSE(sender.ProtectData(huge.data(), huge.size(), out.data(), &out_len));
}

TEST(CryptoSessionTest, MarkerRecognitionAndErrors) {
  std::string packet(13, '\0');
  const char kMarker[] = "\x87\x65\x43\x21\x12\x34\x56\x78";
  packet.replace(4, 8, kMarker, 8);
  // A 13-byte packet with the marker in place is recognised; at exactly 12 bytes there is no room
  // for a payload, and it is rejected.
  EXPECT_TRUE(IsCryptoPacket(packet.data(), 13));
  EXPECT_FALSE(IsCryptoPacket(packet.data(), 12));
  // Changing a single marker byte is enough for the packet to be rejected.
  packet[11] = 0x79;
  EXPECT_FALSE(IsCryptoPacket(packet.data(), 13));

  // Records log lines from this point, so the failure messages below can be checked.
  test::ScopedLogCapture log(rtc::LS_INFO);
  internal::CryptoSessionImpl session;
  ASSERT_TRUE(session.CreateCryptoSessionImpl(true, rtc::kSrtpAes128CmSha1_80, kKeyA.data(), 30));
  ASSERT_TRUE(session.CreateCryptoSessionImpl(false, rtc::kSrtpAes128CmSha1_80, kKeyB.data(), 30));
  // Once both directions are keyed, even under different keys, the session is ready.
  EXPECT_TRUE(session.IsReady());
  // A refused re-key keeps the previous session; suite 9 would protect nothing.
  std::vector<uint8_t> key28(28, 1);
  EXPECT_FALSE(session.CreateCryptoSessionImpl(true, rtc::kSrtpAeadSm4128Gcm, key28.data(), 28));
  EXPECT_TRUE(log.Contains("CreateCryptoSessionImpl Failed For SetSend:9"));
  // Suite 1 refuses a 28-byte key, and the log names the direction and the suite number.
  EXPECT_FALSE(session.CreateCryptoSessionImpl(false, rtc::kSrtpAes128CmSha1_80, key28.data(), 28));
  EXPECT_TRUE(log.Contains("CreateCryptoSessionImpl Failed For SetRecv:1"));
  // The two refused calls left both existing sessions in place, so readiness is unchanged.
  EXPECT_TRUE(session.IsReady());
  // Re-keying the receive direction keeps the session ready.
  ASSERT_TRUE(session.CreateCryptoSessionImpl(false, rtc::kSrtpAes128CmSha1_80, kKeyA.data(), 30));
  EXPECT_TRUE(session.IsReady());

  // A packet under another key fails authentication.
  internal::CryptoSessionImpl other;
  ASSERT_TRUE(other.CreateCryptoSessionImpl(true, rtc::kSrtpAes128CmSha1_80, kKeyB.data(), 30));
  std::vector<uint8_t> out(kCryptoPacketBufferSize);
  size_t len = 0;
  ASSERT_TRUE(other.ProtectData(reinterpret_cast<const uint8_t*>("abc"), 3, out.data(), &len));
  std::vector<uint8_t> plain(kCryptoPacketBufferSize);
  size_t plain_len = 0;
  // session's receive key is now kKeyA, while other protected the packet under kKeyB, so the tag
  // check fails and nothing is written out.
  EXPECT_FALSE(session.UnProtectData(out.data(), len, plain.data(), &plain_len));
  EXPECT_TRUE(log.Contains("UnProtectData Failed"));
}

// The fixture has a one-way path: a_ sends into ice_a_, and ice_a_ delivers into ice_b_, which b_
// reads. Reads are collected from b_ and writability events from a_.
class CryptoTransportTest : public ::testing::Test, public sigslot::has_slots<> {
 public:
  CryptoTransportTest() : ice_a_("data", 1), ice_b_("data", 1) {
    // Only a to b is wired, so every test sends on a_ and reads on b_.
    ice_a_.SetDestination(&ice_b_);
    a_ = new rtc::RefCountedObject<CryptoTransport>(&ice_a_);
    b_ = new rtc::RefCountedObject<CryptoTransport>(&ice_b_);
    b_->SignalReadPacket.connect(this, &CryptoTransportTest::OnRead);
    a_->SignalWritableState.connect(this, &CryptoTransportTest::OnWritable);
  }

  // The keys are crossed: a_ sends under A, and b_ receives under A; b_ sends under B, and a_
  // receives under B.
  void KeyBoth() {
    ASSERT_TRUE(a_->SetCryptoParamters(true, 1, kKeyA.data(), 30));
    ASSERT_TRUE(a_->SetCryptoParamters(false, 1, kKeyB.data(), 30));
    ASSERT_TRUE(b_->SetCryptoParamters(true, 1, kKeyB.data(), 30));
    ASSERT_TRUE(b_->SetCryptoParamters(false, 1, kKeyA.data(), 30));
  }

  void OnRead(rtc::PacketTransportInternal*, const char* data, size_t len, const int64_t&,
              int flags) {
    received_.emplace_back(data, len);
    read_flags_.push_back(flags);
  }
  void OnWritable(rtc::PacketTransportInternal* t) { writable_events_.push_back(t->writable()); }

  FakeIceTransportForTesting ice_a_;
  FakeIceTransportForTesting ice_b_;
  rtc::scoped_refptr<CryptoTransport> a_;
  rtc::scoped_refptr<CryptoTransport> b_;
  std::vector<std::string> received_;
  std::vector<int> read_flags_;
  std::vector<bool> writable_events_;
};

// SendPacket returns the protected length, 12 + 10 + 10 = 32, rather than the 10 payload bytes
// passed in.
TEST_F(CryptoTransportTest, CarriesPacketsProtectedAndSendsWithFlagsZero) {
  KeyBoth();
  rtc::PacketOptions options;
  options.packet_type = rtc::kPacketTypeSctp;
  const std::string data = "sctp chunk";
  EXPECT_EQ(static_cast<int>(12 + data.size() + 10),
            a_->SendPacket(data.data(), data.size(), options, rtc::PF_SRTP_BYPASS));
  ASSERT_EQ(1u, ice_a_.sent().size());
  // The caller's PF_SRTP_BYPASS flag is not passed on: the ICE layer sees flags 0 while the packet
  // type is kept.
  EXPECT_EQ(0, ice_a_.sent()[0].flags);
  EXPECT_EQ(rtc::kPacketTypeSctp, ice_a_.sent()[0].packet_type);
  EXPECT_TRUE(IsCryptoPacket(ice_a_.sent()[0].data.data(), ice_a_.sent()[0].data.size()));
  // Moving the queued packet to b_ makes it decrypt the packet and signal the plaintext with flags
  // 0.
  ASSERT_TRUE(ice_b_.PumpOne());
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ(data, received_[0]);
  EXPECT_EQ(0, read_flags_[0]);
  EXPECT_EQ(2, a_->Information().state());
  // a_ exposes the same fake ICE transport through both accessors and reports itself as the packet
  // transport.
  EXPECT_EQ(&ice_a_, a_->ice_transport()->internal_ice_transport());
  EXPECT_EQ(&ice_a_, a_->internal_ice());
  EXPECT_EQ(a_.get(), a_->internal_packet_transport());
}

// b_ drops input without the crypto marker without signalling or logging, so other protocols on
// the same ICE transport cause no noise.
TEST_F(CryptoTransportTest, NonCryptoPacketsAreIgnoredSilentlyAndFailuresLogged) {
  KeyBoth();
  test::ScopedLogCapture log(rtc::LS_INFO);
  ice_b_.Deliver(std::string("\x16\xfe\xfd") + std::string(20, '\0'));  // DTLS
  ice_b_.Deliver(std::string("\x80\x60") + std::string(30, '\1'));      // RTP
  EXPECT_TRUE(received_.empty());
  EXPECT_TRUE(log.texts().empty());
  // A crypto packet under a wrong key.
  std::string forged = ice_a_.sent().empty() ? "" : ice_a_.sent()[0].data;
  a_->SendPacket("x", 1, rtc::PacketOptions(), 0);
  forged = ice_a_.sent().back().data;
  // Byte 13 lies past the 12-byte header, inside the protected data, so one flipped bit is enough
  // to make the tag check fail on b_.
  forged[13] ^= 1;
  ice_b_.Deliver(forged);
  EXPECT_TRUE(received_.empty());
  EXPECT_TRUE(log.Contains(" OnReadPacket UnProtectData Failed"));
}

TEST_F(CryptoTransportTest, WritableOnceWhenBothKeysAndFollowsIce) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  FakeIceTransportForTesting ice("data", 1);
  // Even when ICE is already writable, the transport stays unwritable until both directions are
  // keyed.
  ice.SetWritable(true);  // already writable when the transport is made
  rtc::scoped_refptr<CryptoTransport> t = new rtc::RefCountedObject<CryptoTransport>(&ice);
  t->SignalWritableState.connect(static_cast<CryptoTransportTest*>(this), &CryptoTransportTest::OnWritable);
  EXPECT_FALSE(t->writable());
  // Sending before a send key exists fails with -10 and logs the ProtectData failure.
  EXPECT_EQ(-10, t->SendPacket("x", 1, rtc::PacketOptions(), 0));  // no send key yet
  EXPECT_TRUE(log.Contains(" SendPacket ProtectData Failed"));
  ASSERT_TRUE(t->SetCryptoParamters(false, 1, kKeyA.data(), 30));
  // A receive key alone does not make the transport writable.
  EXPECT_TRUE(writable_events_.empty());
  ASSERT_TRUE(t->SetCryptoParamters(true, 1, kKeyB.data(), 30));
  // The send key completes the pair, so exactly one writable=true event fires and a Ready line is
  // logged.
  EXPECT_EQ(std::vector<bool>{true}, writable_events_);
  EXPECT_TRUE(log.Contains("CryptoTransport: " + t->ToString() + " Ready"));
  ASSERT_TRUE(t->SetCryptoParamters(true, 1, kKeyA.data(), 30));  // re-key: no second event
  EXPECT_EQ(1u, writable_events_.size());
  // Once keyed, writability follows ICE, so losing ICE writability yields a false event.
  ice.SetWritable(false);
  EXPECT_FALSE(t->writable());
  EXPECT_EQ((std::vector<bool>{true, false}), writable_events_);
  ice.SetReceiving(true);
  EXPECT_TRUE(t->receiving());
  EXPECT_EQ("CryptoTransport:", t->ToString().substr(0, 16));
  // The tail shows the name and the flags: R for receiving, _ for not writable, since ICE was just
  // made unwritable.
  EXPECT_EQ(":data[R_]", t->ToString().substr(t->ToString().size() - 9));
  // A refused key is reported.
  EXPECT_FALSE(t->SetCryptoParamters(true, 1, kKeyA.data(), 29));
  // The refused call logs the direction and the suite.
  EXPECT_TRUE(log.Contains("SetCryptoParamters send With 1"));
  // No log line may contain eight bytes of kKeyA, so key material never reaches the log.
  for (const std::string& line : log.texts()) EXPECT_EQ(std::string::npos, line.find("AAAAAAAA"));
}

// Repeating the receive parameters must not rebuild the SRTP session, or the replay window would
// reset and an already-seen packet would be accepted again.
TEST_F(CryptoTransportTest, SameParametersKeepTheSessionAndItsReplayWindow) {
  KeyBoth();
  test::ScopedLogCapture log(rtc::LS_INFO);
  a_->SendPacket("first", 5, rtc::PacketOptions(), 0);
  const std::string wire = ice_a_.sent().back().data;
  ice_b_.Deliver(wire);
  ASSERT_EQ(1u, received_.size());
  // The same receive key again: still the same SRTP session, so the replayed
  // packet is refused; a new key is a new session.
  ASSERT_TRUE(b_->SetCryptoParamters(false, 1, kKeyA.data(), 30));
  EXPECT_TRUE(log.Contains("recv unchanged; keeping the session"));
  // The same wire bytes are refused as a replay, so received_ stays at one.
  ice_b_.Deliver(wire);
  EXPECT_EQ(1u, received_.size());
  // Suite 2 counts as new parameters, so both sides build fresh sessions, and "second" decrypts
  // under them.
  ASSERT_TRUE(b_->SetCryptoParamters(false, 2, kKeyA.data(), 30));
  ASSERT_TRUE(a_->SetCryptoParamters(true, 2, kKeyA.data(), 30));
  a_->SendPacket("second", 6, rtc::PacketOptions(), 0);
  ice_b_.Deliver(ice_a_.sent().back().data);
  ASSERT_EQ(2u, received_.size());
  EXPECT_EQ("second", received_[1]);
  EXPECT_EQ(12u + 6 + 4, ice_a_.sent().back().data.size());  // suite 2: 4-byte tag
}

}  // namespace
}  // namespace rtcmedia
