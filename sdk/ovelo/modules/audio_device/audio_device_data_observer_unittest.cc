/*
 * Tests the observing wrapper against a fake platform module that records what is registered with
 * it, returns a chosen Init result and counts the calls it receives. RecordingObserver copies
 * every block it sees into blocks_, tagged by direction, and RecordingAudioTransport stands in as
 * the client transport. The tests reach the wrapper's audio side through the pointer the fake was
 * given at Init, so they call it just as a platform module would.
 */
#include "modules/audio_device/include/audio_device_data_observer.h"

#include <stdint.h>

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_device/test/simulated_device_time.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace ovelo {
namespace {

using test::RecordingAudioTransport;

// direction is 'c' for capture, 'r' for render or 's' for share; samples holds a copy of the
// interleaved block.
struct ObservedBlock {
  char direction;
  std::vector<int16_t> samples;
  size_t samples_per_channel;
  size_t bytes_per_sample;
  size_t channels;
  uint32_t rate;
};

class RecordingObserver : public AudioDeviceDataObserver {
 public:
  explicit RecordingObserver(std::vector<ObservedBlock>* blocks) : blocks_(blocks) {}
  void OnCaptureData(const void* audio, size_t n, size_t bytes, size_t channels,
                     uint32_t rate) override {
    Add('c', audio, n, bytes, channels, rate);
  }
  void OnRenderData(const void* audio, size_t n, size_t bytes, size_t channels,
                    uint32_t rate) override {
    Add('r', audio, n, bytes, channels, rate);
  }
  void OnShareData(const void* audio, size_t n, size_t bytes, size_t channels,
                   uint32_t rate) override {
    Add('s', audio, n, bytes, channels, rate);
  }

 private:
  // Copies n × channels samples, read as int16_t, so each entry keeps its content after the
  // caller's buffer changes.
  void Add(char direction, const void* audio, size_t n, size_t bytes, size_t channels,
           uint32_t rate) {
    const int16_t* samples = static_cast<const int16_t*>(audio);
    blocks_->push_back({direction, {samples, samples + n * channels}, n, bytes, channels, rate});
  }
  std::vector<ObservedBlock>* blocks_;
};

// A platform module that records what the wrapper passes on.
class FakePlatformModule : public AudioDeviceModule {
 public:
  int32_t RegisterAudioCallback(AudioTransport* transport) override {
    registered = transport;
    ++register_calls;
    return 0;
  }
  int32_t Init() override { return init_result; }
  int32_t SetSpeakerVolume(uint32_t volume) override {
    speaker_volume = volume;
    // Returns 7 rather than 0 so a test can tell that the wrapper passed the module's own result
    // back.
    return 7;
  }
  int32_t RegisterAudioStateObserver(AudioStateObserver*) override {
    ++state_observer_calls;
    return 0;
  }
  absl::optional<AudioDeviceStats> GetStats() const override {
    ++stats_calls;
    return AudioDeviceStats();
  }

  AudioTransport* registered = nullptr;
  int register_calls = 0;
  int state_observer_calls = 0;
  // Mutable because GetStats is const.
  mutable int stats_calls = 0;
  // Set to non-zero to make Init fail.
  int32_t init_result = 0;
  uint32_t speaker_volume = 0;
};

class OveloAudioDeviceDataObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = rtc::ovelo::make_ref_counted<FakePlatformModule>();
    // platform_ is held both as the fake's own type and, through the wrapper, as an
    // AudioDeviceModule; the ASSERT fails if the factory returned null.
    wrapper_ = CreateObservedAudioDevice(
        platform_, std::make_unique<RecordingObserver>(&blocks_));
    ASSERT_TRUE(wrapper_);
  }

  // The wrapper's transport face, as the platform module sees it.
  AudioTransport* AudioFace() { return platform_->registered; }

  std::vector<ObservedBlock> blocks_;
  rtc::ovelo::scoped_refptr<FakePlatformModule> platform_;
  rtc::ovelo::scoped_refptr<AudioDeviceModule> wrapper_;
  RecordingAudioTransport transport_;
};

// A null module yields a null wrapper.
TEST(OveloAudioDeviceDataObserverCreateTest, NoModuleGivesNull) {
  std::vector<ObservedBlock> blocks;
  EXPECT_EQ(CreateObservedAudioDevice(nullptr, std::make_unique<RecordingObserver>(&blocks)),
            nullptr);
}

// Before Init, a client registration never reaches the platform. Init then registers exactly once,
// with an object other than transport_.
TEST_F(OveloAudioDeviceDataObserverTest, InitRegistersTheWrapperNotTheClientTransport) {
  EXPECT_EQ(wrapper_->RegisterAudioCallback(&transport_), 0);
  EXPECT_EQ(platform_->register_calls, 0);
  EXPECT_EQ(wrapper_->Init(), 0);
  EXPECT_EQ(platform_->register_calls, 1);
  EXPECT_NE(platform_->registered, nullptr);
  EXPECT_NE(static_cast<void*>(platform_->registered), static_cast<void*>(&transport_));
}

TEST_F(OveloAudioDeviceDataObserverTest, FailedInitRegistersNothing) {
  platform_->init_result = -1;
  EXPECT_EQ(wrapper_->Init(), -1);
  EXPECT_EQ(platform_->register_calls, 0);
}

// 7 comes back from the fake, proving pass-through; the state observer and stats calls never reach
// the fake at all.
TEST_F(OveloAudioDeviceDataObserverTest, ControlOperationsPassThroughExceptTheOwnOnes) {
  EXPECT_EQ(wrapper_->SetSpeakerVolume(42), 7);
  EXPECT_EQ(platform_->speaker_volume, 42u);
  EXPECT_EQ(wrapper_->RegisterAudioStateObserver(nullptr), -1);
  EXPECT_EQ(platform_->state_observer_calls, 0);
  EXPECT_FALSE(wrapper_->GetStats().has_value());
  EXPECT_EQ(platform_->stats_calls, 0);
}

TEST_F(OveloAudioDeviceDataObserverTest, CaptureBeforeATransportStillReachesTheObserver) {
  ASSERT_EQ(wrapper_->Init(), 0);
  std::vector<int16_t> block(160, 5);
  uint32_t mic_level = 0;
  // No transport is registered yet, so the call answers 0, but the observer still records the
  // block.
  EXPECT_EQ(AudioFace()->RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 0, 0, 0, false,
                                                 mic_level),
            0);
  ASSERT_EQ(blocks_.size(), 1u);
  EXPECT_EQ(blocks_[0].direction, 'c');
  EXPECT_EQ(blocks_[0].samples, block);

  // With a transport, the observer first, then the transport with all values.
  wrapper_->RegisterAudioCallback(&transport_);
  // 3 must come back through the wrapper, and delay 30 and capture time 123 must reach the
  // transport unchanged.
  transport_.record_result = 3;
  EXPECT_EQ(AudioFace()->RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 30, 0, 0,
                                                 false, mic_level, int64_t{123}),
            3);
  ASSERT_EQ(transport_.captures.size(), 1u);
  EXPECT_EQ(transport_.captures[0].total_delay_ms, 30u);
  EXPECT_EQ(transport_.captures[0].capture_time_ns, int64_t{123});
  EXPECT_EQ(blocks_.size(), 2u);
}

TEST_F(OveloAudioDeviceDataObserverTest, ShareGoesToObserverAndTransport) {
  ASSERT_EQ(wrapper_->Init(), 0);
  wrapper_->RegisterAudioCallback(&transport_);
  std::vector<int16_t> block(960, -9);
  // 480 frames × 2 channels = 960 samples; the share delay of 12 passes through unchanged.
  EXPECT_EQ(AudioFace()->ShareDataIsAvailable(block.data(), 480, 4, 2, 48000, 12), 0);
  ASSERT_EQ(blocks_.size(), 1u);
  EXPECT_EQ(blocks_[0].direction, 's');
  EXPECT_EQ(blocks_[0].channels, 2u);
  ASSERT_EQ(transport_.shares.size(), 1u);
  EXPECT_EQ(transport_.shares[0].total_delay_ms, 12u);
}

TEST_F(OveloAudioDeviceDataObserverTest, PlayoutWithoutTransportLeavesNothingPlayed) {
  ASSERT_EQ(wrapper_->Init(), 0);
  std::vector<int16_t> audio(480, 77);
  // 99 and 5 are set so that the reset to 0 and -1 is visible.
  size_t samples_out = 99;
  int64_t elapsed = 5, ntp = 5;
  EXPECT_EQ(AudioFace()->NeedMorePlayData(480, 2, 1, 48000, audio.data(), samples_out, &elapsed,
                                          &ntp),
            0);
  EXPECT_EQ(samples_out, 0u);
  EXPECT_EQ(elapsed, -1);
  EXPECT_EQ(ntp, -1);
  // The observer still sees the (unfilled) block with the requested length.
  ASSERT_EQ(blocks_.size(), 1u);
  EXPECT_EQ(blocks_[0].direction, 'r');
  EXPECT_EQ(blocks_[0].samples_per_channel, 480u);
  // audio still holds its 77s, so the observer saw the block untouched.
  EXPECT_EQ(blocks_[0].samples, audio);
}

TEST_F(OveloAudioDeviceDataObserverTest, PlayoutWithTransportIsFilledThenObserved) {
  ASSERT_EQ(wrapper_->Init(), 0);
  wrapper_->RegisterAudioCallback(&transport_);
  transport_.playout_block = {4, 5};
  std::vector<int16_t> audio(320, 0);
  size_t samples_out = 0;
  int64_t elapsed = 0, ntp = 0;
  EXPECT_EQ(AudioFace()->NeedMorePlayData(160, 4, 2, 16000, audio.data(), samples_out, &elapsed,
                                          &ntp),
            0);
  // 160 frames × 2 channels = 320 samples, filled with the repeated pattern {4, 5}.
  EXPECT_EQ(samples_out, 320u);
  // 20 and 30 are set by the test transport and come back through the wrapper.
  EXPECT_EQ(elapsed, 20);
  EXPECT_EQ(ntp, 30);
  ASSERT_EQ(blocks_.size(), 1u);
  // The observer's copy matches the filled buffer, so it ran after the transport.
  EXPECT_EQ(blocks_[0].samples, audio);
  EXPECT_EQ(audio[0], 4);
  EXPECT_EQ(audio[1], 5);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
