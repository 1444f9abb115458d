/*
 * Unit tests for ChannelSend. Each test builds a channel on a simulated clock, with a transport
 * that keeps a copy of every RTP and RTCP packet and with the pass-through coding module and
 * recording L16 encoder, then drives it with audio frames, encoded payloads, receiver reports and
 * configuration calls. Tests that need packets on the transport first connect a real
 * RtpTransportControllerSend, whose pacer forwards them; without it the channel drops them. RTT
 * comes from receiver reports built with the rtcp packet classes, using the simulated clock. One
 * test decodes the wire output with tshark and checks audio levels against numpy, skipping when
 * either tool is missing.
 */
#include "audio/channel_send.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/audio/audio_frame.h"
#include "api/call/transport.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "audio/fake_audio_coding_module_for_testing.h"
#include "call/rtp_transport_controller_send.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace vrtc {
namespace voe {
namespace {

// The channel's own SSRC and the SSRC of the remote side that sends receiver reports.
constexpr uint32_t kSsrc = 0x11223344;
constexpr uint32_t kRemoteReceiverSsrc = 0x55667788;
constexpr int kPayloadType = 96;

// Keeps a copy of every packet as a string. The mutex is needed because the pacer thread sends
// while the test thread reads, and the accessors return copies so callers can iterate without
// holding the lock.
class CapturingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rtp_.emplace_back(reinterpret_cast<const char*>(packet), length);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rtcp_.emplace_back(reinterpret_cast<const char*>(packet), length);
    return true;
  }
  std::vector<std::string> rtp() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rtp_;
  }
  std::vector<std::string> rtcp() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rtcp_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> rtp_;
  std::vector<std::string> rtcp_;
};

// Records the media type and SSRC of each call. A nonzero `result` is returned as a failure before
// any output is written.
class FakeEncryptor : public FrameEncryptorInterface {
 public:
  int Encrypt(rtcmedia::MediaType media_type, uint32_t ssrc, const std::vector<uint8_t>&,
              const uint8_t* frame, size_t frame_size, uint8_t* encrypted, size_t capacity,
              size_t* bytes_written) override {
    last_media_type = media_type;
    last_ssrc = ssrc;
    if (result != 0) return result;
    // A one-byte marker, then the frame with every byte flipped.
    if (capacity < frame_size + 1) return -2;
    encrypted[0] = 0xE5;
    for (size_t i = 0; i < frame_size; ++i) encrypted[i + 1] = static_cast<uint8_t>(~frame[i]);
    *bytes_written = frame_size + 1;
    return 0;
  }
  size_t GetMaxCiphertextByteSize(rtcmedia::MediaType, size_t frame_size) override {
    return frame_size + 16;
  }
  int result = 0;
  // Starts as video, so a test can tell that the channel passed audio.
  rtcmedia::MediaType last_media_type = rtcmedia::MEDIA_TYPE_VIDEO;
  uint32_t last_ssrc = 0;
};

// Builds rate/100 samples per channel (10 ms) of a 440 Hz sine, with the same value in every
// channel. frame_index continues the phase, so consecutive frames join smoothly: at 48000 Hz,
// frame 2 starts at t = 960 / 48000 = 20 ms.
std::unique_ptr<AudioFrame> MakeFrame(int16_t amplitude, int rate = 48000, size_t channels = 1,
                                      int frame_index = 0) {
  auto frame = std::make_unique<AudioFrame>();
  const size_t samples = static_cast<size_t>(rate / 100);
  std::vector<int16_t> data(samples * channels);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(frame_index * samples + i) / rate;
    const int16_t value = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440 * t));
    for (size_t c = 0; c < channels; ++c) data[i * channels + c] = value;
  }
  frame->UpdateFrame(0, data.data(), samples, rate, AudioFrame::kNormalSpeech,
                     AudioFrame::kVadActive, channels);
  return frame;
}

class ChannelSendTest : public ::testing::Test {
 protected:
  ChannelSendTest()
      : task_queue_factory_(CreateDefaultTaskQueueFactory()),
        global_config_(VexoGlobalConfig::CreateForTesting()) {}
  // Clears field trials so a test's ReplaceFieldTrials does not carry over into the next test.
  ~ChannelSendTest() override { ReplaceFieldTrials(""); }

  // A channel with the pass-through coding module and the L16 encoder.
  void CreateChannel(bool with_encoder = true) {
    // Each call replaces channel_, acm_ and encoder_, destroying any previous channel. encryptor_
    // and crypto_options_ are read here, so a test must set them before the call.
    ChannelSend::Dependencies deps;
    deps.clock = &clock_;
    // The same simulated clock drives RTP/RTCP timing, so DeliverRtt's AdvanceMs shows up in the
    // RTT.
    deps.rtp_clock = &clock_;
    deps.task_queue_factory = task_queue_factory_.get();
    deps.rtp_transport = &transport_;
    deps.ssrc = kSsrc;
    deps.rtcp_report_interval_ms = 5000;
    deps.global_config = global_config_.get();
    deps.frame_encryptor = encryptor_;
    deps.crypto_options = crypto_options_;
    auto acm = std::make_unique<::test::PassThroughAudioCodingModule>();
    acm_ = acm.get();
    deps.audio_coding = std::move(acm);
    channel_ = std::make_unique<ChannelSend>(std::move(deps));
    if (with_encoder) {
      auto encoder = std::make_unique<::test::RecordingL16Encoder>(kPayloadType, 48000, 1);
      encoder_ = encoder.get();
      channel_->SetEncoder(kPayloadType, std::move(encoder));
    }
  }

  // The real send-side transport: pacer thread and packet router.
  void ConnectToPacer() {
    // Runs on the system clock, not the simulated one, with its pacer on its own thread. TearDown
    // unregisters the channel from it.
    BitrateConstraints constraints;
    constraints.min_bitrate_bps = 30000;
    constraints.start_bitrate_bps = 300000;
    constraints.max_bitrate_bps = 2000000;
    controller_ = std::make_unique<RtpTransportControllerSend>(
        Clock::SystemInstance(), nullptr, nullptr, nullptr, constraints,
        ProcessThread::Create("PacerThread"), task_queue_factory_.get());
    controller_->OnNetworkAvailability(true);
    channel_->RegisterSenderCongestionControlObjects(controller_.get(), nullptr);
  }

  void TearDown() override {
    // The channel is unregistered while the controller still exists. controller_ is declared
    // before channel_, so it is destroyed after the channel.
    if (channel_ && controller_) channel_->ResetSenderCongestionControlObjects();
    channel_.reset();
  }

  // A receiver report from the remote side about our stream.
  void DeliverReceiverReport(uint32_t extended_highest, uint8_t fraction_lost, uint32_t last_sr,
                             uint32_t delay_since_last_sr) {
    // One report block about kSsrc. A last_sr of 0 carries no RTT, as the tests below expect.
    rtcp::ReportBlock block;
    block.SetMediaSsrc(kSsrc);
    block.SetFractionLost(fraction_lost);
    block.SetExtHighestSeqNum(extended_highest);
    block.SetLastSr(last_sr);
    block.SetDelayLastSr(delay_since_last_sr);
    rtcp::ReceiverReport rr;
    rr.SetSenderSsrc(kRemoteReceiverSsrc);
    rr.AddReportBlock(block);
    rr.Build(1500, [this](absl::Span<const uint8_t> bytes) {
      channel_->ReceivedRTCPPacket(bytes.data(), bytes.size());
    });
  }

  // Compact NTP is the middle 32 bits of the 64-bit NTP time: the low 16 bits of the seconds and
  // the high 16 bits of the fraction, in units of 1/65536 s.
  uint32_t NowCompactNtp() const { return static_cast<uint32_t>(clock_.NowNtp() >> 16); }

  // An RR whose RTT comes out as `rtt_ms`.
  void DeliverRtt(int64_t rtt_ms) {
    // last_sr is "now", the clock then moves rtt_ms forward, and the delay is 0. So now − last_sr
    // − delay gives rtt_ms, to within 1/65536 s.
    const uint32_t last_sr = NowCompactNtp();
    clock_.AdvanceMs(rtt_ms);
    DeliverReceiverReport(0, 0, last_sr, 0);
  }

  std::vector<float> LossFractions() {
    // Copied under the encoder's lock because coding can append from another thread.
    std::lock_guard<std::mutex> lock(encoder_->mutex);
    return encoder_->loss_fractions;
  }

  std::vector<RtpPacketReceived> WaitForRtpPackets(size_t count) {
    // Waits up to 5000 ms, then parses every captured packet, which can be more than `count`. No
    // extensions are registered, so header extensions are left unparsed here.
    EXPECT_TRUE(::test::WaitUntil([&] { return transport_.rtp().size() >= count; }, 5000))
        << "got " << transport_.rtp().size() << " of " << count << " RTP packets";
    std::vector<RtpPacketReceived> packets;
    RtpHeaderExtensionMap extensions;
    for (const std::string& bytes : transport_.rtp()) {
      RtpPacketReceived packet(&extensions);
      EXPECT_TRUE(packet.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      packets.push_back(packet);
    }
    return packets;
  }

  ::test::SimulatedClock clock_{100000000};
  std::unique_ptr<TaskQueueFactory> task_queue_factory_;
  std::unique_ptr<VexoGlobalConfig> global_config_;
  CapturingTransport transport_;
  rtc::scoped_refptr<FakeEncryptor> encryptor_;
  CryptoOptions crypto_options_;
  std::unique_ptr<RtpTransportControllerSend> controller_;
  std::unique_ptr<ChannelSend> channel_;
  ::test::PassThroughAudioCodingModule* acm_ = nullptr;
  ::test::RecordingL16Encoder* encoder_ = nullptr;
};

TEST_F(ChannelSendTest, RetransmissionWindowFollowsTheRtt) {
  struct Case {
    int64_t rtt_ms;
    int64_t window_ms;
  };
  // 10 ms is raised to a 30 ms window, 5000 ms is lowered to 1000, and 400 is kept as it is.
  for (const Case& c : {Case{10, 30}, Case{5000, 1000}, Case{400, 400}}) {
    SCOPED_TRACE(c.rtt_ms);
    // A fresh channel per case, so `rtts` starts empty and its last entry belongs to this case.
    CreateChannel();
    DeliverRtt(c.rtt_ms);
    EXPECT_EQ(channel_->GetRTT(), c.rtt_ms);
    EXPECT_EQ(channel_->retransmission_window_ms(), c.window_ms);
    ASSERT_FALSE(encoder_->rtts.empty());
    EXPECT_EQ(encoder_->rtts.back(), c.rtt_ms);
  }
  // A report without a sender-report reference gives no RTT: nothing changes.
  CreateChannel();
  DeliverReceiverReport(100, 0, /*last_sr=*/0, 0);
  EXPECT_EQ(channel_->GetRTT(), 0);
  // 1000 ms is the window expected before any RTT is known.
  EXPECT_EQ(channel_->retransmission_window_ms(), 1000);
  EXPECT_TRUE(encoder_->rtts.empty());
}

TEST_F(ChannelSendTest, ReceiverReportsWeightTheLossByPackets) {
  // fraction_lost is in 1/255 units, so 51 means 0.2. Loss reaches the encoder weighted by the
  // packets counted from the rise in extended sequence number, so reports that count no packets
  // give 0.
  CreateChannel();
  DeliverReceiverReport(1000, 51, 0, 0);   // first block of the source: no packets
  DeliverReceiverReport(1100, 51, 0, 0);   // 100 packets, (5100 + 50) / 100 = 51
  DeliverReceiverReport(900, 200, 0, 0);   // lower: a restart, no packets
  const std::vector<float> fractions = LossFractions();
  ASSERT_EQ(fractions.size(), 3u);
  EXPECT_FLOAT_EQ(fractions[0], 0.0f);
  EXPECT_FLOAT_EQ(fractions[1], 0.2f);
  EXPECT_FLOAT_EQ(fractions[2], 0.0f);
}

TEST(ReceiverReportLossRateTest, WeightsBlocksOfSeveralSources) {
  // Tracks the last extended sequence number per source. The first call only records baselines for
  // sources 1 and 2, so it gives 0.
  ReceiverReportLossRate loss;
  auto block = [](uint32_t ssrc, uint32_t highest, uint8_t fraction) {
    RTCPReportBlock b;
    b.source_ssrc = ssrc;
    b.extended_highest_sequence_number = highest;
    b.fraction_lost = fraction;
    return b;
  };
  EXPECT_EQ(loss.OnReportBlocks({block(1, 100, 255), block(2, 5000, 255)}), 0.0f);
  // 300 packets at 0 and 100 packets at 255: (25500 + 200) / 400 = 64.
  EXPECT_FLOAT_EQ(loss.OnReportBlocks({block(1, 400, 0), block(2, 5100, 255)}), 64.0f / 255.0f);
  // Extremes: a full 32-bit jump with full loss does not overflow.
  EXPECT_FLOAT_EQ(loss.OnReportBlocks({block(1, 0xFFFFFFFF, 255)}), 1.0f);
  // A flood of invented sources is not remembered beyond the bound.
  ReportBlockList flood;
  // 2 × kMaxTrackedSources new sources, each seen for the first time, so the call gives 0.
  for (uint32_t s = 10; s < 10 + 2 * ReceiverReportLossRate::kMaxTrackedSources; ++s) {
    flood.push_back(block(s, 10, 0));
  }
  EXPECT_EQ(loss.OnReportBlocks(flood), 0.0f);
  // The last source jumps by 990 packets with full loss, yet the test expects 0: its baseline was
  // not kept, so the jump counts nothing.
  flood.back().extended_highest_sequence_number = 1000;
  flood.back().fraction_lost = 255;
  EXPECT_EQ(loss.OnReportBlocks(flood), 0.0f);
}

TEST_F(ChannelSendTest, TransportWideLossTrialNeedsExactlyEnabled) {
  // Only the exact value "Enabled" switches the encoder's loss to TWCC. When it is on, the
  // receiver-report losses (0 and 0.2) are not forwarded and the TWCC 0.5 is; when it is off, the
  // reverse holds. The recoverable loss is forwarded in every case.
  struct Case {
    const char* trials;
    bool twcc;
  };
  const Case cases[] = {
      {"UseTwccPlrForAna/Enabled/", true},
      {"UseTwccPlrForAna/Enabled-50/", false},
      {"UseTwccPlrForAna/Disabled/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trials);
    ReplaceFieldTrials(c.trials);
    CreateChannel();
    EXPECT_EQ(channel_->use_twcc_plr_for_ana(), c.twcc);
    DeliverReceiverReport(1000, 51, 0, 0);
    DeliverReceiverReport(1100, 51, 0, 0);
    channel_->OnTwccBasedUplinkPacketLossRate(0.5f);
    channel_->OnRecoverableUplinkPacketLossRate(0.25f);
    const std::vector<float> fractions = LossFractions();
    if (c.twcc) {
      EXPECT_EQ(fractions, std::vector<float>({0.5f}));
    } else {
      EXPECT_EQ(fractions, std::vector<float>({0.0f, 0.2f}));
    }
    EXPECT_EQ(encoder_->recoverable_loss_fractions, std::vector<float>({0.25f}));
  }
}

TEST_F(ChannelSendTest, EncodedDataAdvancesTheTimestampAtTheRtpClock) {
  CreateChannel();
  ConnectToPacer();
  channel_->StartSend(-1);
  const uint8_t payload[20] = {1, 2, 3};
  struct Frame {
    size_t samples;
    int rate;
  };
  // 960 @ 48 kHz -> +960; 480 @ 16 kHz -> +1440; 2.5 ms @ 48 kHz -> +120;
  // no rate -> +0.
  for (const Frame& f : {Frame{960, 48000}, Frame{480, 16000}, Frame{120, 48000}, Frame{80, 0}}) {
    AudioEncoder::EncodedInfo info;
    info.encoded_bytes = sizeof(payload);
    info.payload_type = kPayloadType;
    info.encoded_samples = f.samples;
    info.encoded_sample_rate_hz = f.rate;
    // The test expects the first packet 960 past the start timestamp, so each payload's own
    // samples are added before it is stamped.
    channel_->SendEncodedData(payload, sizeof(payload), info);
  }
  // A zero-length payload sends nothing, so exactly four packets are expected.
  channel_->SendEncodedData(payload, 0, AudioEncoder::EncodedInfo());  // ignored
  const std::vector<RtpPacketReceived> packets = WaitForRtpPackets(4);
  ASSERT_EQ(packets.size(), 4u);
  const uint32_t start = channel_->GetRtpRtcp()->StartTimestamp();
  EXPECT_EQ(packets[0].Timestamp() - start, 960u);
  EXPECT_EQ(packets[1].Timestamp() - packets[0].Timestamp(), 1440u);
  EXPECT_EQ(packets[2].Timestamp() - packets[1].Timestamp(), 120u);
  // A rate of 0 gives no advance, so the timestamp repeats.
  EXPECT_EQ(packets[3].Timestamp(), packets[2].Timestamp());
}

TEST_F(ChannelSendTest, FramesAfterStopSendAreDroppedAndStopTwiceIsHarmless) {
  // acm_ counts every call into the coding module. Ending at 3 means the three frames pushed after
  // the stop never reached it, even though the second stop drains the queue they sit on.
  CreateChannel();
  ConnectToPacer();
  channel_->StartSend(64000);
  EXPECT_EQ(channel_->GetBitrate(), 64000);
  for (int i = 0; i < 3; ++i) channel_->ProcessAndEncodeAudio(MakeFrame(1000, 48000, 1, i));
  WaitForRtpPackets(3);
  channel_->StopSend();
  channel_->StopSend();
  for (int i = 0; i < 3; ++i) channel_->ProcessAndEncodeAudio(MakeFrame(1000));
  // Start and stop again: the stop waits for the queue, past the frames,
  // which ran while it was inactive.
  channel_->StartSend(-1);
  // StartSend(-1) keeps the bitrate set by the earlier StartSend(64000).
  EXPECT_EQ(channel_->GetBitrate(), 64000);
  channel_->StopSend();
  EXPECT_EQ(acm_->frames.load(), 3);
}

TEST_F(ChannelSendTest, PacketsWithoutAPacerAreDroppedWithOneWarning) {
  // No ConnectToPacer here. Five encoded frames are expected to produce one warning and no packets
  // on the transport.
  CreateChannel();
  channel_->StartSend(-1);
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  for (int i = 0; i < 5; ++i) channel_->ProcessAndEncodeAudio(MakeFrame(1000, 48000, 1, i));
  channel_->StopSend();  // waits for the encoder queue
  EXPECT_EQ(acm_->frames.load(), 5);
  EXPECT_EQ(log.Count("no pacer registered"), 1u);
  EXPECT_TRUE(transport_.rtp().empty());
}

TEST_F(ChannelSendTest, EncryptionFailuresRefuseTheFrame) {
  encryptor_ = new rtc::RefCountedObject<FakeEncryptor>();
  CreateChannel();
  ConnectToPacer();
  channel_->StartSend(-1);
  const uint8_t payload[4] = {0x01, 0x02, 0x03, 0x04};
  // A nonzero encryptor result makes SendData return -1. With 0, the payload 01 02 03 04 goes out
  // as the marker followed by each byte inverted: FE FD FC FB.
  encryptor_->result = 7;
  EXPECT_EQ(channel_->SendData(AudioFrameType::kAudioFrameSpeech, kPayloadType, 0, payload, sizeof(payload)), -1);
  encryptor_->result = 0;
  EXPECT_EQ(channel_->SendData(AudioFrameType::kAudioFrameSpeech, kPayloadType, 0, payload, sizeof(payload)), 0);
  EXPECT_EQ(encryptor_->last_media_type, rtcmedia::MEDIA_TYPE_AUDIO);
  EXPECT_EQ(encryptor_->last_ssrc, kSsrc);
  const std::vector<RtpPacketReceived> packets = WaitForRtpPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  const std::vector<uint8_t> expected = {0xE5, 0xFE, 0xFD, 0xFC, 0xFB};
  EXPECT_EQ(std::vector<uint8_t>(packets[0].payload().begin(), packets[0].payload().end()),
            expected);
  channel_->StopSend();
  // Unregister and destroy the controller before CreateChannel replaces the channel. TearDown then
  // skips the unregistering because controller_ is null.
  channel_->ResetSenderCongestionControlObjects();
  controller_.reset();

  // Required but missing; an empty payload is neither encrypted nor refused.
  encryptor_ = nullptr;
  crypto_options_.sframe.require_frame_encryption = true;
  CreateChannel();
  // With encryption required and no encryptor, SendData is refused even before StartSend.
  EXPECT_EQ(channel_->SendData(AudioFrameType::kAudioFrameSpeech, kPayloadType, 0, payload, sizeof(payload)), -1);
  channel_->StartSend(-1);
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  channel_->SendData(AudioFrameType::kAudioFrameSpeech, kPayloadType, 0, payload, 0);
  EXPECT_FALSE(log.Contains("encryption is required"));
}

TEST_F(ChannelSendTest, TelephoneEventsOnlyWhileSending) {
  // Events are refused before StartSend and accepted after it. A new channel without
  // SetSendTelephoneEventPayloadType refuses them even while sending.
  CreateChannel();
  channel_->SetSendTelephoneEventPayloadType(110, 8000);
  EXPECT_FALSE(channel_->SendTelephoneEventOutband(5, 100));
  channel_->StartSend(-1);
  EXPECT_TRUE(channel_->SendTelephoneEventOutband(5, 100));
  // Called directly to drop the channel. controller_ is null, so it only resets channel_.
  ChannelSendTest::TearDown();
  CreateChannel();
  channel_->StartSend(-1);
  EXPECT_FALSE(channel_->SendTelephoneEventOutband(5, 100));  // no payload type
}

TEST_F(ChannelSendTest, BitrateAllocationReachesEncoderAndStatistics) {
  // The allocation reaches the encoder exactly once and shows in GetBitrate. GetSendSideDelayMs
  // then reads back the first argument of SendSideDelayUpdated, while GetSendDelayStats is
  // expected to report nothing.
  CreateChannel();
  AllocatedRateUpdate update;
  update.target_bitrate = DataRate::BitsPerSec(48000);
  channel_->OnBitrateAllocation(update);
  EXPECT_EQ(channel_->GetBitrate(), 48000);
  ASSERT_EQ(encoder_->allocations.size(), 1u);
  EXPECT_EQ(encoder_->allocations[0], 48000);
  channel_->SendSideDelayUpdated(17, 40, 1000, kSsrc);
  EXPECT_EQ(channel_->GetSendSideDelayMs(), 17);
  int samples = 0, min_ms = 0, max_ms = 0, avg_ms = 0;
  EXPECT_FALSE(channel_->GetSendDelayStats(&samples, &min_ms, &max_ms, &avg_ms));
}

// The channel's packets on the wire, decoded by tshark: payload type, 10 ms
// timestamp steps, the audio level of each packet against numpy's RMS of the
// frame that was fed, the CNAME cut to 255 characters, and a BYE on stop.
TEST_F(ChannelSendTest, PacketsOnTheWireMatchTsharkAndNumpy) {
  // An empty path means tshark was not found, and the test is skipped.
  const std::string tshark = ::test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  CreateChannel();
  ConnectToPacer();
  channel_->SetSendAudioLevelIndicationStatus(true, 1);
  // 300 characters in; the test expects 255 on the wire, the most a one-byte SDES length can hold.
  channel_->SetRTCP_CNAME(std::string(300, 'c'));
  channel_->StartSend(-1);
  const int16_t amplitudes[] = {30000, 10000, 3000, 1000, 300, 100, 30, 0, 20000, 5000};
  std::ostringstream frames_text;
  for (int i = 0; i < 10; ++i) {
    std::unique_ptr<AudioFrame> frame = MakeFrame(amplitudes[i], 48000, 1, i);
    // Each frame's 480 samples become one text line for the numpy script, in send order.
    for (size_t s = 0; s < 480; ++s) frames_text << (s ? " " : "") << frame->data()[s];
    frames_text << "\n";
    channel_->ProcessAndEncodeAudio(std::move(frame));
  }
  WaitForRtpPackets(10);
  channel_->StopSend();

  ::test::TempDir dir;
  // The captured RTP is wrapped as UDP from port 40000 to 5004, and tshark is told to decode that
  // port as RTP.
  const std::string rtp_pcap =
      dir.WriteFile("rtp.pcap", ::test::MakeUdpPcap(transport_.rtp(), 40000, 5004));
  const std::vector<::test::TsharkFrame> rtp = ::test::DecodeWithTshark(
      tshark, rtp_pcap, "udp.port==5004,rtp",
      {"rtp.p_type", "rtp.timestamp", "rtp.ssrc", "rtp.ext.rfc5285.id", "rtp.ext.rfc5285.data"});
  ASSERT_EQ(rtp.size(), 10u);
  const uint32_t start = channel_->GetRtpRtcp()->StartTimestamp();
  std::vector<int> levels;
  for (size_t i = 0; i < rtp.size(); ++i) {
    EXPECT_EQ(rtp[i].Value("rtp.p_type"), std::to_string(kPayloadType));
    EXPECT_EQ(std::strtoul(rtp[i].Value("rtp.timestamp").c_str(), nullptr, 10),
              static_cast<uint32_t>(start + 480 * i));
    EXPECT_EQ(rtp[i].Value("rtp.ext.rfc5285.id"), "1");
    levels.push_back(static_cast<int>(
        std::strtoul(rtp[i].Value("rtp.ext.rfc5285.data").c_str(), nullptr, 16) & 0x7F));
  }
  const ::test::CommandResult numpy = ::test::RunPythonScript(
      "import sys\n"
      "import numpy as np\n"
      "for line in open(sys.argv[1]):\n"
      "    x = np.array([float(v) for v in line.split()])\n"
      "    ms = np.mean(x * x)\n"
      "    level = 127 if ms <= 0.00021423966 else min(127, max(0, int(-10 * np.log10(ms / 32768.0**2) + 0.5)))\n"
      "    print(level)\n",
      frames_text.str());
  // Skipped when python3 or numpy is unavailable, rather than failing.
  if (numpy.exit_status != 0) NORVANE_SKIP_WITHOUT_TOOL("python3 with numpy: " << numpy.output);
  std::ostringstream ours;
  for (int level : levels) ours << level << "\n";
  // Compared as text, one level per line, in packet order.
  EXPECT_EQ(ours.str(), numpy.output);

  const std::string rtcp_pcap =
      dir.WriteFile("rtcp.pcap", ::test::MakeUdpPcap(transport_.rtcp(), 40000, 5005));
  const std::vector<::test::TsharkFrame> rtcp = ::test::DecodeWithTshark(
      tshark, rtcp_pcap, "udp.port==5005,rtcp", {"rtcp.pt", "rtcp.sdes.text"});
  ASSERT_FALSE(rtcp.empty());
  // 203 is the RTCP BYE packet type. The last compound packet, sent on stop, must contain one.
  const std::vector<std::string> last_types = rtcp.back().Values("rtcp.pt");
  EXPECT_NE(std::find(last_types.begin(), last_types.end(), "203"), last_types.end())
      << "no BYE in the last RTCP packet";
  bool cname_seen = false;
  for (const ::test::TsharkFrame& frame : rtcp) {
    const std::string cname = frame.Value("rtcp.sdes.text");
    // Packets without an SDES item are skipped. Every CNAME seen must be the 255-character cut.
    if (cname.empty()) continue;
    cname_seen = true;
    EXPECT_EQ(cname, std::string(255, 'c'));
  }
  EXPECT_TRUE(cname_seen);
}

}  // namespace
}  // namespace voe
}  // namespace vrtc
