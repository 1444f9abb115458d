// Test doubles around the engine's processing: a processing module that
// records what reaches it and hands capture straight back to its process
// transport (on the caller's thread, unchanged, when `echo_capture` is
// set), a process transport that records gains, and a client transport
// that records processed capture and supplies playout.
//
//   auto module = std::make_unique<FakeProcessModule>();
//   FakeProcessModule* seen = module.get();
//   OveloEngineProcessingImpl processing(std::move(module));
//   processing.ProcessRender(block, &format);   // seen->render_blocks()
#ifndef SDK_OVELO_ENGINE_TEST_FAKE_PROCESS_MODULE_H_
#define SDK_OVELO_ENGINE_TEST_FAKE_PROCESS_MODULE_H_

#include <stdint.h>

#include <atomic>
#include <utility>
#include <vector>

#include "engine/include/ovelo_audio_process_module.h"
#include "engine/include/ovelo_engine.h"
#include "rtc_base/synchronization/mutex.h"

namespace OveloEngine {
namespace test {

class FakeProcessModule : public OveloAudioProcessModule {
 public:
  const char* GetVersion() override { return "fake"; }
  // Stores the source as a signed value, so `process_id` stays at -1 until this is first called.
  void SetProcessId(uint64_t source) override { process_id = static_cast<int64_t>(source); }
  // The transport is set under `mutex_` because ProcessCapture reads it under the same lock, which
  // orders a change made while capture runs on another thread.
  void SetProcessTransport(OveloAudioProcessTransport* transport) override {
    vrtc::ovelo::MutexLock lock(&mutex_);
    transport_ = transport;
  }
  void SetProcessStateObserver(OveloAudioProcessStateObserver* observer) override {
    state_observer = observer;
  }
  int Initialize() override { return 0; }
  void ApplyConfig(const OveloAudioProcessingConfig* config) override {
    // The comma operator puts both the copy and the count under the null check, so a null config
    // leaves `apply_config_calls` unchanged.
    if (config) applied_config = *config, ++apply_config_calls;
  }
  void EnableVolumeEvaluation(bool enable, const OveloVolumeEvaluationConfig* config) override {
    ++volume_evaluation_calls;
    volume_evaluation_enabled = enable;
    // A null config still counts the call and records `enable`, but keeps the previous
    // `volume_evaluation`.
    if (config) volume_evaluation = *config;
  }
  void EnableAIDenoise(bool enable, const int* mode) override {
    ++denoise_calls;
    denoise_enabled = enable;
    // A null mode records -1, which tells it apart from the initial -2 that means this was never
    // called.
    denoise_mode = mode ? *mode : -1;
  }
  int proc_sample_rate_hz() override { return 0; }
  int proc_split_sample_rate_hz() override { return 0; }
  int num_input_channels() override { return 0; }
  int num_proc_channels() override { return 0; }
  int num_output_channels() override { return 0; }
  int num_reverse_channels() override { return 0; }
  void set_output_will_be_muted(bool) override {}
  void SetRuntimeSetting(const OveloRuntimeSetting*) override {}
  bool PostRuntimeSetting(const OveloRuntimeSetting*) override { return false; }
  int ProcessCapture(const int16_t* audio, const OveloStreamFormat* format) override {
    // Needs a non-null format and `audio` holding this many samples, e.g. 160 samples per channel
    // times 2 channels copies 320 samples.
    const size_t count = static_cast<size_t>(format->samples_per_channel * format->channels);
    vrtc::ovelo::MutexLock lock(&mutex_);
    capture_blocks_.emplace_back(audio, audio + count);
    capture_formats_.push_back(*format);
    // Echoes the caller's own buffer with source 0 and 2 bytes per sample per frame (4 for
    // stereo). This runs while `mutex_` is held, so the transport must not call this module's
    // locking accessors from within OnProcessedCapture.
    if (echo_capture && transport_) {
      transport_->OnProcessedCapture(0, audio, format->samples_per_channel,
                                     format->channels * 2, format->channels,
                                     format->sample_rate_hz);
    }
    return 0;
  }
  int ProcessRender(const int16_t* audio, const OveloStreamFormat* format) override {
    const size_t count = static_cast<size_t>(format->samples_per_channel * format->channels);
    vrtc::ovelo::MutexLock lock(&mutex_);
    render_blocks_.emplace_back(audio, audio + count);
    render_formats_.push_back(*format);
    // Returns 7, not the 0 that ProcessCapture returns, so the two results can be told apart.
    return 7;
  }
  void set_stream_analog_level(int) override {}
  int recommended_stream_analog_level() override { return 0; }
  int set_stream_delay_ms(int) override { return 0; }
  int stream_delay_ms() override { return 0; }
  void set_stream_key_pressed(bool) override {}
  const OveloAudioProcessingStats* GetStatistics() override { return nullptr; }
  const OveloAudioProcessingStats* GetStatistics(bool) override { return nullptr; }
  const vrtc::ovelo::AudioProcessing::Config* GetConfig() override { return nullptr; }
  // Divides the rate by 100 to get one 10 ms block, e.g. 48000 Hz gives 480 samples.
  int SamplesPer10Ms(int rate) override { return rate / 100; }

  // Returns a copy taken under the lock, so a test reads a snapshot while audio threads keep
  // appending.
  std::vector<std::vector<int16_t>> capture_blocks() {
    vrtc::ovelo::MutexLock lock(&mutex_);
    return capture_blocks_;
  }
  std::vector<std::vector<int16_t>> render_blocks() {
    vrtc::ovelo::MutexLock lock(&mutex_);
    return render_blocks_;
  }
  std::vector<OveloStreamFormat> render_formats() {
    vrtc::ovelo::MutexLock lock(&mutex_);
    return render_formats_;
  }

  // Only `echo_capture` and `process_id` are atomic. Read the plain fields below only after the
  // calls that write them have finished.
  std::atomic<bool> echo_capture{true};
  std::atomic<int64_t> process_id{-1};
  OveloAudioProcessStateObserver* state_observer = nullptr;
  OveloAudioProcessingConfig applied_config;
  int apply_config_calls = 0;
  int volume_evaluation_calls = 0;
  bool volume_evaluation_enabled = false;
  OveloVolumeEvaluationConfig volume_evaluation;
  int denoise_calls = 0;
  bool denoise_enabled = false;
  // -2 means EnableAIDenoise was never called.
  int denoise_mode = -2;

 private:
  // Guards `transport_` and the four block and format vectors.
  vrtc::ovelo::Mutex mutex_;
  OveloAudioProcessTransport* transport_ = nullptr;
  std::vector<std::vector<int16_t>> capture_blocks_;
  std::vector<OveloStreamFormat> capture_formats_;
  std::vector<std::vector<int16_t>> render_blocks_;
  std::vector<OveloStreamFormat> render_formats_;
};

// Records the gains the processing facade hands on.
class RecordingProcessTransport : public OveloAudioProcessTransport {
 public:
  // Discards processed capture; only the three gain setters below record anything, and they do so
  // without a lock.
  void OnProcessedCapture(uint64_t, const int16_t*, int, int, int, int) override {}
  void SetVoiceCaptureVolume(double gain) override { voice_gains.push_back(gain); }
  void SetMusicPublishVolume(int channel_id, double gain) override {
    // Each call appends one (channel_id, gain) pair in call order, so repeated gains for a channel
    // all stay.
    music_gains.emplace_back(channel_id, gain);
  }
  void SetEarMonitorVolume(double gain) override { ear_gains.push_back(gain); }

  std::vector<double> voice_gains;
  std::vector<std::pair<int, double>> music_gains;
  std::vector<double> ear_gains;
};

// Records processed capture; plays `playout` (16 kHz mono, 160 a call).
class RecordingClientTransport : public OveloEngineTransport {
 public:
  void OnProcessedCaptureData(const int16_t* data, int samples_per_channel, int bytes_per_frame,
                              int channels, int sample_rate_hz) override {
    vrtc::ovelo::MutexLock lock(&mutex_);
    // Copies samples_per_channel * channels samples. The `last_*` fields are written under the
    // lock but are public, so read them only once capture has stopped.
    captures_.emplace_back(data, data + samples_per_channel * channels);
    last_bytes_per_frame = bytes_per_frame;
    last_channels = channels;
    last_rate = sample_rate_hz;
  }
  void OnNeedPlayoutData(int16_t* data, int samples_per_channel, int, int channels,
                         int) override {
    vrtc::ovelo::MutexLock lock(&mutex_);
    const size_t count = static_cast<size_t>(samples_per_channel * channels);
    // Stops at `count` or at the end of `playout`, whichever comes first, and leaves the rest of
    // `data` as the caller had it. The position carries across calls: with 400 samples at 160 per
    // call, the calls fill 160, 160, then 80, then nothing.
    for (size_t i = 0; i < count && playout_position_ < playout.size(); ++i)
      data[i] = playout[playout_position_++];
    // Counts every request, including those made after `playout` has run out.
    ++playout_requests;
  }
  std::vector<std::vector<int16_t>> captures() {
    vrtc::ovelo::MutexLock lock(&mutex_);
    return captures_;
  }

  // Fill this before playout starts: it is read under the lock but written without one.
  std::vector<int16_t> playout;
  int playout_requests = 0;
  int last_bytes_per_frame = 0;
  int last_channels = 0;
  int last_rate = 0;

 private:
  vrtc::ovelo::Mutex mutex_;
  std::vector<std::vector<int16_t>> captures_;
  // Index of the next `playout` sample to hand out; it is never reset, so refilling `playout`
  // resumes from here.
  size_t playout_position_ = 0;
};

}  // namespace test
}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_TEST_FAKE_PROCESS_MODULE_H_
