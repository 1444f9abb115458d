/*
 * Bridges the audio device to the rest of the call. Each 10 ms capture block is checked, converted
 * to the format CaptureSampleRate picks, metered and optionally run through audio processing. It
 * is then muted on request, mixed with audio stored by PushExternalCaptureAudio and fanned out to
 * the senders. Playout takes a frame from a WAV source, the mixer or silence, feeds the echo
 * reference, then fits it to the device's channels and rate. Senders, send format, timing sums,
 * level, typing flag and trace sit under capture_lock_, the pushed-audio ring buffer under
 * external_mutex_, and the mute and processing switches are atomics.
 */
#include "audio/audio_transport_impl.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "audio/remix_resample.h"
#include "audio/utility/audio_frame_operations.h"
#include "rtc_base/logging.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_event_monitor.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/vexo_qoe_trace_monitor.h"

namespace vrtc {
namespace {

// Looks up the process-wide monitor for this source on every call and ticks it only when one
// exists and is enabled, so a missing monitor is not an error.
void MarkFrameArrived(VexoGlobalEventMonitor::FrameSource source) {
  rtc::VAVFrameMonitor* monitor = VexoGlobalEventMonitor::GetInstance()->GetFrameMonitor(source);
  if (monitor != nullptr && monitor->enabled()) monitor->OnFrame();
}

// Pushed audio must be one 10 ms block the resampler and a frame can hold.
bool ValidExternalBlock(size_t samples_per_channel, size_t bytes_per_sample, size_t channels,
                        uint32_t sample_rate) {
  // Exactly one 10 ms block: the rate must be a multiple of 100 so rate/100 is exact. 44100 Hz
  // needs 441 frames, so 440 fails; 11025 Hz fails the modulo; 96000 and 4000 fail the range.
  return bytes_per_sample == sizeof(int16_t) && channels >= 1 && channels <= 2 &&
         sample_rate >= 8000 && sample_rate <= 48000 && sample_rate % 100 == 0 &&
         samples_per_channel == sample_rate / 100;
}

}  // namespace

// Copies the six switches once; a transport never sees configuration changes made after it is
// built.
AudioTransportSettings AudioTransportSettings::FromGlobalConfig() {
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  AudioTransportSettings settings;
  settings.check_audio_data = config->CheckAudioDataEnable;
  settings.report_device_data = config->ReportMobileAudioAdmDataEnable;
  settings.report_send_data = config->ReportAudioSendDataEnable;
  settings.report_play_data = config->ReportAudioPlayDataEnable;
  settings.dump_input_pcm = config->DumpAudioInputPcm;
  settings.qoe_trace = config->EnableDebugQoeTrace;
  return settings;
}

// Picks the lowest of the four native rates not below the lower of the two inputs. Device 44100
// with sender 48000 gives 48000, and device 32000 with sender 24000 gives 32000. Both at 96000
// find no native rate that high and fall back to 48000. With no senders the send rate is the 8000
// default, so any device gives 8000.
int CaptureSampleRate(int device_rate_hz, int send_rate_hz) {
  const int wanted = std::min(device_rate_hz, send_rate_hz);
  for (int rate : {8000, 16000, 32000, 48000}) {
    if (rate >= wanted) return rate;
  }
  return 48000;
}

// Takes its settings from the global configuration and the system clock; the other constructor
// lets tests inject both.
AudioTransportImpl::AudioTransportImpl(AudioMixer* mixer, AudioProcessing* audio_processing)
    : AudioTransportImpl(mixer, audio_processing, AudioTransportSettings::FromGlobalConfig(),
                         rtc::MonotonicClock::System()) {}

// Each stats object gets its kind and the matching report switch; whether it updates at all is
// decided per call by check_audio_data.
AudioTransportImpl::AudioTransportImpl(AudioMixer* mixer, AudioProcessing* audio_processing,
                                       const AudioTransportSettings& settings,
                                       const rtc::MonotonicClock* clock)
    : settings_(settings),
      clock_(clock),
      device_stats_(AudioActivityStats::kDevice, true, settings.report_device_data),
      sent_stats_(AudioActivityStats::kSent, true, settings.report_send_data),
      played_stats_(AudioActivityStats::kPlayed, true, settings.report_play_data),
      audio_processing_(audio_processing),
      mixer_(mixer) {
  // The ring buffer is sized once here from the header constants and is only cleared later, never
  // resized.
  external_buffer_.Init(kExternalBufferElementSize, kExternalBufferElementCount);
  // The trace calls back into CaptureTraceText, which takes capture_lock_, so its lambda holds
  // this; capture_trace_ owns the trace, so it goes with the transport.
  capture_trace_.reset(new rtc::QoETrace(
      rtc::QoETrace::kCapture, [this] { return CaptureTraceText(); }, rtc::Thread::Current(),
      settings_.qoe_trace));
}

AudioTransportImpl::~AudioTransportImpl() = default;

// Runs under capture_lock_ and only while processing is on. Each call adds the gap since the
// previous callback start. It also folds in the processing time measured by the previous callback,
// resetting it to -1 so it is counted once. Every 500 calls it logs averages and latches the
// level. Example: 500 callbacks 10 ms apart give 499 gaps, and 4990 / 500 = 9 ms.
// last_callback_ms_ survives the reset, so later periods sum 500 gaps.
void AudioTransportImpl::UpdateCaptureTiming(int64_t start_ms) {
  // Negative means no previous callback yet, so the first call adds no interval.
  if (last_callback_ms_ >= 0) interval_sum_ms_ += start_ms - last_callback_ms_;
  if (last_process_ms_ >= 0) {
    process_sum_ms_ += last_process_ms_;
    ++process_count_;
    last_process_ms_ = -1;
  }
  if (++callback_count_ % kCaptureReportFrames == 0) {
    const int64_t average_interval = interval_sum_ms_ / kCaptureReportFrames;
    const int64_t average_process = process_count_ > 0 ? process_sum_ms_ / process_count_ : 0;
    // capture_level_ changes only here, so GetCaptureLevel reports -1 until the first report.
    capture_level_ = capture_level_meter_.Average();
    RTC_LOG(LS_INFO) << "AudioFrame Sample Info: Avg Sample:" << average_interval
                     << " ms APM Process use:" << average_process << " ms "
                     << (disable_audio_processing_.load() ? "Disable APM" : "Enable APM")
                     << " [AudioLevel] Capture AvgDB:" << capture_level_;
    interval_sum_ms_ = 0;
    callback_count_ = 0;
    process_count_ = 0;
    process_sum_ms_ = 0;
  }
  last_callback_ms_ = start_ms;
}

int32_t AudioTransportImpl::RecordedDataIsAvailable(
    const void* audio_data, size_t number_of_frames, size_t bytes_per_sample,
    size_t number_of_channels, uint32_t sample_rate, uint32_t audio_delay_milliseconds,
    int32_t /*clock_drift*/, uint32_t /*volume*/, bool key_pressed, uint32_t& new_mic_volume) {
  // Always zero; no microphone volume change is requested.
  new_mic_volume = 0;
  // A bad block is logged and dropped but still answered with 0, so the device keeps delivering;
  // the size check keeps the block within one AudioFrame.
  if (audio_data == nullptr || bytes_per_sample != sizeof(int16_t) || number_of_channels == 0 ||
      number_of_frames * number_of_channels > AudioFrame::kMaxDataSizeSamples) {
    RTC_LOG(LS_ERROR) << "RecordedDataIsAvailable: unusable block of " << number_of_frames
                      << " frames, " << number_of_channels << " channels, " << bytes_per_sample
                      << " bytes per sample";
    return 0;
  }
  const int16_t* samples = static_cast<const int16_t*>(audio_data);

  // Device statistics see the raw device samples, before conversion.
  if (settings_.check_audio_data) device_stats_.Update(number_of_frames, number_of_channels, samples);
  MarkFrameArrived(VexoGlobalEventMonitor::kAudioCapture);

  // One timestamp serves both the callback interval and, after processing, the processing
  // duration.
  const int64_t start_ms = clock_->NowMillis();
  // Read once so the whole callback follows one decision even if set_disable_audio_processing runs
  // concurrently.
  const bool processing = !disable_audio_processing_.load();
  if (processing) {
    rtc::RecursiveLockScope lock(&capture_lock_);
    UpdateCaptureTiming(start_ms);
  }

  bool swap_stereo_channels = false;
  int send_sample_rate_hz = 0;
  size_t send_num_channels = 0;
  {
    // The send format and swap flag are copied and the lock released, so conversion and processing
    // run without holding it.
    rtc::RecursiveLockScope lock(&capture_lock_);
    swap_stereo_channels = swap_stereo_channels_;
    send_sample_rate_hz = send_sample_rate_hz_;
    send_num_channels = send_num_channels_;
  }

  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  // Rate from CaptureSampleRate, channels the lower count; a 44.1 kHz stereo device with a 48 kHz
  // mono sender yields 48000 Hz mono.
  frame->sample_rate_hz_ = CaptureSampleRate(static_cast<int>(sample_rate), send_sample_rate_hz);
  frame->num_channels_ = std::min(number_of_channels, send_num_channels);
  // capture_resampler_ keeps its state across calls and is used only on this capture path.
  voe::RemixAndResample(samples, number_of_frames, number_of_channels, static_cast<int>(sample_rate),
                        &capture_resampler_, frame.get());
  // Size after conversion, used by the meter and by the mute below.
  const size_t frame_samples = frame->samples_per_channel_ * frame->num_channels_;
  // Measured before processing, muting and external audio, so the level reflects the microphone
  // alone.
  capture_level_meter_.Analyze(frame->data(), frame_samples);

  // The dump file is created on first use; its name tag uses the device rate and channels, though
  // the frame written is the converted one.
  if (settings_.dump_input_pcm) {
    if (!input_dump_) input_dump_.reset(new rtc::PcmDumpFile());
    input_dump_->WriteFrame("audio_input" + std::to_string(sample_rate) + "_" +
                                std::to_string(number_of_channels),
                            *frame);
  }

  bool typing_detected = false;
  if (processing && audio_processing_ != nullptr) {
    // Delay and key state are set before ProcessStream so they apply to this frame.
    audio_processing_->set_stream_delay_ms(static_cast<int>(audio_delay_milliseconds));
    audio_processing_->set_stream_key_pressed(key_pressed);
    audio_processing_->ProcessStream(frame.get());
    // Swapping happens only after processing, so with processing off the channels are never
    // swapped.
    if (swap_stereo_channels && frame->num_channels_ == 2) AudioFrameOps::SwapStereo(frame.get());
    {
      rtc::RecursiveLockScope lock(&capture_lock_);
      // Stored for the next UpdateCaptureTiming to fold in.
      last_process_ms_ = clock_->NowMillis() - start_ms;
    }
    // The typing detector runs only with voice detection enabled and a known VAD result; otherwise
    // typing_detected stays false.
    if (audio_processing_->GetConfig().voice_detection.enabled &&
        frame->vad_activity_ != AudioFrame::kVadUnknown) {
      typing_detected =
          typing_detection_.Process(key_pressed, frame->vad_activity_ == AudioFrame::kVadActive);
    }
  }

  // Silenced in place, not marked muted: the external audio is still added.
  if (mute_recorded_data_.load()) memset(frame->mutable_data(), 0, frame_samples * sizeof(int16_t));

  // Added after the mute, so pushed audio still goes out while the microphone is silenced.
  AddExternalAudio(frame.get());

  // Held to the end so stats, typing flag and fan-out see one sender list; UpdateAudioSenders
  // cannot replace it mid-send.
  rtc::RecursiveLockScope lock(&capture_lock_);
  if (settings_.check_audio_data) {
    sent_stats_.Update(frame->samples_per_channel_, frame->num_channels_, frame->data());
  }
  // Overwritten on every callback, so a skipped detector clears the flag.
  typing_noise_detected_ = typing_detected;
  SendToSenders(std::move(frame), audio_senders_);
  return 0;
}

void AudioTransportImpl::SendToSenders(std::unique_ptr<AudioFrame> frame,
                                       const std::vector<AudioSendStream*>& senders) {
  // No senders: the frame is dropped.
  if (senders.empty()) return;
  // Every sender but the first gets a copy; the first takes the original,
  // last, so that no copy is made for a single sender.
  for (auto it = senders.begin() + 1; it != senders.end(); ++it) {
    std::unique_ptr<AudioFrame> copy(new AudioFrame());
    copy->CopyFrom(*frame);
    (*it)->SendAudioData(std::move(copy));
  }
  senders.front()->SendAudioData(std::move(frame));
}

// Shapes the read frame like the capture frame and zeroes it, so any part the ring buffer cannot
// fill stays silent. With nothing pushed, the addition leaves the capture frame unchanged. The
// tests expect the sum clipped at the int16 limits.
void AudioTransportImpl::AddExternalAudio(AudioFrame* frame) {
  std::lock_guard<std::mutex> lock(external_mutex_);
  external_read_frame_.sample_rate_hz_ = frame->sample_rate_hz_;
  external_read_frame_.num_channels_ = frame->num_channels_;
  external_read_frame_.samples_per_channel_ = frame->samples_per_channel_;
  const size_t count = frame->samples_per_channel_ * frame->num_channels_;
  int16_t* data = external_read_frame_.mutable_data();
  memset(data, 0, count * sizeof(int16_t));
  // Asks for as many bytes as the capture frame holds; what is read is consumed, so each pushed
  // block is added once.
  external_buffer_.Read(reinterpret_cast<uint8_t*>(data), count * sizeof(int16_t));
  AudioFrameOps::AddFrames(external_read_frame_, frame);
}

void AudioTransportImpl::PushExternalCaptureAudio(const void* audio_data, size_t number_of_frames,
                                                  size_t bytes_per_sample,
                                                  size_t number_of_channels,
                                                  uint32_t sample_rate) {
  // Checked before taking the lock, so malformed calls from any thread cost only a log line.
  if (audio_data == nullptr ||
      !ValidExternalBlock(number_of_frames, bytes_per_sample, number_of_channels, sample_rate)) {
    RTC_LOG(LS_WARNING) << "PushExternalCaptureAudio: ignored block of " << number_of_frames
                        << " frames, " << number_of_channels << " channels, " << bytes_per_sample
                        << " bytes per sample at " << sample_rate << " Hz";
    return;
  }
  std::lock_guard<std::mutex> lock(external_mutex_);
  // The buffer's format is fixed at 16 kHz mono. The first push finds the 8000 Hz default, clears
  // the buffer and switches; later pushes skip this.
  if (external_sample_rate_hz_ != 16000 || external_num_channels_ != 1) {
    external_buffer_.Clear();
    external_sample_rate_hz_ = 16000;
    external_num_channels_ = 1;
  }
  external_frame_.sample_rate_hz_ = external_sample_rate_hz_;
  external_frame_.num_channels_ = external_num_channels_;
  // Each push is converted to the buffer's format by external_resampler_, whose state is kept
  // under the mutex.
  voe::RemixAndResample(static_cast<const int16_t*>(audio_data), number_of_frames,
                        number_of_channels, static_cast<int>(sample_rate), &external_resampler_,
                        &external_frame_);
  const size_t bytes =
      external_frame_.samples_per_channel_ * external_frame_.num_channels_ * sizeof(int16_t);
  // Only what fits is written; with the buffer full the rest of the block is dropped rather than
  // overwriting older audio.
  const size_t room = external_buffer_.capacity() - external_buffer_.readable();
  external_buffer_.Write(reinterpret_cast<const uint8_t*>(external_frame_.data()),
                         std::min(bytes, room));
}

int32_t AudioTransportImpl::NeedMorePlayData(size_t nSamples, size_t nBytesPerSample,
                                             size_t nChannels, uint32_t samplesPerSec,
                                             void* audioSamples, size_t& nSamplesOut,
                                             int64_t* elapsed_time_ms, int64_t* ntp_time_ms) {
  // Zero until a block is written, so a rejected request reports no samples.
  nSamplesOut = 0;
  // A rejected request leaves the device buffer untouched and still returns 0.
  if (audioSamples == nullptr || nBytesPerSample != sizeof(int16_t) || nChannels == 0 ||
      nSamples * nChannels > AudioFrame::kMaxDataSizeSamples) {
    RTC_LOG(LS_ERROR) << "NeedMorePlayData: unusable request of " << nSamples << " frames, "
                      << nChannels << " channels, " << nBytesPerSample << " bytes per sample";
    return 0;
  }
  MarkFrameArrived(VexoGlobalEventMonitor::kAudioPlayout);

  // While a file plays, the mixer is not called, the timestamps are left as they were and no echo
  // reference is fed; the file is read at 48000 Hz.
  if (wav_source_.playing()) {
    wav_source_.GetAudioFrameWithInfo(48000, &mixed_frame_);
  } else {
    if (mixer_) {
      mixer_->Mix(nChannels, &mixed_frame_);
    } else {
      // With no mixer, a silent 10 ms frame at the device's rate and channels; the test without a
      // mixer sees zeros.
      mixed_frame_.UpdateFrame(0, nullptr, samplesPerSec / 100, static_cast<int>(samplesPerSec),
                               AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, nChannels);
    }
    *elapsed_time_ms = mixed_frame_.elapsed_time_ms_;
    *ntp_time_ms = mixed_frame_.ntp_time_ms_;
    // The echo reference is the mixed frame before it is fitted to the device.
    if (!disable_audio_processing_.load() && audio_processing_ != nullptr)
      audio_processing_->ProcessReverseStream(&mixed_frame_);
  }

  int16_t* destination = static_cast<int16_t*>(audioSamples);
  // Yields the samples written, or -1 when the frame cannot be fitted.
  const int written = [&] {
    // The WAV source is always stereo: fit it to the device's channels so the
    // device buffer is never overrun.
    if (mixed_frame_.num_channels_ > nChannels) {
      AudioFrameOps::DownmixFrame(nChannels, &mixed_frame_);
    } else if (mixed_frame_.num_channels_ < nChannels) {
      AudioFrameOps::UpmixMono(nChannels, &mixed_frame_);
    }
    // Any channel mismatch left after the down- or upmix counts as failure.
    if (mixed_frame_.num_channels_ != nChannels) return -1;
    // Reinitializes only when the input rate, output rate or channel count changes.
    if (render_resampler_.InitializeIfNeeded(mixed_frame_.sample_rate_hz_,
                                             static_cast<int>(samplesPerSec), nChannels) != 0) {
      return -1;
    }
    // Output is capped at the device buffer; a 48 kHz frame for a 44.1 kHz mono device gives 441
    // samples.
    return render_resampler_.Resample(mixed_frame_.data(),
                                      mixed_frame_.samples_per_channel_ * nChannels, destination,
                                      nSamples * nChannels);
  }();
  // On failure the whole buffer is silenced and reported full. nSamplesOut counts samples over all
  // channels, e.g. 960 for 480 stereo frames.
  if (written < 0) {
    memset(destination, 0, nSamples * nChannels * sizeof(int16_t));
    nSamplesOut = nSamples * nChannels;
  } else {
    nSamplesOut = static_cast<size_t>(written);
  }

  // The statistics take a per-channel count.
  if (settings_.check_audio_data) played_stats_.Update(nSamplesOut / nChannels, nChannels, destination);
  return 0;
}

// Pulls straight from the mixer, with no WAV source and no echo reference; invalid input or no
// mixer returns with the buffer and times untouched.
void AudioTransportImpl::PullRenderData(int bits_per_sample, int sample_rate,
                                        size_t number_of_channels, size_t number_of_frames,
                                        void* audio_data, int64_t* elapsed_time_ms,
                                        int64_t* ntp_time_ms) {
  if (audio_data == nullptr || bits_per_sample != 16 || number_of_channels == 0 ||
      number_of_frames * number_of_channels > AudioFrame::kMaxDataSizeSamples || !mixer_) {
    return;
  }
  mixer_->Mix(number_of_channels, &mixed_frame_);
  *elapsed_time_ms = mixed_frame_.elapsed_time_ms_;
  *ntp_time_ms = mixed_frame_.ntp_time_ms_;
  int16_t* destination = static_cast<int16_t*>(audio_data);
  // The checks short-circuit in order, and any failure silences the whole buffer.
  if (mixed_frame_.num_channels_ != number_of_channels ||
      render_resampler_.InitializeIfNeeded(mixed_frame_.sample_rate_hz_, sample_rate,
                                           number_of_channels) != 0 ||
      render_resampler_.Resample(mixed_frame_.data(),
                                 mixed_frame_.samples_per_channel_ * number_of_channels,
                                 destination, number_of_frames * number_of_channels) < 0) {
    memset(destination, 0, number_of_frames * number_of_channels * sizeof(int16_t));
  }
}

void AudioTransportImpl::MuteRecordedData(bool mute) {
  // Atomic, with no lock; takes effect from the next capture callback.
  mute_recorded_data_.store(mute);
  RTC_LOG(LS_INFO) << "MuteRecordedData" << " " << "mute_Recorded_Data:" << mute;
}

// Refused with -1 without a mixer; a null name is passed on as an empty string.
int32_t AudioTransportImpl::startPlayWavFile(const char* file_name,
                                             std::function<void(int)> on_end) {
  if (!mixer_) {
    RTC_LOG(LS_ERROR) << "startPlayWavFile" << "mixer_ is null";
    return -1;
  }
  wav_source_.startPlay(file_name != nullptr ? file_name : "", std::move(on_end));
  return 0;
}

int32_t AudioTransportImpl::stopPlayWavFile() {
  if (!mixer_) {
    RTC_LOG(LS_ERROR) << "stopPlayWavFile" << "mixer_ is null";
    return -1;
  }
  wav_source_.stopPlay();
  return 0;
}

int AudioTransportImpl::GetCaptureLevel() {
  rtc::RecursiveLockScope lock(&capture_lock_);
  return capture_level_;
}

// Senders and send format change together under the lock, so a capture callback sees a matching
// pair.
void AudioTransportImpl::UpdateAudioSenders(std::vector<AudioSendStream*> senders,
                                            int send_sample_rate_hz, size_t send_num_channels) {
  rtc::RecursiveLockScope lock(&capture_lock_);
  audio_senders_ = std::move(senders);
  send_sample_rate_hz_ = send_sample_rate_hz;
  send_num_channels_ = send_num_channels;
}

// Returns a copy taken under the lock; later updates do not change it.
std::vector<AudioSendStream*> AudioTransportImpl::audio_senders() {
  rtc::RecursiveLockScope lock(&capture_lock_);
  return audio_senders_;
}

void AudioTransportImpl::SetStereoChannelSwapping(bool enable) {
  rtc::RecursiveLockScope lock(&capture_lock_);
  swap_stereo_channels_ = enable;
}

bool AudioTransportImpl::typing_noise_detected() {
  rtc::RecursiveLockScope lock(&capture_lock_);
  return typing_noise_detected_;
}

// Stores the switch and takes the trace out under the lock. Enabling builds a fresh trace even if
// one existed; disabling leaves none, as has_capture_trace reports.
void AudioTransportImpl::set_disable_audio_processing(bool disable) {
  std::unique_ptr<rtc::QoETrace> old_trace;
  {
    rtc::RecursiveLockScope lock(&capture_lock_);
    disable_audio_processing_.store(disable);
    old_trace = std::move(capture_trace_);
  }
  // The trace asks for its text under the capture lock, so it is destroyed
  // and made outside it.
  old_trace.reset();
  if (!disable) {
    std::unique_ptr<rtc::QoETrace> trace(new rtc::QoETrace(
        rtc::QoETrace::kCapture, [this] { return CaptureTraceText(); }, rtc::Thread::Current(),
        settings_.qoe_trace));
    rtc::RecursiveLockScope lock(&capture_lock_);
    capture_trace_ = std::move(trace);
  }
}

bool AudioTransportImpl::has_capture_trace() {
  rtc::RecursiveLockScope lock(&capture_lock_);
  return capture_trace_ != nullptr;
}

// Averages over the current, unfinished period, dividing by callbacks rather than intervals; right
// after a 500-callback report all counters are zero and both read 0 ms.
std::string AudioTransportImpl::CaptureTraceText() {
  rtc::RecursiveLockScope lock(&capture_lock_);
  const int64_t average_interval = callback_count_ > 0 ? interval_sum_ms_ / callback_count_ : 0;
  const int64_t average_process = process_count_ > 0 ? process_sum_ms_ / process_count_ : 0;
  return "AudioFrame Sample Info: Avg Sample:" + std::to_string(average_interval) +
         " ms APM Process use:" + std::to_string(average_process) + " ms " +
         (disable_audio_processing_.load() ? "Disable APM" : "Enable APM");
}

}  // namespace vrtc
