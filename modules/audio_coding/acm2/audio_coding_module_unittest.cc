// The send path of the audio coding module with the real PCM encoders, and
// round trips from one module's encoder into another module's receiver.
#include "modules/audio_coding/include/audio_coding_module.h"

#include <stdint.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "modules/audio_coding/neteq/test/test_decoder_factory.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

struct SentPacket {
  AudioFrameType frame_type;
  uint8_t payload_type;
  uint32_t timestamp;
  std::vector<uint8_t> payload;
};

// Records each SendData call with a copy of its payload, and each frame type given to the VAD
// callback, in call order.
class PacketCollector : public AudioPacketizationCallback, public ACMVADCallback {
 public:
  int32_t SendData(AudioFrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                   const uint8_t* payload, size_t size) override {
    packets.push_back({frame_type, payload_type, timestamp,
                       std::vector<uint8_t>(payload, payload + size)});
    return 0;
  }
  int32_t InFrameType(AudioFrameType frame_type) override {
    vad_frame_types.push_back(frame_type);
    return 0;
  }
  std::vector<SentPacket> packets;
  std::vector<AudioFrameType> vad_frame_types;
};

// Records the timestamps and samples it is given; answers as scripted.
class RecordingEncoder : public AudioEncoder {
 public:
  // Scripted encoder with a fixed rate and channel count. Its answers come from the public fields,
  // which a test may change between calls.
  RecordingEncoder(int rate, size_t channels) : rate_(rate), channels_(channels) {}
  int SampleRateHz() const override { return rate_; }
  size_t NumChannels() const override { return channels_; }
  size_t Num10MsFramesInNextPacket() const override { return 1; }
  size_t Max10MsFramesInAPacket() const override { return 1; }
  int GetTargetBitrate() const override { return 32000; }
  void Reset() override {}

  std::vector<uint32_t> timestamps;
  std::vector<std::vector<int16_t>> blocks;
  // Bytes to write per call (0: buffer), and the flags of the answer.
  size_t bytes_per_call = 4;
  bool send_even_if_empty = false;
  bool speech = true;
  int payload_type = 96;

 protected:
  // Keeps the timestamp and a copy of the samples it was given, then writes bytes_per_call bytes
  // of 0xab.
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                         rtc::Buffer* encoded) override {
    timestamps.push_back(rtp_timestamp);
    blocks.emplace_back(audio.begin(), audio.end());
    EncodedInfo info;
    info.encoded_bytes = bytes_per_call;
    info.encoded_timestamp = rtp_timestamp;
    info.payload_type = payload_type;
    info.send_even_if_empty = send_even_if_empty;
    info.speech = speech;
    encoded->AppendData(std::vector<uint8_t>(bytes_per_call, 0xab).data(), bytes_per_call);
    return info;
  }

 private:
  const int rate_;
  const size_t channels_;
};

// Samples per channel are always rate/100, one 10 ms block.
void FillFrame(AudioFrame* frame, uint32_t timestamp, int rate, size_t channels,
               const std::vector<int16_t>& interleaved) {
  frame->UpdateFrame(timestamp, interleaved.data(), static_cast<size_t>(rate / 100), rate,
                     AudioFrame::kNormalSpeech, AudioFrame::kVadActive, channels);
}

// One collector serves as both the transport and the VAD callback.
class AcmSendTest : public ::testing::Test {
 protected:
  AcmSendTest()
      : acm_(AudioCodingModule::Create(AudioCodingModule::Config(test::TestDecoderFactory::Create()))) {
    acm_->RegisterTransportCallback(&collector_);
    acm_->RegisterVADCallback(&collector_);
  }

  // The module owns the encoder, and the returned raw pointer stays usable while the module keeps
  // it. The lambda runs inside ModifyEncoder, so its reference capture is enough.
  RecordingEncoder* InstallRecordingEncoder(int rate, size_t channels) {
    auto encoder = std::make_unique<RecordingEncoder>(rate, channels);
    RecordingEncoder* raw = encoder.get();
    acm_->ModifyEncoder([&](std::unique_ptr<AudioEncoder>* slot) { *slot = std::move(encoder); });
    return raw;
  }

  // values holds one sample per channel and is repeated for every sample time; {3000, -1000} at 48
  // kHz gives 480 stereo pairs.
  int AddConstant(uint32_t timestamp, int rate, size_t channels, std::vector<int16_t> values) {
    std::vector<int16_t> samples;
    for (int i = 0; i < rate / 100; ++i) samples.insert(samples.end(), values.begin(), values.end());
    FillFrame(&frame_, timestamp, rate, channels, samples);
    return acm_->Add10MsData(frame_);
  }

  std::unique_ptr<AudioCodingModule> acm_;
  PacketCollector collector_;
  AudioFrame frame_;
};

// Each refused case must return -1 and log its own reason at error level. Each accepted case must
// return the positive byte count the recording encoder produces.
TEST_F(AcmSendTest, RefusesMalformedFramesWithTheirReasons) {
  InstallRecordingEncoder(48000, 1);
  struct Case {
    int rate;
    size_t samples_per_channel;
    size_t channels;
    const char* log;  // null: accepted
  };
  const Case cases[] = {
      {44100, 441, 1, nullptr},
      {44100, 440, 1, "Cannot Add 10 ms audio, input frequency and length doesn't match"},
      {16000, 0, 1, "Cannot Add 10 ms audio, payload length is zero"},
      {192100, 1921, 1, "Cannot Add 10 ms audio, input frequency not valid"},
      {16000, 160, 3, "Cannot Add 10 ms audio, invalid number of channels."},
      {16000, 160, 5, "Cannot Add 10 ms audio, invalid number of channels."},
      {16000, 160, 9, "Cannot Add 10 ms audio, invalid number of channels."},
      // Eight channels of 192 kHz would not fit the 7680-sample frame.
      {192000, 1920, 8, "Cannot Add 10 ms audio, frame exceeds 7680 samples"},
      {192000, 1920, 2, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh capture per case, so one case's log cannot satisfy another.
    test::ScopedLogCapture log(rtc::LS_WARNING);
    AudioFrame frame;
    frame.sample_rate_hz_ = c.rate;
    frame.samples_per_channel_ = c.samples_per_channel;
    frame.num_channels_ = c.channels;
    frame.timestamp_ = 0;
    const int result = acm_->Add10MsData(frame);
    if (c.log == nullptr) {
      EXPECT_GT(result, 0) << c.rate << "/" << c.samples_per_channel << "/" << c.channels;
    } else {
      EXPECT_EQ(-1, result) << c.log;
      EXPECT_TRUE(log.Contains(c.log, rtc::LS_ERROR)) << c.log;
    }
  }
}

// The error names the caller, and SetPacketLossRate without an encoder still returns 0.
TEST_F(AcmSendTest, WithoutEncoderFailsAndSaysSo) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_EQ(-1, AddConstant(0, 16000, 1, {1}));
  EXPECT_TRUE(log.Contains("Add10MsData failed: No send codec is registered."));
  EXPECT_EQ(0, acm_->SetPacketLossRate(10));
}

// 3000 and -1000 average to 1000 before resampling. The last block is checked with a tolerance of
// 2, once the resampler has settled. Each 480-sample input block becomes 160 encoder samples, so
// timestamps step by 160 from the first input timestamp, 1000.
TEST_F(AcmSendTest, StereoFortyEightKiloHertzIsDownMixedThenResampledForMonoEncoder) {
  RecordingEncoder* encoder = InstallRecordingEncoder(16000, 1);
  // Opposite channels cancel when mixed first; a constant survives resampling.
  for (int i = 0; i < 20; ++i) ASSERT_GT(AddConstant(1000 + 480 * i, 48000, 2, {3000, -1000}), 0);
  ASSERT_EQ(20u, encoder->timestamps.size());
  for (size_t i = 1; i < encoder->timestamps.size(); ++i) {
    EXPECT_EQ(160u, encoder->timestamps[i] - encoder->timestamps[i - 1]);
  }
  EXPECT_EQ(1000u, encoder->timestamps[0]);
  const std::vector<int16_t>& last = encoder->blocks.back();
  ASSERT_EQ(160u, last.size());
  for (int16_t s : last) EXPECT_NEAR(1000, s, 2);
  ASSERT_EQ(20u, collector_.packets.size());
  EXPECT_EQ(1000u + 160 * 19, collector_.packets.back().timestamp);
}

// Independent check: the send path's down-mix and 48 -> 16 kHz conversion
// against scipy's polyphase resampler of the mono signal.
TEST_F(AcmSendTest, SendPathResamplingMatchesScipyWithin60Db) {
  // Skipped when python3 cannot import scipy.
  if (test::RunCommand("/usr/bin/python3 -c 'import scipy.signal' 2>/dev/null").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-scipy is not installed (scripts/install-deps.sh)");
  }
  RecordingEncoder* encoder = InstallRecordingEncoder(16000, 1);
  std::vector<int16_t> mono;
  // One second of a three-tone signal with identical channels, so the down-mix equals the mono
  // signal exactly.
  for (int block = 0; block < 100; ++block) {
    std::vector<int16_t> stereo;
    for (int i = 0; i < 480; ++i) {
      const double t = static_cast<double>(block * 480 + i) / 48000;
      const int16_t s = static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * 440 * t) +
                                                         5000 * std::sin(2 * M_PI * 1500 * t) +
                                                         3000 * std::sin(2 * M_PI * 3000 * t)));
      mono.push_back(s);
      stereo.push_back(s);
      stereo.push_back(s);
    }
    FillFrame(&frame_, static_cast<uint32_t>(block * 480), 48000, 2, stereo);
    ASSERT_GT(acm_->Add10MsData(frame_), 0);
  }
  // Script input, one line each: the two rates, the mono input, then everything the encoder
  // received. The script prints a signal-to-noise figure in dB.
  std::string text = "48000 16000\n";
  for (int16_t s : mono) text += std::to_string(s) + " ";
  text += "\n";
  for (const std::vector<int16_t>& block : encoder->blocks) {
    for (int16_t s : block) text += std::to_string(s) + " ";
  }
  text += "\n";
  const test::CommandResult r =
      test::RunPythonScript("exec(open('" NORVANE_PUSH_RESAMPLER_SNR_SCRIPT "').read())", text);
  ASSERT_EQ(0, r.exit_status) << r.output;
  // At least 60 dB is required.
  EXPECT_GE(std::stod(r.output), 60.0);
}

// Frames at 0 and 80 become encoder timestamps 0 and 160. The frame at 560 arrives where 160 was
// expected, so the warning is logged once and the gap 400 times ratio 2 puts the encoder timestamp
// at 320 + 800. The fourth frame matches the resynchronised expectation, so it adds only 160 and
// logs nothing.
TEST_F(AcmSendTest, InputTimestampJumpIsLoggedOnceAndScaled) {
  RecordingEncoder* encoder = InstallRecordingEncoder(16000, 1);
  // 8 kHz into a 16 kHz encoder: the ratio 2 scales the jump.
  ASSERT_GT(AddConstant(0, 8000, 1, {5}), 0);
  ASSERT_GT(AddConstant(80, 8000, 1, {5}), 0);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  ASSERT_GT(AddConstant(80 + 80 + 400, 8000, 1, {5}), 0);
  ASSERT_GT(AddConstant(80 + 80 + 400 + 80, 8000, 1, {5}), 0);
  EXPECT_EQ(1u, log.Count("Unexpected input timestamp: 560, expected: 160"));
  ASSERT_EQ(4u, encoder->timestamps.size());
  EXPECT_EQ(160u, encoder->timestamps[1]);
  EXPECT_EQ(320u + 800u, encoder->timestamps[2]);
  EXPECT_EQ(320u + 800u + 160u, encoder->timestamps[3]);
}

// The first 10 ms returns 0 and sends nothing. The second completes a 20 ms packet of 160 bytes,
// one per sample, stamped with the first frame's timestamp 0. The VAD callback is told only once,
// because calls without output skip both callbacks.
TEST_F(AcmSendTest, BufferingEncoderSendsNothingUntilItHasBytes) {
  AudioEncoderPcmU::Config config;  // 20 ms packets
  acm_->ModifyEncoder([&](std::unique_ptr<AudioEncoder>* slot) {
    slot->reset(new AudioEncoderPcmU(config));
  });
  EXPECT_EQ(0, AddConstant(0, 8000, 1, {100}));
  EXPECT_TRUE(collector_.packets.empty());
  EXPECT_EQ(160, AddConstant(80, 8000, 1, {100}));
  ASSERT_EQ(1u, collector_.packets.size());
  EXPECT_EQ(kAudioFrameSpeech, collector_.packets[0].frame_type);
  EXPECT_EQ(0u, collector_.packets[0].timestamp);
  EXPECT_EQ(std::vector<AudioFrameType>{kAudioFrameSpeech}, collector_.vad_frame_types);
}

// speech = false gives comfort noise with its own payload type 13. The empty packet then carries
// 13, not the 55 the encoder names, and that call returns 0 bytes.
TEST_F(AcmSendTest, FrameTypesFollowTheEncodersAnswer) {
  RecordingEncoder* encoder = InstallRecordingEncoder(16000, 1);
  encoder->payload_type = 101;
  ASSERT_EQ(4, AddConstant(0, 16000, 1, {1}));
  encoder->speech = false;
  encoder->payload_type = 13;
  ASSERT_EQ(4, AddConstant(160, 16000, 1, {1}));
  // An empty packet the encoder wants sent names the last payload type.
  encoder->bytes_per_call = 0;
  encoder->send_even_if_empty = true;
  encoder->payload_type = 55;
  ASSERT_EQ(0, AddConstant(320, 16000, 1, {1}));
  ASSERT_EQ(3u, collector_.packets.size());
  EXPECT_EQ(kAudioFrameSpeech, collector_.packets[0].frame_type);
  EXPECT_EQ(kAudioFrameCN, collector_.packets[1].frame_type);
  EXPECT_EQ(13, collector_.packets[1].payload_type);
  EXPECT_EQ(kEmptyFrame, collector_.packets[2].frame_type);
  EXPECT_EQ(13, collector_.packets[2].payload_type);
  EXPECT_TRUE(collector_.packets[2].payload.empty());
}

// Each case builds a fresh module so no timestamp state carries over. 16 kHz into a 16 kHz encoder
// needs no resampling, and only the first sample time is compared.
TEST_F(AcmSendTest, RemixesToTheEncodersChannelCount) {
  struct Case {
    size_t in_channels;
    size_t encoder_channels;
    std::vector<int16_t> in;
    std::vector<int16_t> expected;
  };
  const Case cases[] = {
      {1, 2, {7}, {7, 7}},
      {2, 4, {1, 2}, {1, 2, 2, 2}},
      {4, 2, {1, 2, 3, 4}, {1, 2}},
      {8, 1, {8, 7, 6, 5, 4, 3, 2, 1}, {8}},
  };
  for (const Case& c : cases) {
    acm_.reset(AudioCodingModule::Create(AudioCodingModule::Config(test::TestDecoderFactory::Create())));
    RecordingEncoder* encoder = InstallRecordingEncoder(16000, c.encoder_channels);
    ASSERT_GT(AddConstant(0, 16000, c.in_channels, c.in), 0);
    ASSERT_EQ(1u, encoder->blocks.size());
    const std::vector<int16_t>& block = encoder->blocks[0];
    ASSERT_EQ(160 * c.encoder_channels, block.size());
    EXPECT_EQ(c.expected, std::vector<int16_t>(block.begin(), block.begin() + c.encoder_channels))
        << c.in_channels << " -> " << c.encoder_channels;
  }
}

// After five frames a speed is reported. The read resets the counters, so a second read has none.
TEST_F(AcmSendTest, ReportsEncodeSpeedOnceAndResets) {
  InstallRecordingEncoder(16000, 1);
  for (int i = 0; i < 5; ++i) ASSERT_GT(AddConstant(160 * i, 16000, 1, {1}), 0);
  const ANAStats first = acm_->GetANAStats();
  ASSERT_TRUE(first.encode_speed.has_value());
  EXPECT_GT(*first.encode_speed, 0.0);
  EXPECT_FALSE(acm_->GetANAStats().encode_speed.has_value());
}

// One module encodes, a second module's receiver decodes.
class AcmRoundTripTest : public ::testing::Test {
 protected:
  // The receiving module never encodes; the sender's packets reach it only through Run.
  AcmRoundTripTest()
      : sender_(AudioCodingModule::Create(AudioCodingModule::Config(test::TestDecoderFactory::Create()))),
        receiver_(AudioCodingModule::Create(AudioCodingModule::Config(test::TestDecoderFactory::Create()))) {
    sender_->RegisterTransportCallback(&collector_);
  }

  // Sends `seconds` of a 440 Hz tone, feeds each packet straight to the
  // receiver and pulls 10 ms per 10 ms sent.
  void Run(int input_rate, int seconds, std::vector<int16_t>* sent, std::vector<int16_t>* played) {
    const int samples = input_rate / 100;
    uint16_t sequence = 0;
    // Each block adds a small repeating pattern of (i % 7) × 13 to the tone.
    for (int block = 0; block < seconds * 100; ++block) {
      std::vector<int16_t> tone(samples);
      for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(block * samples + i) / input_rate;
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t) + (i % 7) * 13);
      }
      sent->insert(sent->end(), tone.begin(), tone.end());
      FillFrame(&frame_, static_cast<uint32_t>(block * samples), input_rate, 1, tone);
      ASSERT_GE(sender_->Add10MsData(frame_), 0);
      // Forwards every packet produced so far, in order, with consecutive sequence numbers, the
      // encoder's timestamp and a fixed SSRC.
      for (; next_packet_ < collector_.packets.size(); ++next_packet_) {
        const SentPacket& packet = collector_.packets[next_packet_];
        ParsedRtpHeader header;
        header.payload_type = packet.payload_type;
        header.sequence_number = sequence++;
        header.timestamp = packet.timestamp;
        header.ssrc = 0x1234;
        ASSERT_EQ(0, receiver_->IncomingPacket(packet.payload.data(), packet.payload.size(), header,
                                               absl::nullopt));
      }
      AudioFrame out;
      bool muted = false;
      // -1 asks for the receiver's own rate. The output is mono, so samples_per_channel_ values
      // are copied.
      ASSERT_EQ(0, receiver_->PlayoutData10Ms(-1, &out, &muted));
      played->insert(played->end(), out.data(), out.data() + out.samples_per_channel_);
    }
  }

  std::unique_ptr<AudioCodingModule> sender_;
  std::unique_ptr<AudioCodingModule> receiver_;
  PacketCollector collector_;
  size_t next_packet_ = 0;
  AudioFrame frame_;
};

// Where `needle` first occurs in `haystack`, or -1.
long FindRun(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle) {
  // std::search finds the first full match; a partial match at the end does not count.
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  return it == haystack.end() ? -1 : static_cast<long>(it - haystack.begin());
}

// L16 is lossless, so one second of input must appear unchanged somewhere in the output: samples
// 8000 to 24000, which is 0.5 s to 1.5 s at 16 kHz. Searching rather than comparing at a fixed
// index allows for the jitter buffer's delay.
TEST_F(AcmRoundTripTest, L16IsSampleExact) {
  AudioEncoderPcm16B::Config config;
  config.sample_rate_hz = 16000;
  config.payload_type = 107;
  sender_->ModifyEncoder([&](std::unique_ptr<AudioEncoder>* slot) {
    slot->reset(new AudioEncoderPcm16B(config));
  });
  receiver_->SetReceiveCodecs({{107, SdpAudioFormat("L16", 16000, 1)}});
  std::vector<int16_t> sent, played;
  Run(16000, 2, &sent, &played);
  // One second of what was sent, from 0.5 s on, appears unchanged.
  const std::vector<int16_t> window(sent.begin() + 8000, sent.begin() + 24000);
  EXPECT_GE(FindRun(played, window), 0);
}

TEST_F(AcmRoundTripTest, PcmuMatchesPythonAudioopDecoding) {
  // Skipped without python3.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed (scripts/install-deps.sh)");
  }
  AudioEncoderPcmU::Config config;
  sender_->ModifyEncoder([&](std::unique_ptr<AudioEncoder>* slot) {
    slot->reset(new AudioEncoderPcmU(config));
  });
  receiver_->SetReceiveCodecs({{0, SdpAudioFormat("PCMU", 8000, 1)}});
  std::vector<int16_t> sent, played;
  Run(8000, 2, &sent, &played);
  std::string payloads;
  for (const SentPacket& packet : collector_.packets) {
    payloads.append(packet.payload.begin(), packet.payload.end());
  }
  // The reference decodes all sent payloads with audioop.ulaw2lin into 16-bit samples, giving two
  // output bytes per μ-law byte.
  const test::CommandResult r = test::RunPythonScript(R"(
import sys, warnings
warnings.simplefilter('ignore')
import audioop
sys.stdout.buffer.write(audioop.ulaw2lin(open(sys.argv[1], 'rb').read(), 2))
)", payloads);
  ASSERT_EQ(0, r.exit_status) << r.output;
  ASSERT_EQ(payloads.size() * 2, r.output.size());
  std::vector<int16_t> reference(r.output.size() / 2);
  // The script's bytes are copied into samples in the host's byte order.
  memcpy(reference.data(), r.output.data(), r.output.size());
  // 0.5 s to 1.5 s of the reference at 8 kHz must appear in the receiver's output.
  const std::vector<int16_t> window(reference.begin() + 4000, reference.begin() + 12000);
  EXPECT_GE(FindRun(played, window), 0);
}

}  // namespace
}  // namespace vrtc
