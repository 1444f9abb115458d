// The jitter-buffer bridge over a scripted engine, and the factory's switch
// between the built-in jitter buffer and the bridge.
#include "modules/audio_coding/neteq/neteq_impl_v1.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/test/scripted_ovelo_engine.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using test::ScriptedOveloEngine;

// The scripted engine is one process-wide object. Resetting it before each bridge is built keeps
// scripts, recorded calls and counters from earlier tests out of this one, and counts the new
// bridge's create call afresh.
class NetEqImplV1Test : public ::testing::Test {
 protected:
  NetEqImplV1Test() {
    engine().Reset();
    bridge_ = std::make_unique<NetEqImplV1>(NetEq::Config());
  }
  static ScriptedOveloEngine& engine() { return ScriptedOveloEngine::Get(); }
  std::unique_ptr<NetEqImplV1> bridge_;
};

TEST_F(NetEqImplV1Test, AnswersWhatTheEngineDoesNotOfferWithFixedValues) {
  // These answers are constants in the bridge and do not depend on the scripted engine.
  EXPECT_EQ(40u, bridge_->GetPlayoutTimestamp());
  EXPECT_TRUE(bridge_->SetMinimumDelay(12345));
  EXPECT_FALSE(bridge_->RegisterPayloadType(0, SdpAudioFormat("PCMU", 8000, 1)));
  EXPECT_TRUE(bridge_->LastDecodedTimestamps().empty());
  EXPECT_EQ(0, bridge_->SyncBufferSizeMs());
  EXPECT_TRUE(bridge_->GetNackListWithLossInfo(100, 5, 0, true).empty());
  EXPECT_EQ(-1.0, bridge_->UpdateNetworkQuality(10, 1, 2, 0.5f));
}

TEST_F(NetEqImplV1Test, EngineRatesOutsideTheUsableRangeReadAs48k) {
  const struct {
    int engine_rate;
    int expected;
  } cases[] = {{0, 48000}, {192000, 48000}, {96000, 96000}, {16000, 16000}};
  for (const auto& c : cases) {
    engine().last_output_rate_hz = c.engine_rate;
    EXPECT_EQ(c.expected, bridge_->last_output_sample_rate_hz()) << c.engine_rate;
  }
}

TEST_F(NetEqImplV1Test, NackListIsCutToItsCapacity) {
  // 500 is over kNackCapacity, so only 300 come back; 7 is within it and returns unchanged.
  engine().nack_entries = 500;
  EXPECT_EQ(300u, bridge_->GetNackList(100).size());
  engine().nack_entries = 7;
  EXPECT_EQ(7u, bridge_->GetNackList(100).size());
  // 250 fits in int32, so the engine receives it as it is.
  bridge_->EnableNack(250);
  EXPECT_EQ(250u, engine().nack_max);
}

TEST_F(NetEqImplV1Test, InsertPassesHeaderAndSideInformation) {
  ParsedRtpHeader header;
  header.marker_bit = true;
  header.payload_type = 0;
  header.sequence_number = 77;
  header.timestamp = 0x12345678;
  header.ssrc = 99;
  header.num_csrcs = 2;
  header.arr_of_csrcs[1] = 5;
  header.header_length = 12;
  const uint8_t payload[3] = {1, 2, 3};
  // Without side information the engine receives an all-zero struct, which is checked below.
  EXPECT_EQ(0, bridge_->InsertPacket(header, absl::nullopt, payload, 3));
  RtpPacketSideInfo side_info;
  side_info.value0 = -4;
  side_info.bytes[7] = 9;
  side_info.value2 = 11;
  // The bridge returns the engine's insert result as it is, so scripting -1 makes the second
  // insert fail while both headers are still recorded.
  engine().insert_result = -1;
  EXPECT_EQ(-1, bridge_->InsertPacket(header, side_info, payload, 3));
  ASSERT_EQ(2u, engine().headers.size());
  const OveloNetEqRtpHeader& sent = engine().headers[0];
  EXPECT_EQ(1, sent.marker);
  EXPECT_EQ(77, sent.sequence_number);
  EXPECT_EQ(0x12345678u, sent.timestamp);
  EXPECT_EQ(2, sent.csrc_count);
  EXPECT_EQ(5u, sent.csrcs[1]);
  EXPECT_EQ(12u, sent.header_length);
  const OveloNetEqPacketSideInfo zeros = {};
  EXPECT_EQ(0, memcmp(&zeros, &engine().side_infos[0], sizeof(zeros)));
  EXPECT_EQ(-4, engine().side_infos[1].value0);
  EXPECT_EQ(9, engine().side_infos[1].bytes[7]);
  EXPECT_EQ(11u, engine().side_infos[1].value2);
}

TEST_F(NetEqImplV1Test, GetAudioRequestsTheFramesRateAndRefusesImplausibleFrames) {
  AudioFrame frame;
  bool muted = true;
  OveloNetEqPacketInfo info = {};
  info.ssrc = 42;
  info.csrc_count = 1;
  info.csrcs[0] = 8;
  info.sequence_number = 0x1203;
  info.receive_time_us = 123456;
  engine().packet_infos = {info};
  ASSERT_EQ(0, bridge_->GetAudio(&frame, &muted));
  EXPECT_FALSE(muted);
  // 160 samples at 16000 Hz is one 10 ms frame, the only length the bridge accepts at that rate.
  EXPECT_EQ(160u, frame.samples_per_channel_);
  EXPECT_EQ(16000, frame.sample_rate_hz_);
  ASSERT_EQ(1u, frame.packet_infos_.size());
  EXPECT_EQ(42u, frame.packet_infos_[0].ssrc());
  // 123456 us becomes 123 ms by integer division.
  EXPECT_EQ(123, frame.packet_infos_[0].receive_time_ms());
  EXPECT_EQ(0x03, frame.packet_infos_[0].sequence_number());
  ASSERT_EQ(0, bridge_->GetAudio(&frame, &muted));
  // A fresh frame asks for rate 0 (the engine reads it as "as decoded"),
  // later frames for their current rate.
  EXPECT_EQ((std::vector<int>{0, 16000}), engine().requested_rates);

  const struct {
    size_t samples_per_channel;
    int rate;
    size_t channels;
  } implausible[] = {{480, 16000, 1}, {1920, 192000, 8}, {0, 0, 1}, {160, 16000, 0}};
  for (const auto& c : implausible) {
    engine().audio_samples_per_channel = c.samples_per_channel;
    engine().audio_rate_hz = c.rate;
    engine().audio_channels = c.channels;
    EXPECT_EQ(-1, bridge_->GetAudio(&frame, &muted)) << c.samples_per_channel;
    // A refused frame is reset, so both the flag and the frame report muted.
    EXPECT_TRUE(muted);
    EXPECT_TRUE(frame.muted());
  }
}

TEST_F(NetEqImplV1Test, StatisticsKeepTheirWidths) {
  // 70000 does not fit in 16 bits and -1 must stay negative, so a field copied through a narrower
  // or unsigned type would fail here.
  engine().network_statistics.current_buffer_size_ms = 300;
  engine().network_statistics.expand_rate = 8192;
  engine().network_statistics.added_zero_samples = 70000;
  engine().network_statistics.max_waiting_time_ms = -1;
  NetEqNetworkStatistics stats{};
  EXPECT_EQ(0, bridge_->NetworkStatistics(&stats));
  EXPECT_EQ(300, stats.current_buffer_size_ms);
  EXPECT_EQ(8192, stats.expand_rate);
  EXPECT_EQ(70000u, stats.added_zero_samples);
  EXPECT_EQ(-1, stats.max_waiting_time_ms);
  EXPECT_EQ(7u, bridge_->GetLifetimeStatistics().dred_packets_discarded);
  EXPECT_EQ(3u, bridge_->GetOperationsAndState().packet_buffer_flushes);
}

TEST_F(NetEqImplV1Test, DecoderFormatNameIsReadNoFurtherThanItsBuffer) {
  absl::optional<DecoderFormatInfo> empty = bridge_->GetDecoderFormat(0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ("", empty->sdp_format.name);
  engine().receive_name = "opus";
  absl::optional<DecoderFormatInfo> format = bridge_->GetDecoderFormat(0);
  ASSERT_TRUE(format.has_value());
  // With a name set, the result is exactly 128 characters, the buffer size that strnlen limits the
  // read to.
  EXPECT_EQ(128u, format->sdp_format.name.size());
  EXPECT_EQ(48000, format->sample_rate_hz);
  EXPECT_EQ(2, format->num_channels);
}

TEST(NetEqImplV1LifecycleTest, IndexesCountUpAndConfigIsLogged) {
  ScriptedOveloEngine::Get().Reset();
  test::ScopedLogCapture log(rtc::LS_INFO);
  auto first = std::make_unique<NetEqImplV1>(NetEq::Config());
  auto second = std::make_unique<NetEqImplV1>(NetEq::Config());
  // The counter is shared by the whole process, so only the step between two consecutive bridges
  // is checked, not their absolute values.
  EXPECT_EQ(first->instance_index() + 1, second->instance_index());
  EXPECT_EQ(2u, log.Count("NetEqImplV1 config: sample_rate_hz=16000, "));
  EXPECT_TRUE(log.Contains("ovelo_netEq_ptr_c version: 1.1.3.1cd0e7816b"));
  second.reset();
  // Destroying the second bridge logs its own index, one above the first's.
  EXPECT_TRUE(log.Contains("~NetEqImplV1 index: " + std::to_string(first->instance_index() + 1) +
                           " in"));
  first.reset();
  // Counted from the Reset above: both handles the constructors created are destroyed by the
  // destructors.
  EXPECT_EQ(2, ScriptedOveloEngine::Get().creates);
  EXPECT_EQ(2, ScriptedOveloEngine::Get().destroys);
}

TEST(NetEqFactoryTest, SwitchSelectsTheBridgeAndReportsItOncePerProcess) {
  std::vector<std::vector<std::string>> events;
  SetRtcEventHook([&](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    // Only rtcAudioEvent events with code 0 are collected.
    if (type == "rtcAudioEvent" && code == 0) events.push_back(fields);
  });
  std::atomic<bool>& enabled = VexoGlobalConfig::GetInstance()->RtcNetEqV1Enable;
  NetEq::Config config;
  // With the switch off, the factory builds the built-in jitter buffer and no event is reported.
  enabled.store(false);
  std::unique_ptr<NetEq> built_in(NetEq::Create(config, Clock::SystemInstance(), nullptr));
  EXPECT_EQ(nullptr, dynamic_cast<NetEqImplV1*>(built_in.get()));
  EXPECT_TRUE(events.empty());

  enabled.store(true);
  test::ScopedLogCapture log(rtc::LS_INFO);
  config.dump_file_name = "x.nd";  // ignored by the bridge
  std::unique_ptr<NetEq> first(NetEq::Create(config, Clock::SystemInstance(), nullptr));
  std::unique_ptr<NetEq> second(NetEq::Create(config, Clock::SystemInstance(), nullptr));
  EXPECT_NE(nullptr, dynamic_cast<NetEqImplV1*>(first.get()));
  EXPECT_NE(nullptr, dynamic_cast<NetEqImplV1*>(second.get()));
  // The log names the class once for each bridge built, while only one event arrives for the two
  // creations.
  EXPECT_EQ(2u, log.Count("vrtc::NetEqImplV1"));
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ((std::vector<std::string>{"1004", "200003", "OveloNetEq", "0"}), events[0]);
  // The switch and the hook are process-wide, so both are restored for later tests.
  enabled.store(false);
  SetRtcEventHook(nullptr);
}

}  // namespace
}  // namespace vrtc
