/*
 * Drives a sending and a receiving RSFec through hand-built groups and checks what the receiver
 * hands its listener. Media packets come from the shared test builder. Repair payloads come from
 * Encode and TakeEncodedPayloads and are wrapped into RTP on the FEC SSRC. The fixture runs each
 * test in both header forms, 0 plain and 1 extended, and a manual clock drives expiry and the
 * window. Several tests edit header bytes at offsets that shift by the two-byte key of the
 * extended form.
 */
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec.h"

#include <stdint.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec_header.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/process_hooks.h"
#include "test/scoped_log_capture.h"

namespace RSFEC {
namespace {

using vrtc::fec_test::MediaPacket;

constexpr uint32_t kMediaSsrc = 0xAAAA0001;
constexpr uint32_t kFecSsrc = 0xBBBB0002;

// A parsed media packet on the media SSRC, with 100 payload bytes unless told otherwise.
vrtc::RtpPacket Media(uint16_t seq, size_t payload_size = 100) {
  const std::string bytes = MediaPacket(kMediaSsrc, seq, false, payload_size, seq);
  vrtc::RtpPacket packet;
  EXPECT_TRUE(packet.Parse(vrtc::fec_test::Bytes(bytes), bytes.size()));
  return packet;
}

vrtc::RtpPacketReceived Received(const vrtc::RtpPacket& packet) {
  vrtc::RtpPacketReceived received;
  EXPECT_TRUE(received.Parse(packet.data(), packet.size()));
  return received;
}

// Header and payload without padding, the form in which a rebuilt packet is delivered.
std::string Bytes(const vrtc::RtpPacket& packet) {
  return std::string(reinterpret_cast<const char*>(packet.data()),
                     packet.headers_size() + packet.payload_size());
}

// The builder makes an RTP packet on the FEC SSRC with an empty payload. The repair payload is
// appended, so the receiver sees it as the packet's payload.
vrtc::RtpPacketReceived FecPacket(uint16_t seq, const rtc::CopyOnWriteBuffer& payload) {
  std::string bytes = MediaPacket(kFecSsrc, seq, false, 0, 0, 120);
  bytes.append(payload.data<char>(), payload.size());
  vrtc::RtpPacketReceived packet;
  EXPECT_TRUE(packet.Parse(vrtc::fec_test::Bytes(bytes), bytes.size()));
  return packet;
}

class Collector : public RSFec::Listener {
 public:
  void OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    packets.emplace_back(reinterpret_cast<const char*>(packet), length);
    // The optional hook lets a test react to each rebuilt packet, for example by feeding it back
    // into the receiver.
    if (on_packet) on_packet(packet, length);
  }
  std::vector<std::string> packets;
  std::function<void(const uint8_t*, size_t)> on_packet;
};

// A sender and a receiver of one header form, with a clock the test moves.
class RsFecTest : public ::testing::TestWithParam<int> {
 protected:
  RsFecTest()
      : clock_(100000),
        sender_(RSFec::kSender, GetParam(), kMediaSsrc, kFecSsrc, &clock_),
        receiver_(RSFec::kReceiver, GetParam(), kMediaSsrc, kFecSsrc, &clock_) {
    receiver_.SetListener(&collector_);
  }

  // Encodes media `first`..`first + count - 1` into `m` repair packets.
  std::vector<vrtc::RtpPacketReceived> EncodeGroup(uint16_t first, int count, int m,
                                                   std::vector<vrtc::RtpPacket>* media) {
    std::vector<vrtc::RtpPacket> group;
    for (int i = 0; i < count; ++i) group.push_back(Media(static_cast<uint16_t>(first + i)));
    if (media) *media = group;
    sender_.Encode(group, static_cast<uint8_t>(count), static_cast<uint8_t>(m));
    std::vector<vrtc::RtpPacketReceived> fec;
    for (const auto& payload : sender_.TakeEncodedPayloads()) fec.push_back(FecPacket(fec_seq_++, payload));
    return fec;
  }

  void Feed(const vrtc::RtpPacket& packet) { receiver_.OnReceivedPacket(Received(packet)); }
  void Feed(const vrtc::RtpPacketReceived& packet) { receiver_.OnReceivedPacket(packet); }

  rtc::ManualMonotonicClock clock_;
  RSFec sender_;
  RSFec receiver_;
  Collector collector_;
  uint16_t fec_seq_ = 500;
};

INSTANTIATE_TEST_SUITE_P(HeaderForms, RsFecTest, ::testing::Values(0, 1));

TEST_P(RsFecTest, HeaderAcrossTheWrapAndItsTextForm) {
  const std::vector<vrtc::RtpPacketReceived> fec = EncodeGroup(65530, 12, 2, nullptr);
  ASSERT_EQ(fec.size(), 2u);
  std::unique_ptr<RSFecHeader> header = CreateRsFecHeader(GetParam());
  ASSERT_TRUE(header->Parse(fec[1].payload().data(), fec[1].payload_size()));
  EXPECT_EQ(header->base_seq, 65530);
  EXPECT_EQ(header->L, 2);
  EXPECT_EQ(header->k, 12);
  EXPECT_EQ(header->m, 2);
  // The second repair packet carries row k + 1 = 13.
  EXPECT_EQ(header->index, 13);
  // Eleven numbers follow the base: all eight bits of the first mask byte and the top three of the
  // second (0xE0).
  EXPECT_EQ(header->mask[0], 0xFF);
  EXPECT_EQ(header->mask[1], 0xE0);
  const std::vector<uint16_t> expected = {65530, 65531, 65532, 65533, 65534, 65535,
                                          0,     1,     2,     3,     4,     5};
  EXPECT_EQ(header->ProtectedSequenceNumbers(), expected);
  // In the plain form the key is the base. In the extended form it is the sender's group counter,
  // 0 for its first group.
  EXPECT_EQ(header->GetKey(), GetParam() == 0 ? 65530 : 0);
  EXPECT_EQ(header->ToString(true), "");
  const std::string key = GetParam() == 0 ? "65530" : "0";
  EXPECT_EQ(header->ToString(false),
            "KeyIndex:" + key +
                " BaseSeq:65530 11111111 11100000  65531 65532 65533 65534 65535 0 1 2 3 4 5 "
                "k:12 m:2");
  // The fixed part plus L = 2 mask bytes.
  EXPECT_EQ(receiver_.GetFecHeaderLength(fec[0].payload().data(), fec[0].payload_size()),
            (GetParam() == 0 ? 6u : 8u) + 2);
  // B = largest packet + 2.
  EXPECT_EQ(fec[0].payload_size(), header->HeaderLength() + 112 + 2);

  // One packet: no mask.
  const std::vector<vrtc::RtpPacketReceived> single = EncodeGroup(7, 1, 1, nullptr);
  ASSERT_EQ(single.size(), 1u);
  // With L = 0 the header is only its fixed part, and the block is again 114 bytes.
  EXPECT_EQ(single[0].payload_size(), (GetParam() == 0 ? 6u : 8u) + 114);
  // Two accepted groups so far.
  EXPECT_EQ(sender_.group_counter(), 2);
}

TEST_P(RsFecTest, RefusedGroupsGoUnprotected) {
  std::vector<vrtc::RtpPacket> wide = {Media(0), Media(257)};
  sender_.Encode(wide, 2, 1);  // 258 sequence numbers
  std::vector<vrtc::RtpPacket> fits = {Media(0), Media(256)};
  sender_.Encode(fits, 2, 1);  // 257: fits
  std::vector<vrtc::RtpPacket> pair = {Media(0), Media(1)};
  sender_.Encode(pair, 2, 254);  // k + m = 256
  sender_.Encode(pair, 3, 1);    // k unlike the packet count
  std::vector<vrtc::RtpPacket> backwards = {Media(5), Media(3)};
  sender_.Encode(backwards, 2, 1);
  // Only the 257-wide group produced a payload. Every refused Encode left the counter unchanged.
  EXPECT_EQ(sender_.TakeEncodedPayloads().size(), 1u);
  EXPECT_EQ(sender_.group_counter(), 1);
}

TEST_P(RsFecTest, PaddingCountsInTheBlockLengthButNotInTheBlock) {
  std::string padded = MediaPacket(kMediaSsrc, 40, true, 60, 1);
  padded[0] = static_cast<char>(padded[0] | 0x20);
  // RTP padding: its last byte gives the count, 4, which includes that byte itself.
  padded += std::string("\0\0\0\x04", 4);
  vrtc::RtpPacket with_padding;
  ASSERT_TRUE(with_padding.Parse(vrtc::fec_test::Bytes(padded), padded.size()));
  ASSERT_EQ(with_padding.padding_size(), 4u);
  std::vector<vrtc::RtpPacket> group = {with_padding, Media(41, 30)};
  sender_.Encode(group, 2, 1);
  auto payloads = sender_.TakeEncodedPayloads();
  ASSERT_EQ(payloads.size(), 1u);
  const size_t header_length = GetParam() == 0 ? 6 + 1 : 8 + 1;
  // The block is sized from the padded packet: the header, the padded length and the 2-byte
  // prefix.
  EXPECT_EQ(payloads.front().size(), header_length + padded.size() + 2);

  // Packet 40 is lost. Packet 41 and the single repair packet give the k = 2 symbols needed.
  Feed(group[1]);
  Feed(FecPacket(1, payloads.front()));
  ASSERT_EQ(collector_.packets.size(), 1u);
  // The packet without its padding, and so without the padding bit.
  std::string expected = padded.substr(0, 72);
  expected[0] = static_cast<char>(expected[0] & ~0x20);
  EXPECT_EQ(collector_.packets[0], expected);
}

TEST_P(RsFecTest, DecodesOnTheSymbolThatCompletesTheGroup) {
  std::vector<vrtc::RtpPacket> media;
  const auto fec = EncodeGroup(1, 4, 3, &media);  // k = 4: media 1..4, rows 4..6
  Feed(media[0]);
  Feed(media[2]);
  // Two media and one repair packet are three of four symbols, so nothing is decoded yet.
  Feed(fec[0]);
  EXPECT_TRUE(collector_.packets.empty());
  Feed(fec[1]);
  // Delivered in column order: 2, then 4.
  ASSERT_EQ(collector_.packets.size(), 2u);
  EXPECT_EQ(collector_.packets[0], Bytes(media[1]));
  EXPECT_EQ(collector_.packets[1], Bytes(media[3]));

  // A later repair packet of the decoded group is ignored.
  {
    test::ScopedLogCapture log(rtc::LS_VERBOSE);
    Feed(fec[2]);
    EXPECT_TRUE(log.Contains("[RSFEC] Block Index:"));
    EXPECT_TRUE(log.Contains(" Has Decode Ignore It"));
  }
  // The late media packet is only stored.
  const size_t stored = receiver_.NumMediaPacketsForTesting();
  // The group was already taken, so the late packet only lands in the store.
  Feed(media[1]);
  EXPECT_EQ(receiver_.NumMediaPacketsForTesting(), stored + 1);
  EXPECT_EQ(collector_.packets.size(), 2u);
}

TEST_P(RsFecTest, AGroupWhoseMediaAllArrivedIsRemovedOnItsRepairPacket) {
  test::ScopedLogCapture log(rtc::LS_VERBOSE);
  std::vector<vrtc::RtpPacket> media;
  const auto fec = EncodeGroup(300, 5, 2, &media);
  for (const auto& packet : media) Feed(packet);
  // All five media were stored first. The first repair packet therefore builds a complete group,
  // which is erased at once.
  Feed(fec[0]);
  EXPECT_TRUE(log.Contains(" Media Complete"));
  EXPECT_EQ(receiver_.NumGroupsForTesting(), 0u);
  EXPECT_TRUE(collector_.packets.empty());
}

TEST_P(RsFecTest, GroupsAcrossTheWrapRecover) {
  std::vector<vrtc::RtpPacket> media;
  const auto fec = EncodeGroup(65533, 6, 2, &media);
  for (size_t i = 0; i < media.size(); ++i) {
    // Drops 65534 and 1 (65533 + 4 wraps to 1), two losses for m = 2.
    if (i != 1 && i != 4) Feed(media[i]);
  }
  // The repair rows arrive in reverse order.
  Feed(fec[1]);
  Feed(fec[0]);
  ASSERT_EQ(collector_.packets.size(), 2u);
  EXPECT_EQ(collector_.packets[0], Bytes(media[1]));
  EXPECT_EQ(collector_.packets[1], Bytes(media[4]));
}

TEST_P(RsFecTest, GroupsExpireAfterTenSeconds) {
  const auto fec = EncodeGroup(10, 3, 1, nullptr);
  Feed(fec[0]);
  EXPECT_EQ(receiver_.NumGroupsForTesting(), 1u);
  clock_.AdvanceMs(10000);
  // Exactly 10000 ms old, the group stays. One more millisecond and the expiry pass of the next
  // media packet drops it.
  Feed(Media(20));
  EXPECT_EQ(receiver_.NumGroupsForTesting(), 1u);
  clock_.AdvanceMs(1);
  Feed(Media(21));
  EXPECT_EQ(receiver_.NumGroupsForTesting(), 0u);
}

TEST_P(RsFecTest, TheWindowFollowsTheStreamWithinItsBounds) {
  // 100..1100 over 5 s: (4·1000 + 1000) / 5 = 1000.
  for (int seq = 100; seq <= 1100; seq += 10) {
    Feed(Media(static_cast<uint16_t>(seq), 10));
    clock_.AdvanceMs(50);
  }
  // This arrival comes after the period has run past its length, so it closes the period and
  // updates the window.
  Feed(Media(1101, 10));
  EXPECT_EQ(receiver_.window(), 1000u);
  // 30,000 numbers in 5 s: (4000 + 30000) / 5 = 6800, kept at 5000.
  uint16_t seq = 1101;
  for (int i = 0; i < 300; ++i) {
    seq = static_cast<uint16_t>(seq + 100);
    Feed(Media(seq, 10));
    clock_.AdvanceMs(17);
  }
  Feed(Media(static_cast<uint16_t>(seq + 1), 10));
  EXPECT_EQ(receiver_.window(), 5000u);
}

TEST_P(RsFecTest, UntrustedHeadersCannotForgeAPacket) {
  std::vector<vrtc::RtpPacket> media;
  const auto fec = EncodeGroup(50, 2, 2, &media);
  // The same repair packet twice: one symbol, not two.
  Feed(fec[0]);
  Feed(FecPacket(fec_seq_++, rtc::CopyOnWriteBuffer(fec[0].payload().data(), fec[0].payload_size())));
  EXPECT_TRUE(collector_.packets.empty());
  // A packet of the group naming a row outside k..k+m-1, or a k unlike its
  // mask: dropped.
  const size_t index_offset = GetParam() == 0 ? 2 : 4;
  rtc::CopyOnWriteBuffer bad_row(fec[1].payload().data(), fec[1].payload_size());
  // Row 9 is outside 2..3 for k = 2 and m = 2.
  bad_row.MutableData()[index_offset] = 9;
  Feed(FecPacket(fec_seq_++, bad_row));
  rtc::CopyOnWriteBuffer bad_k(fec[1].payload().data(), fec[1].payload_size());
  bad_k.MutableData()[index_offset + 1] = 3;  // one mask bit: k is 2
  Feed(FecPacket(fec_seq_++, bad_k));
  EXPECT_TRUE(collector_.packets.empty());
  // The genuine second symbol decodes correctly.
  Feed(fec[1]);
  ASSERT_EQ(collector_.packets.size(), 2u);
  EXPECT_EQ(collector_.packets[0], Bytes(media[0]));
  EXPECT_EQ(collector_.packets[1], Bytes(media[1]));
}

TEST_P(RsFecTest, ARecoveredLengthPastTheBlockIsReportedNotDelivered) {
  std::vector<std::vector<std::string>> events;
  SetRtcEventHook([&](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    EXPECT_EQ(type, "rsFecErr");
    EXPECT_EQ(code, 0);
    events.push_back(fields);
  });
  for (uint16_t claimed : {uint16_t{1501}, uint16_t{200}}) {
    // k = 1: the repair block is the data block; its length prefix is forged.
    const auto fec = EncodeGroup(claimed == 1501 ? 70 : 80, 1, 1, nullptr);
    rtc::CopyOnWriteBuffer forged(fec[0].payload().data(), fec[0].payload_size());
    // The block starts right after the fixed part, since L is 0 for a single packet.
    const size_t block_offset = GetParam() == 0 ? 6 : 8;
    // Both claimed lengths exceed the 112 bytes a 114-byte block can hold.
    forged.MutableData()[block_offset] = static_cast<uint8_t>(claimed >> 8);
    forged.MutableData()[block_offset + 1] = static_cast<uint8_t>(claimed);
    Feed(FecPacket(fec_seq_++, forged));
  }
  SetRtcEventHook(nullptr);
  EXPECT_TRUE(collector_.packets.empty());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0][0], "1004");
  // rfind at position 0 tests for a prefix.
  EXPECT_EQ(events[0][1].rfind("PacketLen Too Big1501 Header:KeyIndex:", 0), 0u) << events[0][1];
  EXPECT_EQ(events[1][1].rfind("PacketLen Too Big200 Header:", 0), 0u) << events[1][1];
}

TEST_P(RsFecTest, RepairPacketsOfAnotherLengthAreNotAdded) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  const auto fec = EncodeGroup(90, 3, 2, nullptr);
  Feed(fec[0]);
  rtc::CopyOnWriteBuffer longer(fec[1].payload().data(), fec[1].payload_size());
  const uint8_t extra = 0;
  // One extra byte makes this payload differ in size from the group's first, so it is refused with
  // an error log.
  longer.AppendData(&extra, 1);
  Feed(FecPacket(fec_seq_++, longer));
  EXPECT_TRUE(log.Contains("Not Equal Packet Size"));
  EXPECT_TRUE(collector_.packets.empty());
}

// The first repair packet to arrive belongs to a group after the sequence
// wrap, the next to the group just before it: both groups still collect all
// their packets and rebuild their two losses each.
TEST_P(RsFecTest, AGroupFromBeforeTheWrapArrivingLateIsNotSplit) {
  std::vector<vrtc::RtpPacket> before;
  std::vector<vrtc::RtpPacket> after;
  const auto fec_before = EncodeGroup(65532, 4, 2, &before);  // 65532..65535
  const auto fec_after = EncodeGroup(0, 4, 2, &after);        // 0..3
  // The later group's repair packet arrives first. The earlier group must still be kept apart as
  // an older key.
  Feed(fec_after[0]);
  Feed(after[0]);
  Feed(after[2]);
  Feed(fec_before[0]);
  Feed(before[0]);
  Feed(before[2]);
  Feed(fec_before[1]);
  Feed(fec_after[1]);
  ASSERT_EQ(collector_.packets.size(), 4u);
  EXPECT_EQ(collector_.packets[0], Bytes(before[1]));
  EXPECT_EQ(collector_.packets[1], Bytes(before[3]));
  EXPECT_EQ(collector_.packets[2], Bytes(after[1]));
  EXPECT_EQ(collector_.packets[3], Bytes(after[3]));
  EXPECT_EQ(receiver_.NumGroupsForTesting(), 2u);  // both decoded, kept till they expire
}

// Repair blocks that decode into a packet of another stream, or into one
// numbered outside the group, deliver nothing.
TEST_P(RsFecTest, ARebuiltPacketThatIsNotTheGroupsIsDropped) {
  // Another stream's packets, protected as if they were this one's.
  std::vector<vrtc::RtpPacket> foreign;
  for (uint16_t seq : {40, 41}) {
    const std::string bytes = MediaPacket(0xDEADBEEF, seq, false, 100, seq);
    vrtc::RtpPacket packet;
    ASSERT_TRUE(packet.Parse(vrtc::fec_test::Bytes(bytes), bytes.size()));
    foreign.push_back(packet);
  }
  // This sender's encoding gives a valid group and rows, but the rebuilt packets carry another
  // SSRC.
  sender_.Encode(foreign, 2, 2);
  for (const auto& payload : sender_.TakeEncodedPayloads()) Feed(FecPacket(fec_seq_++, payload));
  EXPECT_TRUE(collector_.packets.empty());

  // This stream's packets 60 and 61 under a header that claims 80 and 81.
  const auto fec = EncodeGroup(60, 2, 2, nullptr);
  const size_t base_offset = GetParam() == 0 ? 0 : 2;
  for (const auto& packet : fec) {
    rtc::CopyOnWriteBuffer moved(packet.payload().data(), packet.payload_size());
    // The base is rewritten to 80 in both repair packets. They still match each other, so the
    // group decodes, but the rebuilt packets are numbered 60 and 61, not 80 and 81.
    moved.MutableData()[base_offset] = 0;
    moved.MutableData()[base_offset + 1] = 80;
    Feed(FecPacket(fec_seq_++, moved));
  }
  EXPECT_TRUE(collector_.packets.empty());

  // The genuine group still rebuilds.
  std::vector<vrtc::RtpPacket> media;
  const auto genuine = EncodeGroup(100, 2, 2, &media);
  // The two repair packets alone rebuild both media.
  for (const auto& packet : genuine) Feed(packet);
  ASSERT_EQ(collector_.packets.size(), 2u);
  EXPECT_EQ(collector_.packets[0], Bytes(media[0]));
  EXPECT_EQ(collector_.packets[1], Bytes(media[1]));
}

// Plain headers: a media packet inside two groups' protected sets counts
// in the first group only.
TEST(RsFecPlainTest, AMediaPacketCountsOnlyInTheFirstGroup) {
  rtc::ManualMonotonicClock clock(1000);
  RSFec sender(RSFec::kSender, 0, kMediaSsrc, kFecSsrc, &clock);
  RSFec receiver(RSFec::kReceiver, 0, kMediaSsrc, kFecSsrc, &clock);
  Collector collector;
  receiver.SetListener(&collector);
  std::vector<vrtc::RtpPacket> a = {Media(10), Media(11), Media(12)};
  std::vector<vrtc::RtpPacket> b = {Media(12), Media(13), Media(14)};
  sender.Encode(a, 3, 1);
  sender.Encode(b, 3, 1);
  auto payloads = sender.TakeEncodedPayloads();
  ASSERT_EQ(payloads.size(), 2u);
  receiver.OnReceivedPacket(FecPacket(1, payloads.front()));
  receiver.OnReceivedPacket(FecPacket(2, payloads.back()));
  // Packet 12 is listed under both groups, but in the plain form it counts only in group 10, the
  // older key.
  receiver.OnReceivedPacket(Received(Media(12)));
  receiver.OnReceivedPacket(Received(Media(13)));
  // Group 10 holds 12 and its repair row but lacks 10 and 11. Group 12 holds only 13 and its
  // repair row.
  EXPECT_TRUE(collector.packets.empty());
  // Group 12 holds 13, 14 and its repair packet: it rebuilds 12.
  receiver.OnReceivedPacket(Received(Media(14)));
  ASSERT_EQ(collector.packets.size(), 1u);
  EXPECT_EQ(collector.packets[0], Bytes(Media(12)));
}

// Extended headers: groups may share packets, and a rebuilt packet handed
// back completes the next group.
TEST(RsFecExtendedTest, ARebuiltPacketFedBackCompletesAnOverlappingGroup) {
  rtc::ManualMonotonicClock clock(1000);
  RSFec sender(RSFec::kSender, 1, kMediaSsrc, kFecSsrc, &clock);
  RSFec receiver(RSFec::kReceiver, 1, kMediaSsrc, kFecSsrc, &clock);
  Collector collector;
  int depth = 0;
  // Feeds each rebuilt packet back into the receiver, nesting at most a few levels deep.
  collector.on_packet = [&](const uint8_t* packet, size_t length) {
    if (depth > 4) return;
    ++depth;
    vrtc::RtpPacketReceived rebuilt;
    ASSERT_TRUE(rebuilt.Parse(packet, length));
    receiver.OnReceivedPacket(rebuilt);
    --depth;
  };
  receiver.SetListener(&collector);
  std::vector<vrtc::RtpPacket> a = {Media(10), Media(11), Media(12), Media(13)};
  std::vector<vrtc::RtpPacket> b = {Media(13), Media(14), Media(15), Media(16)};
  sender.Encode(a, 4, 1);
  sender.Encode(b, 4, 1);
  auto payloads = sender.TakeEncodedPayloads();
  // 13 and 16 are lost. Group 13..16 gets 14, 15 and its repair packet, one short of k = 4. Group
  // 10..13 then rebuilds 13, and feeding 13 back completes the other group, which rebuilds 16.
  for (uint16_t seq : {10, 11, 12, 14, 15}) receiver.OnReceivedPacket(Received(Media(seq)));
  receiver.OnReceivedPacket(FecPacket(2, payloads.back()));
  EXPECT_TRUE(collector.packets.empty());
  receiver.OnReceivedPacket(FecPacket(1, payloads.front()));
  ASSERT_EQ(collector.packets.size(), 2u);
  EXPECT_EQ(collector.packets[0], Bytes(Media(13)));
  EXPECT_EQ(collector.packets[1], Bytes(Media(16)));
}

}  // namespace
}  // namespace RSFEC
