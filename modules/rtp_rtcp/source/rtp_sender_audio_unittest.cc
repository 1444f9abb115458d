/*
 * Exercises RTPSenderAudio on top of a real RTPSender whose pacer and transport are recording test
 * doubles, checking what each audio call leaves in the pacer queue. The fixture's Create builds
 * the sender, then the audio sender that points at it, optionally with a fake FEC sender that
 * writes every call into a log the fixture owns. The tests cover payload registration and
 * audio-level limits, marker bits at talk-spurt starts, header fields and the audio-level
 * extension, rejected frames, telephone-event timing, pacing and 16-bit duration splitting, FEC
 * packets queued ahead of media, and loss and RTT reports forwarded as FEC gain.
 */
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Type = RtpPacketToSend::Type;

constexpr uint32_t kSsrc = 0xA0A0A0A0;
constexpr uint32_t kFecSsrc = 0xF0F0F0F0;
constexpr int8_t kOpus = 111;
constexpr int8_t kCn8k = 13;
constexpr int8_t kTelephoneEvent = 101;
constexpr int kAudioLevelId = 1;
constexpr uint8_t kPayload[] = {1, 2, 3, 4, 5, 6, 7, 8};

// Stands in for the audio FEC sender: one repair packet per media packet,
// and a record of what it was told.
class FakeAudioFecSender : public AudioFECSenderInterface {
 public:
  // Lives in the fixture rather than in the fake, so its records stay readable after
  // RTPSenderAudio, which owns the fake, has been destroyed.
  struct Log {
    std::vector<uint16_t> protected_sequence_numbers;
    std::vector<std::pair<int64_t, int>> qualities;
    std::vector<int> gains;
    std::vector<std::pair<RtpExtensionType, int>> extensions;
    std::string mid;
  };
  explicit FakeAudioFecSender(Log* log) : log_(log) {}

  // Logs the media sequence number it protects and returns one repair packet on the FEC SSRC,
  // numbered from its own counter rather than the media sequence.
  std::vector<std::unique_ptr<RtpPacketToSend>> AddPacketAndGenerateFec(
      const RtpPacketToSend& packet) override {
    log_->protected_sequence_numbers.push_back(packet.SequenceNumber());
    auto fec = std::make_unique<RtpPacketToSend>();
    fec->SetSsrc(kFecSsrc);
    fec->SetMarker(true);  // the sender must clear it
    fec->SetSequenceNumber(fec_sequence_number_++);
    fec->AllocatePayload(20);
    std::vector<std::unique_ptr<RtpPacketToSend>> packets;
    packets.push_back(std::move(fec));
    return packets;
  }
  void OnNetWorkQuality(int64_t rtt_ms, int loss_fraction) override {
    log_->qualities.push_back({rtt_ms, loss_fraction});
  }
  void SetFecGain(int gain) override { log_->gains.push_back(gain); }
  // Only level 100 is accepted, so a true result shows the call really reached this object.
  bool SetAudioFecLevel(int level) override { return level == 100; }
  void RegisterFecExtension(RtpExtensionType type, int id) override {
    log_->extensions.push_back({type, id});
  }
  void SetMid(const std::string& mid) override { log_->mid = mid; }

 private:
  Log* const log_;
  // Counts up from 0 with each repair packet and is independent of the media numbering.
  uint16_t fec_sequence_number_ = 0;
};

class RtpSenderAudioTest : public ::testing::Test {
 protected:
  RtpSenderAudioTest() : clock_(1000000), global_(VexoGlobalConfig::CreateForTesting()) {}

  void Create(bool with_fec) {
    RTPSender::Configuration config;
    config.audio = true;
    config.clock = &clock_;
    config.local_media_ssrc = kSsrc;
    config.fec_send_ssrc = kFecSsrc;
    config.outgoing_transport = &transport_;
    config.paced_sender = &pacer_;
    config.global_config = global_.get();
    // The old audio sender is destroyed before the RTPSender it points at is replaced, so it can
    // still unregister from a live sender.
    audio_.reset();
    rtp_sender_ = std::make_unique<RTPSender>(config);
    std::unique_ptr<AudioFECSenderInterface> fec;
    // Left null when with_fec is false, so RTPSenderAudio runs with no FEC sender at all.
    if (with_fec) fec = std::make_unique<FakeAudioFecSender>(&fec_log_);
    audio_ = std::make_unique<RTPSenderAudio>(&clock_, std::move(fec), rtp_sender_.get());
    // Both test payload types are registered here, so every test can send events and CN frames
    // without further setup.
    ASSERT_EQ(audio_->RegisterAudioPayload("telephone-event", kTelephoneEvent, 8000, 1, 0), 0);
    ASSERT_EQ(audio_->RegisterAudioPayload("CN", kCn8k, 8000, 1, 0), 0);
  }
  bool Send(AudioFrameType type, int8_t payload_type, uint32_t timestamp) {
    return audio_->SendAudio(type, payload_type, timestamp, kPayload, sizeof(kPayload));
  }
  // The marker bit of every media packet the pacer got since the last call.
  std::vector<bool> Markers() {
    std::vector<bool> markers;
    // Take empties the pacer queue, so each call sees only the packets sent since the previous
    // call.
    for (const auto& packet : pacer_.Take()) markers.push_back(packet->Marker());
    return markers;
  }
  struct TelephoneEvent {
    uint32_t timestamp;
    bool marker;
    uint8_t key;
    bool end;
    uint8_t volume;
    uint16_t duration;
  };
  std::vector<TelephoneEvent> Events() {
    std::vector<TelephoneEvent> events;
    for (const auto& packet : pacer_.Take()) {
      // Take also drains audio packets; they are skipped here, so audio sent during an event does
      // not show up in the result.
      if (packet->PayloadType() != kTelephoneEvent) continue;
      const uint8_t* p = packet->payload().data();
      EXPECT_EQ(packet->payload_size(), 4u);
      // Parses the 4-byte RFC 4733 payload: byte 0 is the event, bit 0x80 of byte 1 is the end
      // flag, its low six bits are the volume, and bytes 2 and 3 hold the big-endian duration.
      events.push_back({packet->Timestamp(), packet->Marker(), p[0], (p[1] & 0x80) != 0,
                        static_cast<uint8_t>(p[1] & 0x3F), ReadBigEndian16(p + 2)});
    }
    return events;
  }

  rtp_test::SimulatedClock clock_;
  std::unique_ptr<VexoGlobalConfig> global_;
  rtp_test::RecordingTransport transport_;
  rtp_test::RecordingPacer pacer_;
  FakeAudioFecSender::Log fec_log_;
  // Declared after the clock, transport, pacer and log and destroyed before them, so neither
  // sender outlives anything it points at.
  std::unique_ptr<RTPSender> rtp_sender_;
  std::unique_ptr<RTPSenderAudio> audio_;
};

TEST_F(RtpSenderAudioTest, PayloadRegistration) {
  Create(false);
  // CN registered at 24000 Hz is rejected with -1, while the lower-case name is accepted at 8, 16,
  // 32 and 48 kHz.
  EXPECT_EQ(audio_->RegisterAudioPayload("CN", 14, 24000, 1, 0), -1);
  for (uint32_t rate : {8000u, 16000u, 32000u, 48000u}) {
    EXPECT_EQ(audio_->RegisterAudioPayload("cn", 15, rate, 1, 0), 0);
  }
  EXPECT_EQ(audio_->RegisterAudioPayload("opus", kOpus, 48000, 2, 64000), 0);
  EXPECT_EQ(audio_->SetAudioLevel(127), 0);
  // Audio level must be in 0..127; 128 is refused.
  EXPECT_EQ(audio_->SetAudioLevel(128), -1);
}

TEST_F(RtpSenderAudioTest, MarkerStartsTalkSpurts) {
  Create(false);
  uint32_t ts = 0;
  // First packet after start, then the same type.
  Send(AudioFrameType::kAudioFrameSpeech, kOpus, ts += 960);
  Send(AudioFrameType::kAudioFrameSpeech, kOpus, ts += 960);
  EXPECT_EQ(Markers(), std::vector<bool>({true, false}));
  // A comfort-noise payload type: no marker; speech after it: marker.
  Send(AudioFrameType::kAudioFrameCN, kCn8k, ts += 960);
  Send(AudioFrameType::kAudioFrameCN, kCn8k, ts += 960);
  Send(AudioFrameType::kAudioFrameSpeech, kOpus, ts += 960);
  Send(AudioFrameType::kAudioFrameSpeech, kOpus, ts += 960);
  EXPECT_EQ(Markers(), std::vector<bool>({false, false, true, false}));
  // In-band comfort noise (codec DTX) and speech again.
  Send(AudioFrameType::kAudioFrameCN, kOpus, ts += 960);
  Send(AudioFrameType::kAudioFrameSpeech, kOpus, ts += 960);
  EXPECT_EQ(Markers(), std::vector<bool>({false, true}));
}

TEST_F(RtpSenderAudioTest, ComfortNoiseFirstGivesNoMarker) {
  Create(false);
  // No marker at the very start when the first frame is comfort noise; the first speech frame
  // after it gets one.
  Send(AudioFrameType::kAudioFrameCN, kOpus, 960);
  Send(AudioFrameType::kAudioFrameSpeech, kOpus, 1920);
  EXPECT_EQ(Markers(), std::vector<bool>({false, true}));
}

TEST_F(RtpSenderAudioTest, PacketFieldsAndAudioLevel) {
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  Create(false);
  rtp_sender_->RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, kAudioLevelId);
  audio_->SetAudioLevel(42);
  ASSERT_TRUE(Send(AudioFrameType::kAudioFrameSpeech, kOpus, 4800));
  ASSERT_TRUE(Send(AudioFrameType::kAudioFrameCN, kOpus, 5760));
  EXPECT_TRUE(log.Contains("First audio RTP packet sent to pacer"));
  auto packets = pacer_.Take();
  ASSERT_EQ(packets.size(), 2u);
  const RtpPacketToSend& packet = *packets[0];
  EXPECT_EQ(packet.Ssrc(), kSsrc);
  EXPECT_EQ(packet.PayloadType(), kOpus);
  EXPECT_EQ(packet.Timestamp(), 4800u);
  EXPECT_EQ(*packet.packet_type(), Type::kAudio);
  EXPECT_TRUE(packet.allow_retransmission());
  // The clock has not moved since Create, so the capture time equals the current simulated time.
  EXPECT_EQ(packet.capture_time_ms(), clock_.NowMs());
  EXPECT_EQ(packet.payload_size(), sizeof(kPayload));
  bool voice = false;
  uint8_t level = 0;
  ASSERT_TRUE(packet.GetExtension<AudioLevel>(&voice, &level));
  EXPECT_TRUE(voice);
  EXPECT_EQ(level, 42);
  ASSERT_TRUE(packets[1]->GetExtension<AudioLevel>(&voice, &level));
  // The frame type, not the payload type, sets the voice flag: the CN frame goes out on the Opus
  // payload type yet reports no voice.
  EXPECT_FALSE(voice);
}

TEST_F(RtpSenderAudioTest, EmptyOversizedAndStoppedFrames) {
  Create(false);
  // An empty frame succeeds without sending, whereas a speech frame with no bytes fails.
  EXPECT_TRUE(audio_->SendAudio(AudioFrameType::kEmptyFrame, kOpus, 960, nullptr, 0));
  EXPECT_FALSE(audio_->SendAudio(AudioFrameType::kAudioFrameSpeech, kOpus, 960, nullptr, 0));
  std::vector<uint8_t> huge(2000, 0);
  EXPECT_FALSE(
      audio_->SendAudio(AudioFrameType::kAudioFrameSpeech, kOpus, 960, huge.data(), huge.size()));
  rtp_sender_->SetSendingMediaStatus(false);
  EXPECT_FALSE(Send(AudioFrameType::kAudioFrameSpeech, kOpus, 960));
  // None of the calls above, successful or not, put a packet into the pacer.
  EXPECT_EQ(pacer_.size(), 0u);
}

// A 100 ms event at 8 kHz with 10 ms audio frames (80 samples).
TEST_F(RtpSenderAudioTest, TelephoneEventPacketsAndEnd) {
  Create(false);
  // Payload type 0 is the audio that carries the event timing; each 80-sample frame advances the
  // event by 80 samples.
  audio_->RegisterAudioPayload("PCMU", 0, 8000, 1, 0);
  EXPECT_EQ(audio_->SendTelephoneEvent(5, 100, 10), 0);
  const uint32_t start = 16000;
  uint32_t ts = start;
  for (int frame = 0; frame <= 10; ++frame) {
    EXPECT_TRUE(Send(AudioFrameType::kAudioFrameSpeech, 0, ts));
    ts += 80;
    clock_.AdvanceMs(10);
  }
  const std::vector<TelephoneEvent> events = Events();
  // 80 .. 720 samples, then the end three times at 800.
  ASSERT_EQ(events.size(), 9u + 3u);
  for (size_t i = 0; i < events.size(); ++i) {
    // Every event packet keeps the event's start timestamp and extends only its duration; only the
    // first one has the marker.
    EXPECT_EQ(events[i].timestamp, start);
    EXPECT_EQ(events[i].key, 5);
    EXPECT_EQ(events[i].volume, 10);
    EXPECT_EQ(events[i].marker, i == 0);
    const bool end = i >= 9;
    EXPECT_EQ(events[i].end, end);
    EXPECT_EQ(events[i].duration, end ? 800 : 80 * (i + 1));
  }
  // The audio resumes; a second event waits until 50 ms after the first
  // ended.
  EXPECT_EQ(audio_->SendTelephoneEvent(7, 40, 0), 0);
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_TRUE(Send(AudioFrameType::kAudioFrameSpeech, 0, ts));
    ts += 80;
    clock_.AdvanceMs(10);
  }
  auto packets = pacer_.Take();
  ASSERT_EQ(packets.size(), 5u);
  // Right after the first event, these five frames leave as plain audio on payload type 0.
  for (const auto& packet : packets) EXPECT_EQ(packet->PayloadType(), 0);
  const uint32_t second_start = ts;
  for (int frame = 0; frame < 6; ++frame) {
    Send(AudioFrameType::kAudioFrameSpeech, 0, ts);
    ts += 80;
    clock_.AdvanceMs(10);
  }
  const std::vector<TelephoneEvent> second = Events();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second[0].timestamp, second_start);
  EXPECT_EQ(second[0].key, 7);
  EXPECT_TRUE(second.back().end);
  // 40 ms at 8 kHz is 320 samples, so the final end packet reports a duration of 320.
  EXPECT_EQ(second.back().duration, 320);
}

TEST_F(RtpSenderAudioTest, TelephoneEventNeedsItsPayloadType) {
  RTPSender::Configuration config;
  config.audio = true;
  config.clock = &clock_;
  config.paced_sender = &pacer_;
  config.global_config = global_.get();
  RTPSender rtp_sender(config);
  RTPSenderAudio audio(&clock_, nullptr, &rtp_sender);
  // With no telephone-event payload registered, the event is refused.
  EXPECT_EQ(audio.SendTelephoneEvent(1, 100, 0), -1);
  audio.RegisterAudioPayload("telephone-event", kTelephoneEvent, 8000, 1, 0);
  for (size_t i = 0; i < DtmfQueue::kMaxQueuedEvents; ++i) {
    EXPECT_EQ(audio.SendTelephoneEvent(1, 100, 0), 0);
  }
  // Once kMaxQueuedEvents events are waiting, the next one is refused.
  EXPECT_EQ(audio.SendTelephoneEvent(1, 100, 0), -1);
}

TEST_F(RtpSenderAudioTest, EmptyFramesPaceEventPacketsEvery50Ms) {
  Create(false);
  audio_->SendTelephoneEvent(3, 200, 0);  // 1600 samples
  uint32_t ts = 0;
  for (int frame = 0; frame <= 20; ++frame) {
    audio_->SendAudio(AudioFrameType::kEmptyFrame, 0, ts, nullptr, 0);
    ts += 80;
    clock_.AdvanceMs(10);
  }
  std::vector<uint16_t> durations;
  // Empty frames carry no audio, yet each one gives the event queue a chance to send.
  for (const auto& event : Events()) durations.push_back(event.duration);
  // 400 samples of RTP time (50 ms) between packets.
  EXPECT_EQ(durations, std::vector<uint16_t>({400, 800, 1200, 1600, 1600, 1600}));
}

TEST_F(RtpSenderAudioTest, LongEventIsSplitIntoSegments) {
  Create(false);
  // 10000 ms at 8 kHz is 80000 samples, more than the 16-bit duration field can hold.
  audio_->SendTelephoneEvent(9, 10000, 0);  // 80000 samples
  const uint32_t start = 1000;
  Send(AudioFrameType::kAudioFrameSpeech, 0, start);  // starts the event
  Send(AudioFrameType::kAudioFrameSpeech, 0, start + 70000);
  Send(AudioFrameType::kAudioFrameSpeech, 0, start + 70000 + 14465);
  const std::vector<TelephoneEvent> events = Events();
  ASSERT_EQ(events.size(), 2u + 3u);
  EXPECT_EQ(events[0].timestamp, start);
  // After 70000 samples have elapsed, the first segment is closed at the field maximum of 65535
  // and keeps the start timestamp.
  EXPECT_EQ(events[0].duration, 65535);
  EXPECT_FALSE(events[0].marker);
  EXPECT_EQ(events[1].timestamp, start + 70000);
  // A new segment begins at the current timestamp and carries the remaining 70000 - 65535 = 4465
  // samples.
  EXPECT_EQ(events[1].duration, 70000 - 65535);
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(events[i].timestamp, start + 70000);
    // The segments add up to the whole event: 65535 + 14465 = 80000, and the end packet goes out
    // three times.
    EXPECT_EQ(events[i].duration, 14465);
    EXPECT_TRUE(events[i].end);
  }
}

TEST_F(RtpSenderAudioTest, FecPacketsAreQueuedBeforeTheirMediaPacket) {
  Create(true);
  audio_->SetAllowRetransmissionOfFecPackets(true);
  Send(AudioFrameType::kAudioFrameSpeech, kOpus, 960);
  Send(AudioFrameType::kAudioFrameSpeech, kOpus, 1920);
  auto packets = pacer_.Take();
  ASSERT_EQ(packets.size(), 4u);
  for (int i = 0; i < 4; i += 2) {
    EXPECT_EQ(*packets[i]->packet_type(), Type::kAudioForwardErrorCorrection);
    EXPECT_EQ(packets[i]->Ssrc(), kFecSsrc);
    // The fake sets the marker on each repair packet, so a false marker here shows the sender
    // cleared it before enqueuing.
    EXPECT_FALSE(packets[i]->Marker());
    EXPECT_TRUE(packets[i]->allow_retransmission());
    EXPECT_EQ(*packets[i + 1]->packet_type(), Type::kAudio);
  }
  // The fake saw the numbered media packets, so the protected sequence numbers match the media
  // packets that follow each repair packet.
  EXPECT_EQ(fec_log_.protected_sequence_numbers,
            std::vector<uint16_t>({packets[1]->SequenceNumber(), packets[3]->SequenceNumber()}));
  // The FEC SSRC is one the RTP sender accepts.
  for (auto& packet : packets) {
    EXPECT_TRUE(rtp_sender_->TrySendPacket(packet.get(), PacedPacketInfo()));
  }
  clock_.AdvanceMs(100);
  // 100 ms of simulated time must pass before the rate statistics report anything above zero.
  EXPECT_GT(audio_->AudioSendRate(), 0u);
  EXPECT_GT(audio_->AudioFecSendRate(), 0u);
}

TEST_F(RtpSenderAudioTest, ActiveNackLevelsBecomeFecGain) {
  Create(true);
  // Registered as the observer: the RTP sender leaves repeats to FEC.
  EXPECT_EQ(rtp_sender_->ActiveNackLevel(), 0);
  rtp_sender_->OnLossAndRttUpdate(200, 80);
  // OnLossAndRttUpdate takes the loss fraction first and the RTT second; the audio sender forwards
  // both to the FEC sender and turns them into gain 3.
  EXPECT_EQ(fec_log_.gains, std::vector<int>({3}));
  ASSERT_EQ(fec_log_.qualities.size(), 1u);
  EXPECT_EQ(fec_log_.qualities[0], std::make_pair(int64_t{80}, 200));
  rtp_sender_->SetRtt(120);
  audio_->UpdatePacketLossRate(0.25f);
  // The loss rate 0.25 becomes the fraction 0.25 × 256 = 64, paired with the RTT set just before.
  EXPECT_EQ(fec_log_.qualities.back(), std::make_pair(int64_t{120}, 64));

  audio_->RegisterFecExtension(kRtpExtensionTransportSequenceNumber, 3);
  audio_->SetFecMid("a0", 4);
  EXPECT_EQ(fec_log_.extensions.size(), 2u);
  // SetFecMid registers the MID extension with the FEC sender as well as setting the MID, so the
  // log holds two extensions.
  EXPECT_EQ(fec_log_.extensions[1], std::make_pair(kRtpExtensionMid, 4));
  EXPECT_EQ(fec_log_.mid, "a0");
  EXPECT_TRUE(audio_->SetAudioFecLevel(100));

  // Gone: the RTP sender no longer calls it.
  audio_.reset();
  rtp_sender_->OnLossAndRttUpdate(0, 80);
  // The count stays at 2 because the destroyed audio sender no longer receives the update.
  EXPECT_EQ(fec_log_.qualities.size(), 2u);
}

TEST_F(RtpSenderAudioTest, NoObserverWhenBitrateAllocationDrivesFec) {
  global_->EnableAudioAllocateBitrate = true;
  global_->AudioActiveNack = false;
  Create(true);
  // When allocated bitrate drives FEC and active NACK is off, no observer is registered and the
  // level reads -1.
  EXPECT_EQ(rtp_sender_->ActiveNackLevel(), -1);
  rtp_sender_->OnLossAndRttUpdate(200, 80);
  EXPECT_TRUE(fec_log_.gains.empty());
  EXPECT_TRUE(fec_log_.qualities.empty());
  // Without an FEC sender the hand-through does nothing.
  Create(false);
  // Create(false) leaves no FEC sender, so the level has nowhere to go and the call returns false.
  EXPECT_FALSE(audio_->SetAudioFecLevel(100));
}

}  // namespace
}  // namespace vrtc
