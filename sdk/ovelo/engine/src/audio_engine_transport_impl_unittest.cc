/*
 * Drives the transport directly, without a device, using a fake processing module and a recording
 * client. Capture enters through RecordedDataIsAvailable, and playout through NeedMorePlayData
 * with a buffer pre-filled with a non-zero value. The mixer's output is read by feeding one silent
 * 10 ms of processed voice through OnProcessedCapture and taking the client's last frame. Tests
 * check levels by RMS and resampler-free paths bit for bit.
 */
#include "engine/src/audio_engine_transport_impl.h"

#include <cmath>
#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "audio/remix_resample.h"
#include "common_audio/resampler/push_resampler.h"
#include "engine/src/audio_engine_processing_impl.h"
#include "engine/test/fake_process_module.h"
#include "gtest/gtest.h"

namespace OveloEngine {
namespace {

using test::FakeProcessModule;
using test::RecordingClientTransport;

// Writes the same value to each channel of a frame, interleaved. first_sample continues the phase
// across consecutive blocks.
std::vector<int16_t> Sine(int rate_hz, size_t samples, double amplitude, double frequency_hz,
                          size_t channels = 1, size_t first_sample = 0) {
  std::vector<int16_t> out(samples * channels);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(first_sample + i) / rate_hz;
    const int16_t value = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * frequency_hz * t)));
    for (size_t c = 0; c < channels; ++c) out[i * channels + c] = value;
  }
  return out;
}

// Returns 0 for an empty vector instead of dividing by zero.
double Rms(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / samples.size());
}

// RMS is exactly zero only when every sample is zero.
bool Silent(const std::vector<int16_t>& samples) { return Rms(samples) == 0.0; }

class TransportTest : public ::testing::Test {
 protected:
  // The module's raw pointer is kept before ownership moves into processing. The transport and
  // processing are then pointed at each other.
  TransportTest() {
    auto module = std::make_unique<FakeProcessModule>();
    module_ = module.get();
    processing_ = std::make_unique<OveloEngineProcessingImpl>(std::move(module));
    transport_.SetProcessing(processing_.get());
    processing_->SetProcessTransport(&transport_);
    transport_.SetClientTransport(&client_);
  }
  // processing_ is destroyed before transport_ (reverse declaration order), so the transport is
  // detached from it first.
  ~TransportTest() override { transport_.SetProcessing(nullptr); }

  // One 10 ms of silent processed voice at 16 kHz: the output is the mix.
  std::vector<int16_t> ProcessSilentVoice() {
    const std::vector<int16_t> voice(160, 0);
    transport_.OnProcessedCapture(0, voice.data(), 160, 2, 1, 16000);
    return client_.captures().back();
  }

  std::vector<int16_t> Playout(int rate_hz, int channels) {
    // Pre-filled with 1234, so any sample the transport failed to write would show. samples_out
    // must equal the buffer's full size.
    std::vector<int16_t> device(static_cast<size_t>(rate_hz / 100 * channels), 1234);
    size_t samples_out = 0;
    int64_t elapsed = 0, ntp = 0;
    transport_.NeedMorePlayData(rate_hz / 100, channels * 2, channels, rate_hz, device.data(),
                                samples_out, &elapsed, &ntp);
    EXPECT_EQ(device.size(), samples_out);
    return device;
  }

  // Passes rate/100 samples per channel with 2 bytes per sample per channel.
  void Capture(const std::vector<int16_t>& block, int rate_hz, int channels) {
    int mic_level = 0;
    transport_.RecordedDataIsAvailable(block.data(), rate_hz / 100, channels * 2, channels,
                                       rate_hz, 0, 0, 0, false, mic_level, 0);
  }

  OveloEngineTransportImpl transport_;
  FakeProcessModule* module_ = nullptr;
  std::unique_ptr<OveloEngineProcessingImpl> processing_;
  RecordingClientTransport client_;
};

// A 48 kHz stereo block of 480 samples reaches the client as 160 mono samples at 16 kHz with 2
// bytes per frame. The threshold of 1000 sits well below this sine's RMS of about 5657.
TEST_F(TransportTest, ProcessedCaptureReachesTheClientAt16kHzMono) {
  module_->echo_capture = true;
  const std::vector<int16_t> block = Sine(48000, 480, 8000, 440, 2);
  Capture(block, 48000, 2);
  ASSERT_EQ(1u, client_.captures().size());
  EXPECT_EQ(160u, client_.captures()[0].size());
  EXPECT_EQ(16000, client_.last_rate);
  EXPECT_EQ(1, client_.last_channels);
  EXPECT_EQ(2, client_.last_bytes_per_frame);
  EXPECT_GT(Rms(client_.captures()[0]), 1000);
}

// 960 samples are 1920 bytes, enough for two 960-byte reads; the third read is short and mixes
// nothing. One 5 ms push (480 bytes) stays buffered until a second one completes 960 bytes.
TEST_F(TransportTest, TwentyMillisecondsMixTwiceThenTheChannelIsSilentAndKeepsWhatIsShort) {
  const int id = transport_.AddMixerDataChannel();
  const std::vector<int16_t> twenty_ms = Sine(48000, 960, 8000, 500);
  ASSERT_EQ(0, transport_.PushMixerData(id, twenty_ms.data(), 960, 2, 1, 0, 0, 48000));
  EXPECT_GT(Rms(ProcessSilentVoice()), 2000);
  EXPECT_GT(Rms(ProcessSilentVoice()), 2000);
  EXPECT_TRUE(Silent(ProcessSilentVoice()));
  // Five ms is not enough and stays buffered: with five more it mixes.
  const std::vector<int16_t> five_ms = Sine(48000, 240, 8000, 500);
  transport_.PushMixerData(id, five_ms.data(), 240, 2, 1, 0, 0, 48000);
  EXPECT_TRUE(Silent(ProcessSilentVoice()));
  transport_.PushMixerData(id, five_ms.data(), 240, 2, 1, 0, 0, 48000);
  EXPECT_GT(Rms(ProcessSilentVoice()), 1000);
  EXPECT_TRUE(Silent(ProcessSilentVoice()));
}

// The ring holds 96000 bytes, one second of 48 kHz mono. Only the first 100 blocks fit, and each
// later mix has an RMS of about 4000/√2 ≈ 2828. Block 0 is skipped for the resampler's start-up,
// and the 101st mix is silent.
TEST_F(TransportTest, OneAndAHalfSecondsKeepsTheFirstSecond) {
  const int id = transport_.AddMixerDataChannel();
  // The first second at one level, the next half second at twice that.
  for (int block = 0; block < 150; ++block) {
    const double amplitude = block < 100 ? 4000 : 8000;
    const std::vector<int16_t> pcm = Sine(48000, 480, amplitude, 500, 1, 480 * block);
    transport_.PushMixerData(id, pcm.data(), 480, 2, 1, 0, 0, 48000);
  }
  for (int block = 0; block < 100; ++block) {
    const double rms = Rms(ProcessSilentVoice());
    if (block > 0) {
      ASSERT_NEAR(4000 / std::sqrt(2.0), rms, 200) << "block " << block;
    }
  }
  EXPECT_TRUE(Silent(ProcessSilentVoice()));
}

// The 16 kHz push discards the 20 ms at 48 kHz, leaving one 16 kHz block. Stereo needs 160 × 2 × 2
// = 640 bytes per 10 ms, but 80 stereo samples are only 320 bytes, and the format change also
// dropped the mono block.
TEST_F(TransportTest, ANewRateOrChannelCountDiscardsWhatWasBuffered) {
  const int id = transport_.AddMixerDataChannel();
  const std::vector<int16_t> at_48k = Sine(48000, 960, 8000, 500);
  transport_.PushMixerData(id, at_48k.data(), 960, 2, 1, 0, 0, 48000);
  const std::vector<int16_t> at_16k = Sine(16000, 160, 8000, 500);
  transport_.PushMixerData(id, at_16k.data(), 160, 2, 1, 0, 0, 16000);
  EXPECT_GT(Rms(ProcessSilentVoice()), 2000);
  EXPECT_TRUE(Silent(ProcessSilentVoice()));
  // Stereo at the same rate: a new format too.
  transport_.PushMixerData(id, at_16k.data(), 160, 2, 1, 0, 0, 16000);
  const std::vector<int16_t> stereo = Sine(16000, 80, 8000, 500, 2);
  transport_.PushMixerData(id, stereo.data(), 80, 2, 2, 0, 0, 16000);
  EXPECT_TRUE(Silent(ProcessSilentVoice()));
}

// A fresh reference resampler processes the same blocks in the same order as the channel's own
// fresh resampler, so its output matches bit for bit. At 0.5 the expected value follows the same
// float-then-lround steps as the gain.
TEST_F(TransportTest, UnityChannelVolumeIsBitExactAndOtherVolumesScale) {
  const int id = transport_.AddMixerDataChannel();
  const std::vector<int16_t> pcm = Sine(48000, 960, 12000, 700);
  // What the mixer's conversion makes of the same blocks.
  vrtc::ovelo::PushResampler<int16_t> reference_resampler;
  std::vector<std::vector<int16_t>> expected;
  for (int block = 0; block < 2; ++block) {
    vrtc::ovelo::AudioFrame frame;
    frame.sample_rate_hz_ = 16000;
    frame.num_channels_ = 1;
    vrtc::ovelo::voe::RemixAndResample(pcm.data() + 480 * block, 480, 1, 48000,
                                       &reference_resampler, &frame);
    expected.emplace_back(frame.data(), frame.data() + 160);
  }
  transport_.SetMusicPublishVolume(id, 1.0);
  transport_.PushMixerData(id, pcm.data(), 480, 2, 1, 0, 0, 48000);
  EXPECT_EQ(expected[0], ProcessSilentVoice());
  transport_.SetMusicPublishVolume(id, 0.5);
  transport_.PushMixerData(id, pcm.data() + 480, 480, 2, 1, 0, 0, 48000);
  const std::vector<int16_t> halved = ProcessSilentVoice();
  for (size_t i = 0; i < 160; ++i) {
    ASSERT_EQ(static_cast<int16_t>(std::lround(static_cast<float>(0.5 * expected[1][i]))),
              halved[i]);
  }
}

// Gain 0 makes every sample 0. Gain 1 passes the 10000 sine through, with an RMS of about 7071.
TEST_F(TransportTest, VoiceGainScalesTheProcessedCapture) {
  const std::vector<int16_t> voice = Sine(16000, 160, 10000, 300);
  transport_.SetVoiceCaptureVolume(0.0);
  transport_.OnProcessedCapture(0, voice.data(), 160, 2, 1, 16000);
  EXPECT_TRUE(Silent(client_.captures().back()));
  transport_.SetVoiceCaptureVolume(1.0);
  transport_.OnProcessedCapture(0, voice.data(), 160, 2, 1, 16000);
  EXPECT_GT(Rms(client_.captures().back()), 5000);
}

// After channel 0 is removed, the next add reuses id 0. Channel 1's buffered 10 ms must still mix,
// and the add after that gets id 2.
TEST_F(TransportTest, ChannelIdsAreTheSmallestUnusedAndRemovalKeepsOtherChannels) {
  EXPECT_EQ(0, transport_.AddMixerDataChannel());
  EXPECT_EQ(1, transport_.AddMixerDataChannel());
  const std::vector<int16_t> pcm = Sine(48000, 480, 8000, 500);
  transport_.PushMixerData(1, pcm.data(), 480, 2, 1, 0, 0, 48000);
  transport_.RemoveMixerDataChannel(0);
  transport_.RemoveMixerDataChannel(7);  // unknown: nothing
  EXPECT_EQ(0, transport_.AddMixerDataChannel());
  // Channel 1 was not replaced: its 10 ms is still there.
  EXPECT_GT(Rms(ProcessSilentVoice()), 2000);
  EXPECT_EQ(2, transport_.AddMixerDataChannel());
  // Unknown ids are ignored and answer 0.
  EXPECT_EQ(0, transport_.PushMixerData(9, pcm.data(), 480, 2, 1, 0, 0, 48000));
  EXPECT_EQ(0, transport_.CleanMixerData(9));
}

TEST_F(TransportTest, CleanDiscardsABuffer) {
  const int id = transport_.AddMixerDataChannel();
  const std::vector<int16_t> pcm = Sine(48000, 960, 8000, 500);
  transport_.PushMixerData(id, pcm.data(), 960, 2, 1, 0, 0, 48000);
  EXPECT_EQ(0, transport_.CleanMixerData(id));
  EXPECT_TRUE(Silent(ProcessSilentVoice()));
}

// The accepted 16 × 480 fits within the mixer's limit, while 101 × 480 does not. Sample sizes of 1
// or 4 bytes, 0 channels, rates of 99 or 0 and a negative count are all refused. pcm holds 101 ×
// 480 samples, so every accepted push reads inside it.
TEST_F(TransportTest, FormatsTheMixerCannotReadAreRefused) {
  const int id = transport_.AddMixerDataChannel();
  std::vector<int16_t> pcm(101 * 480, 100);
  struct Case {
    int samples_per_channel, bytes_per_sample, channels, rate_hz, result;
  } cases[] = {
      {480, 2, 1, 48000, 0},    {441, 2, 2, 44100, 0},  {480, 2, 16, 48000, 0},
      {480, 1, 1, 48000, -1},   {240, 4, 1, 48000, -1}, {480, 2, 0, 48000, -1},
      {480, 2, 101, 48000, -1}, {1, 2, 1, 99, -1},      {480, 2, 1, 0, -1},
      {-5, 2, 1, 48000, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, transport_.PushMixerData(id, pcm.data(), c.samples_per_channel,
                                                 c.bytes_per_sample, c.channels, 0, 0,
                                                 c.rate_hz))
        << c.samples_per_channel << " " << c.bytes_per_sample << " " << c.channels << " "
        << c.rate_hz;
  }
  // The accepted 16 channels at 48 kHz mix (down to mono) without harm.
  transport_.CleanMixerData(id);
  transport_.PushMixerData(id, pcm.data(), 480, 2, 16, 0, 0, 48000);
  // The constant 100 across 16 channels must survive the downmix to mono as a non-silent signal.
  EXPECT_GT(Rms(ProcessSilentVoice()), 50);
}

// Three 10 ms playouts at 48 kHz stereo each fill 960 samples with equal left and right, because
// the client is mono. Level is checked after the first call, which includes the resampler's
// start-up. Every block must match the last render block exactly.
TEST_F(TransportTest, ClientPlayoutReachesTheDeviceInItsFormatAndIsTheEchoReference) {
  client_.playout = Sine(16000, 1600, 9000, 400);
  for (int call = 0; call < 3; ++call) {
    const std::vector<int16_t> device = Playout(48000, 2);
    ASSERT_EQ(960u, device.size());
    for (size_t i = 0; i < 480; ++i) {
      ASSERT_EQ(device[2 * i], device[2 * i + 1]);
    }
    if (call > 0) {
      EXPECT_GT(Rms(device), 4000);
    }
    EXPECT_EQ(device, module_->render_blocks().back());
  }
  EXPECT_EQ(48000, module_->render_formats().back().sample_rate_hz);
  EXPECT_EQ(2, module_->render_formats().back().channels);
  EXPECT_EQ(480, module_->render_formats().back().samples_per_channel);
  // A 44.1 kHz device gets exactly its 441 samples.
  EXPECT_EQ(441u, Playout(44100, 1).size());
}

// The first playout sets the device format to 48 kHz mono, so the three captures fill the ear ring
// with 30 ms in that format. The playout carries the ear signal while the render block stays
// silent. At half volume, the RMS should be about 8000/√2/2 ≈ 2828.
TEST_F(TransportTest, EarMonitorJoinsThePlayoutButNotTheEchoReference) {
  transport_.EnableEarMonitor(true);
  Playout(48000, 1);  // the device's format
  for (int block = 0; block < 3; ++block) Capture(Sine(48000, 480, 8000, 300, 1, 480 * block), 48000, 1);
  const std::vector<int16_t> first = Playout(48000, 1);
  EXPECT_GT(Rms(first), 2000);
  EXPECT_TRUE(Silent(module_->render_blocks().back()));
  // Half the ear volume.
  transport_.SetEarMonitorVolume(0.5);
  const std::vector<int16_t> second = Playout(48000, 1);
  EXPECT_NEAR(8000 / std::sqrt(2.0) / 2, Rms(second), 300);
  EXPECT_TRUE(Silent(module_->render_blocks().back()));
}

// After one 10 ms read, 20 ms remain for 48 kHz. The 16 kHz playout changes the format, which
// resets the ring. Once disabled, capture is not stored and playout adds nothing.
TEST_F(TransportTest, APlayoutFormatChangeClearsTheEarRing) {
  transport_.EnableEarMonitor(true);
  Playout(48000, 1);
  for (int block = 0; block < 3; ++block) Capture(Sine(48000, 480, 8000, 300, 1, 480 * block), 48000, 1);
  EXPECT_GT(Rms(Playout(48000, 1)), 2000);
  // Twenty ms were left for the old format; the new one starts empty.
  EXPECT_TRUE(Silent(Playout(16000, 1)));
  // Disabled: the ear signal stops, new capture is not kept.
  transport_.EnableEarMonitor(false);
  Capture(Sine(16000, 160, 8000, 300), 16000, 1);
  EXPECT_TRUE(Silent(Playout(16000, 1)));
}

// Shared audio only enters the share ring, so neither the mix nor the playout hears it.
TEST_F(TransportTest, SharedAudioNeverReachesCaptureOrPlayout) {
  const std::vector<int16_t> shared = Sine(48000, 480, 8000, 300);
  transport_.ShareDataIsAvailable(shared.data(), 480, 2, 1, 48000, 0);
  EXPECT_TRUE(Silent(ProcessSilentVoice()));
  EXPECT_TRUE(Silent(Playout(48000, 1)));
}

}  // namespace
}  // namespace OveloEngine
