/*
 * Provides a device whose microphone audio comes from the application rather than hardware, and
 * whose playout goes to an observer rather than a speaker. PushExternalAudioData appends
 * interleaved 16-bit samples to recording_store_ under lock_. A capture thread running CaptureTick
 * takes one 10 ms frame per tick from the front of the store and hands it to the attached
 * AudioDeviceBuffer, switching to a 5 ms tick once 101 ms or more is queued until it falls to 80
 * ms. A playout thread running PlayoutTick asks the buffer for 10 ms of mixed audio and passes it
 * to the observer. Rates and channel counts should be set before the Init or Start calls, which
 * size the per-10 ms counts and frames from them.
 */
#include "modules/audio_device/custom/custom_audio_device.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "audio/utility/audio_frame_operations.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr char kCustomDeviceName[] = "custom_device_ios";
constexpr char kCustomDeviceGuid[] = "custom_device_ios_unique_id";
// Normal pace of both threads; one tick moves one 10 ms frame.
constexpr int64_t kCapturePeriodMs = 10;
// Tick period while catching up, so two frames leave the store per 10 ms of clock.
constexpr int64_t kCatchUpPeriodMs = 5;
// Catch-up starts above this much buffered audio and ends at or below the
// second figure.
constexpr int64_t kCatchUpOnMs = 101;
constexpr int64_t kCatchUpOffMs = 80;
// Length of the window over which CaptureTick counts pushed samples, delivered samples and
// deadline misses before logging and resetting them.
constexpr int64_t kStatsWindowMs = 10000;
// Frames between voice-activity log lines; 1000 frames of 10 ms each come to 10 s at the normal
// pace.
constexpr uint64_t kVadReportFrames = 1000;
// Shortest gap between two overflow warnings from PushExternalAudioData.
constexpr int64_t kOverflowWarningIntervalMs = 10000;

// Numbers each device in creation order so the thread names of one device differ from another's.
std::atomic<int> g_next_instance{0};

}  // namespace

// The clock is stored, not owned, and is read on every tick and overflow, so it must outlive the
// device.
CustomAudioDevice::CustomAudioDevice(const rtc::MonotonicClock* clock)
    : clock_(clock), instance_(g_next_instance.fetch_add(1)) {}

CustomAudioDevice::~CustomAudioDevice() {
  // A thread left running would tick on a destroyed device: stop it.
  if (capture_thread_) StopRecording();
  if (playout_thread_) StopPlayout();
}

int32_t CustomAudioDevice::ActiveAudioLayer(AudioLayer& /*layer*/) const { return -1; }
// Nothing is opened: Init always succeeds and one device is reported in each direction.
AudioDeviceGeneric::InitStatus CustomAudioDevice::Init() { return kOk; }
int32_t CustomAudioDevice::Terminate() { return 0; }
bool CustomAudioDevice::Initialized() const { return true; }
int16_t CustomAudioDevice::PlayoutDevices() { return 1; }
int16_t CustomAudioDevice::RecordingDevices() { return 1; }

// Only index 0 exists. The name is zeroed before copying so the caller's whole array is written,
// and snprintf truncates at kNameSize; guid may be null and is then skipped.
int32_t CustomAudioDevice::PlayoutDeviceName(uint16_t index, char name[kNameSize],
                                             char guid[kGuidSize]) {
  if (index != 0) return -1;
  memset(name, 0, kNameSize);
  snprintf(name, kNameSize, "%s", kCustomDeviceName);
  if (guid != nullptr) {
    memset(guid, 0, kGuidSize);
    snprintf(guid, kGuidSize, "%s", kCustomDeviceGuid);
  }
  return 0;
}

// Recording reports the same single name and GUID as playout.
int32_t CustomAudioDevice::RecordingDeviceName(uint16_t index, char name[kNameSize],
                                               char guid[kGuidSize]) {
  return PlayoutDeviceName(index, name, guid);
}

// Only index 0 is accepted; the Windows device-type overloads always fail.
int32_t CustomAudioDevice::SetPlayoutDevice(uint16_t index) {
  if (index != 0) return -1;
  playout_device_ = 0;
  return 0;
}

int32_t CustomAudioDevice::SetPlayoutDevice(WindowsDeviceType) { return -1; }

int32_t CustomAudioDevice::SetRecordingDevice(uint16_t index) {
  if (index != 0) return -1;
  recording_device_ = 0;
  return 0;
}

int32_t CustomAudioDevice::SetRecordingDevice(WindowsDeviceType) { return -1; }

int32_t CustomAudioDevice::PlayoutIsAvailable(bool& available) {
  available = false;
  return -1;
}

// Refused while playing, since the running thread sizes its ticks from playout_samples_per_10ms_.
// The per-channel count is the rate over 100, e.g. 48000 Hz gives 480; an attached buffer is told
// the rate and channel count.
int32_t CustomAudioDevice::InitPlayout() {
  rtc::RecursiveLockScope scope(&lock_);
  if (playing_) return -1;
  playout_samples_per_10ms_ = static_cast<size_t>(playout_sample_rate_ / 100);
  if (audio_device_buffer_) {
    audio_device_buffer_->SetPlayoutSampleRate(playout_sample_rate_);
    audio_device_buffer_->SetPlayoutChannels(playout_channels_);
  }
  return 0;
}

// The count starts at 0, so this is false until InitPlayout or StartPlayout has run.
bool CustomAudioDevice::PlayoutIsInitialized() const {
  rtc::RecursiveLockScope scope(&lock_);
  return playout_samples_per_10ms_ != 0;
}

// Available while the selected device is index 0, the only one SetRecordingDevice accepts.
int32_t CustomAudioDevice::RecordingIsAvailable(bool& available) {
  available = recording_device_ == 0;
  return available ? 0 : -1;
}

// Same as InitPlayout for the capture side.
int32_t CustomAudioDevice::InitRecording() {
  rtc::RecursiveLockScope scope(&lock_);
  if (recording_) return -1;
  recording_samples_per_10ms_ = static_cast<size_t>(recording_sample_rate_ / 100);
  if (audio_device_buffer_) {
    audio_device_buffer_->SetRecordingSampleRate(recording_sample_rate_);
    audio_device_buffer_->SetRecordingChannels(recording_channels_);
  }
  return 0;
}

// True from construction, since the per-channel count starts at 160 rather than 0.
bool CustomAudioDevice::RecordingIsInitialized() const {
  rtc::RecursiveLockScope scope(&lock_);
  return recording_samples_per_10ms_ != 0;
}

// Shared by StartPlayout and the manual-tick test path; returns false when already playing so no
// second thread is started. A zero deadline makes the first tick take the clock's current time as
// its start.
bool CustomAudioDevice::StartPlayoutState() {
  if (playing_) return false;
  rtc::RecursiveLockScope scope(&lock_);
  playout_deadline_ms_ = 0;
  // The frame is sized from the same per-10 ms count the ticks ask the
  // buffer for, so a rate set after InitPlayout cannot overrun it.
  playout_samples_per_10ms_ = static_cast<size_t>(playout_sample_rate_ / 100);
  playout_frame_.SetSize(playout_samples_per_10ms_ * playout_channels_);
  playing_ = true;
  return true;
}

// Returns 0 when already playing without starting another thread.
int32_t CustomAudioDevice::StartPlayout() {
  if (!StartPlayoutState()) return 0;
  playout_thread_.reset(new rtc::PlatformThread(
      &PlayoutThreadFunc, this, "vrtc_audio_module_play_thread" + std::to_string(instance_),
      rtc::kRealtimePriority));
  playout_thread_->Start();
  RTC_LOG(LS_INFO) << "Started playout capture to output file: ";
  return 0;
}

// playing_ is cleared first so the thread's next tick returns false and its loop ends; the thread
// is stopped without lock_ held, because each playout tick takes lock_ for its work.
int32_t CustomAudioDevice::StopPlayout() {
  {
    rtc::RecursiveLockScope scope(&lock_);
    playing_ = false;
  }
  if (playout_thread_) {
    playout_thread_->Stop();
    playout_thread_.reset();
  }
  rtc::RecursiveLockScope scope(&lock_);
  // The frame is resized again by the next StartPlayoutState.
  playout_frame_.Clear();
  RTC_LOG(LS_INFO) << "Stopped playout capture to output file: ";
  return 0;
}

bool CustomAudioDevice::Playing() const { return playing_; }

// Resets pacing, catch-up and stats so a restart begins a fresh window, and sizes capture_frame_
// for all channels, e.g. 48000 Hz stereo gives 480 × 2 = 960 samples. The store is not cleared
// here; StopRecording empties it.
void CustomAudioDevice::StartRecordingState() {
  rtc::RecursiveLockScope scope(&lock_);
  capture_deadline_ms_ = 0;
  catch_up_ = false;
  stats_window_start_ms_ = 0;
  stats_pushed_ = 0;
  stats_delivered_ = 0;
  stats_deadline_misses_ = 0;
  recording_samples_per_10ms_ = static_cast<size_t>(recording_sample_rate_ / 100);
  capture_frame_.SetSize(recording_samples_per_10ms_ * recording_channels_);
  recording_ = true;
}

// recording_ is checked first so a second call starts no second capture thread.
int32_t CustomAudioDevice::StartRecording() {
  if (recording_) return 0;
  StartRecordingState();
  capture_thread_.reset(new rtc::PlatformThread(
      &CaptureThreadFunc, this, "vrtc_audio_module_capture_thread" + std::to_string(instance_),
      rtc::kRealtimePriority));
  capture_thread_->Start();
  return 0;
}

// Mirrors StopPlayout; the store is emptied so audio pushed in this session is not delivered after
// the next start.
int32_t CustomAudioDevice::StopRecording() {
  {
    rtc::RecursiveLockScope scope(&lock_);
    recording_ = false;
  }
  if (capture_thread_) {
    capture_thread_->Stop();
    capture_thread_.reset();
  }
  rtc::RecursiveLockScope scope(&lock_);
  recording_store_.Clear();
  return 0;
}

bool CustomAudioDevice::Recording() const { return recording_; }
// Only the microphone side reports as initialized; every volume and mute control below returns -1.
int32_t CustomAudioDevice::InitSpeaker() { return -1; }
bool CustomAudioDevice::SpeakerIsInitialized() const { return false; }
int32_t CustomAudioDevice::InitMicrophone() { return 0; }
bool CustomAudioDevice::MicrophoneIsInitialized() const { return true; }
int32_t CustomAudioDevice::SpeakerVolumeIsAvailable(bool&) { return -1; }
int32_t CustomAudioDevice::SetSpeakerVolume(uint32_t) { return -1; }
int32_t CustomAudioDevice::SpeakerVolume(uint32_t&) const { return -1; }
int32_t CustomAudioDevice::MaxSpeakerVolume(uint32_t&) const { return -1; }
int32_t CustomAudioDevice::MinSpeakerVolume(uint32_t&) const { return -1; }
int32_t CustomAudioDevice::MicrophoneVolumeIsAvailable(bool&) { return -1; }
int32_t CustomAudioDevice::SetMicrophoneVolume(uint32_t) { return -1; }
int32_t CustomAudioDevice::MicrophoneVolume(uint32_t&) const { return -1; }
int32_t CustomAudioDevice::MaxMicrophoneVolume(uint32_t&) const { return -1; }
int32_t CustomAudioDevice::MinMicrophoneVolume(uint32_t&) const { return -1; }
int32_t CustomAudioDevice::SpeakerMuteIsAvailable(bool&) { return -1; }
int32_t CustomAudioDevice::SetSpeakerMute(bool) { return -1; }
int32_t CustomAudioDevice::SpeakerMute(bool&) const { return -1; }
int32_t CustomAudioDevice::MicrophoneMuteIsAvailable(bool&) { return -1; }
int32_t CustomAudioDevice::SetMicrophoneMute(bool) { return -1; }
int32_t CustomAudioDevice::MicrophoneMute(bool&) const { return -1; }

int32_t CustomAudioDevice::StereoPlayoutIsAvailable(bool& available) {
  available = false;
  return -1;
}

// Sets 1 or 2 channels; the frame takes the new count at the next StartPlayout and the buffer at
// the next InitPlayout or AttachAudioBuffer.
int32_t CustomAudioDevice::SetStereoPlayout(bool enable) {
  rtc::RecursiveLockScope scope(&lock_);
  playout_channels_ = enable ? 2 : 1;
  return 0;
}

int32_t CustomAudioDevice::StereoPlayout(bool& enabled) const {
  rtc::RecursiveLockScope scope(&lock_);
  enabled = playout_channels_ == 2;
  return 0;
}

int32_t CustomAudioDevice::StereoRecordingIsAvailable(bool& available) {
  available = false;
  return -1;
}

// PushExternalAudioData and CaptureTick read the new count on their next call; capture_frame_ is
// sized for it at the next start and the buffer learns it at InitRecording or AttachAudioBuffer.
int32_t CustomAudioDevice::SetStereoRecording(bool enable) {
  rtc::RecursiveLockScope scope(&lock_);
  recording_channels_ = enable ? 2 : 1;
  return 0;
}

int32_t CustomAudioDevice::StereoRecording(bool& enabled) const {
  rtc::RecursiveLockScope scope(&lock_);
  enabled = recording_channels_ == 2;
  return 0;
}

// Nothing sits between the buffer and the observer, so zero delay is reported.
int32_t CustomAudioDevice::PlayoutDelay(uint16_t& delay_ms) const {
  delay_ms = 0;
  return 0;
}

// Pushes the current rates and channel counts so a buffer attached after they were set still
// matches them; a null buffer detaches, and the ticks then skip buffer calls.
void CustomAudioDevice::AttachAudioBuffer(AudioDeviceBuffer* buffer) {
  rtc::RecursiveLockScope scope(&lock_);
  audio_device_buffer_ = buffer;
  if (!buffer) return;
  buffer->SetRecordingSampleRate(recording_sample_rate_);
  buffer->SetPlayoutSampleRate(playout_sample_rate_);
  buffer->SetRecordingChannels(recording_channels_);
  buffer->SetPlayoutChannels(playout_channels_);
}

// Forwards to the buffer only on a change. The per-10 ms count is not recomputed here; it follows
// the new rate at the next InitPlayout or StartPlayout.
int32_t CustomAudioDevice::SetPlayoutSampleRate(int32_t sample_rate_hz) {
  if (sample_rate_hz != playout_sample_rate_ && audio_device_buffer_) {
    audio_device_buffer_->SetPlayoutSampleRate(sample_rate_hz);
  }
  playout_sample_rate_ = sample_rate_hz;
  return 0;
}

// Same as the playout setter. PushExternalAudioData reads the rate directly, so its cap follows at
// once, while the tick's frame count waits for InitRecording or StartRecording.
int32_t CustomAudioDevice::SetRecordingSampleRate(int32_t sample_rate_hz) {
  if (sample_rate_hz != recording_sample_rate_ && audio_device_buffer_) {
    audio_device_buffer_->SetRecordingSampleRate(sample_rate_hz);
  }
  recording_sample_rate_ = sample_rate_hz;
  return 0;
}

// Appends under lock_, so any thread may push while the capture thread drains. The all-channel 10
// ms count sets the cap, e.g. 48000 Hz stereo gives 960 samples per 10 ms and 960 × 200 = 192000
// samples for kMaxBufferedMs.
void CustomAudioDevice::PushExternalAudioData(const int16_t* data, size_t size_bytes) {
  rtc::RecursiveLockScope scope(&lock_);
  const size_t samples_per_10ms_all_channels =
      static_cast<size_t>(recording_sample_rate_ * recording_channels_ * 0.01);
  if (!recording_ || samples_per_10ms_all_channels == 0 || data == nullptr) return;
  // Bytes to samples; an odd trailing byte is ignored.
  const size_t samples = size_bytes / 2;
  recording_store_.AppendData(data, samples);
  stats_pushed_ += samples;
  // A producer far ahead of the capture pace must not grow the store without
  // bound: keep the newest kMaxBufferedMs of audio.
  const size_t max_samples = samples_per_10ms_all_channels * (kMaxBufferedMs / 10);
  // Drops the oldest excess by shifting the newest max_samples to the front, e.g. 192480 stored
  // drops 480.
  if (recording_store_.size() > max_samples) {
    const size_t drop = recording_store_.size() - max_samples;
    memmove(recording_store_.data(), recording_store_.data() + drop,
            max_samples * sizeof(int16_t));
    recording_store_.SetSize(max_samples);
    dropped_samples_ += drop;
    // dropped_samples_ adds up drops between warnings; each logged line reports the total since
    // the last one and then resets it.
    rtc::RunRateLimited(
        &overflow_warnings_, kOverflowWarningIntervalMs,
        [&] {
          RTC_LOG(LS_WARNING) << "Recording buffer full (" << kMaxBufferedMs
                              << " ms): dropped " << dropped_samples_ << " oldest samples";
          dropped_samples_ = 0;
        },
        __FILE__, __LINE__, clock_->NowMillis());
  }
}

void CustomAudioDevice::SetRemoteAudioDataObserver(RemoteAudioDataObserver* observer) {
  // The playout tick calls the observer under the lock; taking it here means
  // a detached observer is never called again once this returns.
  rtc::RecursiveLockScope scope(&lock_);
  observer_ = observer;
}

// Only records the request; the capture tick performs the fade. Non-positive values mean 1 s and
// longer ones are cut to kMaxFadeOutSeconds.
void CustomAudioDevice::RequestRecordingBufferClean(float fade_out_seconds) {
  rtc::RecursiveLockScope scope(&lock_);
  clean_requested_ = true;
  fade_out_seconds_ = fade_out_seconds > 0 ? std::min(fade_out_seconds, kMaxFadeOutSeconds) : 1.0f;
  RTC_LOG(LS_INFO) << "Need to Clean Buffer. Set fade out seconds to: " << fade_out_seconds_;
}

// Counts interleaved samples, so stereo audio counts two per sample instant.
size_t CustomAudioDevice::BufferedSamples() {
  rtc::RecursiveLockScope scope(&lock_);
  return recording_store_.size();
}

// Loops until a tick returns false, which happens once recording_ is cleared.
void CustomAudioDevice::CaptureThreadFunc(void* device) {
  CustomAudioDevice* self = static_cast<CustomAudioDevice*>(device);
  while (self->CaptureTick()) {
  }
}

void CustomAudioDevice::PlayoutThreadFunc(void* device) {
  CustomAudioDevice* self = static_cast<CustomAudioDevice*>(device);
  while (self->PlayoutTick()) {
  }
}

// Called only when now is before the deadline, so the wait is positive; it sleeps on the system's
// steady time, not on clock_.
void CustomAudioDevice::SleepUntil(int64_t deadline_ms, int64_t now_ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(deadline_ms - now_ms));
}

// Each call either sleeps until the deadline, or advances the deadline and moves at most one frame
// from the store to the buffer. A zero deadline marks the first tick after a start.
bool CustomAudioDevice::CaptureTick() {
  if (!recording_) return false;
  const int64_t now = clock_->NowMillis();
  if (capture_deadline_ms_ == 0) {
    capture_deadline_ms_ = now;
    rtc::RecursiveLockScope scope(&lock_);
    stats_window_start_ms_ = now;
  }
  if (now < capture_deadline_ms_) {
    SleepUntil(capture_deadline_ms_, now);
    return true;
  }

  size_t frame_samples_per_channel = 0;
  {
    rtc::RecursiveLockScope scope(&lock_);
    // The store holds interleaved samples of every channel.
    const size_t samples_per_10ms = recording_samples_per_10ms_ * recording_channels_;
    const size_t stored = recording_store_.size();
    // Queue depth in ms from the all-channel count, e.g. 16 kHz mono gives 160 per 10 ms, so 1632
    // stored is 102 ms and turns catch-up on; it turns off at 1280 samples or fewer.
    const int64_t buffered_ms =
        samples_per_10ms == 0 ? 0 : static_cast<int64_t>(stored * 10 / samples_per_10ms);
    if (!catch_up_ && buffered_ms >= kCatchUpOnMs) {
      catch_up_ = true;
      RTC_LOG(LS_INFO) << "[audio stats] enable 2x catch-up, buffered=" << buffered_ms << " ms";
    } else if (catch_up_ && buffered_ms <= kCatchUpOffMs) {
      catch_up_ = false;
      RTC_LOG(LS_INFO) << "[audio stats] disable 2x catch-up, buffered=" << buffered_ms << " ms";
    }
    const int64_t period = catch_up_ ? kCatchUpPeriodMs : kCapturePeriodMs;
    const int64_t old_deadline = capture_deadline_ms_;
    // When the clock is already past the new deadline, pacing restarts from now instead of running
    // extra ticks, e.g. deadline 100, now 125, period 10: 110 is passed, a 25 ms miss is logged
    // and the next deadline is 135.
    capture_deadline_ms_ += period;
    if (now >= capture_deadline_ms_) {
      RTC_LOG(LS_WARNING) << "Recording thread missed deadline by " << now - old_deadline
                          << " ms";
      capture_deadline_ms_ = now + period;
      ++stats_deadline_misses_;
    }
    if (clean_requested_) {
      // Runs under the lock so the fade and the frame take below see the same store. It receives
      // the per-channel count and multiplies by channels itself.
      CleanRecordingBufferWithFadeOut(recording_samples_per_10ms_, fade_out_seconds_);
      clean_requested_ = false;
      RTC_LOG(LS_INFO) << "Recording buffer cleaned now";
    }
    const int64_t window_ms = now - stats_window_start_ms_;
    // window_ms is at least kStatsWindowMs here, so the per-second rates never divide by zero.
    if (window_ms >= kStatsWindowMs) {
      const size_t n = recording_store_.size();
      const int64_t buffered_now =
          samples_per_10ms == 0 ? 0 : static_cast<int64_t>(n * 10 / samples_per_10ms);
      RTC_LOG(LS_INFO) << "[audio stats] recordingBuffer: " << n << " samples, " << 2 * n
                       << " bytes, about " << buffered_now << " ms; input=" << stats_pushed_
                       << " (" << stats_pushed_ * 1000 / window_ms << "/s), output="
                       << stats_delivered_ << " (" << stats_delivered_ * 1000 / window_ms
                       << "/s), deadlineMisses=" << stats_deadline_misses_;
      stats_pushed_ = 0;
      stats_delivered_ = 0;
      stats_deadline_misses_ = 0;
      stats_window_start_ms_ = now;
    }
    // Too little queued: the tick delivers nothing and keeps what is stored until the producer
    // adds more.
    if (samples_per_10ms == 0 || recording_store_.size() < samples_per_10ms) return true;
    // Copies the oldest 10 ms into capture_frame_ and shifts the remainder to the front, keeping
    // the store's order.
    capture_frame_.SetData(recording_store_.data(), samples_per_10ms);
    const size_t rest = recording_store_.size() - samples_per_10ms;
    memmove(recording_store_.data(), recording_store_.data() + samples_per_10ms,
            rest * sizeof(int16_t));
    recording_store_.SetSize(rest);
    stats_delivered_ += samples_per_10ms;
    frame_samples_per_channel = recording_samples_per_10ms_;
  }

  // The buffer calls and the voice-activity update run outside lock_, so pushes are not blocked
  // while the frame is delivered.
  if (audio_device_buffer_) {
    audio_device_buffer_->SetRecordedFrame(capture_frame_.data(), frame_samples_per_channel);
  }
  UpdateVoiceActivityBits(frame_samples_per_channel, recording_channels_, capture_frame_.data(),
                          vad_frame_counter_, &vad_history_, &vad_active_frames_);
  // Every kVadReportFrames delivered frames the 64-bit history is logged as its low and high
  // 32-bit halves with the store's current size, then reset.
  if (++vad_frame_counter_ >= kVadReportFrames) {
    char line[1024];
    size_t left;
    {
      rtc::RecursiveLockScope scope(&lock_);
      left = recording_store_.size();
    }
    snprintf(line, sizeof(line), "[audio stats]adm device 10s: L0x%08x-H0x%08x left: %zu",
             static_cast<uint32_t>(vad_history_ & 0xffffffffu),
             static_cast<uint32_t>(vad_history_ >> 32), left);
    RTC_LOG(LS_INFO) << line;
    vad_frame_counter_ = 0;
    vad_history_ = 0;
  }
  if (audio_device_buffer_) audio_device_buffer_->DeliverRecordedData();
  return true;
}

// Same pacing as CaptureTick at a fixed 10 ms, without catch-up or stats. The work after pacing
// runs under lock_, which keeps the observer from being swapped mid-call.
bool CustomAudioDevice::PlayoutTick() {
  if (!playing_) return false;
  const int64_t now = clock_->NowMillis();
  if (playout_deadline_ms_ == 0) playout_deadline_ms_ = now;
  if (now < playout_deadline_ms_) {
    SleepUntil(playout_deadline_ms_, now);
    return true;
  }
  const int64_t old_deadline = playout_deadline_ms_;
  playout_deadline_ms_ += kCapturePeriodMs;
  if (now >= playout_deadline_ms_) {
    RTC_LOG(LS_WARNING) << "Playout thread missed deadline by " << now - old_deadline << " ms";
    playout_deadline_ms_ = now + kCapturePeriodMs;
  }
  rtc::RecursiveLockScope scope(&lock_);
  if (!audio_device_buffer_ || playout_channels_ == 0) return true;
  // Per-channel count from the frame, e.g. a 320-sample stereo frame gives 160.
  const size_t frames = playout_frame_.size() / playout_channels_;
  // The buffer copies its own channel count of samples; never more than the
  // frame holds.
  if (audio_device_buffer_->PlayoutChannels() * frames > playout_frame_.size()) return true;
  // Asks the buffer to produce that many per-channel samples, then copies them into
  // playout_frame_.
  audio_device_buffer_->RequestPlayoutData(frames);
  audio_device_buffer_->CopyPlayoutData(playout_frame_.data());
  if (observer_) {
    // 2 is the byte size of one 16-bit sample.
    observer_->OnRemoteAudioData(playout_frame_.data(), frames, 2, playout_channels_,
                                 playout_sample_rate_);
  }
  return true;
}

// Caller holds lock_. Keeps the oldest samples covering the given seconds, scales them by a
// falling linear ramp and drops everything newer.
bool CustomAudioDevice::CleanRecordingBufferWithFadeOut(size_t samples_per_10ms, float seconds) {
  if (samples_per_10ms == 0) {
    RTC_LOG(LS_WARNING) << "CleanRecordingBufferWithFadeOut: invalid basic parameters";
    return false;
  }
  const float s = seconds > 0 ? seconds : 1.0f;
  RTC_LOG(LS_INFO) << "CleanRecordingBufferWithFadeOut: start fade out (" << s << "s)";
  // E.g. 0.5 s at 16 kHz mono: 50 × 160 × 1 = 8000 samples; a fade under 10 ms truncates to zero
  // and empties the store.
  const size_t keep = static_cast<size_t>(s * 100) * samples_per_10ms * recording_channels_;
  const size_t count = std::min(keep, recording_store_.size());
  int16_t* samples = recording_store_.data();
  for (size_t i = 0; i < count; ++i) {
    // Gain falls from 1 at the first sample to 1/count at the last, stepping across interleaved
    // samples.
    samples[i] = static_cast<int16_t>(static_cast<float>(samples[i]) *
                                      static_cast<float>(count - i) / static_cast<float>(count));
  }
  recording_store_.SetSize(count);
  RTC_LOG(LS_INFO) << "CleanRecordingBufferWithFadeOut: success. Decayed samples: " << count
                   << " (fade time: " << s << "s)";
  return true;
}

}  // namespace vrtc
