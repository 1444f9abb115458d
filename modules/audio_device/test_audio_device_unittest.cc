/*
 * Drives TestAudioDeviceModule one 10 ms tick at a time with a capturer and a renderer, records
 * what reaches the transport, and compares it with expectations rebuilt from the same generator
 * functions that wrote the input WAV files. WriteWav returns the exact samples it wrote, so the
 * checks never have to re-read inputs; only renderer output is read back with ReadWav. StartBoth
 * keeps the call order the tests rely on: Init, register the transport, then playout and recording
 * are each initialised before being started.
 */
#include "test/audio/test_audio_device.h"

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_audio/wav_file.h"
#include "test/audio/recording_audio_transport.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"

namespace test {
namespace {

int16_t PlayedSample(size_t i) {
  // Sawtooth with a period of 1000 samples spanning -10000 to 9980; for example i = 1500 gives 500
  // * 20 - 10000 = 0.
  return static_cast<int16_t>(static_cast<int>(i % 1000) * 20 - 10000);
}

// Writes `count` samples of f at 16 kHz mono and returns them, so expectations come from the very
// values on disk.
std::vector<int16_t> WriteWav(const std::string& path, size_t count, int16_t (*f)(size_t)) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = f(i);
  WavRenderer writer(path, 16000, 1);
  writer.Render(samples.data(), samples.size());
  return samples;
}

std::vector<int16_t> ReadWav(const std::string& path) {
  vrtc::WavReader reader(path);
  std::vector<int16_t> samples(reader.num_samples());
  // Shrinks to the count actually read, so a short read cannot leave trailing zeros that look like
  // audio.
  samples.resize(reader.ReadSamples(samples.size(), samples.data()));
  return samples;
}

class TestAudioDeviceTest : public ::testing::Test {
 protected:
  void StartBoth(TestAudioDeviceModule* adm) {
    ASSERT_EQ(adm->Init(), 0);
    ASSERT_EQ(adm->RegisterAudioCallback(&transport_), 0);
    ASSERT_EQ(adm->InitPlayout(), 0);
    ASSERT_EQ(adm->StartPlayout(), 0);
    ASSERT_EQ(adm->InitRecording(), 0);
    ASSERT_EQ(adm->StartRecording(), 0);
  }

  TempDir dir_;
  RecordingAudioTransport transport_;
};

TEST_F(TestAudioDeviceTest, EchoPathMixesDelayedFilteredPlayoutWithNearEndAndNoise) {
  ASSERT_TRUE(dir_.ok());
  constexpr size_t kTicks = 20;
  constexpr size_t kFrame = 160;
  constexpr size_t kDelayFrames = 3;
  const std::vector<int16_t> near = WriteWav(dir_.path() + "/near.wav", 1000, [](size_t i) {
    return static_cast<int16_t>((i % 50) * 300);
  });
  const std::vector<int16_t> noise =
      WriteWav(dir_.path() + "/noise.wav", kTicks * kFrame,
               [](size_t i) { return static_cast<int16_t>(static_cast<int>(i * 7919 % 61) - 30); });
  // 0.5 direct, 0.25 two samples later (Q14).
  auto echo = std::make_unique<EchoPathCapturer>(16000, kDelayFrames,
                                                 std::vector<int16_t>{8192, 0, 4096});
  echo->SetNearEnd(dir_.path() + "/near.wav");
  echo->SetNoise(dir_.path() + "/noise.wav");
  const std::string out_path = dir_.path() + "/out.wav";
  // Playout data comes from PlayedSample, so both the echo and the rendered file can be predicted
  // per sample index.
  transport_.SetPlayoutSource(&PlayedSample);
  {
    // The module owns the capturer and renderer and is destroyed at the closing brace, before
    // out.wav is read back.
    auto adm = TestAudioDeviceModule::Create(std::move(echo),
                                             std::make_unique<WavRenderer>(out_path, 16000, 1));
    StartBoth(adm.get());
    adm->Tick(kTicks);
  }

  const std::vector<int16_t> captured = transport_.recorded_samples();
  ASSERT_EQ(captured.size(), kTicks * kFrame);
  for (size_t n = 0; n < captured.size(); ++n) {
    auto heard = [&](size_t m, size_t back) -> int32_t {
      // Playout index heard at capture index m: the fixed 3-frame delay of 480 samples plus the
      // tap offset, and zero before playout had produced that much.
      const size_t lag = back + kDelayFrames * kFrame;
      return m >= lag ? PlayedSample(m - lag) : 0;
    };
    // At n = 500 the taps read PlayedSample(20) = -9600 and PlayedSample(18) = -9640, so (8192 *
    // -9600 + 4096 * -9640) >> 14 = -7210; with near[500] = 0 and noise[500] = 21 the expected
    // sample is -7189.
    const int32_t echo_part = (8192 * heard(n, 0) + 4096 * heard(n, 2)) >> 14;
    // Saturates at int16; past the 1000 near-end samples only echo and noise remain.
    const int32_t expected = std::min(32767, std::max(-32768,
        echo_part + (n < near.size() ? near[n] : 0) + noise[n]));
    ASSERT_EQ(captured[n], expected) << n;
  }
  const std::vector<int16_t> played = ReadWav(out_path);
  ASSERT_EQ(played.size(), kTicks * kFrame);
  for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], PlayedSample(i)) << i;
}

TEST_F(TestAudioDeviceTest, WavCaptureEndsWithTheFile) {
  ASSERT_TRUE(dir_.ok());
  const std::vector<int16_t> mic = WriteWav(dir_.path() + "/mic.wav", 400, [](size_t i) {
    return static_cast<int16_t>(i * 3);
  });
  auto adm = TestAudioDeviceModule::Create(
      std::make_unique<WavCapturer>(dir_.path() + "/mic.wav"), nullptr);
  ASSERT_EQ(adm->Init(), 0);
  ASSERT_EQ(adm->RegisterAudioCallback(&transport_), 0);
  EXPECT_EQ(adm->InitPlayout(), -1);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  // Five ticks but only 400 file samples, which is 2.5 frames of 160: capture ends after the third
  // frame, zero-padded from sample 400.
  adm->Tick(5);
  EXPECT_TRUE(adm->capture_done());
  const std::vector<int16_t> captured = transport_.recorded_samples();
  ASSERT_EQ(captured.size(), 480u);  // three frames, the last padded
  EXPECT_TRUE(std::equal(mic.begin(), mic.end(), captured.begin()));
  EXPECT_EQ(captured[479], 0);
}

TEST_F(TestAudioDeviceTest, TenMsThreadDrivesBothDirections) {
  auto adm = TestAudioDeviceModule::Create(
      std::make_unique<EchoPathCapturer>(16000, 1, std::vector<int16_t>{16384}),
      std::make_unique<WavRenderer>(dir_.path() + "/thread.wav", 16000, 1));
  StartBoth(adm.get());
  adm->StartThread();
  // Callbacks here come from the module's own thread rather than Tick; playout must have been
  // requested at least as often.
  ASSERT_TRUE(WaitUntil([&] { return transport_.recorded_calls() >= 5; }));
  adm->StopThread();
  EXPECT_GE(transport_.playout_requests(), 5u);
}

}  // namespace
}  // namespace test
