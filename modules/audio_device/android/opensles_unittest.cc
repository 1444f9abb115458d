// The OpenSL ES player and recorder against the in-memory OpenSL ES of
// platform/opensles: formats, queue handling, timing warnings and the audio
// crossing the 10 ms adapter in both directions.
#include <stdint.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/task_queue/default_task_queue_factory.h"
#include "modules/audio_device/android/opensles_common.h"
#include "modules/audio_device/android/opensles_player.h"
#include "modules/audio_device/android/opensles_recorder.h"
#include "modules/audio_device/android/test/fake_audio_manager.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "platform/android/log.h"
#include "platform/opensles/fake_opensles.h"
#include "rtc_base/monotonic_clock.h"
#include "test/audio/recording_audio_transport.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// Sample `i` of a 1 kHz-ish tone at 48 kHz; distinct enough that a dropped
// or repeated sample shows.
int16_t Tone(size_t i) {
  // Magnitude is at most 12000 + 6 = 12006, inside int16, so the cast never wraps.
  return static_cast<int16_t>(std::lround(12000.0 * std::sin(0.13 * static_cast<double>(i))) +
                              static_cast<long>(i % 7));
}

using TestAudioManager = FakeAudioManager;

// Matches a substring against every captured line, so a message can be checked by its tail, as
// with "failed: SL_RESULT_PERMISSION_DENIED".
bool Logged(const platform::ScopedAndroidLogCapture& capture, const std::string& text) {
  for (const auto& entry : capture.entries()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(OpenSLESCommonTest, PcmFormatCarriesMilliHertzAndChannelMask) {
  struct Case {
    int rate;
    size_t channels;
    SLuint32 milli_hz;
    SLuint32 mask;
  };
  // Rates are stored in milliHertz, so 44100 Hz becomes 44100000. Mono uses mask 4 (front centre)
  // and stereo uses mask 3 (front left and right).
  for (const Case& c : {Case{44100, 2, 44100000, 3}, Case{48000, 1, 48000000, 4},
                        Case{8000, 1, 8000000, 4}, Case{96000, 2, 96000000, 3}}) {
    SLDataFormat_PCM format = MakePcmFormat(c.channels, c.rate, 16);
    EXPECT_EQ(format.formatType, SL_DATAFORMAT_PCM);
    EXPECT_EQ(format.samplesPerSec, c.milli_hz);
    EXPECT_EQ(format.channelMask, c.mask);
    EXPECT_EQ(format.numChannels, c.channels);
    EXPECT_EQ(format.bitsPerSample, 16u);
    EXPECT_EQ(format.containerSize, 16u);
    EXPECT_EQ(format.endianness, SL_BYTEORDER_LITTLEENDIAN);
  }
}

// The fatal message names the rejected value; 12000 Hz and three channels both fall outside the
// accepted sets.
TEST(OpenSLESCommonDeathTest, UnsupportedRateOrChannelsIsFatal) {
  EXPECT_DEATH(MakePcmFormat(1, 12000, 16), "Unsupported sample rate: 12000");
  EXPECT_DEATH(MakePcmFormat(3, 48000, 16), "Unsupported number of channels: 3");
}

// 16 is the last named code; 17 and anything larger map to the unknown name.
TEST(OpenSLESCommonTest, ResultNames) {
  EXPECT_STREQ(GetSLErrorString(0), "SL_RESULT_SUCCESS");
  EXPECT_STREQ(GetSLErrorString(6), "SL_RESULT_IO_ERROR");
  EXPECT_STREQ(GetSLErrorString(16), "SL_RESULT_CONTROL_LOST");
  EXPECT_STREQ(GetSLErrorString(17), "SL_RESULT_UNKNOWN_ERROR");
  EXPECT_STREQ(GetSLErrorString(1000), "SL_RESULT_UNKNOWN_ERROR");
}

// Failing either creation step must return null and leave no object alive. The final success must
// create a thread-safe engine, and since the caller owns it, the test destroys it.
TEST(OpenSLESCommonTest, EngineFailuresGiveNull) {
  platform::FakeOpenSles fake;
  for (const char* step : {"slCreateEngine", "Realize"}) {
    fake.FailNext(step, SL_RESULT_RESOURCE_ERROR);
    EXPECT_EQ(CreateRealizedOpenSLEngine(), nullptr) << step;
  }
  EXPECT_EQ(fake.LiveObjects(), 0u);
  SLObjectItf engine = CreateRealizedOpenSLEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(fake.LastEngineThreadSafe());
  (*engine)->Destroy(engine);
}

// Shared setup: a fake OpenSL ES, a manual clock, a device buffer whose transport plays the tone
// and records whatever arrives, and a manager built per test with its own rate, channels and
// buffer size.
class OpenSLESTest : public ::testing::Test {
 protected:
  // With the fake's timer threads off, buffers complete only when a test calls Complete...Buffer,
  // so callbacks run on the test thread in a known order.
  void SetUp() override { fake_.SetTimerThreadsEnabled(false); }

  void Build(int rate, size_t channels, size_t frames) {
    manager_ = std::make_unique<TestAudioManager>(rate, channels, frames);
    transport_.SetPlayoutSource(Tone);
    buffer_.RegisterAudioCallback(&transport_);
  }

  // Every player and recorder reads the manual clock and has its buffer attached before Init.
  std::unique_ptr<OpenSLESPlayer> MakePlayer() {
    auto player = std::make_unique<OpenSLESPlayer>(manager_.get());
    player->SetClockForTesting(&clock_);
    player->AttachAudioBuffer(&buffer_);
    EXPECT_EQ(player->Init(), 0);
    return player;
  }

  std::unique_ptr<OpenSLESRecorder> MakeRecorder() {
    auto recorder = std::make_unique<OpenSLESRecorder>(manager_.get());
    recorder->SetClockForTesting(&clock_);
    recorder->AttachAudioBuffer(&buffer_);
    EXPECT_EQ(recorder->Init(), 0);
    return recorder;
  }

  platform::FakeOpenSles fake_;
  // Starts at 1000 ms and moves only through AdvanceMs, so each measured gap equals the advance.
  rtc::ManualMonotonicClock clock_{1000};
  std::unique_ptr<TaskQueueFactory> factory_ = CreateDefaultTaskQueueFactory();
  AudioDeviceBuffer buffer_{factory_.get()};
  ::test::RecordingAudioTransport transport_;
  std::unique_ptr<TestAudioManager> manager_;
};

TEST_F(OpenSLESTest, PlayerStartsWithTwoSilentBuffersOnTheVoiceStream) {
  Build(48000, 1, 192);
  auto player = MakePlayer();
  ASSERT_EQ(player->InitPlayout(), 0);
  ASSERT_EQ(player->StartPlayout(), 0);
  EXPECT_TRUE(player->Playing());
  // Two priming enqueues so far, and no refills yet.
  EXPECT_EQ(fake_.PlayerEnqueueCount(), 2u);
  EXPECT_EQ(fake_.PlayerFormat().samplesPerSec, 48000000u);
  // 0 is the voice-call stream type.
  EXPECT_EQ(fake_.ConfigurationValue("androidPlaybackStreamType"), 0);
  ASSERT_TRUE(fake_.CompletePlayerBuffer());
  ASSERT_TRUE(fake_.CompletePlayerBuffer());
  // Two completions play 2 × 192 primed zeros, and each triggers one refill, so the count reaches
  // 4.
  EXPECT_EQ(fake_.PlayedSamples(), std::vector<int16_t>(2 * 192, 0));
  EXPECT_EQ(fake_.PlayerEnqueueCount(), 4u);
  EXPECT_EQ(player->StopPlayout(), 0);
  EXPECT_FALSE(player->Playing());
  EXPECT_FALSE(player->PlayoutIsInitialized());
  // The player object goes with the stop; the output mix and engine stay.
  EXPECT_EQ(fake_.LiveObjects(), 2u);
}

// Clear fails after SetPlayState has already stopped the player, so StopPlayout returns -1 before
// destroying it and the callback stays registered. The callback then sees a non-playing state and
// queues nothing.
TEST_F(OpenSLESTest, PlayerCallbackAfterStopOnlyWarns) {
  Build(48000, 1, 192);
  auto player = MakePlayer();
  ASSERT_EQ(player->InitPlayout(), 0);
  ASSERT_EQ(player->StartPlayout(), 0);
  // The queue cannot be cleared, so the stopped player object stays for a
  // late callback to find.
  fake_.FailNext("Clear", SL_RESULT_INTERNAL_ERROR);
  EXPECT_EQ(player->StopPlayout(), -1);
  platform::ScopedAndroidLogCapture capture;
  const size_t enqueued = fake_.PlayerEnqueueCount();
  fake_.FirePlayerCallback();
  EXPECT_TRUE(Logged(capture, "Buffer callback in non-playing state!"));
  EXPECT_EQ(fake_.PlayerEnqueueCount(), enqueued);
}

// After a normal stop the recorder object and its callback remain. The callback must neither queue
// a buffer nor reach the transport.
TEST_F(OpenSLESTest, RecorderCallbackAfterStopOnlyWarns) {
  Build(48000, 1, 192);
  auto recorder = MakeRecorder();
  ASSERT_EQ(recorder->InitRecording(), 0);
  ASSERT_EQ(recorder->StartRecording(), 0);
  ASSERT_EQ(recorder->StopRecording(), 0);
  platform::ScopedAndroidLogCapture capture;
  const size_t enqueued = fake_.RecorderEnqueueCount();
  fake_.FireRecorderCallback();
  EXPECT_TRUE(Logged(capture, "Buffer callback in non-recording state!"));
  EXPECT_EQ(fake_.RecorderEnqueueCount(), enqueued);
  EXPECT_EQ(transport_.recorded_calls(), 0u);
}

// 480 frames is 10 ms at 48 kHz. Player and recorder both stamped the clock at start, so each
// case's advance is the gap both callbacks measure: 150 stays quiet, 151 warns, and 10 after it is
// quiet again.
TEST_F(OpenSLESTest, CallbackGapAbove150MsWarns) {
  Build(48000, 1, 480);
  auto player = MakePlayer();
  auto recorder = MakeRecorder();
  ASSERT_EQ(player->InitPlayout(), 0);
  ASSERT_EQ(recorder->InitRecording(), 0);
  ASSERT_EQ(player->StartPlayout(), 0);
  ASSERT_EQ(recorder->StartRecording(), 0);
  struct Case {
    int64_t gap_ms;
    bool warns;
  };
  for (const Case& c : {Case{150, false}, Case{151, true}, Case{10, false}}) {
    platform::ScopedAndroidLogCapture capture;
    clock_.AdvanceMs(c.gap_ms);
    ASSERT_TRUE(fake_.CompletePlayerBuffer());
    ASSERT_TRUE(fake_.CompleteRecorderBuffer());
    const std::string dt = "dT=" + std::to_string(c.gap_ms) + " [ms]";
    EXPECT_EQ(Logged(capture, "Bad OpenSL ES playout timing, " + dt), c.warns) << c.gap_ms;
    EXPECT_EQ(Logged(capture, "Bad OpenSL ES record timing, " + dt), c.warns) << c.gap_ms;
  }
}

// SetRecordState fails after both buffers were queued. The retry reads a count of 2 from the queue
// and adds none.
TEST_F(OpenSLESTest, RecorderStartKeepsBuffersStillQueued) {
  Build(48000, 1, 192);
  auto recorder = MakeRecorder();
  ASSERT_EQ(recorder->InitRecording(), 0);
  // 4 is the voice-communication preset.
  EXPECT_EQ(fake_.ConfigurationValue("androidRecordingPreset"), 4);
  fake_.FailNext("SetRecordState", SL_RESULT_RESOURCE_LOST);
  EXPECT_EQ(recorder->StartRecording(), -1);
  EXPECT_FALSE(recorder->Recording());
  EXPECT_EQ(fake_.RecorderEnqueueCount(), 2u);
  // Both buffers are still queued: the second start adds none.
  EXPECT_EQ(recorder->StartRecording(), 0);
  EXPECT_TRUE(recorder->Recording());
  EXPECT_EQ(fake_.RecorderEnqueueCount(), 2u);
  EXPECT_EQ(fake_.RecorderQueuedBuffers(), 2u);
}

// The first Enqueue fails, so the start returns -1 and the log carries the result's name.
TEST_F(OpenSLESTest, RecorderEnqueueFailureFailsTheStart) {
  Build(48000, 1, 192);
  auto recorder = MakeRecorder();
  ASSERT_EQ(recorder->InitRecording(), 0);
  platform::ScopedAndroidLogCapture capture;
  fake_.FailNext("Enqueue", SL_RESULT_BUFFER_INSUFFICIENT);
  EXPECT_EQ(recorder->StartRecording(), -1);
  EXPECT_FALSE(recorder->Recording());
  EXPECT_TRUE(Logged(capture, "Enqueue failed: SL_RESULT_BUFFER_INSUFFICIENT"));
}

// The player is created at start, so its failed creation fails StartPlayout. The recorder is
// created at init, so its failure fails InitRecording. Each retry then succeeds.
TEST_F(OpenSLESTest, CreationFailuresFailTheStartOrInit) {
  Build(48000, 1, 192);
  auto player = MakePlayer();
  auto recorder = MakeRecorder();
  platform::ScopedAndroidLogCapture capture;
  ASSERT_EQ(player->InitPlayout(), 0);
  fake_.FailNext("CreateAudioPlayer", SL_RESULT_CONTENT_UNSUPPORTED);
  EXPECT_EQ(player->StartPlayout(), -1);
  EXPECT_FALSE(player->Playing());
  // The macro logs the stringified expression, so the expected text is the call as written, with
  // each line break collapsed to one space.
  EXPECT_TRUE(Logged(capture, "CreateAudioPlayer( engine_, player_object_.Receive(), "
                              "&audio_source, &audio_sink, arraysize(interface_ids), "
                              "interface_ids, interface_required) failed: "
                              "SL_RESULT_CONTENT_UNSUPPORTED"));
  // The next start creates the player.
  EXPECT_EQ(player->StartPlayout(), 0);
  EXPECT_TRUE(player->Playing());

  fake_.FailNext("CreateAudioRecorder", SL_RESULT_PERMISSION_DENIED);
  EXPECT_EQ(recorder->InitRecording(), -1);
  EXPECT_FALSE(recorder->RecordingIsInitialized());
  EXPECT_TRUE(Logged(capture, "failed: SL_RESULT_PERMISSION_DENIED"));
  EXPECT_EQ(recorder->InitRecording(), 0);
}

// The manager hands out no engine object, so both inits fail before any OpenSL ES object is made.
TEST_F(OpenSLESTest, WithoutAnEngineInitFails) {
  Build(48000, 1, 192);
  manager_->engine_available = false;
  auto player = MakePlayer();
  auto recorder = MakeRecorder();
  platform::ScopedAndroidLogCapture capture;
  EXPECT_EQ(player->InitPlayout(), -1);
  EXPECT_EQ(recorder->InitRecording(), -1);
  EXPECT_TRUE(Logged(capture, "Failed to access the global OpenSL engine"));
  EXPECT_TRUE(Logged(capture, "Failed to obtain SL Engine interface"));
}

// The line "EnableBuiltInNS(0)" shows that the bool is logged as 0 or 1.
TEST_F(OpenSLESTest, RecorderBuiltInEffectsAreNotImplemented) {
  Build(48000, 1, 192);
  auto recorder = MakeRecorder();
  platform::ScopedAndroidLogCapture capture;
  EXPECT_EQ(recorder->EnableBuiltInAEC(true), 0);
  EXPECT_EQ(recorder->EnableBuiltInAGC(true), 0);
  EXPECT_EQ(recorder->EnableBuiltInNS(false), 0);
  EXPECT_TRUE(Logged(capture, "EnableBuiltInNS(0)"));
  EXPECT_TRUE(Logged(capture, "Not implemented"));
}

struct NativeBuffer {
  int rate;
  size_t channels;
  size_t frames;
};

class OpenSLESToneTest : public OpenSLESTest,
                         public ::testing::WithParamInterface<NativeBuffer> {};

// Native buffers of 96, 192 and 441 frames: the tone must cross the 10 ms
// adapter unchanged in both directions.
TEST_P(OpenSLESToneTest, ToneCrossesTheAdapterBitExact) {
  const NativeBuffer p = GetParam();
  Build(p.rate, p.channels, p.frames);
  size_t recorded_index = 0;
  // The fake microphone produces the tone from sample 0 onward, continuing across buffers.
  fake_.SetRecordSource([&](int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) samples[i] = Tone(recorded_index++);
  });
  auto player = MakePlayer();
  auto recorder = MakeRecorder();
  ASSERT_EQ(player->InitPlayout(), 0);
  ASSERT_EQ(recorder->InitRecording(), 0);
  ASSERT_EQ(player->StartPlayout(), 0);
  ASSERT_EQ(recorder->StartRecording(), 0);
  // Interleaved samples per native buffer, e.g. 2 × 192 = 384 for stereo.
  const size_t native_samples = p.frames * p.channels;
  const int kBuffers = 40;
  // Completing one buffer on each side per step keeps playout and capture in lockstep.
  for (int i = 0; i < kBuffers; ++i) {
    ASSERT_TRUE(fake_.CompletePlayerBuffer());
    ASSERT_TRUE(fake_.CompleteRecorderBuffer());
  }
  EXPECT_EQ(player->StopPlayout(), 0);
  EXPECT_EQ(recorder->StopRecording(), 0);

  const std::vector<int16_t> played = fake_.PlayedSamples();
  // Every completion played one native buffer: 40 × 96 = 3840 samples for the first shape.
  ASSERT_EQ(played.size(), kBuffers * native_samples);
  // The two priming buffers are silence; the tone follows from its start.
  for (size_t i = 0; i < 2 * native_samples; ++i) ASSERT_EQ(played[i], 0) << i;
  for (size_t i = 2 * native_samples; i < played.size(); ++i) {
    // Shifted by the two priming buffers, since the first refill carries Tone(0).
    ASSERT_EQ(played[i], Tone(i - 2 * native_samples)) << i;
  }

  const std::vector<int16_t> recorded = transport_.recorded_samples();
  // Samples in 10 ms: 48000 / 100 × 2 = 960 for stereo, and 441 for 44.1 kHz mono.
  const size_t ten_ms = static_cast<size_t>(p.rate / 100) * p.channels;
  // Only whole 10 ms blocks reach the transport, so the count rounds down to a multiple of one
  // block. For 40 × 96 = 3840 mono samples at 480 per block, that is exactly 8 blocks, or 3840
  // samples.
  ASSERT_EQ(recorded.size(), kBuffers * native_samples / ten_ms * ten_ms);
  for (size_t i = 0; i < recorded.size(); ++i) ASSERT_EQ(recorded[i], Tone(i)) << i;
}

INSTANTIATE_TEST_SUITE_P(NativeBufferSizes, OpenSLESToneTest,
                         ::testing::Values(NativeBuffer{48000, 1, 96},
                                           NativeBuffer{48000, 2, 192},
                                           NativeBuffer{44100, 1, 441}));

// The fake's timer threads run both callbacks as the platform's audio
// threads would, while the control thread starts and stops.
TEST(OpenSLESThreadedTest, CallbacksOnTimerThreadsKeepTheToneIntact) {
  // Here the fake's timer threads stay on, so callbacks come from other threads and no manual
  // clock is used.
  platform::FakeOpenSles fake;
  size_t recorded_index = 0;
  fake.SetRecordSource([&](int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) samples[i] = Tone(recorded_index++);
  });
  TestAudioManager manager(48000, 1, 192);
  auto factory = CreateDefaultTaskQueueFactory();
  AudioDeviceBuffer buffer(factory.get());
  ::test::RecordingAudioTransport transport;
  transport.SetPlayoutSource(Tone);
  buffer.RegisterAudioCallback(&transport);
  OpenSLESPlayer player(&manager);
  OpenSLESRecorder recorder(&manager);
  player.AttachAudioBuffer(&buffer);
  recorder.AttachAudioBuffer(&buffer);
  ASSERT_EQ(player.InitPlayout(), 0);
  ASSERT_EQ(recorder.InitRecording(), 0);
  ASSERT_EQ(player.StartPlayout(), 0);
  ASSERT_EQ(recorder.StartRecording(), 0);
  // Runs until both directions have seen at least ten transport calls, or until the long wait runs
  // out.
  ASSERT_TRUE(::test::WaitUntil([&] {
    return transport.playout_requests() >= 10 && transport.recorded_calls() >= 10;
  }, ::test::kLongWaitMs));
  EXPECT_EQ(player.StopPlayout(), 0);
  EXPECT_EQ(recorder.StopRecording(), 0);
  const std::vector<int16_t> recorded = transport.recorded_samples();
  // Recorded audio must be the tone from its start, with nothing lost or repeated in between.
  for (size_t i = 0; i < recorded.size(); ++i) ASSERT_EQ(recorded[i], Tone(i)) << i;
  const std::vector<int16_t> played = fake.PlayedSamples();
  // More than the two silent priming buffers must have played for the tone check to cover
  // anything.
  ASSERT_GT(played.size(), 2u * 192);
  for (size_t i = 2 * 192; i < played.size(); ++i) ASSERT_EQ(played[i], Tone(i - 2 * 192)) << i;
}

}  // namespace
}  // namespace vrtc
