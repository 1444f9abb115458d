// The engine with its real processing module over a fake platform device:
// processed capture arrives on "AsyncAudioProcessing", volume reports reach
// listeners, and capture, playout, mixer pushes and gain changes run
// together on their own threads (run under ThreadSanitizer in CI).
#include <pthread.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/modules/audio_device/test/fake_platform_audio_device.h"
#include "engine/src/audio_engine_impl.h"
#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/synchronization/mutex.h"
#include "test/temp_dir.h"
#include "test/run_command.h"

namespace OveloEngine {
namespace {

using test::FakePlatformAudioDevice;
using test::FakePlatformFactory;

// Builds `samples` mono samples of a sine whose phase continues from `first_sample`, so frames
// made with first_sample = 480 * frame join with no phase jump. Each value is rounded to nearest
// and cast to int16 without clamping, so the amplitude has to stay within the int16 range. For
// example, at 48 kHz the first sample of any frame starting at a multiple of the sine's period is
// 0.
std::vector<int16_t> Tone(int rate_hz, size_t samples, double amplitude, double frequency_hz,
                          size_t first_sample) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>(std::lround(
        amplitude * std::sin(2 * M_PI * frequency_hz * (first_sample + i) / rate_hz)));
  }
  return out;
}

// What the client's callbacks see.
class Client : public OveloEngineTransport, public OveloEngineListener {
 public:
  // Runs on whatever thread delivers processed capture. The thread's name is read before the lock
  // is taken. The interleaved samples (samples_per_channel * channels) are then appended and the
  // latest format is kept, so a test can check the thread and the format once it has waited for
  // enough frames.
  void OnProcessedCaptureData(const int16_t* data, int samples_per_channel, int, int channels,
                              int sample_rate_hz) override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    vrtc::ovelo::MutexLock lock(&mutex_);
    captured_.insert(captured_.end(), data, data + samples_per_channel * channels);
    frames_++;
    thread_name_ = name;
    rate_ = sample_rate_hz;
    channels_ = channels;
  }
  // Fills only the first samples_per_channel slots with a ramp 0, 10, 20, ... and counts the call.
  // It takes no lock because playouts_ is atomic and the ramp buffer belongs to the caller.
  void OnNeedPlayoutData(int16_t* data, int samples_per_channel, int, int, int) override {
    for (int i = 0; i < samples_per_channel; ++i) data[i] = static_cast<int16_t>(i * 10);
    playouts_++;
  }
  void OnVolumeIndication(int, bool voice, int volume) override {
    vrtc::ovelo::MutexLock lock(&mutex_);
    reports_.push_back(volume);
    voices_.push_back(voice);
  }

  // Waits up to 20 s for `count` processed frames.
  bool WaitForFrames(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        vrtc::ovelo::MutexLock lock(&mutex_);
        if (frames_ >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Same polling as WaitForFrames, but counts volume reports instead of processed frames.
  bool WaitForReports(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        vrtc::ovelo::MutexLock lock(&mutex_);
        if (reports_.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Returns a copy made under the lock, so the test reads a snapshot while the processing thread
  // may still append.
  std::vector<int16_t> captured() {
    vrtc::ovelo::MutexLock lock(&mutex_);
    return captured_;
  }
  std::vector<int> reports() {
    vrtc::ovelo::MutexLock lock(&mutex_);
    return reports_;
  }
  std::string thread_name() {
    vrtc::ovelo::MutexLock lock(&mutex_);
    return thread_name_;
  }
  int rate() {
    vrtc::ovelo::MutexLock lock(&mutex_);
    return rate_;
  }
  int channels() {
    vrtc::ovelo::MutexLock lock(&mutex_);
    return channels_;
  }
  // Atomic because the playout thread increments it without the mutex while the test thread reads
  // it.
  std::atomic<int> playouts_{0};

 private:
  vrtc::ovelo::Mutex mutex_;
  std::vector<int16_t> captured_;
  std::vector<int> reports_;
  std::vector<bool> voices_;
  int frames_ = 0;
  std::string thread_name_;
  int rate_ = 0;
  int channels_ = 0;
};

// Wires the fake platform device into the engine through its factory, with the real processing
// module. The same client object is registered both as the transport and as the listener.
class EngineWithProcessingTest : public ::testing::Test {
 protected:
  // platform_ is declared first, so it is already constructed when the factory receives it in
  // engine_'s initializer.
  EngineWithProcessingTest()
      : platform_(rtc::ovelo::make_ref_counted<FakePlatformAudioDevice>()),
        engine_(std::make_unique<OveloEngineImpl>(
            nullptr, std::make_unique<FakePlatformFactory>(platform_),
            CreateOveloAudioProcessModule())) {
    engine_->RegisterTransport(&client_);
    engine_->AddListener(&client_);
  }
  // The reset runs in the destructor body, before any member is destroyed, so the engine and its
  // processing queue are gone while client_ and platform_ still exist.
  ~EngineWithProcessingTest() override {
    engine_.reset();  // stops the processing queue before the client goes
  }

  rtc::ovelo::scoped_refptr<FakePlatformAudioDevice> platform_;
  Client client_;
  std::unique_ptr<OveloEngineImpl> engine_;
};

// Five 10 ms frames at 48 kHz mono each come out as 160 samples at 16 kHz mono, so 5 × 160 = 800
// samples in total.
TEST_F(EngineWithProcessingTest, ProcessedCaptureArrivesOnTheProcessingQueueAt16kHzMono) {
  for (int frame = 0; frame < 5; ++frame) {
    platform_->PushCapture(Tone(48000, 480, 3000, 440, 480 * frame), 1, 48000);
  }
  ASSERT_TRUE(client_.WaitForFrames(5));
  // Only the first 15 characters are compared, because the reported thread name is truncated to
  // that length.
  EXPECT_EQ(std::string("AsyncAudioProcessing").substr(0, 15), client_.thread_name());
  EXPECT_EQ(16000, client_.rate());
  EXPECT_EQ(1, client_.channels());
  EXPECT_EQ(800u, client_.captured().size());
}

// Voice silenced, one mixer channel with a 1 kHz tone at volume 50: the
// client gets the tone at 16 kHz mono, scaled by 10^(50/100 - 1); numpy
// measures frequency and amplitude.
TEST_F(EngineWithProcessingTest, AMixerToneReachesTheClientWithItsGain) {
  // Voice volume 0 removes the 300 Hz capture tone. Music volume 50 should give a gain of
  // 10^(50/100 - 1) = 10^-0.5 ≈ 0.316, so the 10000 tone is expected at about 3162.
  OveloEngineProcessing* processing = engine_->GetProcessing();
  processing->SetVoiceCaptureVolume(0);
  const int id = engine_->AddMixerDataChannel();
  processing->SetMusicPublishVolume(id, 50);
  constexpr int kFrames = 50;
  constexpr double kAmplitude = 10000;
  for (int frame = 0; frame < kFrames; ++frame) {
    // Each iteration pushes exactly 10 ms of mixer audio for each 10 ms of capture. The channel's
    // ring therefore has one block ready for each processed frame.
    ASSERT_EQ(0, engine_->PushMixerData(id, Tone(48000, 480, kAmplitude, 1000, 480 * frame).data(),
                                        480, 2, 1, 0, 0, 48000));
    platform_->PushCapture(Tone(16000, 160, 8000, 300, 160 * frame), 1, 16000);
  }
  ASSERT_TRUE(client_.WaitForFrames(kFrames));
  const std::vector<int16_t> captured = client_.captured();
  // Skip the resampler's start-up.
  std::ostringstream request;
  request << "tone 16000 1000\n";
  // The request is a "tone 16000 1000" header followed by one sample per line. Skipping 1600
  // samples drops the first ten frames, so 50 × 160 − 1600 = 6400 samples are analysed.
  for (size_t i = 1600; i < captured.size(); ++i) request << captured[i] << "\n";
  const ::test::CommandResult check = ::test::RunPythonScript(
      ::test::ReadWholeFile(OVELO_ENGINE_CHECKS), request.str());
  ASSERT_EQ(0, check.exit_status) << check.output;
  double frequency = 0, amplitude = 0;
  // The script must print both values as "frequency <f> amplitude <a>". A count other than 2 fails
  // the test and shows the script's output.
  ASSERT_EQ(2, sscanf(check.output.c_str(), "frequency %lf amplitude %lf", &frequency,
                      &amplitude))
      << check.output;
  EXPECT_NEAR(1000, frequency, 10);
  // The tolerance is 2 % of 10000, that is ±200 around about 3162.
  EXPECT_NEAR(kAmplitude * std::pow(10.0, 0.5 - 1.0), amplitude, kAmplitude * 0.02);
}

// Volume reports every 30 frames against numpy's RMS of the frames the
// client got (16 kHz capture is processed and delivered at 16 kHz, so the
// client's frames are the ones the module measured).
TEST_F(EngineWithProcessingTest, VolumeReportsMatchTheDeliveredAudio) {
  // Sixty 16 kHz frames give two reports, one every 30 frames. Each report covers 30 × 160 = 4800
  // samples, so report k is compared with captured[4800k, 4800(k+1)).
  constexpr int kFrames = 60;
  for (int frame = 0; frame < kFrames; ++frame) {
    platform_->PushCapture(Tone(16000, 160, 3276, 500, 160 * frame), 1, 16000);
  }
  ASSERT_TRUE(client_.WaitForFrames(kFrames));
  ASSERT_TRUE(client_.WaitForReports(2));
  const std::vector<int16_t> captured = client_.captured();
  const std::vector<int> reports = client_.reports();
  for (size_t report = 0; report < 2; ++report) {
    std::ostringstream request;
    request << "volume 16000 30\n";
    for (size_t i = 4800u * report; i < 4800u * (report + 1); ++i) request << captured[i] << "\n";
    const ::test::CommandResult check = ::test::RunPythonScript(
        ::test::ReadWholeFile(OVELO_ENGINE_PROCESSING_CHECKS), request.str());
    ASSERT_EQ(0, check.exit_status) << check.output;
    int expected_volume = -1, expected_voice = -1;
    ASSERT_EQ(2, sscanf(check.output.c_str(), "volume %d voice %d", &expected_volume,
                        &expected_voice));
    EXPECT_NEAR(expected_volume, reports[report], 1) << "report " << report;
  }
}

// Capture (device capture thread), playout (device playout thread), mixer
// pushes and volume changes (two client threads) all at once.
TEST_F(EngineWithProcessingTest, CapturePlayoutPushesAndGainsRunTogether) {
  // The channel exists before any thread starts, so every push and gain change uses a valid id.
  // The ear monitor is on, so capture also feeds the ear ring that playout reads.
  const int id = engine_->AddMixerDataChannel();
  engine_->EnableVoiceEarMonitor(true);
  // Stops the pusher and the gain loops once capture and playout are done. The 400-iteration
  // limits end them even without it.
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    for (int frame = 0; frame < 200; ++frame) {
      platform_->PushCapture(Tone(48000, 480, 3000, 440, 480 * frame), 1, 48000);
    }
  });
  std::thread playout([&] {
    // 960 samples are 480 per channel × 2 channels, i.e. 10 ms at 48 kHz stereo.
    std::vector<int16_t> block(960);
    for (int frame = 0; frame < 200; ++frame) platform_->PullPlayout(block, 2, 48000);
  });
  std::thread pusher([&] {
    for (int frame = 0; !stop.load() && frame < 400; ++frame) {
      engine_->PushMixerData(id, Tone(44100, 441, 5000, 700, 441 * frame).data(), 441, 2, 1, 0,
                             0, 44100);
      // Clears the channel at frames 0, 50, 100, ... while the processing queue may be reading it,
      // so the clear runs concurrently with the mixer.
      if (frame % 50 == 0) engine_->CleanMixerData(id);
    }
  });
  std::thread gains([&] {
    OveloEngineProcessing* processing = engine_->GetProcessing();
    for (int step = 0; !stop.load() && step < 400; ++step) {
      // step % 101 sweeps the voice volume through 0..100 while the music volume moves the
      // opposite way. The ear monitor is enabled at steps 0 and 200 and disabled at 100 and 300.
      processing->SetVoiceCaptureVolume(step % 101);
      processing->SetMusicPublishVolume(id, 100 - step % 101);
      processing->SetEarMonitorVolume(step % 50);
      if (step % 100 == 0) engine_->EnableVoiceEarMonitor(step % 200 == 0);
    }
  });
  capture.join();
  playout.join();
  // Set only after both device threads have finished, so the client threads overlap the whole
  // capture and playout run.
  stop = true;
  pusher.join();
  gains.join();
  // Every one of the 200 capture frames must still be processed, and the client must have been
  // asked for playout 200 times.
  ASSERT_TRUE(client_.WaitForFrames(200));
  EXPECT_EQ(200, client_.playouts_.load());
}

}  // namespace
}  // namespace OveloEngine
