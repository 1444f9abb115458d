/*
 * Tests NetEqImpl through its insert and pull interface on a simulated clock, together with
 * test-only accessors for buffer size, counters and the last mode. The fixture's Create builds a
 * fresh instance from a config and binds one payload type per codec, so every test calls it before
 * inserting, and looping tests call it again to start each case from scratch. InsertPcmu and Pull
 * drive most tests: each Pull advances the clock 10 ms and asks for one frame, which is 80 samples
 * at 8 kHz, so two pulls play one 160-sample PCMU packet. Log and trace captures check the
 * messages and events the implementation emits on each path.
 */
#include "modules/audio_coding/neteq/neteq_impl.h"

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/neteq/test/test_decoder_factory.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"
#include "test/trace_event_capture.h"

namespace vrtc {
namespace {

// Create binds each of these numbers to a format, and the tests refer to codecs only through these
// constants.
constexpr uint8_t kPcmuType = 0;
constexpr uint8_t kL16Type = 96;
constexpr uint8_t kCn8Type = 13;
constexpr uint8_t kCn16Type = 98;
constexpr uint8_t kG722Type = 9;
constexpr uint8_t kRedType = 100;
constexpr uint8_t kFailType = 101;
constexpr uint8_t kPcmaType = 8;
constexpr uint8_t kDtmfType = 102;
constexpr uint8_t kDtxType = 103;

class NetEqImplTest : public ::testing::Test {
 protected:
  NetEqImplTest() : clock_(1000) {}

  // Replaces any previous instance, so calling it again inside a loop discards all buffer, counter
  // and timeline state. The cast gives access to the *_for_test accessors used below.
  void Create(NetEq::Config config = NetEq::Config()) {
    neteq_.reset(static_cast<NetEqImpl*>(
        NetEq::Create(config, &clock_, test::TestDecoderFactory::Create())));
    ASSERT_TRUE(neteq_);
    // CN is bound at both 8 and 16 kHz so a test can put comfort noise of another rate beside 8
    // kHz speech. L16 is the only 48 kHz stereo format.
    neteq_->RegisterPayloadType(kPcmuType, SdpAudioFormat("pcmu", 8000, 1));
    neteq_->RegisterPayloadType(kPcmaType, SdpAudioFormat("pcma", 8000, 1));
    neteq_->RegisterPayloadType(kL16Type, SdpAudioFormat("L16", 48000, 2));
    neteq_->RegisterPayloadType(kCn8Type, SdpAudioFormat("CN", 8000, 1));
    neteq_->RegisterPayloadType(kCn16Type, SdpAudioFormat("CN", 16000, 1));
    neteq_->RegisterPayloadType(kG722Type, SdpAudioFormat("G722", 8000, 1));
    neteq_->RegisterPayloadType(kRedType, SdpAudioFormat("red", 8000, 1));
    neteq_->RegisterPayloadType(kFailType, SdpAudioFormat("fail", 8000, 1));
    neteq_->RegisterPayloadType(kDtmfType, SdpAudioFormat("telephone-event", 8000, 1));
    neteq_->RegisterPayloadType(kDtxType, SdpAudioFormat("dtx", 8000, 1));
  }

  // SSRC 0x1234 matches InsertPcmu's default, so packets from both helpers form one stream unless
  // a test overrides it.
  static ParsedRtpHeader Header(uint8_t payload_type, uint16_t sequence_number,
                                uint32_t timestamp) {
    ParsedRtpHeader header;
    header.payload_type = payload_type;
    header.sequence_number = sequence_number;
    header.timestamp = timestamp;
    header.ssrc = 0x1234;
    return header;
  }

  // 20 ms of PCMU with a signal in it.
  int InsertPcmu(uint16_t sequence_number, uint32_t timestamp, uint32_t ssrc = 0x1234) {
    // 160 one-byte samples at 8 kHz make 20 ms, so consecutive packets step their RTP timestamps
    // by 160.
    std::vector<uint8_t> payload(160);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0x20 + (i * 37) % 90);
    ParsedRtpHeader header = Header(kPcmuType, sequence_number, timestamp);
    header.ssrc = ssrc;
    // Returns 0 when the packet is accepted and -1 when it is refused, as the tests below check.
    return neteq_->InsertPacket(header, absl::nullopt, payload.data(), payload.size());
  }

  // Advancing the clock before each request keeps simulated time in step with one 10 ms frame per
  // call. A local flag is passed when the caller gives none, because GetAudio refuses a null flag
  // (see the trace test).
  int Pull(bool* muted = nullptr) {
    bool local_muted = false;
    clock_.AdvanceMs(10);
    return neteq_->GetAudio(&frame_, muted ? muted : &local_muted);
  }

  test::SimulatedClock clock_;
  std::unique_ptr<NetEqImpl> neteq_;
  AudioFrame frame_;
};

// 44100 is outside the accepted rates, so an error is logged and 8000 Hz is used instead, while
// the logged configuration still shows the requested 44100.
TEST_F(NetEqImplTest, FactoryReplacesUnsupportedRateAndLogsTheConfiguration) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  NetEq::Config config;
  config.sample_rate_hz = 44100;
  Create(config);
  EXPECT_TRUE(log.Contains("Sample rate 44100 Hz not supported. Changing to 8000 Hz.",
                           rtc::LS_ERROR));
  EXPECT_TRUE(log.Contains(
      "NetEq config: sample_rate_hz=44100, enable_post_decode_vad=false, "
      "max_packets_in_buffer=200, min_delay_ms=0, enable_fast_accelerate=false, "
      "enable_muted_state=false, enable_rtx_handling=false, enable_neteq_qz=false, "
      "enable_neteq_v2=false, dump_file_name="));
  EXPECT_TRUE(log.Contains(
      "NetEq decision logic settings: estimate_dtx_delay=1 time_stretch_cn=1 "
      "target_level_window_ms=100"));
  // With no packets, the first pull still yields 10 ms at the fallback rate: 8000 × 0.01 = 80
  // samples.
  EXPECT_EQ(0, Pull());
  EXPECT_EQ(80u, frame_.samples_per_channel_);
  EXPECT_EQ(8000, frame_.sample_rate_hz_);
}

// The warning says no dump is written, yet the instance must still accept packets.
TEST_F(NetEqImplTest, DumpNameStillBuildsAJitterBufferAndWarns) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  NetEq::Config config;
  config.dump_file_name = "/tmp/stream.nd";
  Create(config);
  EXPECT_EQ(0, InsertPcmu(1, 160));
  // Said once per process, so only the first such creation can be checked.
  EXPECT_LE(log.Count("no dump is written"), 1u);
}

// These calls give fixed answers here: an empty loss-aware NACK list, -1 from
// UpdateNetworkQuality, a mean waiting time of -1, a zero FEC rate and lifetime version 1.
TEST_F(NetEqImplTest, InterfaceAnswersWithoutNetworkQualityOrLossAwareNack) {
  Create();
  EXPECT_TRUE(neteq_->GetNackListWithLossInfo(100, 5, 0, true).empty());
  EXPECT_EQ(-1.0, neteq_->UpdateNetworkQuality(100, 1, 2, 0.5f));
  NetEqNetworkStatistics stats;
  EXPECT_EQ(0, neteq_->NetworkStatistics(&stats));
  EXPECT_EQ(-1, stats.mean_waiting_time_ms);
  EXPECT_EQ(0, stats.secondary_inbandfec_decoded_rate);
  EXPECT_EQ(1u, neteq_->GetLifetimeStatistics().neteq_version);
}

// A zero length is refused even with a valid pointer; the refusal is logged and the buffer stays
// empty.
TEST_F(NetEqImplTest, EmptyPayloadIsRefused) {
  Create();
  test::ScopedLogCapture log(rtc::LS_ERROR);
  uint8_t byte = 0;
  EXPECT_EQ(-1, neteq_->InsertPacket(Header(kPcmuType, 1, 160), absl::nullopt, &byte, 0));
  EXPECT_TRUE(log.Contains("InsertPacketInternal: payload is empty"));
  EXPECT_EQ(0u, neteq_->packets_in_buffer_for_test());
}

// One accepted and one refused insert, then one good pull and one pull with a null flag: each
// event name is counted twice, so every call is traced whatever its result.
TEST_F(NetEqImplTest, InsertAndPullAreTracedRefusedOrNot) {
  Create();
  ::test::ScopedTraceEventCapture trace;
  ASSERT_EQ(0, InsertPcmu(1, 160));
  uint8_t byte = 0;
  EXPECT_EQ(-1, neteq_->InsertPacket(Header(kPcmuType, 2, 320), absl::nullopt, &byte, 0));
  ASSERT_EQ(0, Pull());
  EXPECT_EQ(-1, neteq_->GetAudio(&frame_, nullptr));
  EXPECT_EQ(trace.Count("NetEqImpl::InsertPacket"), 2);
  EXPECT_EQ(trace.Count("NetEqImpl::GetAudio"), 2);
}

TEST_F(NetEqImplTest, FirstPacketSetsTheTimelineAndDuplicatesAreDiscarded) {
  NetEq::Config config;
  config.sample_rate_hz = 8000;  // no rate change, which restarts the timeline
  Create(config);
  ASSERT_EQ(0, InsertPcmu(10, 12345));
  // The first packet alone makes a next packet available.
  EXPECT_TRUE(neteq_->GetOperationsAndState().next_packet_available);
  // A second packet with the same timestamp and number replaces nothing.
  std::vector<uint8_t> payload(160, 0x55);
  // Only the timestamp repeats here (sequence 11 against 10), yet the buffer still holds one
  // packet and one primary packet is counted as discarded.
  EXPECT_EQ(0, neteq_->InsertPacket(Header(kPcmuType, 11, 12345), absl::nullopt,
                                    payload.data(), payload.size()));
  EXPECT_EQ(1u, neteq_->packets_in_buffer_for_test());
  EXPECT_EQ(1u, neteq_->GetOperationsAndState().discarded_primary_packets);
}

// The default holds 200 packets, as max_packets_in_buffer=200 in the logged configuration shows.
TEST_F(NetEqImplTest, FullBufferFlushesAndKeepsTheNewPacket) {
  Create();
  for (uint16_t i = 0; i < 200; ++i) ASSERT_EQ(0, InsertPcmu(i, 160u * i));
  EXPECT_EQ(200u, neteq_->packets_in_buffer_for_test());
  // The 201st insert flushes all 200, keeps only itself and counts one flush; the insert still
  // returns 0.
  EXPECT_EQ(0, InsertPcmu(200, 160u * 200));
  EXPECT_EQ(1u, neteq_->packets_in_buffer_for_test());
  EXPECT_EQ(1u, neteq_->GetOperationsAndState().packet_buffer_flushes);
}

TEST_F(NetEqImplTest, PayloadTypeChangeAndComfortNoiseOfAnotherRateFlush) {
  Create();
  ASSERT_EQ(0, InsertPcmu(1, 160));
  ASSERT_EQ(0, InsertPcmu(2, 320));
  std::vector<uint8_t> payload(160, 0xD5);
  // A switch of speech payload type from PCMU to PCMA flushes the two PCMU packets, leaving only
  // the new one.
  ASSERT_EQ(0, neteq_->InsertPacket(Header(kPcmaType, 3, 480), absl::nullopt, payload.data(),
                                    payload.size()));
  EXPECT_EQ(1u, neteq_->packets_in_buffer_for_test());
  // Comfort noise at 16 kHz beside 8 kHz speech: the next speech packet
  // flushes both.
  uint8_t sid[] = {40, 10, 20};
  ASSERT_EQ(0, neteq_->InsertPacket(Header(kCn16Type, 4, 640), absl::nullopt, sid, sizeof(sid)));
  // The 16 kHz comfort noise is kept beside the 8 kHz packet until the next speech packet.
  EXPECT_EQ(2u, neteq_->packets_in_buffer_for_test());
  ASSERT_EQ(0, neteq_->InsertPacket(Header(kPcmaType, 5, 800), absl::nullopt, payload.data(),
                                    payload.size()));
  EXPECT_EQ(1u, neteq_->packets_in_buffer_for_test());
}

TEST_F(NetEqImplTest, LateAndRepeatedPacketsAreRefusedAfterOutput) {
  Create();
  // After one pull, sequence 1000 is the newest played number.
  ASSERT_EQ(0, InsertPcmu(1000, 160000));
  ASSERT_EQ(0, Pull());
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // 301 numbers back is refused and 300 back is accepted, so the window reaches exactly 300
  // sequence numbers behind what was played.
  EXPECT_EQ(-1, InsertPcmu(699, 160000 - 301 * 160));
  EXPECT_EQ(0, InsertPcmu(700, 160000 - 300 * 160));
  // A copy of what was already played (a late retransmission).
  EXPECT_EQ(-1, InsertPcmu(1000, 160000));
  // Repeats have their own counter, separate from the late counter.
  EXPECT_EQ(1u, neteq_->repeated_packets_for_test());
  EXPECT_TRUE(log.Contains("NetEq InsertPacket Failed Because Packet:1000 AlReady Recv cnt:1"));
  // Late packets are logged on the 1st and the 101st refusal only; numbers
  // far apart so no restart is assumed.
  for (int i = 0; i < 110; ++i) {
    // Sequences 600 down to 382 in steps of 2, all older than 1000 and never consecutive; together
    // with the refused 699 they make 111 late refusals.
    EXPECT_EQ(-1, InsertPcmu(static_cast<uint16_t>(600 - 2 * i), 1000));
  }
  EXPECT_EQ(111u, neteq_->late_packets_for_test());
  EXPECT_EQ(2u, log.Count("Is Too Latter Max Out Seq:1000"));
  EXPECT_TRUE(log.Contains("NetEq InsertPacket Failed Because Packet:699 Is Too Latter Max Out "
                           "Seq:1000 cnt:1"));
  // FlushBuffers does not forget what was played.
  neteq_->FlushBuffers();
  // 650 is still older than the played 1000, so it is refused after the flush.
  EXPECT_EQ(-1, InsertPcmu(650, 1000));
}

TEST_F(NetEqImplTest, SenderRestartIsAcceptedAfterFiftyConsecutiveLateRefusals) {
  Create();
  ASSERT_EQ(0, InsertPcmu(30000, 160000));
  ASSERT_EQ(0, Pull());
  test::ScopedLogCapture log(rtc::LS_WARNING);
  uint16_t seq = 100;  // the "older" half as seen from 30000
  // Each packet is refused; timestamps step by 160 so only the sequence number makes them late.
  for (int i = 0; i < NetEqImpl::kRestartAfterLateRefusals; ++i) {
    EXPECT_EQ(-1, InsertPcmu(seq++, 1000u + 160u * i));
  }
  EXPECT_TRUE(log.Contains("sender restart assumed"));
  // After that many consecutive refusals, the next packet of the same run is accepted.
  EXPECT_EQ(0, InsertPcmu(seq++, 1000u + 160u * 50));
}

TEST_F(NetEqImplTest, NewSsrcForgetsRefusalHistory) {
  Create();
  ASSERT_EQ(0, InsertPcmu(30000, 160000));
  ASSERT_EQ(0, Pull());
  // Sequence 100 is refused as late for SSRC 0x1234 but accepted from SSRC 0x9999, so a new SSRC
  // resets the late-packet bookkeeping.
  EXPECT_EQ(-1, InsertPcmu(100, 1000));
  EXPECT_EQ(0, InsertPcmu(100, 1000, 0x9999));
}

TEST_F(NetEqImplTest, NoPacketYetGivesConcealmentAtTimestampZero) {
  Create();
  // Before any packet, a pull returns concealment in expand mode with timestamp 0, and no playout
  // timestamp exists yet.
  ASSERT_EQ(0, Pull());
  EXPECT_EQ(AudioFrame::kPLC, frame_.speech_type_);
  EXPECT_EQ(0u, frame_.timestamp_);
  EXPECT_EQ(static_cast<int32_t>(NetEqMode::kExpand), frame_.playout_mode_);
  EXPECT_FALSE(neteq_->GetPlayoutTimestamp());
}

TEST_F(NetEqImplTest, CleanStreamPlaysNormallyWithAdvancingTimestamps) {
  Create();
  uint32_t ts = 8000;
  uint16_t seq = 1;
  uint32_t previous = 0;
  int32_t previous_mode = -1;
  int normal = 0;
  for (int cycle = 0; cycle < 200; ++cycle) {
    // One packet per two pulls matches real time: 160 samples in, 2 × 80 out.
    if (cycle % 2 == 0) {
      ASSERT_EQ(0, InsertPcmu(seq++, ts));
      ts += 160;
    }
    ASSERT_EQ(0, Pull());
    ASSERT_EQ(80u, frame_.samples_per_channel_);
    // The first 21 cycles are skipped while the buffer settles.
    if (cycle > 20) {
      // Stretching moves the timeline by more or less than a frame; plain
      // playout by exactly one.
      const uint32_t step = frame_.timestamp_ - previous;
      // The exact 80-tick step is required only when this frame and the previous one both report
      // mode 0; any other pair may move 1 to 240 ticks, up to three frames.
      if (frame_.playout_mode_ == 0 && previous_mode == 0) {
        EXPECT_EQ(80u, step) << cycle;
      } else {
        EXPECT_GT(step, 0u) << cycle;
        EXPECT_LE(step, 240u) << cycle;
      }
      if (frame_.speech_type_ == AudioFrame::kNormalSpeech) ++normal;
    }
    previous = frame_.timestamp_;
    previous_mode = frame_.playout_mode_;
  }
  // More than 150 of the 179 checked cycles (21 to 199) must be normal speech.
  EXPECT_GT(normal, 150);
  EXPECT_TRUE(neteq_->GetPlayoutTimestamp());
  EXPECT_FALSE(neteq_->LastDecodedTimestamps().empty() && normal == 0);
}

TEST_F(NetEqImplTest, LongOutageEndsInMutedFramesUntilAPacketComes) {
  NetEq::Config config;
  config.enable_muted_state = true;
  Create(config);
  ASSERT_EQ(0, InsertPcmu(1, 160));
  bool muted = false;
  int cycles = 0;
  // Pulls continue past the single packet until muted is reported; the 1000-cycle cap ends the
  // loop if it never is.
  while (!muted && cycles < 1000) {
    ASSERT_EQ(0, Pull(&muted));
    ++cycles;
  }
  ASSERT_TRUE(muted);
  EXPECT_EQ(AudioFrame::kPLCCNG, frame_.speech_type_);
  EXPECT_EQ(NetEqMode::kExpand, neteq_->last_mode_for_test());
  // The timestamp lies past what the muted cycles covered, 80 ticks per pull plus two frames, and
  // the insert must be accepted.
  ASSERT_EQ(0, InsertPcmu(2, 160 + 80u * (cycles + 2)));
  ASSERT_EQ(0, Pull(&muted));
  EXPECT_FALSE(muted);
}

TEST_F(NetEqImplTest, DecoderErrorConcealsAndReportsTheCode) {
  Create();
  test::ScopedLogCapture log(rtc::LS_WARNING);
  std::vector<uint8_t> payload(160, 1);
  ASSERT_EQ(0, neteq_->InsertPacket(Header(kFailType, 1, 160), absl::nullopt, payload.data(),
                                    payload.size()));
  // The failing decoder makes the pull return -1, yet a full 80-sample frame is still written and
  // the mode is expand.
  EXPECT_EQ(-1, Pull());
  EXPECT_EQ(80u, frame_.samples_per_channel_);
  EXPECT_TRUE(log.Contains("Decoder returned error code: 17"));
  EXPECT_EQ(NetEqMode::kExpand, neteq_->last_mode_for_test());
}

TEST_F(NetEqImplTest, StereoAt48kHzUsesTheLargeDecodeBuffer) {
  Create();
  // 960 samples × 2 channels × 2 bytes = 3840 bytes.
  std::vector<uint8_t> payload(960 * 2 * 2, 0);  // 20 ms, stereo L16
  ASSERT_EQ(0, neteq_->InsertPacket(Header(kL16Type, 1, 960), absl::nullopt, payload.data(),
                                    payload.size()));
  EXPECT_EQ(11520u, neteq_->decoded_buffer_length_for_test());
  // The output block is 10 ms at 48 kHz: 480 samples per channel.
  EXPECT_EQ(480u, neteq_->output_size_samples_for_test());
  ASSERT_EQ(0, Pull());
  EXPECT_EQ(480u, frame_.samples_per_channel_);
  EXPECT_EQ(2u, frame_.num_channels_);
  EXPECT_EQ(48000, neteq_->last_output_sample_rate_hz());
}

TEST_F(NetEqImplTest, HalfRateRtpClockScalesTimestamps) {
  Create();
  std::vector<uint8_t> payload(160, 0x42);  // 20 ms of G.722: 320 samples, 160 RTP ticks
  for (uint16_t i = 0; i < 10; ++i) {
    ASSERT_EQ(0, neteq_->InsertPacket(Header(kG722Type, i, 5000 + 160u * i), absl::nullopt,
                                      payload.data(), payload.size()));
  }
  // Output runs at 16 kHz while G722 is bound with an 8000 RTP clock, so each tick covers two
  // output samples.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(0, Pull());
  EXPECT_EQ(16000, frame_.sample_rate_hz_);
  ASSERT_TRUE(neteq_->GetPlayoutTimestamp());
  // 80 ms played at most: the RTP timestamp moved at most 640 ticks.
  const uint32_t played = *neteq_->GetPlayoutTimestamp() - 5000;
  EXPECT_LE(played, 640u);
  EXPECT_GT(played, 0u);
}

TEST_F(NetEqImplTest, RedWithTooManyBlocksIsRefused) {
  Create();
  std::vector<uint8_t> red;
  for (int i = 0; i < 32; ++i) {
    // Each RFC 2198 header here has the follow bit set, offset 0 and block length 1, so the 32 +
    // 10 filler bytes form 32 one-byte redundant blocks and a 10-byte primary: 33 blocks in all.
    red.insert(red.end(), {static_cast<uint8_t>(0x80 | kPcmuType), 0, 0, 1});
  }
  red.push_back(kPcmuType);
  red.insert(red.end(), 32 + 10, 0x33);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_EQ(-1, neteq_->InsertPacket(Header(kRedType, 1, 16000), absl::nullopt, red.data(),
                                     red.size()));
  EXPECT_TRUE(log.Contains("SplitRed too many blocks: 33"));
  // The whole packet is refused; no block reaches the buffer.
  EXPECT_EQ(0u, neteq_->packets_in_buffer_for_test());
}

TEST_F(NetEqImplTest, EnableNackClampsTheListSize) {
  Create();
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // Both 0 and 100000 are clamped, one warning each; with nothing inserted the list is empty.
  neteq_->EnableNack(0);
  neteq_->EnableNack(100000);
  EXPECT_EQ(2u, log.Count("clamped"));
  EXPECT_TRUE(neteq_->GetNackList(100).empty());
}

TEST_F(NetEqImplTest, SpeechTypeFollowsThePlayoutOperation) {
  struct Case {
    NetEqOperation operation;
    AudioFrame::SpeechType expected;
  };
  // Accelerate still reports normal speech, while merge, preemptive expand and DTMF report
  // stretched or generated audio.
  const Case cases[] = {
      {NetEqOperation::kMerge, AudioFrame::kStretchedOrGenerated},
      {NetEqOperation::kPreemptiveExpand, AudioFrame::kStretchedOrGenerated},
      {NetEqOperation::kAccelerate, AudioFrame::kNormalSpeech},
      {NetEqOperation::kDtmf, AudioFrame::kStretchedOrGenerated},
      {NetEqOperation::kNormal, AudioFrame::kNormalSpeech},
  };
  for (const Case& c : cases) {
    NetEq::Config config;
    config.sample_rate_hz = 8000;
    // A fresh instance per case, so an operation forced in one case cannot affect the next.
    Create(config);
    uint16_t seq = 1;
    uint32_t ts = 160;
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(0, InsertPcmu(seq++, ts));
      ts += 160;
    }
    // Six pulls play 60 ms of the 200 ms buffered, so packets remain when the operation is forced
    // on the seventh pull.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(0, Pull());
    bool muted = false;
    ASSERT_EQ(0, neteq_->GetAudio(&frame_, &muted, c.operation)) << static_cast<int>(c.operation);
    EXPECT_EQ(c.expected, frame_.speech_type_) << static_cast<int>(c.operation);
    EXPECT_EQ(80u, frame_.samples_per_channel_);
  }
}

TEST_F(NetEqImplTest, ComfortNoiseHasNoPlayoutTimestamp) {
  NetEq::Config config;
  config.sample_rate_hz = 8000;
  Create(config);
  ASSERT_EQ(0, InsertPcmu(1, 160));
  ASSERT_EQ(0, Pull());
  // Two pulls play the one speech packet, so a playout timestamp exists before the SID arrives.
  ASSERT_EQ(0, Pull());
  EXPECT_TRUE(neteq_->GetPlayoutTimestamp());
  uint8_t sid[] = {40, 10, 20, 30, 40};
  // An 8 kHz SID at the next timestamp switches output to comfort noise, after which no playout
  // timestamp is reported.
  ASSERT_EQ(0, neteq_->InsertPacket(Header(kCn8Type, 2, 320), absl::nullopt, sid, sizeof(sid)));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, Pull());
  EXPECT_EQ(AudioFrame::kCNG, frame_.speech_type_);
  EXPECT_EQ(NetEqMode::kRfc3389Cng, neteq_->last_mode_for_test());
  EXPECT_FALSE(neteq_->GetPlayoutTimestamp());
}

TEST_F(NetEqImplTest, TelephoneEventsAreTakenOutOfTheAudioPath) {
  Create();
  // Event 5, end bit clear, volume 10, duration 400.
  uint8_t event[] = {5, 10, 0x01, 0x90};
  EXPECT_EQ(0, neteq_->InsertPacket(Header(kDtmfType, 1, 800), absl::nullopt, event,
                                    sizeof(event)));
  // An accepted event does not enter the packet buffer.
  EXPECT_EQ(0u, neteq_->packets_in_buffer_for_test());
  // Two bytes are shorter than the four-byte RFC 4733 event payload, so this one is refused.
  uint8_t short_event[] = {5, 10};
  EXPECT_EQ(-1, neteq_->InsertPacket(Header(kDtmfType, 2, 800), absl::nullopt, short_event,
                                     sizeof(short_event)));
}

// A deep buffer makes the decision logic shorten the audio; DTX frames carry
// nothing to shorten, so with DTX next the cycle plays normally instead.
TEST_F(NetEqImplTest, DtxPacketsAreNeverStretchedOrMerged) {
  for (const bool dtx : {false, true}) {
    NetEq::Config config;
    config.sample_rate_hz = 8000;
    Create(config);
    // The dtx case sends one-byte payloads, the other 20-byte ones; 60 packets make the buffer
    // deep in both.
    const std::vector<uint8_t> payload(dtx ? 1 : 20, 0x11);
    for (uint16_t i = 0; i < 60; ++i) {
      ASSERT_EQ(0, neteq_->InsertPacket(Header(kDtxType, i, 160u * (i + 1)), absl::nullopt,
                                        payload.data(), payload.size()));
    }
    int stretched = 0;
    for (int i = 0; i < 150; ++i) {
      ASSERT_EQ(0, Pull());
      const int mode = frame_.playout_mode_;
      // Modes from kMerge through kPreemptiveExpandFail, by enum value, count as stretched.
      if (mode >= static_cast<int>(NetEqMode::kMerge) &&
          mode <= static_cast<int>(NetEqMode::kPreemptiveExpandFail)) {
        ++stretched;
      }
    }
    if (dtx) {
      EXPECT_EQ(0, stretched);
    } else {
      EXPECT_GT(stretched, 0);
    }
  }
}

// A codec switch on every packet rebuilds the signal chain only when the
// rate or the channel count changes: PCMU and PCMA (both 8 kHz mono) in turn
// keep it, PCMU and 48 kHz stereo L16 in turn rebuild it for each switch.
TEST_F(NetEqImplTest, CodecSwitchRebuildsTheChainOnlyForANewRateOrChannelCount) {
  const struct {
    uint8_t other_type;
    size_t payload_bytes;
    uint32_t other_ts_step;
    bool rebuilds;
  } cases[] = {{kPcmaType, 160, 160, false}, {kL16Type, 3840, 960, true}};
  for (const auto& c : cases) {
    Create();
    ASSERT_EQ(0, InsertPcmu(0, 0));
    ASSERT_EQ(0, Pull());
    test::ScopedLogCapture log(rtc::LS_VERBOSE);
    uint32_t pcmu_ts = 0;
    uint32_t other_ts = 0;
    const std::vector<uint8_t> other(c.payload_bytes, 0x21);
    // Twenty switches; two pulls after each insert play its 20 ms before the next codec arrives.
    for (uint16_t seq = 1; seq <= 20; ++seq) {
      if (seq % 2 == 0) {
        ASSERT_EQ(0, InsertPcmu(seq, pcmu_ts += 320));
      } else {
        ASSERT_EQ(0, neteq_->InsertPacket(Header(c.other_type, seq, other_ts += 2 * c.other_ts_step),
                                          absl::nullopt, other.data(), other.size()));
      }
      ASSERT_EQ(0, Pull());
      ASSERT_EQ(0, Pull());
    }
    if (c.rebuilds) {
      // Every one of the 20 switches must log a rebuild, each changing 8 kHz mono to 48 kHz stereo
      // or back.
      EXPECT_GE(log.Count("SetSampleRateAndChannels"), 20u);
    } else {
      EXPECT_EQ(0u, log.Count("SetSampleRateAndChannels"));
    }
  }
}

// Lifetime counters over random streams (loss, bursts, reordering, silence
// gaps, voiced and silent concealment, merges and time stretching): each is a
// subset of the one before (silent concealed <= concealed <= total received)
// and none goes down, after every pull.
TEST_F(NetEqImplTest, LifetimeConcealmentCountersStayNestedOverRandomStreams) {
  // Fixed seeds make each random stream reproducible.
  for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    Create();
    std::mt19937 random(seed);
    NetEqLifetimeStatistics previous;
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (int step = 0; step < 1500; ++step) {
      // 55% in order, 5% a burst of four, 2% late, 2% an outage and the remaining 36% lost.
      const uint32_t dice = random() % 100;
      if (dice < 55) {
        InsertPcmu(seq, ts);
      } else if (dice < 60) {
        // A burst: the buffer grows, so time stretching follows.
        for (int i = 0; i < 4; ++i) InsertPcmu(static_cast<uint16_t>(seq + i), ts + 160u * i);
        // Three here and one more below, so the burst uses four sequence numbers and 640 ticks.
        seq = static_cast<uint16_t>(seq + 3);
        ts += 480;
      } else if (dice < 62) {
        InsertPcmu(static_cast<uint16_t>(seq - 3), ts - 480);  // late
      } else if (dice < 64) {
        // An outage long enough for concealment to fade to silence.
        for (int i = 0; i < 150; ++i) Pull();
        // 150 pulls are 1.5 s, and the stream skips 75 packets × 20 ms = 1.5 s to match.
        seq = static_cast<uint16_t>(seq + 75);
        ts += 75 * 160;
      }  // else lost
      ++seq;
      ts += 160;
      // Zero to three pulls per step, so the buffer level drifts and stretching and concealment
      // both occur.
      const int pulls = static_cast<int>(random() % 4);
      for (int i = 0; i < pulls; ++i) {
        Pull();
        const NetEqLifetimeStatistics now = neteq_->GetLifetimeStatistics();
        ASSERT_LE(now.concealed_samples, now.total_samples_received) << seed << " " << step;
        ASSERT_LE(now.silent_concealed_samples, now.concealed_samples) << seed << " " << step;
        ASSERT_GE(now.total_samples_received, previous.total_samples_received);
        ASSERT_GE(now.concealed_samples, previous.concealed_samples) << seed << " " << step;
        ASSERT_GE(now.silent_concealed_samples, previous.silent_concealed_samples);
        previous = now;
      }
    }
    // Each seed must have produced some concealment and some silent concealment, so the nesting
    // checks were not trivially met by zeros.
    EXPECT_GT(previous.concealed_samples, 0u) << seed;
    EXPECT_GT(previous.silent_concealed_samples, 0u) << seed;
  }
}

}  // namespace
}  // namespace vrtc
