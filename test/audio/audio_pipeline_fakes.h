// Doubles of audio pipeline blocks, small and observable, for tests of the
// audio state and the transports: a saturating mixer, a pass-through
// processing module that counts its calls, a send stream that keeps the frames
// it is handed, and a device module that only tracks its start/stop state.
//
//   auto mixer = rtc::scoped_refptr<test::SaturatingAudioMixer>(
//       new rtc::RefCountedObject<test::SaturatingAudioMixer>());
//   test::RecordingAudioSendStream stream;
//   transport.UpdateAudioSenders({&stream}, 48000, 1);
//   ... stream.frames()[0].sample_rate_hz ...
#ifndef TEST_AUDIO_AUDIO_PIPELINE_FAKES_H_
#define TEST_AUDIO_AUDIO_PIPELINE_FAKES_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "audio/utility/audio_frame_operations.h"
#include "call/audio_send_stream.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace test {

// Mixes every source at a fixed rate with 16-bit saturation.
class SaturatingAudioMixer : public vrtc::AudioMixer {
 public:
  explicit SaturatingAudioMixer(int output_rate_hz = 48000) : output_rate_hz_(output_rate_hz) {}

  bool AddSource(Source* source) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) return false;
    sources_.push_back(source);
    return true;
  }
  void RemoveSource(Source* source) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
  }
  void Mix(size_t number_of_channels, vrtc::AudioFrame* out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++mix_calls_;
    const size_t samples = static_cast<size_t>(output_rate_hz_ / 100);
    out->UpdateFrame(0, nullptr, samples, output_rate_hz_, vrtc::AudioFrame::kNormalSpeech,
                     vrtc::AudioFrame::kVadUnknown, number_of_channels);
    memset(out->mutable_data(), 0, samples * number_of_channels * sizeof(int16_t));
    out->elapsed_time_ms_ = elapsed_ms_;
    out->ntp_time_ms_ = ntp_ms_;
    for (Source* source : sources_) {
      if (source->GetAudioFrameWithInfo(output_rate_hz_, &scratch_) !=
          Source::AudioFrameInfo::kNormal) {
        continue;
      }
      if (scratch_.num_channels_ > number_of_channels) {
        vrtc::AudioFrameOps::DownmixFrame(number_of_channels, &scratch_);
      } else if (scratch_.num_channels_ < number_of_channels) {
        vrtc::AudioFrameOps::UpmixMono(number_of_channels, &scratch_);
      }
      vrtc::AudioFrameOps::AddFrames(scratch_, out);
    }
  }

  void SetTimes(int64_t elapsed_ms, int64_t ntp_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    elapsed_ms_ = elapsed_ms;
    ntp_ms_ = ntp_ms;
  }
  int mix_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mix_calls_;
  }
  size_t source_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sources_.size();
  }

 private:
  const int output_rate_hz_;
  std::mutex mutex_;
  std::vector<Source*> sources_;
  vrtc::AudioFrame scratch_;
  int mix_calls_ = 0;
  int64_t elapsed_ms_ = -1;
  int64_t ntp_ms_ = -1;
};

// A mixer source playing a constant value (or a tone) at any rate, mono.
class ConstantSource : public vrtc::AudioMixer::Source {
 public:
  explicit ConstantSource(int16_t value) : value_(value) {}
  AudioFrameInfo GetAudioFrameWithInfo(int rate, vrtc::AudioFrame* frame) override {
    const size_t samples = static_cast<size_t>(rate / 100);
    frame->UpdateFrame(0, nullptr, samples, rate, vrtc::AudioFrame::kNormalSpeech,
                       vrtc::AudioFrame::kVadActive, 1);
    int16_t* data = frame->mutable_data();
    for (size_t i = 0; i < samples; ++i) data[i] = value_;
    return AudioFrameInfo::kNormal;
  }
  int Ssrc() const override { return 1; }
  int PreferredSampleRate() const override { return 48000; }

 private:
  const int16_t value_;
};

// Processing without a processing stage: counts calls and keeps the last
// delay and key state; can mark frames as voiced to drive typing detection.
class PassThroughAudioProcessing : public vrtc::AudioProcessing {
 public:
  Config GetConfig() const override {
    Config config;
    config.voice_detection.enabled = voice_detection_.load();
    return config;
  }
  int set_stream_delay_ms(int delay_ms) override {
    last_delay_ms_.store(delay_ms);
    return 0;
  }
  void set_stream_key_pressed(bool pressed) override { last_key_pressed_.store(pressed); }
  int ProcessStream(vrtc::AudioFrame* frame) override {
    ++capture_calls_;
    last_rate_hz_.store(frame->sample_rate_hz_);
    last_channels_.store(frame->num_channels_);
    if (voice_detection_.load()) frame->vad_activity_ = vrtc::AudioFrame::kVadActive;
    return 0;
  }
  int ProcessReverseStream(vrtc::AudioFrame*) override {
    ++reverse_calls_;
    return 0;
  }

  std::atomic<bool> voice_detection_{false};
  std::atomic<int> last_delay_ms_{-1};
  std::atomic<bool> last_key_pressed_{false};
  std::atomic<int> capture_calls_{0};
  std::atomic<int> last_rate_hz_{0};
  std::atomic<size_t> last_channels_{0};
  std::atomic<int> reverse_calls_{0};
};

// Keeps what it was sent: the format and samples of each frame, and the
// order in which the streams of one test were called.
class RecordingAudioSendStream : public vrtc::AudioSendStream {
 public:
  struct Received {
    int sample_rate_hz;
    size_t num_channels;
    size_t samples_per_channel;
    std::vector<int16_t> samples;
    const vrtc::AudioFrame* address;
  };

  explicit RecordingAudioSendStream(std::vector<int>* call_order = nullptr, int id = 0)
      : call_order_(call_order), id_(id) {}

  void SendAudioData(std::unique_ptr<vrtc::AudioFrame> frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t count = frame->samples_per_channel_ * frame->num_channels_;
    if (keep_samples_) {
      received_.push_back({frame->sample_rate_hz_, frame->num_channels_,
                           frame->samples_per_channel_,
                           std::vector<int16_t>(frame->data(), frame->data() + count),
                           frame.get()});
    }
    ++frames_;
    if (call_order_ != nullptr) call_order_->push_back(id_);
  }

  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  void set_keep_samples(bool keep) { keep_samples_ = keep; }

 private:
  std::mutex mutex_;
  std::vector<Received> received_;
  int frames_ = 0;
  bool keep_samples_ = true;
  std::vector<int>* const call_order_;
  const int id_;
};

// A device module that only tracks playout and recording state and counts
// the calls that change it.
class StateTrackingDeviceModule : public vrtc::AudioDeviceModule {
 public:
  int32_t InitPlayout() override {
    ++init_playout_calls;
    return init_result;
  }
  int32_t StartPlayout() override {
    ++start_playout_calls;
    playing_ = true;
    return 0;
  }
  int32_t StopPlayout() override {
    ++stop_playout_calls;
    playing_ = false;
    return 0;
  }
  bool Playing() const override { return playing_; }
  int32_t InitRecording() override {
    ++init_recording_calls;
    return init_result;
  }
  int32_t StartRecording() override {
    ++start_recording_calls;
    recording_ = true;
    return 0;
  }
  int32_t StopRecording() override {
    ++stop_recording_calls;
    recording_ = false;
    return 0;
  }
  bool Recording() const override { return recording_; }

  int init_result = 0;
  int init_playout_calls = 0, start_playout_calls = 0, stop_playout_calls = 0;
  int init_recording_calls = 0, start_recording_calls = 0, stop_recording_calls = 0;

 private:
  bool playing_ = false;
  bool recording_ = false;
};

}  // namespace test

#endif  // TEST_AUDIO_AUDIO_PIPELINE_FAKES_H_
