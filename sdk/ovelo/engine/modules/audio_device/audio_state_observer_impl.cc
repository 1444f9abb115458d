/*
 * Turns the audio blocks and device notifications from the platform module into events for the
 * engine's OveloAudioStateObserver. Capture, render and share each have their own LevelMeter with
 * its own mutex. OnData keeps a decaying peak and a running energy in it, and once per reporting
 * interval it takes a level and an energy under the lock and posts them after releasing it. Every
 * event goes through Post to the task queue that was current at construction, wrapped in the
 * safety flag that the destructor clears. Settings are read on every call, so a changed switch
 * applies from the next block or event.
 */
#include "engine/modules/audio_device/audio_state_observer_impl.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>

#include "rtc_base/logging.h"

namespace OveloEngine {
namespace {

// The level follows the held peak every this many blocks.
constexpr int kLevelUpdateInterval = 11;
// Largest positive 16-bit sample; the peak is measured against it for the 0..100 level and for the
// energy fraction.
constexpr double kFullScale = 32767.0;

// Copies both fixed 128-byte fields byte for byte, so a name without a terminating NUL still
// copies whole. The assert keeps the memcpy from overrunning or cutting short if either record
// changes size.
OveloAudioDeviceInfo ToEngineInfo(const vrtc::ovelo::AudioDeviceInfo& info) {
  OveloAudioDeviceInfo out;
  static_assert(sizeof(out.name) == sizeof(info.name) && sizeof(out.id) == sizeof(info.id),
                "both device records are 128 bytes");
  memcpy(out.name, info.name, sizeof(out.name));
  memcpy(out.id, info.id, sizeof(out.id));
  return out;
}

}  // namespace

// The delivery queue is whatever queue is running the constructor. If the constructor runs on a
// thread without one, it is null and Post drops every report and event.
AudioStateObserverImpl::AudioStateObserverImpl(OveloAudioStateObserver* target,
                                               const AudioStateSettings* settings,
                                               OveloAudioDeviceStateHandler* handler)
    : target_(target),
      handler_(handler),
      settings_(settings),
      delivery_thread_(vrtc::ovelo::TaskQueueBase::Current()),
      safety_(vrtc::ovelo::TaskSafetyFlag::Create()) {}

// Tasks still waiting in the queue check this flag and skip their body, so none of them touches
// target_ or audio_route_ after destruction.
AudioStateObserverImpl::~AudioStateObserverImpl() { safety_->SetNotAlive(); }

void AudioStateObserverImpl::Post(vrtc::ovelo::Task task) {
  if (!delivery_thread_) return;
  delivery_thread_->PostTask(vrtc::ovelo::SafeTask(safety_, std::move(task)));
}

void AudioStateObserverImpl::OnData(LevelMeter& meter, OveloAudioLevelKind kind, bool level_on,
                                    bool energy_on, int interval_ms, const void* audio_samples,
                                    size_t samples_per_channel, size_t channels,
                                    uint32_t sample_rate_hz) {
  if (!level_on && !energy_on) return;
  // Blocks that would not fit in the work frame, and rates below 1 kHz, are ignored whole. The
  // meter's counters do not advance for them.
  if (samples_per_channel * channels > vrtc::ovelo::AudioFrame::kMaxDataSizeSamples ||
      sample_rate_hz < 1000) {
    return;
  }
  int level = 0;
  int energy = 0;
  bool report = false;
  {
    // The lock covers all of the meter's state, including work_frame. Two calls for the same
    // direction therefore never share the frame halfway through.
    vrtc::ovelo::MutexLock lock(&meter.mutex);
    vrtc::ovelo::AudioFrame& frame = meter.work_frame;
    frame.UpdateFrame(0, static_cast<const int16_t*>(audio_samples), samples_per_channel,
                      static_cast<int>(sample_rate_hz), vrtc::ovelo::AudioFrame::kNormalSpeech,
                      vrtc::ovelo::AudioFrame::kVadUnknown, channels);
    // For example, 480 samples at 48000 Hz give 480 / 48.0 = 10 ms.
    const double duration_ms =
        static_cast<double>(samples_per_channel) / (sample_rate_hz / 1000.0);
    int16_t frame_max = 0;
    if (!frame.muted()) {
      const int16_t* data = frame.data();
      int peak = 0;
      for (size_t i = 0; i < samples_per_channel * channels; ++i) {
        peak = std::max(peak, abs(static_cast<int>(data[i])));
      }
      // abs(-32768) is 32768, which does not fit in int16_t, so the peak is capped at 32767. A
      // muted frame counts as a peak of 0.
      frame_max = static_cast<int16_t>(std::min(peak, 32767));
    }
    meter.held_max = std::max(meter.held_max, frame_max);
    // On every 11th block the level jumps to the highest peak seen since the last update, and the
    // held peak drops to a quarter. For example, a held 20000 becomes level 20000 and held 5000,
    // so a later quiet stretch pulls the level down step by step.
    if (++meter.update_count == kLevelUpdateInterval) {
      meter.current_level = meter.held_max;
      meter.update_count = 0;
      meter.held_max = static_cast<int16_t>(meter.held_max >> 2);
    }
    const double fraction = meter.current_level / kFullScale;
    // The energy is the squared level fraction times the block's length in ms. It is never reset
    // here and keeps growing across reports. A level of 16384 over 10 ms adds about 0.25 × 10 =
    // 2.5.
    meter.total_energy += fraction * fraction * duration_ms;
    meter.total_duration_ms += duration_ms;

    // Intervals below one block never report.
    const int frames_per_report = interval_ms / 10;
    // The count assumes 10 ms blocks: the default 300 ms gives a report every 30 blocks.
    if (frames_per_report > 0 && ++meter.frame_count >= frames_per_report) {
      meter.frame_count = 0;
      report = true;
      // The value is truncated: a level of 16384 reports 16384 / 32767 × 100 = 50. A switched-off
      // kind reports 0.
      level = level_on ? static_cast<int>(meter.current_level / kFullScale * 100) : 0;
      energy = energy_on ? static_cast<int>(meter.total_energy) : 0;
    }
  }
  if (!report) return;
  // The task is posted after the mutex is released, so the target's callback never runs while the
  // meter is locked.
  Post([this, kind, level, energy] {
    if (target_) target_->OnAudioLevel(kind, level, energy);
  });
}

void AudioStateObserverImpl::OnCaptureData(const void* audio_samples, size_t samples_per_channel,
                                           size_t /*bytes_per_sample*/, size_t channels,
                                           uint32_t sample_rate_hz) {
  OnData(capture_, kAudioLevelCapture, settings_->enable_audio_level_capture,
         settings_->enable_energy_capture, settings_->capture_interval_ms, audio_samples,
         samples_per_channel, channels, sample_rate_hz);
}

void AudioStateObserverImpl::OnRenderData(const void* audio_samples, size_t samples_per_channel,
                                          size_t /*bytes_per_sample*/, size_t channels,
                                          uint32_t sample_rate_hz) {
  OnData(render_, kAudioLevelRender, settings_->enable_audio_level_render,
         settings_->enable_energy_render, settings_->render_interval_ms, audio_samples,
         samples_per_channel, channels, sample_rate_hz);
}

void AudioStateObserverImpl::OnShareData(const void* audio_samples, size_t samples_per_channel,
                                         size_t /*bytes_per_sample*/, size_t channels,
                                         uint32_t sample_rate_hz) {
  OnData(share_, kAudioLevelShare, settings_->enable_audio_level_share,
         settings_->enable_energy_share, settings_->share_interval_ms, audio_samples,
         samples_per_channel, channels, sample_rate_hz);
}

void AudioStateObserverImpl::OnDefaultDeviceChanged(const vrtc::ovelo::AudioDeviceInfo& input,
                                                    const vrtc::ovelo::AudioDeviceInfo& output) {
  if (!settings_->enable_device_change || !target_) return;
  // The device records are copied into the task by value, so the caller's records need not outlive
  // the posted delivery.
  Post([this, input = ToEngineInfo(input), output = ToEngineInfo(output)] {
    RTC_LOG(LS_INFO) << "AudioStateObserverImpl::OnDefaultDeviceChanged";
    target_->OnDefaultDeviceChanged(input, output);
  });
}

void AudioStateObserverImpl::OnVolumeChanged(int stream, int volume) {
  if (!settings_->enable_volume_change || !target_) return;
  Post([this, stream, volume] {
    RTC_LOG(LS_INFO) << "AudioStateObserverImpl::OnVolumeChanged:" << stream << ":" << volume;
    target_->OnVolumeChanged(stream, volume);
  });
}

void AudioStateObserverImpl::OnMuteStateChanged(bool muted) {
  if (!settings_->enable_mute_change || !target_) return;
  Post([this, muted] {
    RTC_LOG(LS_INFO) << "AudioStateObserverImpl::OnMuteStateChanged";
    target_->OnMuteStateChanged(muted);
  });
}

void AudioStateObserverImpl::OnDefaultDeviceChanged(bool input) {
  if (!settings_->enable_device_change || !target_) return;
  Post([this, input] {
    RTC_LOG(LS_INFO) << "AudioStateObserverImpl::OnDefaultDeviceChanged";
    target_->OnDefaultDeviceChanged(input);
  });
}

void AudioStateObserverImpl::OnInterruptionBegin() {
  if (!settings_->enable_interruption_change || !target_) return;
  Post([this] {
    RTC_LOG(LS_INFO) << "AudioStateObserverImpl::OnInterruptionBegin";
    target_->OnInterruptionBegin();
  });
}

void AudioStateObserverImpl::OnInterruptionEnd() {
  // Needs only a handler, not the interruption setting: the restart note is logged even when
  // interruption events are switched off.
  if (handler_) {
    // The device may need a restart after an interruption; nothing asks for
    // one yet, so the need is only noted.
    Post([] { RTC_LOG(LS_INFO) << "AudioStateObserverImpl::OnDeviceRestartRequired"; });
  }
  if (!settings_->enable_interruption_change || !target_) return;
  Post([this] {
    RTC_LOG(LS_INFO) << "AudioStateObserverImpl::OnInterruptionEnd";
    target_->OnInterruptionEnd();
  });
}

void AudioStateObserverImpl::OnAudioRouteChanged(int route) {
  // The route is stored before the settings check, so it stays current even while route events are
  // off.
  audio_route_ = route;
  if (!settings_->enable_audio_route_change || !target_) return;
  Post([this] {
    // The task reads the route when it runs, not when it was posted. If two changes are queued,
    // both tasks report the newer route.
    const int latest = audio_route_;
    RTC_LOG(LS_INFO) << "AudioStateObserverImpl::OnAudioRouteChanged:" << latest;
    target_->OnAudioRouteChanged(latest);
  });
}

void AudioStateObserverImpl::OnDeviceAdded(const vrtc::ovelo::AudioDeviceInfo& device) {
  // strnlen stops at the 128-byte field, because the name may fill the field without a NUL.
  RTC_LOG(LS_INFO) << "AudioStateObserverImpl::OnDeviceAdded "
                   << std::string(device.name, strnlen(device.name, sizeof(device.name)));
}

void AudioStateObserverImpl::OnDeviceRemoved(const vrtc::ovelo::AudioDeviceInfo& device) {
  RTC_LOG(LS_INFO) << "AudioStateObserverImpl::OnDeviceRemoved "
                   << std::string(device.name, strnlen(device.name, sizeof(device.name)));
}

}  // namespace OveloEngine
