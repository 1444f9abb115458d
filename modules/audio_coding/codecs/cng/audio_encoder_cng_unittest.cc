/*
 * Tests the CNG wrapper around a PCMU encoder at 8 kHz (80 samples per 10 ms block). Most tests
 * use a scripted detector, so each test chooses the answer to every detector call and can read
 * back the sample counts it was asked about. The checks cover how packets are split for the
 * detector, the payload type, timestamp and size of each packet, SID spacing, Reset, and
 * configuration checks. One test uses the detector the wrapper makes itself.
 */
#include "modules/audio_coding/codecs/cng/audio_encoder_cng.h"

#include <stdint.h>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace {

// A detector that answers from a script and records the sample counts it
// was asked about.
class ScriptedVad final : public Vad {
 public:
  // Owned by the test, so the test can script answers and read calls while the wrapper owns the
  // detector.
  struct Log {
    std::deque<Activity> answers;
    std::vector<size_t> calls;
  };
  explicit ScriptedVad(Log* log) : log_(log) {}
  Activity VoiceActivity(const int16_t* /*audio*/, size_t num_samples,
                         int /*sample_rate_hz*/) override {
    log_->calls.push_back(num_samples);
    // An empty script answers passive, so unscripted tests see all-passive audio.
    if (log_->answers.empty()) return kPassive;
    const Activity a = log_->answers.front();
    log_->answers.pop_front();
    return a;
  }
  void Reset() override {}

 private:
  Log* const log_;
};

// `frame_size_ms` sets the packet length, and with it how many blocks the wrapper collects.
std::unique_ptr<AudioEncoder> PcmuEncoder(int frame_size_ms) {
  AudioEncoderPcmU::Config config;
  config.frame_size_ms = frame_size_ms;
  return std::make_unique<AudioEncoderPcmU>(config);
}

CngEncoderConfig MakeConfig(int frame_size_ms, ScriptedVad::Log* log) {
  CngEncoderConfig config;
  config.speech_codec = PcmuEncoder(frame_size_ms);
  config.payload_type = 13;
  config.external_vad = std::make_unique<ScriptedVad>(log);
  return config;
}

// Encodes one packet's worth of 10 ms blocks of low noise at 8 kHz.
AudioEncoder::EncodedInfo EncodePacket(AudioEncoder* encoder, size_t blocks, uint32_t* timestamp,
                                       rtc::Buffer* out) {
  std::vector<int16_t> block(80);
  // Small nonzero values, the same in every block.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>((i * 37) % 61 - 30);
  AudioEncoder::EncodedInfo info;
  for (size_t b = 0; b < blocks; ++b) {
    info = encoder->Encode(*timestamp, block, out);
    *timestamp += 80;
    // Only the last block of a packet may produce bytes.
    if (b + 1 < blocks) {
      EXPECT_EQ(0u, info.encoded_bytes);
    }
  }
  return info;
}

TEST(AudioEncoderCngTest, VadSplitsEachPacketIntoAtMostThirtyMs) {
  struct Case {
    int frame_size_ms;
    std::vector<size_t> passive_calls;  // samples per call at 8 kHz
  };
  // Samples per detector call. For example, 50 ms is asked about as 240 + 160 samples (30 + 20
  // ms). The second call happens because the unscripted first answer is passive.
  for (const Case& c : {Case{10, {80}}, Case{20, {160}}, Case{30, {240}}, Case{40, {160, 160}},
                        Case{50, {240, 160}}, Case{60, {240, 240}}}) {
    ScriptedVad::Log log;
    auto encoder = CreateCngEncoder(MakeConfig(c.frame_size_ms, &log));
    rtc::Buffer out;
    uint32_t timestamp = 0;
    EncodePacket(encoder.get(), static_cast<size_t>(c.frame_size_ms / 10), &timestamp, &out);
    EXPECT_EQ(c.passive_calls, log.calls) << c.frame_size_ms;
  }
}

TEST(AudioEncoderCngTest, AnActiveFirstHalfDecidesActive) {
  ScriptedVad::Log log;
  log.answers = {Vad::kActive};
  auto encoder = CreateCngEncoder(MakeConfig(60, &log));
  rtc::Buffer out;
  uint32_t timestamp = 1000;
  const AudioEncoder::EncodedInfo info = EncodePacket(encoder.get(), 6, &timestamp, &out);
  EXPECT_EQ(std::vector<size_t>{240}, log.calls);
  // PCMU yields one byte per sample, so 6 blocks × 80 = 480 bytes. Payload type 0 is the PCMU
  // encoder's own, not the CNG type 13.
  EXPECT_EQ(480u, info.encoded_bytes);
  EXPECT_EQ(1000u, info.encoded_timestamp);
  EXPECT_EQ(0, info.payload_type);
  EXPECT_TRUE(info.speech);
  // Passive first half, active second half: active.
  log.calls.clear();
  log.answers = {Vad::kPassive, Vad::kActive};
  EXPECT_EQ(480u, EncodePacket(encoder.get(), 6, &timestamp, &out).encoded_bytes);
  EXPECT_EQ((std::vector<size_t>{240, 240}), log.calls);
}

TEST(AudioEncoderCngTest, PassivePacketsSendASidThenEmptyPacketsUntilTheInterval) {
  ScriptedVad::Log log;
  auto encoder = CreateCngEncoder(MakeConfig(20, &log));
  EXPECT_EQ(8000, encoder->SampleRateHz());
  EXPECT_EQ(1u, encoder->NumChannels());
  // PCMU at 8000 samples per second and 8 bits per sample.
  EXPECT_EQ(64000, encoder->GetTargetBitrate());
  EXPECT_EQ(1u, encoder->ReclaimContainedEncoders().size());
  uint32_t timestamp = 0;
  std::vector<size_t> sizes;
  for (int packet = 0; packet < 12; ++packet) {
    rtc::Buffer out;
    const uint32_t first = timestamp;
    const AudioEncoder::EncodedInfo info = EncodePacket(encoder.get(), 2, &timestamp, &out);
    EXPECT_EQ(13, info.payload_type);
    EXPECT_EQ(first, info.encoded_timestamp);
    EXPECT_TRUE(info.send_even_if_empty);
    EXPECT_FALSE(info.speech);
    EXPECT_EQ(info.encoded_bytes, out.size());
    sizes.push_back(info.encoded_bytes);
  }
  // The first passive packet after (initial) speech forces a SID; the next
  // follow every 100 ms.
  EXPECT_EQ((std::vector<size_t>{9, 0, 0, 0, 0, 9, 0, 0, 0, 0, 9, 0}), sizes);

  // Speech, then silence again: a SID at once.
  log.answers = {Vad::kActive};
  rtc::Buffer out;
  // Two PCMU blocks: 160 bytes.
  EXPECT_EQ(160u, EncodePacket(encoder.get(), 2, &timestamp, &out).encoded_bytes);
  out.Clear();
  // `last_frame_active_` is now true, so this passive packet forces a SID.
  EXPECT_EQ(9u, EncodePacket(encoder.get(), 2, &timestamp, &out).encoded_bytes);
}

TEST(AudioEncoderCngTest, ResetForcesTheNextSid) {
  ScriptedVad::Log log;
  auto encoder = CreateCngEncoder(MakeConfig(20, &log));
  rtc::Buffer out;
  uint32_t timestamp = 0;
  EXPECT_EQ(9u, EncodePacket(encoder.get(), 2, &timestamp, &out).encoded_bytes);
  EXPECT_EQ(0u, EncodePacket(encoder.get(), 2, &timestamp, &out).encoded_bytes);
  // A half-collected packet is dropped as well.
  encoder->Encode(timestamp, std::vector<int16_t>(80, 0), &out);
  encoder->Reset();
  timestamp = 5000;
  const AudioEncoder::EncodedInfo info = EncodePacket(encoder.get(), 2, &timestamp, &out);
  EXPECT_EQ(9u, info.encoded_bytes);
  EXPECT_EQ(5000u, info.encoded_timestamp);
}

// The default configuration, with the detector the wrapper creates at the default aggressiveness.
TEST(AudioEncoderCngTest, RealDetectorSendsSidsForSilence) {
  CngEncoderConfig config;
  config.speech_codec = PcmuEncoder(20);
  auto encoder = CreateCngEncoder(std::move(config));
  rtc::Buffer out;
  uint32_t timestamp = 0;
  const AudioEncoder::EncodedInfo info = EncodePacket(encoder.get(), 2, &timestamp, &out);
  EXPECT_FALSE(info.speech);
  EXPECT_EQ(9u, info.encoded_bytes);
}

TEST(AudioEncoderCngTest, ConfigurationChecks) {
  ScriptedVad::Log log;
  EXPECT_TRUE(MakeConfig(60, &log).IsOk());
  CngEncoderConfig short_interval = MakeConfig(60, &log);
  short_interval.sid_interval_ms = 50;
  // A 60 ms packet does not fit in a 50 ms SID interval.
  EXPECT_FALSE(short_interval.IsOk());
  CngEncoderConfig order13 = MakeConfig(20, &log);
  order13.lpc_order = 13;
  EXPECT_FALSE(order13.IsOk());
  CngEncoderConfig order0 = MakeConfig(20, &log);
  order0.lpc_order = 0;
  EXPECT_FALSE(order0.IsOk());
  CngEncoderConfig no_codec;
  EXPECT_FALSE(no_codec.IsOk());
  CngEncoderConfig stereo = MakeConfig(20, &log);
  AudioEncoderPcmU::Config stereo_pcmu;
  stereo_pcmu.num_channels = 2;
  stereo.speech_codec = std::make_unique<AudioEncoderPcmU>(stereo_pcmu);
  EXPECT_FALSE(stereo.IsOk());
  // The same order-13 config that IsOk refused is fatal in CreateCngEncoder.
  EXPECT_DEATH(CreateCngEncoder(std::move(order13)), "Invalid configuration.");
}

}  // namespace
}  // namespace vrtc
