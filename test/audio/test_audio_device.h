// test::TestAudioDeviceModule: an audio device module for tests, with no
// hardware. Each 10 ms tick plays one frame out of the registered transport
// into a renderer and records one frame from a capturer into it. Ticks run
// either by hand (Tick()) on a manual clock or on one 10 ms thread.
//
// Capturers: a WAV file, or an echo path that loops playout back through a
// known impulse response after a delay, mixed with near-end speech and noise
// from WAV files. Renderers: a WAV file, or nothing.
//
//   auto echo = std::make_unique<test::EchoPathCapturer>(16000, /*delay_frames=*/4,
//                                                        std::vector<int16_t>{8192});
//   echo->SetNearEnd("near.wav");
//   auto adm = test::TestAudioDeviceModule::Create(
//       std::move(echo), std::make_unique<test::WavRenderer>("out.wav", 16000, 1));
//   adm->Init();
//   adm->RegisterAudioCallback(&transport);
//   adm->InitPlayout(); adm->StartPlayout();
//   adm->InitRecording(); adm->StartRecording();
//   adm->Tick(100);   // one second, by hand
#ifndef TEST_AUDIO_TEST_AUDIO_DEVICE_H_
#define TEST_AUDIO_TEST_AUDIO_DEVICE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/task_queue/task_queue_factory.h"
#include "common_audio/wav_file.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/platform_thread.h"

namespace test {

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual int sample_rate() const = 0;
  virtual size_t channels() const = 0;
  // One 10 ms frame of interleaved samples.
  virtual void Render(const int16_t* samples, size_t count) = 0;
};

class Capturer {
 public:
  virtual ~Capturer() = default;
  virtual int sample_rate() const = 0;
  virtual size_t channels() const = 0;
  // Fills one 10 ms frame; false when there is nothing more to capture.
  virtual bool Capture(int16_t* samples, size_t count) = 0;
  // Every rendered frame, for capturers that hear the playout.
  virtual void OnRendered(const int16_t* /*samples*/, size_t /*count*/) {}
};

// Writes 16-bit PCM to a WAV file; the header is completed on destruction.
class WavRenderer : public Renderer {
 public:
  WavRenderer(const std::string& path, int sample_rate, size_t channels);
  ~WavRenderer() override;
  int sample_rate() const override { return sample_rate_; }
  size_t channels() const override { return channels_; }
  void Render(const int16_t* samples, size_t count) override;

 private:
  void WriteHeader();
  FILE* file_;
  const int sample_rate_;
  const size_t channels_;
  size_t samples_written_ = 0;
};

// Plays a WAV file as the microphone; silence after its end unless looping.
class WavCapturer : public Capturer {
 public:
  explicit WavCapturer(const std::string& path, bool loop = false);
  int sample_rate() const override { return reader_->sample_rate(); }
  size_t channels() const override { return reader_->num_channels(); }
  bool Capture(int16_t* samples, size_t count) override;

 private:
  const std::string path_;
  const bool loop_;
  std::unique_ptr<vrtc::WavReader> reader_;
};

// The microphone of a room whose loudspeaker plays the playout: each
// captured sample is the playout `delay_frames` 10 ms frames earlier through
// the impulse response (taps in Q14, 16384 = 1.0), plus the near-end and
// noise files, saturated to 16 bits. Mono.
class EchoPathCapturer : public Capturer {
 public:
  EchoPathCapturer(int sample_rate, size_t delay_frames, std::vector<int16_t> impulse_response_q14);
  void SetNearEnd(const std::string& wav_path);
  void SetNoise(const std::string& wav_path);
  int sample_rate() const override { return sample_rate_; }
  size_t channels() const override { return 1; }
  bool Capture(int16_t* samples, size_t count) override;
  void OnRendered(const int16_t* samples, size_t count) override;

 private:
  const int sample_rate_;
  const std::vector<int16_t> impulse_response_;
  std::mutex mutex_;
  // Rendered samples not yet heard, starting with the delay's silence.
  std::deque<int16_t> pending_;
  // The last impulse-response-length samples heard, newest last.
  std::vector<int16_t> history_;
  std::unique_ptr<vrtc::WavReader> near_end_;
  std::unique_ptr<vrtc::WavReader> noise_;
};

class TestAudioDeviceModule : public vrtc::AudioDeviceModule {
 public:
  // Either side may be null (nothing captured / playout dropped). A null
  // clock means a manual one the module owns, stepped by Tick().
  static rtc::scoped_refptr<TestAudioDeviceModule> Create(
      std::unique_ptr<Capturer> capturer, std::unique_ptr<Renderer> renderer,
      rtc::ManualMonotonicClock* clock = nullptr);

  TestAudioDeviceModule(std::unique_ptr<Capturer> capturer, std::unique_ptr<Renderer> renderer,
                        rtc::ManualMonotonicClock* clock);
  ~TestAudioDeviceModule() override;

  // `count` ticks by hand, each moving the clock on 10 ms.
  void Tick(int count = 1);
  // Runs the ticks on a 10 ms thread instead, until StopThread.
  void StartThread();
  void StopThread();
  // How far the 10 ms thread fell behind real time at worst, in ms. A loaded
  // machine runs late ticks back to back to catch up, so a call's far side
  // sees bursts its jitter buffer has to stretch: tests that judge playout
  // quality against real time read this to tell a slow machine from a fault.
  int max_thread_lateness_ms() const { return max_thread_lateness_ms_.load(); }
  // Whether the capturer ran out.
  bool capture_done() const { return capture_done_; }
  vrtc::AudioDeviceBuffer* buffer() { return buffer_.get(); }

  int32_t ActiveAudioLayer(AudioLayer* layer) const override;
  int32_t RegisterAudioCallback(vrtc::AudioTransport* transport) override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override { return initialized_; }
  int16_t PlayoutDevices() override { return 1; }
  int16_t RecordingDevices() override { return 1; }
  int32_t SetPlayoutDevice(uint16_t) override { return 0; }
  int32_t SetRecordingDevice(uint16_t) override { return 0; }
  int32_t PlayoutIsAvailable(bool* available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override { return playout_initialized_; }
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override { return recording_initialized_; }
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override { return playing_; }
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override { return recording_; }
  int32_t InitSpeaker() override { return 0; }
  bool SpeakerIsInitialized() const override { return true; }
  int32_t InitMicrophone() override { return 0; }
  bool MicrophoneIsInitialized() const override { return true; }
  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t PlayoutDelay(uint16_t* delay_ms) const override;

 private:
  static void ThreadLoop(void* module);
  void ProcessTick();

  std::unique_ptr<rtc::ManualMonotonicClock> own_clock_;
  rtc::ManualMonotonicClock* const clock_;
  std::unique_ptr<vrtc::TaskQueueFactory> task_queue_factory_;
  std::unique_ptr<vrtc::AudioDeviceBuffer> buffer_;
  std::unique_ptr<Capturer> capturer_;
  std::unique_ptr<Renderer> renderer_;
  std::mutex tick_mutex_;
  std::vector<int16_t> play_frame_;
  std::vector<int16_t> record_frame_;
  bool initialized_ = false;
  bool playout_initialized_ = false;
  bool recording_initialized_ = false;
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};
  std::atomic<bool> capture_done_{false};
  std::atomic<bool> thread_running_{false};
  std::atomic<int> max_thread_lateness_ms_{0};
  std::unique_ptr<rtc::PlatformThread> thread_;
};

}  // namespace test

#endif  // TEST_AUDIO_TEST_AUDIO_DEVICE_H_
