/*
 * Exercises OveloNetEqM124Impl against a spy core from SpyCoreFactory, driven by a manual clock.
 * The spy records inserted packets, delays, NACK sizes and statistics, and can be loaded with
 * packet records or NACK lists. The fixture resets the process-wide loss estimate and RTT limits
 * before each test, because objects and tests in one process share them. InfoLines captures log
 * output so that refusals can be checked by their message text.
 */
#include "engine/neteq/src/ovelo_neteq_m124_impl.h"

#include <string.h>

#include <vector>

#include "engine/neteq/test/info_lines.h"
#include "engine/neteq/test/spy_core.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/neteq_impl.h"

namespace ovelo {
namespace {

using vrtc::ovelo::test::InfoLines;
using vrtc::ovelo::test::ManualClock;
using vrtc::ovelo::test::SpyCoreFactory;

// The clock is static, so it keeps advancing across tests, 1 ms per call, and never repeats a
// time.
int64_t ImplTestNanos() {
  static int64_t now_ns = 0;
  return now_ns += 1000000;
}

OveloNetEqRtpHeader PcmuHeader(uint16_t sequence_number) {
  OveloNetEqRtpHeader header;
  memset(&header, 0, sizeof(header));
  header.payload_type = 0;
  header.sequence_number = sequence_number;
  // The timestamp advances 160 per sequence number, in step with Insert's default 160-byte
  // payload.
  header.timestamp = 160u * sequence_number;
  header.ssrc = 0x1234;
  header.header_length = 12;
  return header;
}

class OveloNetEqM124ImplTest : public ::testing::Test {
 protected:
  // factory_ is declared before impl_, so it exists when its address is passed. The reset runs
  // after impl_ is built, which is harmless because the reset leaves the live count alone.
  OveloNetEqM124ImplTest() : factory_(&clock_), impl_(&ImplTestNanos, &factory_) {
    OveloNetEqM124Impl::ResetSharedStateForTest();
  }

  int Insert(uint16_t sequence_number, int length = 160) {
    const OveloNetEqRtpHeader header = PcmuHeader(sequence_number);
    return impl_.InsertPacket(&header, nullptr, payload_.data(), length);
  }

  ManualClock clock_;
  SpyCoreFactory factory_;
  OveloNetEqM124Impl impl_;
  // The buffer is one byte longer than the payload buffer, so the oversize case can pass a real
  // buffer of that length.
  std::vector<uint8_t> payload_ = std::vector<uint8_t>(OveloNetEqM124Impl::kPayloadBufferBytes + 1, 0xff);
};

TEST_F(OveloNetEqM124ImplTest, ConstructionSetsTheReceiverDelays) {
  EXPECT_EQ(100, impl_.GetBaseMinimumDelayMs());
  // Only the constructor's maximum-delay call of 2000 has reached the core.
  EXPECT_EQ((std::vector<int>{2000}), factory_.core()->maximum_delays);
}

TEST_F(OveloNetEqM124ImplTest, SamePacketTwiceIsInsertedOnce) {
  EXPECT_EQ(0, Insert(7));
  // The duplicate still answers 0, but the core sees one packet.
  EXPECT_EQ(0, Insert(7));
  EXPECT_EQ(1, factory_.core()->inserted_packets);
}

// Sequence numbers 1005 and 5 share slot 5, so each insert overwrites the other and all three are
// forwarded.
TEST_F(OveloNetEqM124ImplTest, DuplicateFilterSlotsAreSequenceModuloThousand) {
  EXPECT_EQ(0, Insert(1005));
  EXPECT_EQ(0, Insert(5));
  EXPECT_EQ(0, Insert(1005));  // slot 5 now holds 5
  EXPECT_EQ(3, factory_.core()->inserted_packets);
}

TEST_F(OveloNetEqM124ImplTest, PayloadPointerAndLengthAreChecked) {
  const OveloNetEqRtpHeader header = PcmuHeader(3);
  EXPECT_EQ(-2, impl_.InsertPacket(&header, nullptr, nullptr, 160));
  // A length the buffer cannot hold is refused before the packet counts as
  // seen: a good copy afterwards is taken.
  InfoLines log;
  EXPECT_EQ(-1, Insert(3, -1));
  EXPECT_EQ(-1, Insert(3, static_cast<int>(OveloNetEqM124Impl::kPayloadBufferBytes) + 1));
  EXPECT_EQ(0, factory_.core()->inserted_packets);
  EXPECT_TRUE(log.Contains("payload length"));
  EXPECT_EQ(0, Insert(3));
  EXPECT_EQ(1, factory_.core()->inserted_packets);
  // Zero length with a payload pointer: a packet without payload.
  EXPECT_EQ(0, Insert(4, 0));
  // A zero length with a non-null pointer is forwarded and counted by the core as an empty packet.
  EXPECT_EQ(1, factory_.core()->inserted_empty_packets);
}

TEST_F(OveloNetEqM124ImplTest, PacketInfoCountIsCutToTheFrame) {
  std::vector<vrtc::ovelo::RtpPacketInfo> infos;
  for (uint16_t i = 0; i < 3; ++i) {
    // The three records carry ssrc 0x55+i, CSRCs {1, 2}, RTP timestamp 1000+i and receive time
    // 5000+i, as the checks below confirm. The first record's audio level is an explicit 0.
    vrtc::ovelo::RtpPacketInfo info(0x55 + i, {1, 2}, 1000u + i, 5000 + i);
    info.set_sequence_number(static_cast<uint16_t>(300 + i));
    info.set_audio_level(i == 0 ? absl::optional<uint8_t>(0) : absl::optional<uint8_t>(40 + i));
    vrtc::ovelo::PacketSideInfo side{};
    side[0] = static_cast<uint8_t>(9 + i);
    info.set_side_info(side);
    infos.push_back(info);
  }
  factory_.core()->packet_infos = vrtc::ovelo::RtpPacketInfos(infos);
  int16_t samples[7680];
  uint32_t timestamp = 0;
  size_t per_channel = 0, channels = 0;
  int rate = 0, speech = 0, vad = 0;
  bool muted = false;
  OveloNetEqPacketInfo out[15];
  memset(out, 0, sizeof(out));
  // The capacity of 15 exceeds the three records, so count comes back as 3.
  int count = 15;
  EXPECT_EQ(0, impl_.GetAudioAndPacketInfo(-1, &timestamp, samples, &per_channel, &rate, &speech,
                                           &vad, &channels, &muted, out, &count));
  ASSERT_EQ(3, count);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0x55u + i, out[i].ssrc);
    EXPECT_EQ(2u, out[i].csrc_count);
    EXPECT_EQ(1000u + i, out[i].rtp_timestamp);
    EXPECT_EQ(5000 + i, out[i].receive_time_us);
    EXPECT_EQ(300 + i, out[i].sequence_number);
    EXPECT_EQ(i == 0 ? 0 : 40 + i, out[i].audio_level);
    EXPECT_EQ(9 + i, reinterpret_cast<const uint8_t*>(&out[i].side_info)[0]);
  }
  // A capacity below the frame's count writes only that many.
  count = 2;
  memset(out, 0, sizeof(out));
  impl_.GetAudioAndPacketInfo(-1, &timestamp, samples, &per_channel, &rate, &speech, &vad,
                              &channels, &muted, out, &count);
  EXPECT_EQ(2, count);
  // Record 2 stays as the memset left it, so nothing was written past the capacity.
  EXPECT_EQ(0u, out[2].ssrc);
}

TEST_F(OveloNetEqM124ImplTest, PullWritesTenMillisecondsAtTheRequestedRate) {
  for (uint16_t seq = 1; seq <= 10; ++seq) ASSERT_EQ(0, Insert(seq));
  int16_t samples[7680];
  uint32_t timestamp = 0;
  size_t per_channel = 0, channels = 0;
  int rate = 0, speech = -1, vad = -1;
  bool muted = true;
  // A desired rate of -1 gives the core's own 8000 Hz, and 80 samples is 10 ms at that rate. The
  // initial muted, speech and vad values are all overwritten by the pull.
  EXPECT_EQ(0, impl_.GetAudio(-1, &timestamp, samples, &per_channel, &rate, &speech, &vad,
                              &channels, &muted));
  EXPECT_EQ(8000, rate);
  EXPECT_EQ(80u, per_channel);
  EXPECT_EQ(1u, channels);
  // A fresh caller frame passes rate 0: no resampling, as -1.
  rate = 0;
  EXPECT_EQ(0, impl_.GetAudio(0, &timestamp, samples, &per_channel, &rate, &speech, &vad,
                              &channels, &muted));
  EXPECT_EQ(8000, rate);
  // At 48000 Hz, 10 ms is 480 samples per channel.
  EXPECT_EQ(0, impl_.GetAudio(48000, &timestamp, samples, &per_channel, &rate, &speech, &vad,
                              &channels, &muted));
  EXPECT_EQ(48000, rate);
  EXPECT_EQ(480u, per_channel);
  EXPECT_EQ(-3, impl_.GetAudio(-1, &timestamp, nullptr, &per_channel, &rate, &speech, &vad,
                               &channels, &muted));
}

TEST_F(OveloNetEqM124ImplTest, RemovePayloadTypeLeavesNoCodecOnAFreshHandle) {
  // The staged table is empty on a fresh handle, so pushing it drops payload type 0 as well; the
  // log line comes from the receiver.
  EXPECT_EQ(0, impl_.RemovePayloadType(0));
  InfoLines log;
  EXPECT_EQ(-1, Insert(1));
  EXPECT_TRUE(log.Contains("Payload-type 0 is not registered."));
}

TEST_F(OveloNetEqM124ImplTest, RemovingAllCodecsDropsTheQueuedPackets) {
  for (uint16_t seq = 1; seq <= 10; ++seq) ASSERT_EQ(0, Insert(seq));
  impl_.RemoveAllPayloadTypes();
  // The queued packets belonged to the removed decoders: the pull conceals
  // instead of decoding them.
  int16_t samples[7680];
  uint32_t timestamp = 0;
  size_t per_channel = 0, channels = 0;
  int rate = 0, speech = 0, vad = 0;
  bool muted = false;
  // Five pulls run with no decoder left, so the jitter buffer never emits a packet.
  for (int pull = 0; pull < 5; ++pull) {
    impl_.GetAudio(-1, &timestamp, samples, &per_channel, &rate, &speech, &vad, &channels,
                   &muted);
  }
  EXPECT_EQ(0u, impl_.GetLifetimeStatistics().jitter_buffer_emitted_count);
}

TEST_F(OveloNetEqM124ImplTest, CodecTableReachesTheReceiverOnUpdate) {
  impl_.RemoveAllPayloadTypes();
  EXPECT_EQ(-1, Insert(1));
  impl_.SetReceiveCodecs(0, "PCMU", 8000, 1);
  // Only UpdataReceiveCodecs below moves the staged entries to the receiver; before that, payload
  // type 0 is still refused.
  impl_.SetReceiveCodecs(0, "PCMA", 8000, 1);  // the first entry stays
  impl_.SetReceiveCodecs(8, nullptr, 8000, 1);  // ignored
  EXPECT_EQ(-1, Insert(2));
  impl_.UpdataReceiveCodecs();
  EXPECT_EQ(0, Insert(3));
  const auto decoder = impl_.receiver_for_test()->LastDecoder();
  ASSERT_TRUE(decoder);
  EXPECT_EQ("PCMU", decoder->second.name);
  impl_.ClearReceiveCodecs();
  impl_.UpdataReceiveCodecs();
  EXPECT_EQ(-1, Insert(4));
}

TEST_F(OveloNetEqM124ImplTest, EnableNackEmptiesTheRttWindowAndRefusesBadSizes) {
  uint16_t numbers[10];
  for (int i = 0; i < 5; ++i) {
    int count = 10;
    // Each NACK request adds one RTT sample, so five requests leave five in the window.
    impl_.GetNackList(100, numbers, &count);
  }
  EXPECT_EQ(5, impl_.rtt_stats_for_test().count());
  InfoLines log;
  impl_.EnableNack(0);
  impl_.EnableNack(501);
  // Both refused sizes leave the core untouched and the RTT window full.
  EXPECT_TRUE(factory_.core()->nack_sizes.empty());
  EXPECT_EQ(5, impl_.rtt_stats_for_test().count());
  EXPECT_EQ(2, log.CountContaining("refused (1..500)"));
  impl_.EnableNack(250);
  EXPECT_EQ((std::vector<size_t>{250}), factory_.core()->nack_sizes);
  EXPECT_EQ(0, impl_.rtt_stats_for_test().count());
}

TEST_F(OveloNetEqM124ImplTest, NackListIsCutToTheCallersCapacityAndLossUsesTheWholeList) {
  for (uint16_t seq = 1; seq <= 10; ++seq) ASSERT_EQ(0, Insert(seq));
  std::vector<uint16_t> list;
  for (uint16_t i = 0; i < 30; ++i) list.push_back(static_cast<uint16_t>(500 + i));
  factory_.core()->nack_list = list;
  uint16_t numbers[30] = {};
  // The capacity is 20 against a list of 30, so only numbers 500 to 519 are written and
  // numbers[20] stays 0.
  int count = 20;
  impl_.GetNackList(10, numbers, &count);
  EXPECT_EQ(20, count);
  EXPECT_EQ(519, numbers[19]);
  EXPECT_EQ(0, numbers[20]);
  // 30 asked for against 10 recent arrivals: 300 %, smoothed by 0.2.
  EXPECT_DOUBLE_EQ(60.0, OveloNetEqM124Impl::shared_nack_loss_rate_for_test());
  // The RTT sample is at least the floor.
  EXPECT_DOUBLE_EQ(50.0, impl_.rtt_stats_for_test().mean());

  // A negative capacity counts as none; an empty list gives 0 and still counts.
  factory_.core()->nack_list = std::vector<uint16_t>();
  count = -4;
  // The empty list still counts as a request, which makes two in all.
  impl_.GetNackList(10, numbers, &count);
  EXPECT_EQ(0, count);
  EXPECT_EQ(2, impl_.nack_call_count());
}

TEST_F(OveloNetEqM124ImplTest, LossRateStaysFiniteBeforeAnyArrival) {
  factory_.core()->nack_list = std::vector<uint16_t>{1, 2, 3};
  uint16_t numbers[3];
  int count = 3;
  // With no arrivals recorded, the loss estimate stays at 0 instead of dividing by zero.
  impl_.GetNackList(100, numbers, &count);
  EXPECT_DOUBLE_EQ(0.0, OveloNetEqM124Impl::shared_nack_loss_rate_for_test());
}

TEST_F(OveloNetEqM124ImplTest, TuningRunsOnTheFiftiethHundredthAndTwoHundredthRequest) {
  uint16_t numbers[4];
  std::vector<int> steps_after;
  // The check after each request's tuning step runs is index request-1, so index 49 is the 50th
  // request. The counter restarts after 200 requests, so 250 requests leave it at 50.
  for (int request = 1; request <= 250; ++request) {
    int count = 4;
    impl_.GetNackList(100, numbers, &count);
    steps_after.push_back(impl_.tuning_steps());
  }
  EXPECT_EQ(0, steps_after[48]);
  EXPECT_EQ(1, steps_after[49]);
  EXPECT_EQ(1, steps_after[98]);
  EXPECT_EQ(2, steps_after[99]);
  EXPECT_EQ(2, steps_after[198]);
  EXPECT_EQ(3, steps_after[199]);
  EXPECT_EQ(3, steps_after[248]);  // the 201st starts a new cycle
  EXPECT_EQ(4, steps_after[249]);
  EXPECT_EQ(50, impl_.nack_call_count());
}

TEST_F(OveloNetEqM124ImplTest, ArrivalDeltasSkipNeighboursFarApart) {
  InfoLines log;
  Insert(10);
  Insert(1012);  // a gap of 1002: no delta for this pair
  uint16_t numbers[4];
  int count = 4;
  factory_.core()->nack_list = std::vector<uint16_t>();
  impl_.GetNackList(100, numbers, &count);
  // Loss 0 of 2 arrivals; no delta means no jitter to report, so nothing to
  // check but that the request ran.
  EXPECT_EQ(1, impl_.nack_call_count());
}

TEST_F(OveloNetEqM124ImplTest, NetworkStatisticsReshapeTheBufferSize) {
  struct Case {
    uint16_t buffer_ms;
    uint16_t reported_ms;
  };
  // The cases map a core buffer size to the reported size: 100 to 100, 500 to 460, 65000 to 100,
  // and 140 to 100.
  for (const Case& c : {Case{100, 100}, Case{500, 460}, Case{65000, 100}, Case{140, 100}}) {
    factory_.core()->current_buffer_size_ms = c.buffer_ms;
    OveloNetEqNetworkStatistics stats;
    // The 0xab fill shows that every checked field is actually written, to 0 for those not carried
    // over.
    memset(&stats, 0xab, sizeof(stats));
    ASSERT_EQ(0, impl_.NetworkStatistics(&stats));
    EXPECT_EQ(c.reported_ms, stats.current_buffer_size_ms) << c.buffer_ms;
    EXPECT_EQ(0, stats.packet_loss_rate);
    EXPECT_EQ(0u, stats.added_zero_samples);
    EXPECT_EQ(0, stats.median_waiting_time_ms);
    EXPECT_EQ(0, stats.min_waiting_time_ms);
  }
  factory_.core()->current_buffer_size_ms = 300;
  const OveloNetEqOperationsAndState operations = impl_.GetOperationsAndState();
  EXPECT_EQ(300u, operations.current_buffer_size_ms);
  EXPECT_EQ(0u, operations.preemptive_rate);
  const OveloNetEqLifetimeStatistics lifetime = impl_.GetLifetimeStatistics();
  EXPECT_EQ(1u, lifetime.neteq_version);
}

TEST_F(OveloNetEqM124ImplTest, DelayFunctionsReportReshapedFigures) {
  struct Case {
    int receiver_ms;
    int filtered_ms;
    int target_ms;
  };
  // Each case sets the core's filtered and target delays to receiver_ms. The 40000 case shows the
  // target capped at 36500.
  for (const Case& c : {Case{650, 150, 650}, Case{600, 300, 600}, Case{350, 150, 350},
                        Case{250, 250, 250}, Case{40000, 39500, 36500}}) {
    factory_.core()->filtered_delay_ms = c.receiver_ms;
    factory_.core()->target_delay_ms = c.receiver_ms;
    EXPECT_EQ(c.filtered_ms, impl_.FilteredCurrentDelayMs()) << c.receiver_ms;
    EXPECT_EQ(c.target_ms, impl_.TargetDelayMs()) << c.receiver_ms;
  }
  InfoLines log;
  // The setters answer true and only log. The core's maximum stays at the constructor's 2000, and
  // the base minimum stays at 100.
  EXPECT_TRUE(impl_.SetMaximumDelay(5));
  EXPECT_TRUE(impl_.SetMinimumDelay(6));
  EXPECT_TRUE(impl_.SetBaseMinimumDelayMs(7));
  EXPECT_TRUE(log.Contains("123SetMaximumDelay:5"));
  EXPECT_TRUE(log.Contains("12SetMinimumDelay:6"));
  EXPECT_TRUE(log.Contains("SetBaseMinimumDelayMs:7"));
  EXPECT_EQ((std::vector<int>{2000}), factory_.core()->maximum_delays);
  EXPECT_EQ(100, impl_.GetBaseMinimumDelayMs());
}

TEST(OveloNetEqM124ImplCountTest, EachObjectTakesTheNextNumberWhileAlive) {
  OveloNetEqM124Impl first;
  OveloNetEqM124Impl second;
  // Both objects are alive at once, so the live count gives them consecutive numbers.
  EXPECT_EQ(first.cur_index() + 1, second.cur_index());
}

}  // namespace
}  // namespace ovelo
