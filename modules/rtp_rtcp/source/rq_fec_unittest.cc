/*
 * Tests the RQ FEC sender and receiver from one fixture that builds numbered media frames, each
 * packet with a reserved FEC-info header extension. The sender tests check how frames are packed
 * into groups, what group id, index and counts each packet is tagged with, and when repair packets
 * come out. The receiver tests feed parsed packets in and watch the recovered-packet sink, the
 * number of open groups and the counters. Most tests run once with the RS-backed test coder and
 * once with a null coder, where encoding fails and decoding is never attempted. Sequence numbers
 * start at 65533, so the first frames cross the 16-bit wrap.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rq_fec_receiver.h"
#include "modules/rtp_rtcp/source/rq_fec_sender.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "modules/rtp_rtcp/test/rs_backed_rq_coder.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/monotonic_clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

constexpr int kFecPayloadType = 118;
constexpr uint32_t kFecSsrc = 0x5EC;
constexpr uint32_t kMediaSsrc = 0x3E0;
// kFecInfoId is used twice: the fixture's header map registers it, and kExtensions hands the same
// id to the sender, so sender and receiver read the extension at one id.
constexpr int kFecInfoId = 5;

using Frame = std::vector<std::unique_ptr<RtpPacketToSend>>;

// Packets built and parsed with this map can carry FecInfo; a map without it would make
// GetExtension fail and InfoOf report a test failure.
RtpHeaderExtensionMap FecInfoMap() {
  RtpHeaderExtensionMap map;
  map.Register<RtpFecExtension>(kFecInfoId);
  return map;
}

const std::vector<RtpExtension> kExtensions = {{RtpExtension::kFecInfoUri, kFecInfoId}};

FecProtectionParams Params(int rate) {
  FecProtectionParams params;
  params.fec_rate = rate;
  return params;
}

class RqFecTest : public ::testing::Test {
 protected:
  // The count packets get consecutive seq_ values and one shared timestamp, and only the last has
  // the marker; the timestamp moves on by 3000 only after the whole frame.
  Frame MakeFrame(size_t count, size_t payload = 200) {
    Frame frame;
    for (size_t i = 0; i < count; ++i) {
      auto packet = std::make_unique<RtpPacketToSend>(&map_);
      packet->SetPayloadType(96);
      packet->SetSequenceNumber(seq_);
      packet->SetTimestamp(timestamp_);
      packet->SetSsrc(kMediaSsrc);
      packet->SetMarker(i + 1 == count);
      // Reserving the extension lets the sender write FecInfo in place; a packet the sender never
      // tags reads back as all zero, so fec_type is 0, as the null-coder branch checks.
      packet->ReserveExtension<RtpFecExtension>();
      uint8_t* body = packet->AllocatePayload(payload);
      // The byte pattern depends on the sequence number, so each packet's payload differs and a
      // rebuilt packet can be matched byte for byte against the one that was dropped.
      for (size_t b = 0; b < payload; ++b) body[b] = static_cast<uint8_t>(seq_ * 7 + b);
      ++seq_;
      frame.push_back(std::move(packet));
    }
    timestamp_ += 3000;
    return frame;
  }
  // The coder may be null, which makes every Encode fail; use_fec_info is on, so media packets get
  // FecInfo written.
  std::unique_ptr<RqfecSender> MakeSender(RqErasureCoder* coder) {
    return std::make_unique<RqfecSender>(kFecPayloadType, kFecSsrc, kMediaSsrc, "", "",
                                         kExtensions, absl::Span<const RtpExtensionSize>(),
                                         /*use_fec_info=*/true, nullptr, &clock_, coder);
  }
  static FecInfo InfoOf(const RtpPacketToSend& packet) {
    FecInfo info;
    EXPECT_TRUE(packet.GetExtension<RtpFecExtension>(&info));
    return info;
  }
  // Sending the packet through its wire bytes and parsing with map_ lets the receiver see the
  // extension just as it would arrive from the network.
  RtpPacketReceived Received(const RtpPacketToSend& packet) {
    RtpPacketReceived received(&map_);
    EXPECT_TRUE(received.Parse(packet.data(), packet.size()));
    return received;
  }

  RtpHeaderExtensionMap map_ = FecInfoMap();
  // The first repair packet's timestamp in SmallFramesShareAFivePacketGroup comes from this value:
  // 1000 + 90 * 200000.
  rtp_test::SimulatedClock clock_{200000};
  // The receiver reads group ages from this clock; tests move it by hand, for instance past the 10
  // s expiry.
  rtc::ManualMonotonicClock monotonic_{1000};
  rq_test::RsBackedRqCoder rs_coder_;
  // The first frame of two packets takes 65533 and 65534, and the next frame starts at 65535 and
  // wraps to 0.
  uint16_t seq_ = 65533;
  uint32_t timestamp_ = 90000;
};

// Rates 102 and 51 with two-packet frames give a group of 5 media and 1 repair slot. Frames one
// and two fill indices 0 to 3. The third frame's first packet takes index 4, which completes the
// media and releases the repair packet at index 5, and its second packet opens group 1 at index 0.
TEST_F(RqFecTest, SmallFramesShareAFivePacketGroup) {
  for (bool working : {true, false}) {
    auto sender = MakeSender(working ? &rs_coder_ : nullptr);
    Frame first = MakeFrame(2), second = MakeFrame(2), third = MakeFrame(2);
    EXPECT_TRUE(sender->AddRtpPackets(first, Params(102), Params(51), false));
    EXPECT_TRUE(sender->AddRtpPackets(second, Params(102), Params(51), false));
    FecInfo info = InfoOf(*first[0]);
    EXPECT_EQ(info.fec_type, 1);
    EXPECT_EQ(info.method, 1);
    EXPECT_EQ(info.group_id, 0);
    EXPECT_EQ(info.total_packets, 6);
    EXPECT_EQ(info.repair_packets, 1);
    EXPECT_EQ(InfoOf(*first[1]).index, 1);
    EXPECT_EQ(InfoOf(*second[0]).index, 2);
    EXPECT_EQ(InfoOf(*second[1]).index, 3);
    // No repair comes out while the group still lacks media, so four of five media packets give
    // nothing to take.
    EXPECT_TRUE(sender->TakeFecPackets().empty());
    // The return value follows the encode result: true with the test coder, false with the null
    // coder at the moment the group completes.
    EXPECT_EQ(sender->AddRtpPackets(third, Params(102), Params(51), false), working);
    EXPECT_EQ(InfoOf(*third[0]).index, 4);
    auto fec = sender->TakeFecPackets();
    if (working) {
      ASSERT_EQ(fec.size(), 1u);
      EXPECT_EQ(InfoOf(*fec[0]).index, 5);
      EXPECT_EQ(fec[0]->Ssrc(), kFecSsrc);
      // Repair packets have their own sequence space on kFecSsrc; the first one sent is numbered
      // 0.
      EXPECT_EQ(fec[0]->SequenceNumber(), 0);
      EXPECT_EQ(fec[0]->Timestamp(), 1000u + 90u * 200000u);
      FecInfo next = InfoOf(*third[1]);
      EXPECT_EQ(next.group_id, 1);
      EXPECT_EQ(next.index, 0);
    } else {
      EXPECT_TRUE(fec.empty());
      FecInfo untagged;
      EXPECT_TRUE(third[1]->GetExtension<RtpFecExtension>(&untagged));
      EXPECT_EQ(untagged.fec_type, 0);  // reserved, never written
    }
  }
}

// Rates 52 and 26 put all twelve packets of one frame into a single group with 2 repair packets,
// so total_packets is 14 and the last media index is 11. Rate 0 tags nothing, sends no repair and
// still returns true.
TEST_F(RqFecTest, LargeFrameIsOneGroup) {
  auto sender = MakeSender(&rs_coder_);
  Frame frame = MakeFrame(12);
  EXPECT_TRUE(sender->AddRtpPackets(frame, Params(52), Params(26), false));
  EXPECT_EQ(InfoOf(*frame[11]).index, 11);
  EXPECT_EQ(InfoOf(*frame[0]).total_packets, 14);
  EXPECT_EQ(sender->TakeFecPackets().size(), 2u);
  // Rate 0: nothing at all.
  Frame unprotected = MakeFrame(12);
  EXPECT_TRUE(sender->AddRtpPackets(unprotected, Params(0), Params(0), false));
  EXPECT_TRUE(sender->TakeFecPackets().empty());
}

TEST_F(RqFecTest, SymbolLimitAndSwitchedOffCoder) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  auto sender = MakeSender(&rs_coder_);
  // A 28-byte header (with the extension block) and 1370 bytes: 1398 bytes
  // fit with the 2-byte prefix; one more does not.
  Frame fits = MakeFrame(5, 1370);
  // The fits[0] size covers header, extension block and payload, the symbol the sender must place.
  ASSERT_EQ(fits[0]->size(), 1398u);
  EXPECT_TRUE(sender->AddRtpPackets(fits, Params(51), Params(51), false));
  Frame too_big = MakeFrame(5, 1371);
  EXPECT_FALSE(sender->AddRtpPackets(too_big, Params(51), Params(51), false));
  EXPECT_TRUE(log.Contains("[rqfec] Buffer size insufficient:"));

  // With no coder, one frame of 8 packets fills a group and the failing encode is logged with its
  // return code.
  auto off = MakeSender(nullptr);
  EXPECT_FALSE(off->AddRtpPackets(MakeFrame(8), Params(51), Params(51), false));
  EXPECT_TRUE(off->TakeFecPackets().empty());
  EXPECT_TRUE(log.Contains("[rqfec] Encode faild ret=-4"));
}

// Keeps a copy of each recovered packet's bytes so tests can compare them with what was dropped.
class RecordingOnce : public RecoveredPacketReceiver {
 public:
  void OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    packets.emplace_back(reinterpret_cast<const char*>(packet), length);
  }
  std::vector<std::string> packets;
};

// Twenty frames, every third with 8 packets and the rest with 2, payloads growing by 17 bytes per
// frame; the packet at index 1 of each frame is never delivered. Each rebuilt packet must equal
// one of the dropped packets, and the recovered counter must match the deliveries.
TEST_F(RqFecTest, ReceiverRebuildsThroughTheTestCoder) {
  auto sender = MakeSender(&rs_coder_);
  RecordingOnce call;
  RqFecReceiver receiver(kFecSsrc, kMediaSsrc, &call, &rs_coder_, &monotonic_);
  std::vector<std::string> lost;
  for (int f = 0; f < 20; ++f) {
    Frame frame = MakeFrame(f % 3 == 0 ? 8 : 2, 100 + 17 * f);
    ASSERT_TRUE(sender->AddRtpPackets(frame, Params(102), Params(80), false));
    for (size_t i = 0; i < frame.size(); ++i) {
      if (i == 1) {
        // The copy keeps frame intact; the rebuilt bytes are expected to equal the sent packet
        // with its mutable extensions zeroed.
        RtpPacketToSend copy(*frame[i]);
        copy.ZeroMutableExtensions();
        lost.emplace_back(reinterpret_cast<const char*>(copy.data()), copy.size());
        continue;
      }
      receiver.OnRtpPacket(Received(*frame[i]));
    }
    // Repair packets arrive after the frame's media, as the sender produced them.
    for (auto& fec : sender->TakeFecPackets()) receiver.OnRtpPacket(Received(*fec));
  }
  ASSERT_GE(call.packets.size(), 10u);
  for (const std::string& rebuilt : call.packets) {
    EXPECT_NE(std::find(lost.begin(), lost.end(), rebuilt), lost.end());
  }
  EXPECT_EQ(receiver.counters().recovered, static_cast<int64_t>(call.packets.size()));
}

// Group 9 has 7 slots and 2 repair slots, so indices 0 to 4 are media. The group stays open until
// index 4 arrives; with all media present it is dropped without a rebuild. A packet with fec_type
// 2 opens no group.
TEST_F(RqFecTest, ReceiverRemovesCompleteGroupsAndIgnoresOtherTypes) {
  RecordingOnce call;
  RqFecReceiver receiver(kFecSsrc, kMediaSsrc, &call, &rs_coder_, &monotonic_);
  Frame frame = MakeFrame(5);
  for (size_t i = 0; i < frame.size(); ++i) {
    FecInfo info;
    info.fec_type = 1;
    info.group_id = 9;
    info.total_packets = 7;
    info.repair_packets = 2;
    info.index = static_cast<uint16_t>(i);
    frame[i]->SetExtension<RtpFecExtension>(info);
    receiver.OnRtpPacket(Received(*frame[i]));
    EXPECT_EQ(receiver.NumGroupsForTesting(), i < 4 ? 1u : 0u);
  }
  EXPECT_TRUE(call.packets.empty());

  test::ScopedLogCapture log(rtc::LS_WARNING);
  Frame other = MakeFrame(1);
  FecInfo type2;
  type2.fec_type = 2;
  type2.total_packets = 7;
  type2.repair_packets = 2;
  other[0]->SetExtension<RtpFecExtension>(type2);
  receiver.OnRtpPacket(Received(*other[0]));
  EXPECT_EQ(receiver.NumGroupsForTesting(), 0u);
}

// With no coder, each case uses a fresh group id, so a packet that is accepted adds exactly one
// group. Media must sit below total minus repair and repair at or above it. Both kinds must have
// at least one slot. 2048 slots are accepted and 2049 are not.
TEST_F(RqFecTest, ReceiverFilesOnlyIndicesThatFitTheirKind) {
  RecordingOnce call;
  RqFecReceiver receiver(kFecSsrc, kMediaSsrc, &call, nullptr, &monotonic_);
  struct Case {
    uint32_t ssrc;
    int total, repair, index;
    bool filed;
  } cases[] = {
      {kMediaSsrc, 7, 2, 4, true},
      {kMediaSsrc, 7, 2, 5, false},    // a repair index on media
      {kFecSsrc, 7, 2, 4, false},      // a media index on repair
      {kFecSsrc, 7, 2, 6, true},
      {kFecSsrc, 7, 2, 7, false},      // beyond the group
      {kFecSsrc, 7, 0, 6, false},      // no repair
      {kFecSsrc, 7, 7, 6, false},      // no media
      {kFecSsrc, 2048, 2000, 2047, true},
      {kFecSsrc, 2049, 2000, 2048, false},  // more slots than a group may take
  };
  uint16_t group = 0;
  for (const Case& c : cases) {
    Frame frame = MakeFrame(1);
    frame[0]->SetSsrc(c.ssrc);
    FecInfo info;
    info.fec_type = 1;
    info.group_id = group++;
    info.total_packets = static_cast<uint16_t>(c.total);
    info.repair_packets = static_cast<uint16_t>(c.repair);
    info.index = static_cast<uint16_t>(c.index);
    frame[0]->SetExtension<RtpFecExtension>(info);
    const size_t before = receiver.NumGroupsForTesting();
    receiver.OnRtpPacket(Received(*frame[0]));
    EXPECT_EQ(receiver.NumGroupsForTesting(), before + (c.filed ? 1 : 0)) << c.index;
  }
  // Groups expire after 10 s.
  monotonic_.AdvanceMs(10001);
  receiver.OnRtpPacket(Received(*MakeFrame(1)[0]));
  EXPECT_EQ(receiver.NumGroupsForTesting(), 0u);
}


// A coder that never rebuilds anything and counts how often it is asked.
class FailingCoder : public RqErasureCoder {
 public:
  // Both methods fail; only Decode counts its calls, which the retry test reads.
  int Encode(uint8_t* const*, int, int, int) override { return kRqAlgorithmFailed; }
  int Decode(uint8_t* const*, const uint8_t*, int, int, int, int, std::vector<int>*) override {
    ++decodes;
    return kRqAlgorithmFailed;
  }
  int decodes = 0;
};

// A peer's largest group (one media slot, 2,046 repair slots) filled one
// repair packet at a time: every packet after the first is new information
// to a real coder, but each attempt is a pass over the whole group, so a
// failing group is retried when its surplus doubles; the switched-off coder
// is never asked.
TEST_F(RqFecTest, ReceiverRetriesAFailingGroupAFewTimesNotOncePerPacket) {
  // Run once with the failing coder and once with none, over the same group of 2047 slots; the
  // counter and the log cover both runs.
  FailingCoder failing;
  test::ScopedLogCapture log(rtc::LS_ERROR);
  for (RqErasureCoder* coder : {static_cast<RqErasureCoder*>(&failing),
                                static_cast<RqErasureCoder*>(nullptr)}) {
    RecordingOnce call;
    RqFecReceiver receiver(kFecSsrc, kMediaSsrc, &call, coder, &monotonic_);
    constexpr int kTotal = 2047;
    constexpr int kRepair = 2046;
    // With total 2047 and repair 2046 only index 0 is media, and it is never sent, so indices 1 to
    // 2046 are all repair.
    for (int index = 1; index < kTotal; ++index) {
      Frame frame = MakeFrame(1, 8);
      frame[0]->SetSsrc(kFecSsrc);
      FecInfo info;
      info.fec_type = 1;
      info.group_id = 3;
      info.total_packets = kTotal;
      info.repair_packets = kRepair;
      info.index = static_cast<uint16_t>(index);
      frame[0]->SetExtension<RtpFecExtension>(info);
      receiver.OnRtpPacket(Received(*frame[0]));
    }
    // Failed decodes do not discard the group: it is still open and nothing was delivered.
    EXPECT_EQ(receiver.NumGroupsForTesting(), 1u);
    EXPECT_TRUE(call.packets.empty());
  }
  // At a surplus of 0, 1, 2, 4, ..., 1,024: 12 attempts for 2,046 packets.
  EXPECT_EQ(failing.decodes, 12);
  // The null coder is skipped quietly; it does not log this error for each packet.
  EXPECT_FALSE(log.Contains("[Rqfec] RQ FEC not enabled"));
}

// Packets held over all groups are bounded: the oldest groups make room.
TEST_F(RqFecTest, ReceiverHoldsABoundedNumberOfPackets) {
  // With no coder, kMaxHeldPackets / 1000 + 3 groups of 1000 repair packets each are sent (1001
  // slots, one missing media slot), so nothing completes and only the cap removes groups.
  RecordingOnce call;
  RqFecReceiver receiver(kFecSsrc, kMediaSsrc, &call, nullptr, &monotonic_);
  const int groups = static_cast<int>(RqFecReceiver::kMaxHeldPackets / 1000) + 3;
  for (int g = 0; g < groups; ++g) {
    for (int index = 1; index <= 1000; ++index) {
      Frame frame = MakeFrame(1, 8);
      frame[0]->SetSsrc(kFecSsrc);
      FecInfo info;
      info.fec_type = 1;
      info.group_id = static_cast<uint16_t>(g);
      info.total_packets = 1001;
      info.repair_packets = 1000;
      info.index = static_cast<uint16_t>(index);
      frame[0]->SetExtension<RtpFecExtension>(info);
      receiver.OnRtpPacket(Received(*frame[0]));
    }
  }
  // At most one group beyond the cap is held, and the second check shows eviction removes no more
  // groups than the cap needs.
  EXPECT_LE(receiver.NumGroupsForTesting() * 1000, RqFecReceiver::kMaxHeldPackets + 1000);
  EXPECT_GE(receiver.NumGroupsForTesting(), RqFecReceiver::kMaxHeldPackets / 1000);
}

// Repair data decides what a rebuild yields: packets rebuilt from a group
// whose media carried another stream's SSRC never reach the call.
TEST_F(RqFecTest, ReceiverDeliversOnlyRebuiltPacketsOfTheProtectedStream) {
  // The sender protects whatever SSRC its media carries. With 0xBAD the media never reaches the
  // receiver and every packet must be rebuilt, but the result is not a packet of kMediaSsrc, so it
  // is refused with a warning and not counted.
  for (uint32_t media_ssrc : {kMediaSsrc, 0xBADu}) {
    auto sender = MakeSender(&rs_coder_);
    RecordingOnce call;
    RqFecReceiver receiver(kFecSsrc, kMediaSsrc, &call, &rs_coder_, &monotonic_);
    test::ScopedLogCapture log(rtc::LS_WARNING);
    // Warnings are limited process-wide: step past any other test's last.
    monotonic_.AdvanceMs(1000 * RqFecReceiver::kLogIntervalMs);
    for (int f = 0; f < 10; ++f) {
      Frame frame = MakeFrame(2);
      for (auto& packet : frame) packet->SetSsrc(media_ssrc);
      // Rate 255 for both parameters gives each two-packet frame enough repair for the test coder
      // to rebuild the second packet from the first.
      ASSERT_TRUE(sender->AddRtpPackets(frame, Params(255), Params(255), false));
      // Only the first media packet arrives; the rest must be rebuilt.
      if (media_ssrc == kMediaSsrc) receiver.OnRtpPacket(Received(*frame[0]));
      for (auto& fec : sender->TakeFecPackets()) receiver.OnRtpPacket(Received(*fec));
    }
    if (media_ssrc == kMediaSsrc) {
      EXPECT_GE(call.packets.size(), 5u);
    } else {
      EXPECT_TRUE(call.packets.empty());
      // A refused rebuild does not count toward recovered.
      EXPECT_EQ(receiver.counters().recovered, 0);
      EXPECT_TRUE(log.Contains("is not an RTP packet of ssrc"));
    }
  }
}

}  // namespace
}  // namespace vrtc
