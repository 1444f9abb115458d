/*
 * Unit tests for the jitter buffer implementation, driven through its public insert and pull calls
 * and through test-only accessors. The NetEqImplTest fixture builds an instance from the default
 * factory with a manual clock and an L16 test decoder factory, and registers a fixed set of
 * payload types. Its helpers insert ramp-signal packets whose samples are keyed to the RTP
 * timestamp, and pull one frame into a shared AudioFrame. LogLines and a trace capture let tests
 * check output emitted after they are constructed. A scripted controller plays queued operations
 * before falling back to the decision logic, and records the status each decision was taken on.
 */
#include "modules/audio_coding/neteq/neteq_impl.h"

#include <stdint.h>

#include <cmath>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/decision_logic.h"
#include "modules/audio_coding/neteq/default_neteq_factory.h"
#include "modules/audio_coding/neteq/neteq_component_bundle.h"
#include "modules/audio_coding/neteq/signal_stage_options.h"
#include "modules/audio_coding/neteq/test/l16_test_decoder.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "sdk/ovelo/system_wrappers/test/manual_clock.h"
#include "system_wrappers/include/clock.h"
#include "test/trace_event_capture.h"

namespace vrtc {
namespace ovelo {
namespace {

// Payload type numbers that Create registers, each with the codec name, rate and channel count
// given there; tests refer to packets only through these names.
constexpr uint8_t kL16Type = 96;
constexpr uint8_t kL16StereoType = 97;
constexpr uint8_t kL16Wideband = 98;
constexpr uint8_t kDtmfType = 101;
constexpr uint8_t kCngType = 13;
constexpr uint8_t kCngWideType = 105;
constexpr uint8_t kRedType = 120;

// Lines of one test at info level and up.
class LogLines {
 public:
  // Log capture covers only the lifetime of this object, so tests construct it after their setup
  // steps and then count only the lines that follow.
  LogLines() { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO); }
  ~LogLines() { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE); }
  // Counts log entries that contain the text anywhere, not occurrences, so one entry holding the
  // text twice counts once.
  int Count(const std::string& text) const {
    int count = 0;
    for (const auto& entry : capture_.entries()) {
      if (entry.text.find(text) != std::string::npos) ++count;
    }
    return count;
  }
  bool Contains(const std::string& text) const { return Count(text) > 0; }

 private:
  platform::ScopedAndroidLogCapture capture_;
};

// Only payload type, sequence number and timestamp vary between packets; every packet carries the
// same SSRC, and other header fields keep their defaults.
RTPHeader Header(uint8_t payload_type, uint16_t sequence_number, uint32_t timestamp) {
  RTPHeader header;
  header.payloadType = payload_type;
  header.sequenceNumber = sequence_number;
  header.timestamp = timestamp;
  header.ssrc = 0x1234;
  return header;
}

// A ramp that never repeats within a test, so a delayed copy is found
// exactly.
std::vector<int16_t> Signal(size_t start, size_t length, size_t channels = 1) {
  // Samples are interleaved, so sample i of channel c sits at i * channels + c.
  std::vector<int16_t> samples(length * channels);
  for (size_t i = 0; i < length; ++i) {
    for (size_t c = 0; c < channels; ++c) {
      // The small (start + i) * 7 + c term separates channels and breaks up the slow sine; e.g.
      // start 0, i 1, c 0 gives 1000 * sin(0.01) ≈ 9.9998, plus 7, which truncates to 16.
      samples[i * channels + c] =
          static_cast<int16_t>(1000.0 * std::sin(0.01 * static_cast<double>(start + i)) +
                               static_cast<double>(((start + i) * 7 + c) % 50));
    }
  }
  return samples;
}

class NetEqImplTest : public ::testing::Test {
 protected:
  // The returned NetEq is cast to NetEqImpl so tests can reach its test-only accessors. A failed
  // ASSERT here returns only from Create, not from the calling test.
  void Create(NetEq::Config config = NetEq::Config()) {
    neteq_.reset(static_cast<NetEqImpl*>(
        DefaultNetEqFactory().CreateNetEq(config, factory_, &clock_).release()));
    ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, {"L16", 16000, 1}));
    ASSERT_TRUE(neteq_->RegisterPayloadType(kL16StereoType, {"L16", 16000, 2}));
    ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Wideband, {"L16", 48000, 1}));
    ASSERT_TRUE(neteq_->RegisterPayloadType(kDtmfType, {"telephone-event", 16000, 1}));
    ASSERT_TRUE(neteq_->RegisterPayloadType(kCngType, {"CN", 16000, 1}));
    ASSERT_TRUE(neteq_->RegisterPayloadType(kCngWideType, {"CN", 48000, 1}));
    ASSERT_TRUE(neteq_->RegisterPayloadType(kRedType, {"red", 16000, 1}));
  }

  // The signal is taken from index ts, so packets with consecutive timestamps continue one
  // unbroken ramp, and the expected output can be rebuilt as Signal(0, n).
  int InsertL16(uint16_t seq, uint32_t ts, size_t samples = 160, uint8_t type = kL16Type,
                size_t channels = 1) {
    return neteq_->InsertPacket(Header(type, seq, ts),
                                test::L16Payload(Signal(ts, samples, channels)));
  }

  // Passing an operation forces that pull's decision; the default nullopt leaves the choice to the
  // controller.
  int Pull(bool* muted_out = nullptr, absl::optional<Operation> op = absl::nullopt) {
    bool muted = false;
    const int result = neteq_->GetAudio(&frame_, &muted, nullptr, op);
    if (muted_out) *muted_out = muted;
    return result;
  }

  // The clock starts at 1000000 and only advances when a test calls AdvanceMs; the
  // side-information test expects exactly this value as a receive time.
  ManualClock clock_{1000000};
  rtc::ovelo::scoped_refptr<AudioDecoderFactory> factory_ =
      rtc::ovelo::make_ref_counted<test::L16TestDecoderFactory>();
  std::unique_ptr<NetEqImpl> neteq_;
  AudioFrame frame_;
};

TEST(NetEqConfigTest, TextFormOfTheDefaults) {
  EXPECT_EQ(NetEq::Config().ToString(),
            "sample_rate_hz=48000, max_packets_in_buffer=2000, min_delay_ms=100, "
            "enable_fast_accelerate=false, enable_muted_state=true, enable_rtx_handling=true");
}

// The base minimum delay of 100 comes from the default config's min_delay_ms, carried through the
// component bundle.
TEST_F(NetEqImplTest, ConstructionLogsTheConfigurationAndTheBundleSetsTheBaseMinimumDelay) {
  LogLines log;
  Create();
  EXPECT_TRUE(log.Contains("NetEq config: sample_rate_hz=48000, max_packets_in_buffer=2000"));
  EXPECT_EQ(neteq_->GetBaseMinimumDelayMs(), 100);
  EXPECT_EQ(neteq_->last_output_sample_rate_hz(), 48000);
}

// An unsupported rate falls back to 8000 Hz, i.e. 80 samples per 10 ms frame. The first 48 kHz
// packet switches the output to 480 samples per frame.
TEST_F(NetEqImplTest, UnsupportedRateRunsAt8000UntilThePacketsRate) {
  LogLines log;
  NetEq::Config config;
  config.sample_rate_hz = 44100;
  Create(config);
  EXPECT_TRUE(log.Contains("Sample rate 44100 Hz not supported. Changing to 8000 Hz."));
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(frame_.sample_rate_hz_, 8000);
  EXPECT_EQ(frame_.samples_per_channel_, 80u);
  ASSERT_EQ(InsertL16(1, 0, 480, kL16Wideband), 0);
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(frame_.sample_rate_hz_, 48000);
  EXPECT_EQ(frame_.samples_per_channel_, 480u);
}

// The snapshot is taken before the capture starts, so the refusal must leave the packet count, the
// DTMF count and the received-packet counter as they were.
TEST_F(NetEqImplTest, EmptyPayloadIsRefusedAndChangesNothing) {
  Create();
  ASSERT_EQ(InsertL16(1, 0), 0);
  const NetEqLifetimeStatistics before = neteq_->GetLifetimeStatistics();
  LogLines log;
  EXPECT_EQ(neteq_->InsertPacket(Header(kL16Type, 2, 160), {}), -1);
  EXPECT_TRUE(log.Contains("InsertPacketInternal: payload is empty"));
  EXPECT_EQ(neteq_->packets_in_buffer_for_test(), 1u);
  EXPECT_EQ(neteq_->dtmf_events_for_test(), 0u);
  EXPECT_EQ(neteq_->GetLifetimeStatistics().jitter_buffer_packets_received,
            before.jitter_buffer_packets_received);
}

// The refused empty packet is traced too, so InsertPacket shows up twice for two calls.
TEST_F(NetEqImplTest, InsertAndPullAreTracedRefusedOrNot) {
  Create();
  ::test::ScopedTraceEventCapture trace;
  ASSERT_EQ(InsertL16(1, 0), 0);
  EXPECT_EQ(neteq_->InsertPacket(Header(kL16Type, 2, 160), {}), -1);
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(trace.Count("NetEqImpl::InsertPacket"), 2);
  EXPECT_EQ(trace.Count("NetEqImpl::GetAudio"), 1);
}

TEST_F(NetEqImplTest, UnregisteredPayloadTypeIsRefused) {
  Create();
  EXPECT_EQ(neteq_->InsertPacket(Header(55, 1, 0), test::L16Payload(Signal(0, 160))), -1);
}

// A telephone-event packet fills the DTMF buffer and never the packet buffer; a two-byte event is
// too short and is refused.
TEST_F(NetEqImplTest, DtmfOnlyPacketGoesToTheDtmfBuffer) {
  Create();
  const std::vector<uint8_t> event = {5, 10, 0x01, 0x40};
  ASSERT_EQ(neteq_->InsertPacket(Header(kDtmfType, 1, 0), event), 0);
  EXPECT_EQ(neteq_->dtmf_events_for_test(), 1u);
  EXPECT_EQ(neteq_->packets_in_buffer_for_test(), 0u);
  // A malformed event is refused.
  EXPECT_EQ(neteq_->InsertPacket(Header(kDtmfType, 2, 160), std::vector<uint8_t>{5, 10}), -1);
}

TEST_F(NetEqImplTest, RedKeepsOnlyBlocksOfTheFirstSpeechType) {
  Create();
  // Two redundant blocks (type 97 at -320, type 96 at -160) and the primary
  // (type 96).
  std::vector<uint8_t> payload;
  const std::vector<uint8_t> block = test::L16Payload(Signal(0, 160));
  const uint32_t length = static_cast<uint32_t>(block.size());
  // Each redundant header is four bytes: a first byte with the top bit set (more headers follow)
  // and the payload type, then 24 bits holding a 14-bit timestamp offset above a 10-bit block
  // length. Offsets 320 and 160 from timestamp 320 place the blocks at timestamps 0 and 160.
  for (const auto& [type, offset] : {std::pair<uint8_t, uint32_t>{kL16StereoType, 320},
                                     std::pair<uint8_t, uint32_t>{kL16Type, 160}}) {
    const uint32_t bits = (offset << 10) | length;
    payload.push_back(static_cast<uint8_t>(0x80 | type));
    payload.push_back(static_cast<uint8_t>(bits >> 16));
    payload.push_back(static_cast<uint8_t>(bits >> 8));
    payload.push_back(static_cast<uint8_t>(bits));
  }
  // The last header is a single byte with the top bit clear, naming the primary block's type;
  // three equal blocks follow in header order.
  payload.push_back(kL16Type);
  for (int i = 0; i < 3; ++i) payload.insert(payload.end(), block.begin(), block.end());
  ASSERT_EQ(neteq_->InsertPacket(Header(kRedType, 1, 320), payload), 0);
  // The splitter lists the primary block first; the stereo block differs
  // from its type and is dropped, the two blocks of type 96 stay.
  EXPECT_EQ(neteq_->packets_in_buffer_for_test(), 2u);
}

// Minimum and maximum delays above 10000 ms and negative values are refused; an accepted base
// minimum is read back unchanged.
TEST_F(NetEqImplTest, DelaysOutsideTheRangeNeverReachTheController) {
  Create();
  EXPECT_FALSE(neteq_->SetMinimumDelay(10001));
  EXPECT_FALSE(neteq_->SetMinimumDelay(-1));
  EXPECT_FALSE(neteq_->SetMaximumDelay(10001));
  EXPECT_FALSE(neteq_->SetBaseMinimumDelayMs(-1));
  EXPECT_TRUE(neteq_->SetBaseMinimumDelayMs(200));
  EXPECT_EQ(neteq_->GetBaseMinimumDelayMs(), 200);
}

// Sizes 0 and 501 are refused while NACK is off, giving exactly two log lines. The later 501 is
// refused too, but NACK stays on from the accepted 500.
TEST_F(NetEqImplTest, EnableNackRefusesSizesOutside1To500) {
  Create();
  LogLines log;
  neteq_->EnableNack(0);
  EXPECT_FALSE(neteq_->nack_enabled_for_test());
  neteq_->EnableNack(501);
  EXPECT_FALSE(neteq_->nack_enabled_for_test());
  EXPECT_EQ(log.Count("NACK left unchanged"), 2);
  neteq_->EnableNack(500);
  EXPECT_TRUE(neteq_->nack_enabled_for_test());
  neteq_->EnableNack(501);
  EXPECT_TRUE(neteq_->nack_enabled_for_test());
  neteq_->DisableNack();
  EXPECT_TRUE(neteq_->GetNackList(100).empty());
}

// A pull with nothing received still leaves the playout timestamp empty; only decoded packet audio
// sets it.
TEST_F(NetEqImplTest, PlayoutTimestampIsEmptyBeforeTheFirstPacket) {
  Create();
  EXPECT_FALSE(neteq_->GetPlayoutTimestamp());
  ASSERT_EQ(Pull(), 0);
  EXPECT_FALSE(neteq_->GetPlayoutTimestamp());
  ASSERT_EQ(InsertL16(1, 16000), 0);
  ASSERT_EQ(Pull(), 0);
  EXPECT_TRUE(neteq_->GetPlayoutTimestamp());
}

// The first packet carries side information filled with 1, 2, 3, ...; the second has none. Each 10
// ms pull reports only the packet it played, so the second frame has no side information and
// sequence number 2.
TEST_F(NetEqImplTest, SideInformationTravelsToTheFrameOnlyWhenGiven) {
  Create();
  PacketSideInfo side_info{};
  for (size_t i = 0; i < side_info.size(); ++i) side_info[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(neteq_->InsertPacket(Header(kL16Type, 1, 0), side_info,
                                 test::L16Payload(Signal(0, 160))),
            0);
  ASSERT_EQ(InsertL16(2, 160), 0);
  ASSERT_EQ(Pull(), 0);
  ASSERT_EQ(frame_.packet_infos_.size(), 1u);
  ASSERT_TRUE(frame_.packet_infos_[0].side_info());
  EXPECT_EQ(*frame_.packet_infos_[0].side_info(), side_info);
  EXPECT_EQ(frame_.packet_infos_[0].receive_time_us(), 1000000);
  ASSERT_EQ(Pull(), 0);
  ASSERT_EQ(frame_.packet_infos_.size(), 1u);
  EXPECT_FALSE(frame_.packet_infos_[0].side_info());
  EXPECT_EQ(frame_.packet_infos_[0].sequence_number(), 2);
}

// With time stretching off and one 160-sample packet inserted per 10 ms pull, the output should be
// the input shifted by a constant delay, with no concealment.
TEST_F(NetEqImplTest, IdealNetworkL16IsBitExactAfterAConstantDelay) {
  NetEq::Config config;
  config.no_time_stretching = true;
  Create(config);
  std::vector<int16_t> output;
  constexpr int kPackets = 200;
  for (int i = 0; i < kPackets; ++i) {
    ASSERT_EQ(InsertL16(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160)), 0);
    ASSERT_EQ(Pull(), 0);
    ASSERT_EQ(frame_.samples_per_channel_, 160u);
    output.insert(output.end(), frame_.data(), frame_.data() + 160);
    clock_.AdvanceMs(10);
  }
  const std::vector<int16_t> input = Signal(0, kPackets * 160);
  // One delay fits every sample.
  size_t delay = 0;
  // Samples before delay d are ignored, so leading silence never fails a candidate; the smallest
  // delay under 400 that matches every later sample is taken.
  auto fits = [&](size_t d) {
    for (size_t n = d; n < output.size(); ++n) {
      if (output[n] != input[n - d]) return false;
    }
    return true;
  };
  while (delay < 400 && !fits(delay)) ++delay;
  ASSERT_LT(delay, 400u);
  const NetEqLifetimeStatistics stats = neteq_->GetLifetimeStatistics();
  EXPECT_EQ(stats.concealed_samples, 0u);
}

// Five packets are played out, after which each pull has to conceal. The loop stops at the first
// muted frame or after 600 pulls.
TEST_F(NetEqImplTest, ExpandAdvancesTheTimestampBy10MsAndFadesIntoMutedFrames) {
  Create();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(InsertL16(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160)), 0);
  }
  absl::optional<uint32_t> previous;
  bool saw_muted = false;
  int expands = 0;
  for (int i = 0; i < 600 && !saw_muted; ++i) {
    bool muted = false;
    ASSERT_EQ(Pull(&muted), 0);
    ASSERT_EQ(frame_.samples_per_channel_, 160u);
    const absl::optional<uint32_t> now = neteq_->GetPlayoutTimestamp();
    // Only consecutive expand pulls are checked: each must move the playout timestamp by 160, one
    // 10 ms frame at the packet's 16 kHz rate.
    if (neteq_->last_mode_for_test() == Mode::kExpand && previous && now) {
      EXPECT_EQ(*now - *previous, 160u);
      ++expands;
    }
    previous = now;
    saw_muted = muted;
    if (muted) {
      EXPECT_TRUE(frame_.muted());
    }
  }
  EXPECT_GT(expands, 10);
  EXPECT_TRUE(saw_muted);
  // The first packet ends the muted state.
  ASSERT_EQ(InsertL16(1000, 1000 * 160), 0);
  bool muted = true;
  ASSERT_EQ(Pull(&muted), 0);
  EXPECT_FALSE(muted);
}

// Switching from the 16 kHz type to the 48 kHz type empties the packet buffer, keeping only the
// new packet, and raises the flush counter.
TEST_F(NetEqImplTest, PayloadTypeChangeFlushesAndReanchors) {
  Create();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(InsertL16(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160)), 0);
  }
  ASSERT_EQ(neteq_->packets_in_buffer_for_test(), 3u);
  const uint64_t flushes = neteq_->GetOperationsAndState().packet_buffer_flushes;
  ASSERT_EQ(InsertL16(3, 50000, 480, kL16Wideband), 0);
  EXPECT_EQ(neteq_->packets_in_buffer_for_test(), 1u);
  EXPECT_GT(neteq_->GetOperationsAndState().packet_buffer_flushes, flushes);
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(frame_.sample_rate_hz_, 48000);
  // The timeline starts at the new packet: one frame handed out, the
  // concealment's overlap (30 samples at 48 kHz) still ahead.
  ASSERT_TRUE(neteq_->GetPlayoutTimestamp());
  // 50000 + 480 - 30 = 50450: the new packet's timestamp, plus one 480-sample frame handed out,
  // minus the 30-sample overlap still held back.
  EXPECT_EQ(*neteq_->GetPlayoutTimestamp(), 50000u + 480u - 30u);
}

// The remembered comfort-noise type takes part in change detection, so each insertion that differs
// from the last type flushes, leaving one packet each time.
TEST_F(NetEqImplTest, ComfortNoiseOfAnotherRateForgetsTheSpeechType) {
  Create();
  ASSERT_EQ(InsertL16(1, 0), 0);
  ASSERT_EQ(neteq_->InsertPacket(Header(kCngType, 2, 160), std::vector<uint8_t>{40}), 0);
  ASSERT_EQ(neteq_->packets_in_buffer_for_test(), 2u);
  // A 48 kHz comfort-noise type differs from the remembered one: a codec
  // change that flushes.
  ASSERT_EQ(neteq_->InsertPacket(Header(kCngWideType, 3, 320), std::vector<uint8_t>{40}), 0);
  EXPECT_EQ(neteq_->packets_in_buffer_for_test(), 1u);
  // Speech at 16 kHz next to 48 kHz comfort noise is a change again.
  ASSERT_EQ(InsertL16(4, 480), 0);
  EXPECT_EQ(neteq_->packets_in_buffer_for_test(), 1u);
}

// The test decoder rejects this all-0xFF payload, as the logged error shows. The pull still fills
// a whole 160-sample frame by expanding, yet returns -1.
TEST_F(NetEqImplTest, DecoderErrorConcealsAndFails) {
  Create();
  ASSERT_EQ(InsertL16(1, 0), 0);
  ASSERT_EQ(InsertL16(2, 160), 0);
  ASSERT_EQ(Pull(), 0);
  ASSERT_EQ(Pull(), 0);
  LogLines log;
  ASSERT_EQ(neteq_->InsertPacket(Header(kL16Type, 3, 320),
                                 std::vector<uint8_t>(320, 0xFF)),
            0);
  EXPECT_EQ(Pull(), -1);
  EXPECT_TRUE(log.Contains("Decoder returned error code: 7"));
  EXPECT_EQ(neteq_->last_mode_for_test(), Mode::kExpand);
  EXPECT_EQ(frame_.samples_per_channel_, 160u);
}

// A stereo packet after mono playout changes the channel count both inside the instance and in the
// output frame, with 160 samples per channel.
TEST_F(NetEqImplTest, StereoAfterMonoRebuildsEverything) {
  Create();
  ASSERT_EQ(InsertL16(1, 0), 0);
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(neteq_->channels_for_test(), 1u);
  ASSERT_EQ(InsertL16(2, 160, 160, kL16StereoType, 2), 0);
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(neteq_->channels_for_test(), 2u);
  EXPECT_EQ(frame_.num_channels_, 2u);
  EXPECT_EQ(frame_.samples_per_channel_, 160u);
}

// With only a DTMF event buffered, a forced kUndefined operation is logged as invalid, the pull
// fails, and the last mode becomes kError.
TEST_F(NetEqImplTest, ForcedOperationsAndTheUndefinedOperation) {
  Create();
  // A DTMF event with no packet and a forced undefined operation: nothing
  // re-anchors it.
  LogLines log;
  const std::vector<uint8_t> event = {5, 10, 0x01, 0x40};
  ASSERT_EQ(neteq_->InsertPacket(Header(kDtmfType, 1, 0), event), 0);
  EXPECT_EQ(Pull(nullptr, Operation::kUndefined), -1);
  EXPECT_TRUE(log.Contains("Invalid operation kUndefined."));
  EXPECT_EQ(neteq_->last_mode_for_test(), Mode::kError);
}

// After one 160-sample pull, 320 samples of the 480-sample packet remain, so a forced expand is
// replaced by normal playout.
TEST_F(NetEqImplTest, ForcedOperationPlaysNormallyWith10MsAhead) {
  Create();
  // A 30 ms packet leaves 20 ms in the sync buffer after the first pull.
  ASSERT_EQ(InsertL16(1, 0, 480), 0);
  ASSERT_EQ(Pull(), 0);
  ASSERT_EQ(Pull(nullptr, Operation::kExpand), 0);
  EXPECT_EQ(neteq_->last_operation_for_test(), Operation::kNormal);
}

// Accelerate needs 30 ms of audio; here only the second 10 ms packet is available, so the forced
// accelerate plays as normal.
TEST_F(NetEqImplTest, AccelerateWithLessThan30MsPlaysNormally) {
  Create();
  ASSERT_EQ(InsertL16(1, 0), 0);
  ASSERT_EQ(Pull(), 0);
  ASSERT_EQ(InsertL16(2, 160), 0);
  ASSERT_EQ(Pull(nullptr, Operation::kAccelerate), 0);
  EXPECT_EQ(neteq_->last_operation_for_test(), Operation::kNormal);
}

// Three pulls after a SID packet settle on comfort noise; the frame is marked as CNG and the
// playout timestamp stays empty.
TEST_F(NetEqImplTest, ComfortNoisePlaysWithoutPlayoutTimestampAndDiscardsStaleNoisePackets) {
  Create();
  ASSERT_EQ(InsertL16(1, 0), 0);
  ASSERT_EQ(Pull(), 0);
  // A SID packet right after the speech: comfort noise from then on.
  ASSERT_EQ(neteq_->InsertPacket(Header(kCngType, 2, 160), std::vector<uint8_t>{40, 1, 2}), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Pull(), 0);
  ASSERT_EQ(neteq_->last_mode_for_test(), Mode::kRfc3389Cng);
  EXPECT_EQ(frame_.speech_type_, AudioFrame::kCNG);
  EXPECT_FALSE(neteq_->GetPlayoutTimestamp());
  // Two SID packets already overtaken by the noise played.
  LogLines log;
  // Both SID timestamps (160 and 200) lie behind the noise already played, so the next pull
  // discards each one and logs one line per packet.
  ASSERT_EQ(neteq_->InsertPacket(Header(kCngType, 3, 160), std::vector<uint8_t>{41, 1, 2}), 0);
  ASSERT_EQ(neteq_->InsertPacket(Header(kCngType, 4, 200), std::vector<uint8_t>{42, 1, 2}), 0);
  ASSERT_EQ(neteq_->packets_in_buffer_for_test(), 2u);
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(neteq_->packets_in_buffer_for_test(), 0u);
  EXPECT_EQ(log.Count("[ovelo-neteq]last_mode_ is Mode::kRfc3389Cng packet_buffer_ is "
                      "DiscardOldPackets"),
            2);
}

// The frame holds 7680 samples, less than 480 * 24 = 11520. Output is cut to 7680 / 24 = 320
// samples per channel, the pull returns -1 and the frame is muted.
TEST_F(NetEqImplTest, FrameOverTheDataCapIsCutAndMuted) {
  Create();
  ASSERT_TRUE(neteq_->RegisterPayloadType(110, {"L16", 48000, 24}));
  ASSERT_EQ(InsertL16(1, 0, 480, 110, 24), 0);
  LogLines log;
  EXPECT_EQ(Pull(), -1);
  EXPECT_TRUE(log.Contains("Output array is too short. 7680 < 480 * 24"));
  EXPECT_TRUE(log.Contains("audio_frame->samples_per_channel_ (320) != output_size_samples_ (480)"));
  EXPECT_TRUE(frame_.muted());
}

// The decision logic, but the operations queued by the test come first.
class ScriptedController : public DecisionLogic {
 public:
  explicit ScriptedController(const NetEqController::Config& config) : DecisionLogic(config) {}
  // Every call records the status, scripted or not, so tests can inspect what the decision saw.
  // Queued operations are used first, in order; once the queue is empty the decision logic
  // decides.
  Operation GetDecision(const NetEqStatus& status, bool* reset_decoder) override {
    last_status = status;
    if (script.empty()) return DecisionLogic::GetDecision(status, reset_decoder);
    const Operation op = script.front();
    script.pop_front();
    return op;
  }
  std::deque<Operation> script;
  NetEqStatus last_status;
};

// The factory method is const, so the recorded config and controller pointer are mutable. The
// pointer does not own the controller; it stays valid only while the returned controller lives.
class ScriptedControllerFactory : public NetEqControllerFactory {
 public:
  std::unique_ptr<NetEqController> CreateNetEqController(
      const NetEqController::Config& config) const override {
    config_ = config;
    auto controller = std::make_unique<ScriptedController>(config);
    made_ = controller.get();
    return controller;
  }
  mutable NetEqController::Config config_;
  mutable ScriptedController* made_ = nullptr;
};

// The controller config mirrors the NetEq config: no_time_stretching turns off time stretching,
// and the buffer size and minimum delay pass through. The tick timer and clock are the bundle's
// own.
TEST(NetEqBundleTest, ControllerIsMadeFromTheConfiguration) {
  ManualClock clock{1000000};
  NetEq::Config config;
  config.no_time_stretching = true;
  config.max_packets_in_buffer = 77;
  config.min_delay_ms = 40;
  ScriptedControllerFactory controller_factory;
  NetEqDependencies deps(config, &clock, rtc::ovelo::make_ref_counted<test::L16TestDecoderFactory>(),
                         controller_factory);
  EXPECT_FALSE(controller_factory.config_.allow_time_stretching);
  EXPECT_EQ(controller_factory.config_.max_packets_in_buffer, 77);
  EXPECT_EQ(controller_factory.config_.base_min_delay_ms, 40);
  EXPECT_EQ(controller_factory.config_.tick_timer, deps.tick_timer.get());
  EXPECT_EQ(controller_factory.config_.clock, &clock);
  EXPECT_EQ(deps.controller.get(), controller_factory.made_);
  NetEqImpl neteq(config, std::move(deps));
  EXPECT_EQ(neteq.GetBaseMinimumDelayMs(), 40);
}

// The bundle gives the signal stages the engine's options, not the SDK's
// defaults: its concealment counts on past the SDK's cap of 200 periods,
// and its pre-emptive expand lengthens speech whose periods correlate at
// about 0.5 (the SDK's asks for 0.9).
TEST(NetEqBundleTest, SignalStagesTakeTheEnginesOptions) {
  ManualClock clock{1000000};
  NetEq::Config config;
  config.sample_rate_hz = 16000;
  NetEqDependencies deps(config, &clock, rtc::ovelo::make_ref_counted<test::L16TestDecoderFactory>(),
                         DefaultNetEqControllerFactory());

  // The expand is built on the fixture chain's own buffers, so its options and behaviour can be
  // checked apart from a NetEq instance.
  test::SignalStageChain chain(16000, 1);
  chain.expand = deps.expand_factory->Create(&chain.background_noise, &chain.sync_buffer,
                                            &chain.random_vector, &chain.statistics, 16000, 1);
  const ExpandOptions& options = chain.expand->options();
  const ExpandOptions engine = EngineExpandOptions();
  EXPECT_EQ(options.max_consecutive_expands, engine.max_consecutive_expands);
  EXPECT_EQ(options.first_mute_slope_raise, engine.first_mute_slope_raise);
  EXPECT_EQ(options.second_mute_slope_raise, engine.second_mute_slope_raise);
  EXPECT_EQ(options.voiced_threshold_q14, engine.voiced_threshold_q14);
  EXPECT_EQ(options.weak_voicing_mute_slope_floor, engine.weak_voicing_mute_slope_floor);
  EXPECT_EQ(options.half_again_max_lag, engine.half_again_max_lag);
  EXPECT_EQ(options.per_channel_history, engine.per_channel_history);
  chain.FillWithSine(200.0, 10000.0);
  AudioMultiVector concealment(1);
  // 250 consecutive expands pass the SDK's cap of 200 without counting as too many.
  for (int k = 0; k < 250; ++k) ASSERT_EQ(chain.expand->Process(&concealment), 0);
  EXPECT_EQ(chain.expand->consecutive_expands(), 250);
  EXPECT_FALSE(chain.expand->TooManyExpands());

  // 480 samples is 30 ms at 16 kHz; a positive added count shows pre-emptive expand accepted the
  // weakly correlated tone.
  const std::vector<int16_t> speech = test::HalfCorrelatedTone(16000, 200.0, 480);
  AudioMultiVector lengthened(1);
  size_t added = 0;
  EXPECT_EQ(deps.preemptive_expand_factory->Create(16000, 1, chain.background_noise, 10)
                ->Process(speech.data(), speech.size(), 0, &lengthened, &added),
            TimeStretch::kSuccess);
  EXPECT_GT(added, 0u);
}

TEST(NetEqBundleTest, ScriptedOperationsDriveThePull) {
  ManualClock clock{1000000};
  NetEq::Config config;
  config.sample_rate_hz = 16000;
  ScriptedControllerFactory controller_factory;
  NetEqImpl neteq(config, NetEqDependencies(config, &clock,
                                            rtc::ovelo::make_ref_counted<test::L16TestDecoderFactory>(),
                                            controller_factory));
  ScriptedController* controller = controller_factory.made_;
  ASSERT_TRUE(neteq.RegisterPayloadType(kL16Type, {"L16", 16000, 1}));
  AudioFrame frame;
  bool muted = false;
  for (uint16_t i = 0; i < 4; ++i) {
    ASSERT_EQ(neteq.InsertPacket(Header(kL16Type, i, i * 160u), test::L16Payload(Signal(i * 160, 160))),
              0);
  }
  // The first pull has no script, so the decision logic decides; the recorded status must still
  // show all four packets.
  ASSERT_EQ(neteq.GetAudio(&frame, &muted), 0);
  // The status describes the buffer the decision is taken on.
  EXPECT_EQ(controller->last_status.packet_buffer_info.num_packets, 4u);
  // The three scripted operations drive the next three pulls; the second expand must move the
  // playout timestamp by one 160-sample frame, and the status it saw must name the previous
  // expand.
  controller->script = {Operation::kExpand, Operation::kExpand, Operation::kMerge};
  ASSERT_EQ(neteq.GetAudio(&frame, &muted), 0);
  EXPECT_EQ(neteq.last_mode_for_test(), Mode::kExpand);
  const uint32_t after_first = *neteq.GetPlayoutTimestamp();
  ASSERT_EQ(neteq.GetAudio(&frame, &muted), 0);
  EXPECT_EQ(*neteq.GetPlayoutTimestamp() - after_first, 160u);
  EXPECT_EQ(controller->last_status.last_mode, Mode::kExpand);
  ASSERT_EQ(neteq.GetAudio(&frame, &muted), 0);
  EXPECT_EQ(neteq.last_mode_for_test(), Mode::kMerge);
  EXPECT_GT(neteq.GetLifetimeStatistics().concealed_samples, 0u);
}

// Random insertions, losses, reorderings and pulls: every pull gives a
// whole frame or -1, counters never fall, rates stay in Q14.
TEST_F(NetEqImplTest, RandomOperationSequencesKeepTheInvariants) {
  // A fixed seed keeps every run reproducible. Odd runs turn on fast accelerate.
  std::mt19937 rng(1234);
  for (int run = 0; run < 4; ++run) {
    NetEq::Config config;
    config.enable_fast_accelerate = run % 2 == 1;
    Create(config);
    uint16_t seq = 0;
    uint32_t ts = 0;
    NetEqLifetimeStatistics last{};
    for (int step = 0; step < 2000; ++step) {
      // Actions 0 to 3 insert (about 40%), action 9 flushes one time in 50, and all other draws
      // pull.
      const int action = static_cast<int>(rng() % 10);
      if (action < 4) {
        // The plain 16 kHz type is listed three times, so it is drawn with weight 3 of 7.
        const uint8_t types[] = {kL16Type, kL16Type, kL16Type, kL16StereoType, kL16Wideband,
                                 kCngType, kDtmfType};
        const uint8_t type = types[rng() % 7];
        const size_t samples = type == kL16Wideband ? 480 : 160 * (1 + rng() % 3);
        // One draw in five reuses a sequence number two back, and one in six moves the timestamp
        // 320 back, giving duplicates and reordering.
        const uint16_t s = static_cast<uint16_t>(seq + (rng() % 5 == 0 ? -2 : 0));
        const uint32_t t = ts - (rng() % 6 == 0 ? 320u : 0u);
        if (type == kCngType) {
          neteq_->InsertPacket(Header(type, s, t), std::vector<uint8_t>{30, 1, 2});
        } else if (type == kDtmfType) {
          neteq_->InsertPacket(Header(type, s, t), std::vector<uint8_t>{3, 10, 0, 160});
        } else {
          InsertL16(s, t, samples, type, type == kL16StereoType ? 2 : 1);
        }
        ++seq;
        // The timestamp advances by the drawn length even for comfort-noise and DTMF packets. One
        // step in eight skips 160 more, leaving a gap that acts as a loss.
        ts += static_cast<uint32_t>(samples);
        if (rng() % 8 == 0) ts += 160;  // a loss
      } else if (action == 9 && rng() % 50 == 0) {
        neteq_->FlushBuffers();
      } else {
        bool muted = false;
        const int result = neteq_->GetAudio(&frame_, &muted);
        if (result == 0) {
          // A successful pull must always give exactly 10 ms of audio at the frame's rate, e.g.
          // 480 samples at 48000 Hz.
          ASSERT_EQ(frame_.samples_per_channel_,
                    static_cast<size_t>(frame_.sample_rate_hz_ / 100));
        } else {
          ASSERT_EQ(result, -1);
        }
        const NetEqLifetimeStatistics now = neteq_->GetLifetimeStatistics();
        ASSERT_GE(now.concealed_samples, last.concealed_samples);
        ASSERT_GE(now.total_samples_received, last.total_samples_received);
        ASSERT_GE(now.jitter_buffer_packets_received, last.jitter_buffer_packets_received);
        last = now;
        NetEqNetworkStatistics stats;
        neteq_->NetworkStatistics(&stats);
        // 16384 is 1.0 in Q14, so no rate may claim more than all of the output.
        ASSERT_LE(stats.expand_rate, 16384);
        ASSERT_LE(stats.speech_expand_rate, 16384);
        ASSERT_LE(stats.accelerate_rate, 16384);
        ASSERT_LE(stats.preemptive_rate, 16384);
      }
    }
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
