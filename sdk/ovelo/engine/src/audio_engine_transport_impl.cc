/*
 * Moves 10 ms blocks between the device's callbacks, the processing module and the client, with
 * one resampler and one reusable frame per path. On the device's capture thread, capture is
 * converted to the device's last playout format and stored in the ear ring, then handed to
 * processing. Processing returns frames through OnProcessedCapture; each is converted to 16 kHz
 * mono, scaled by the voice gain, mixed with 10 ms from each mixer channel's ring and sent to the
 * client. NeedMorePlayData asks the client for 16 kHz mono, converts it to the device format,
 * passes it to processing as the render signal, then adds the gain-scaled ear ring. Each path's
 * state is guarded by its own mutex, and gains and the device format are atomics.
 */
#include "engine/src/audio_engine_transport_impl.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "audio/remix_resample.h"
#include "audio/utility/audio_frame_operations.h"
#include "engine/src/audio_engine_processing_impl.h"
#include "rtc_base/logging.h"

namespace OveloEngine {
namespace {

using vrtc::ovelo::AudioFrame;

// The rate of every work frame: the next of the four processing rates.
int QuantisedRate(int rate_hz) {
  // Rounds a rate up to 8, 16, 32 or 48 kHz. For example, 11025 → 16000 and 44100 → 48000.
  // Anything at or below 8000, including 0 and negative rates, becomes 8000, and anything above
  // 32000 becomes 48000.
  if (rate_hz <= 8000) return 8000;
  if (rate_hz <= 16000) return 16000;
  if (rate_hz <= 32000) return 32000;
  return 48000;
}

// The playout frame's rate. A device rate whose 10 ms is a whole number of
// samples within the processing range is kept as it is, so the device gets
// exactly the 10 ms it asked for (44.1 kHz devices included); any other rate
// uses the quantised one and the device buffer takes what fits.
int PlayoutFrameRate(int device_rate_hz) {
  // Examples: 44100 is kept, giving 441 samples per 10 ms; 22050 fails the % 100 check and becomes
  // 32000; 96000 is out of range and becomes 48000.
  if (device_rate_hz >= 8000 && device_rate_hz <= 48000 && device_rate_hz % 100 == 0)
    return device_rate_hz;
  return QuantisedRate(device_rate_hz);
}

// Scales the frame's samples by `gain`: in double, then through float, with
// saturation and rounding half away from zero. Unity (within 1e-9) and
// muted frames are left bit-exact.
void ApplyTransportGain(double gain, AudioFrame* frame) {
  // Worked examples: gain 0.5 on 12001 gives 6000.5, which lround makes 6001; gain 2 on 20000
  // gives 40000, clamped to 32767. Skipping unity keeps a volume of 1.0 bit-exact.
  if (std::fabs(gain - 1.0) <= 1e-9 || frame->muted()) return;
  int16_t* samples = frame->mutable_data();
  const size_t count = frame->samples_per_channel_ * frame->num_channels_;
  for (size_t i = 0; i < count; ++i) {
    float scaled = static_cast<float>(gain * samples[i]);
    scaled = std::min(32767.0f, std::max(-32768.0f, scaled));
    samples[i] = static_cast<int16_t>(std::lround(scaled));
  }
}

// The largest count of interleaved samples the mixer reads from a channel in
// 10 ms: what one work frame can hold before remixing.
constexpr int kMaxMixerSamplesPer10Ms = static_cast<int>(AudioFrame::kMaxDataSizeSamples);
// The scratch a channel's 10 ms is read into.
constexpr size_t kMixerScratchBytes = 96000;

}  // namespace

// The ring is created at full capacity for each channel. A full ring keeps what it already holds:
// after 1.5 s of 48 kHz mono is pushed, only the first second is heard.
OveloEngineTransportImpl::MixerChannel::MixerChannel() { ring.Init(kChannelRingBytes, 1); }
OveloEngineTransportImpl::MixerChannel::~MixerChannel() = default;

// The trailing () zero-fills both buffers.
OveloEngineTransportImpl::OveloEngineTransportImpl()
    : client_playout_buffer_(new int16_t[kMixerScratchBytes / 2]()),
      scratch_(new uint8_t[kMixerScratchBytes]()) {
  share_ring_.Init(kEarRingBytes, 1);
}

OveloEngineTransportImpl::~OveloEngineTransportImpl() = default;

// The overload without a capture time does nothing and reports success. Only the timestamped
// overload below routes capture.
int32_t OveloEngineTransportImpl::RecordedDataIsAvailable(const void*, int, int, int, int, int,
                                                          int, int, bool, int&) {
  return 0;
}

int32_t OveloEngineTransportImpl::RecordedDataIsAvailable(
    const void* audio_samples, int samples_per_channel, int /*bytes_per_frame*/, int channels,
    int sample_rate_hz, int /*total_delay_ms*/, int /*clock_drift*/, int /*current_mic_level*/,
    bool /*key_pressed*/, int& /*new_mic_level*/, int64_t /*estimated_capture_time_ns*/) {
  // Under ear_mutex_ the capture is converted to the device's last playout format: 16 kHz mono
  // until the first NeedMorePlayData. With a 48 kHz mono device, 480 captured samples become 480
  // samples, i.e. 960 bytes written to the ear ring.
  const int16_t* samples = static_cast<const int16_t*>(audio_samples);
  {
    vrtc::ovelo::MutexLock lock(&ear_mutex_);
    if (ear_monitor_enabled_.load() && ear_ring_) {
      capture_to_ear_frame_.sample_rate_hz_ = PlayoutFrameRate(device_playout_rate_hz_.load());
      capture_to_ear_frame_.num_channels_ = static_cast<size_t>(device_playout_channels_.load());
      vrtc::ovelo::voe::RemixAndResample(samples, static_cast<size_t>(samples_per_channel),
                       static_cast<size_t>(channels), sample_rate_hz, &capture_to_ear_resampler_,
                       &capture_to_ear_frame_);
      ear_ring_->Write(reinterpret_cast<const uint8_t*>(capture_to_ear_frame_.data()),
                       capture_to_ear_frame_.samples_per_channel_ *
                           capture_to_ear_frame_.num_channels_ * sizeof(int16_t));
    }
  }
  // The format passed to processing derives 10 ms from the rate and ignores samples_per_channel.
  // processing_ is read under its lock, so SetProcessing(nullptr) cannot race with this call.
  vrtc::ovelo::MutexLock lock(&processing_mutex_);
  if (processing_) {
    const OveloStreamFormat format{sample_rate_hz, channels, sample_rate_hz / 100};
    processing_->ProcessCapture(samples, &format);
  }
  return 0;
}

// Stores samples_per_channel × bytes_per_frame bytes. Null data or a non-positive size is ignored,
// and the call returns 0 either way.
int32_t OveloEngineTransportImpl::ShareDataIsAvailable(const void* audio_samples,
                                                       int samples_per_channel,
                                                       int bytes_per_frame, int, int, int) {
  if (!audio_samples || samples_per_channel <= 0 || bytes_per_frame <= 0) return 0;
  share_ring_.Write(static_cast<const uint8_t*>(audio_samples),
                    static_cast<size_t>(samples_per_channel) * static_cast<size_t>(bytes_per_frame));
  return 0;
}

// The device buffer is zeroed first, so whatever is not copied below stays silent. samples_out
// always reports samples × channels, even when fewer samples are copied.
int32_t OveloEngineTransportImpl::NeedMorePlayData(int samples_per_channel, int bytes_per_frame,
                                                   int channels, int sample_rate_hz,
                                                   void* audio_samples, size_t& samples_out,
                                                   int64_t*, int64_t*) {
  const size_t device_bytes =
      static_cast<size_t>(samples_per_channel) * static_cast<size_t>(bytes_per_frame);
  memset(audio_samples, 0, device_bytes);
  samples_out = static_cast<size_t>(samples_per_channel) * static_cast<size_t>(channels);
  // What the device's buffer holds, whatever its frame size claims.
  const size_t device_samples = std::min(samples_out, device_bytes / sizeof(int16_t));

  // The format is stored before the ear ring is reset. Capture reads these atomics under
  // ear_mutex_, so from then on it converts to the new format.
  if (sample_rate_hz != device_playout_rate_hz_.load() ||
      channels != device_playout_channels_.load()) {
    device_playout_rate_hz_.store(sample_rate_hz);
    device_playout_channels_.store(channels);
    // The ear signal was made for the old format.
    vrtc::ovelo::MutexLock lock(&ear_mutex_);
    if (ear_ring_) ear_ring_->Reset();
  }

  // 160 samples of 16 kHz mono, zeroed, so silence results when no client is set or the client
  // writes nothing. The client is told 2 bytes per frame.
  constexpr int kClientSamples = kClientSampleRateHz / 100;
  memset(client_playout_buffer_.get(), 0, kClientSamples * kClientChannels * sizeof(int16_t));
  {
    vrtc::ovelo::MutexLock lock(&client_transport_mutex_);
    if (client_transport_) {
      client_transport_->OnNeedPlayoutData(client_playout_buffer_.get(), kClientSamples,
                                           kClientChannels * 2, kClientChannels,
                                           kClientSampleRateHz);
    }
  }

  AudioFrame* const frame = &playout_frame_;
  frame->Reset();
  // A 48 kHz stereo device turns the client's 160 mono samples into 480 per channel, i.e. 960
  // samples.
  frame->sample_rate_hz_ = PlayoutFrameRate(sample_rate_hz);
  frame->num_channels_ = static_cast<size_t>(channels);
  vrtc::ovelo::voe::RemixAndResample(client_playout_buffer_.get(), kClientSamples, kClientChannels,
                   kClientSampleRateHz, &playout_to_device_resampler_, frame);
  // Never more than the device asked for.
  const size_t frame_samples = frame->samples_per_channel_ * frame->num_channels_;
  // For example, a 22050 Hz device gets a 32000 Hz frame of 320 samples but has room for 220, so
  // only 220 are copied.
  const size_t copied = std::min(frame_samples, device_samples);
  int16_t* device = static_cast<int16_t*>(audio_samples);
  memcpy(device, frame->data(), copied * sizeof(int16_t));

  {
    // The echo reference is what the client plays, without the ear signal.
    vrtc::ovelo::MutexLock lock(&processing_mutex_);
    if (processing_) {
      const OveloStreamFormat format{sample_rate_hz, channels, sample_rate_hz / 100};
      processing_->ProcessRender(device, &format);
    }
  }

  {
    vrtc::ovelo::MutexLock lock(&ear_mutex_);
    // The size check keeps the read within ear_frame_. The ear frame is added to the playout
    // frame, and the sum is copied over the device buffer again.
    if (ear_monitor_enabled_.load() && ear_ring_ &&
        frame_samples <= AudioFrame::kMaxDataSizeSamples) {
      ear_frame_.samples_per_channel_ = frame->samples_per_channel_;
      ear_frame_.sample_rate_hz_ = frame->sample_rate_hz_;
      ear_frame_.num_channels_ = frame->num_channels_;
      // Silence when the ring holds less than this 10 ms.
      ear_ring_->Read(reinterpret_cast<uint8_t*>(ear_frame_.mutable_data()),
                      frame_samples * sizeof(int16_t));
      ApplyTransportGain(ear_monitor_gain_.load(), &ear_frame_);
      vrtc::ovelo::AudioFrameOperations::Add(ear_frame_, frame);
      memcpy(device, frame->data(), copied * sizeof(int16_t));
    }
  }
  return 0;
}

// Left empty: playout is produced only when the device calls NeedMorePlayData.
void OveloEngineTransportImpl::PullRenderData() {}

// The voice gain is applied before the mixer channels are added, so a voice volume of 0 silences
// the voice but not the music. The mixer lock is released before the client transport's lock is
// taken, so the two are never held together.
void OveloEngineTransportImpl::OnProcessedCapture(uint64_t /*source*/, const int16_t* audio,
                                                  int samples_per_channel,
                                                  int /*bytes_per_frame*/, int channels,
                                                  int sample_rate_hz) {
  AudioFrame* const frame = &client_capture_frame_;
  frame->Reset();
  frame->sample_rate_hz_ = QuantisedRate(kClientSampleRateHz);
  frame->num_channels_ = kClientChannels;
  vrtc::ovelo::voe::RemixAndResample(audio, static_cast<size_t>(samples_per_channel),
                   static_cast<size_t>(channels), sample_rate_hz,
                   &capture_to_client_resampler_, frame);
  ApplyTransportGain(voice_capture_gain_.load(), frame);
  {
    vrtc::ovelo::MutexLock lock(&mixer_mutex_);
    MixChannels(frame);
  }
  vrtc::ovelo::MutexLock lock(&client_transport_mutex_);
  if (client_transport_) {
    const int frame_channels = static_cast<int>(frame->num_channels_);
    client_transport_->OnProcessedCaptureData(
        frame->data(), static_cast<int>(frame->samples_per_channel_), frame_channels * 2,
        frame_channels, frame->sample_rate_hz_);
  }
}

// The caller holds mixer_mutex_. Each channel with a known format must supply exactly 10 ms of
// that format, for example 441 × 2 channels × 2 bytes = 1764 bytes for 44.1 kHz stereo. That block
// is converted to 16 kHz mono, scaled by the channel's volume and added into the capture frame.
void OveloEngineTransportImpl::MixChannels(AudioFrame* capture) {
  const int mix_rate_hz = QuantisedRate(kClientSampleRateHz);
  for (auto& entry : channels_) {
    MixerChannel& channel = *entry.second;
    if (channel.channels == 0 || channel.sample_rate_hz == 0) continue;
    const size_t samples_per_channel = static_cast<size_t>(channel.sample_rate_hz / 100);
    const size_t bytes =
        static_cast<size_t>(channel.channels) * samples_per_channel * sizeof(int16_t);
    // Zeroed for each channel, so a short read never mixes another channel's leftover samples.
    memset(scratch_.get(), 0, kMixerScratchBytes);
    // Less than 10 ms buffered: this channel is silent now, nothing consumed.
    if (!channel.ring.Read(scratch_.get(), bytes)) continue;
    channel_frame_.sample_rate_hz_ = mix_rate_hz;
    channel_frame_.num_channels_ = kClientChannels;
    vrtc::ovelo::voe::RemixAndResample(reinterpret_cast<const int16_t*>(scratch_.get()), samples_per_channel,
                     static_cast<size_t>(channel.channels), channel.sample_rate_hz,
                     &channel.resampler, &channel_frame_);
    // Pins the length to 16000/100 = 160, so it matches the 16 kHz capture frame it is added to.
    channel_frame_.samples_per_channel_ = static_cast<size_t>(mix_rate_hz / 100);
    ApplyTransportGain(channel.volume, &channel_frame_);
    vrtc::ovelo::AudioFrameOperations::Add(channel_frame_, capture);
  }
}

// Takes effect on the next processed frame, which loads the atomic on the processing queue.
void OveloEngineTransportImpl::SetVoiceCaptureVolume(double gain) {
  voice_capture_gain_.store(gain);
  RTC_LOG(LS_INFO) << "SetVoiceCaptureVolume" << " voice_capture_volume:"
                   << voice_capture_gain_.load() << " volume: " << gain;
}

// An unknown id is ignored. The volume is a plain double, guarded by mixer_mutex_ like the rest of
// the channel.
void OveloEngineTransportImpl::SetMusicPublishVolume(int channel_id, double gain) {
  vrtc::ovelo::MutexLock lock(&mixer_mutex_);
  auto it = channels_.find(channel_id);
  if (it == channels_.end()) return;
  it->second->volume = gain;
  RTC_LOG(LS_INFO) << "SetMusicPublishVolume" << " id:" << channel_id << " volume: " << gain;
}

void OveloEngineTransportImpl::SetEarMonitorVolume(double gain) { ear_monitor_gain_.store(gain); }

// The map iterates in ascending id order. With ids {0, 1, 3}, the loop passes 0 and 1, stops at 3
// and returns 2. With {1}, it returns 0.
int OveloEngineTransportImpl::AddMixerDataChannel() {
  vrtc::ovelo::MutexLock lock(&mixer_mutex_);
  // The smallest free id: ids stay 0, 1, 2, ... while nothing is removed,
  // and a removal never makes the next add replace a live channel.
  int id = 0;
  for (const auto& entry : channels_) {
    if (entry.first != id) break;
    ++id;
  }
  channels_[id] = std::make_unique<MixerChannel>();
  return id;
}

// Erasing an unknown id changes nothing.
void OveloEngineTransportImpl::RemoveMixerDataChannel(int channel_id) {
  vrtc::ovelo::MutexLock lock(&mixer_mutex_);
  channels_.erase(channel_id);
}

// Example: 44.1 kHz stereo needs 2 × 441 = 882 samples per 10 ms. A rate below 100 is refused
// outright because its 10 ms would be 0 samples. The product is computed in 64 bits so a huge
// channel count cannot overflow before the comparison.
int OveloEngineTransportImpl::PushMixerData(int channel_id, const void* data,
                                            int samples_per_channel, int bytes_per_sample,
                                            int channels, int /*reserved1*/, int /*reserved2*/,
                                            int sample_rate_hz) {
  // The mixer reads 16-bit samples, 10 ms of the whole interleaved block at a
  // time, into one work frame: refuse what it could not read.
  if (bytes_per_sample != 2 || channels < 1 || samples_per_channel < 0 || sample_rate_hz < 100 ||
      (data == nullptr && samples_per_channel > 0)) {
    return -1;
  }
  if (static_cast<int64_t>(channels) * (sample_rate_hz / 100) > kMaxMixerSamplesPer10Ms) return -1;
  vrtc::ovelo::MutexLock lock(&mixer_mutex_);
  auto it = channels_.find(channel_id);
  // Validation happens before the lookup, so an unreadable format answers -1 even for an unknown
  // id.
  if (it == channels_.end()) return 0;
  MixerChannel& channel = *it->second;
  const size_t resampled_channels =
      static_cast<size_t>(std::min(channels, kClientChannels));
  // The resampler is prepared for the source rate → 16000 with min(channels, 1) channels. If that
  // fails, -1 is returned before the channel's format or ring changes.
  if (channel.resampler.InitializeIfNeeded(sample_rate_hz, QuantisedRate(kClientSampleRateHz),
                                           resampled_channels) != 0) {
    return -1;
  }
  // For example, pushing 20 ms at 48 kHz and then 10 ms at 16 kHz leaves only the 16 kHz block to
  // be mixed.
  if (channels != channel.channels || sample_rate_hz != channel.sample_rate_hz) {
    channel.ring.Reset();
    channel.channels = channels;
    channel.sample_rate_hz = sample_rate_hz;
  }
  const size_t bytes =
      static_cast<size_t>(samples_per_channel) * 2 * static_cast<size_t>(channels);
  // A zero-length push writes nothing, but the format above is still updated and can still clear
  // the ring.
  if (bytes > 0) channel.ring.Write(static_cast<const uint8_t*>(data), bytes);
  return 0;
}

// Only the buffered audio is dropped. The channel's format and volume stay.
int OveloEngineTransportImpl::CleanMixerData(int channel_id) {
  vrtc::ovelo::MutexLock lock(&mixer_mutex_);
  auto it = channels_.find(channel_id);
  if (it != channels_.end()) it->second->ring.Reset();
  return 0;
}

// The ring is created on the first enable and kept when the monitor is disabled. While disabled,
// capture stops writing to it and playout stops reading from it.
int OveloEngineTransportImpl::EnableEarMonitor(bool enable) {
  vrtc::ovelo::MutexLock lock(&ear_mutex_);
  ear_monitor_enabled_.store(enable);
  if (enable && !ear_ring_) {
    ear_ring_ = std::make_unique<vrtc::ByteRingBuffer>();
    ear_ring_->Init(kEarRingBytes, 1);
  }
  return 0;
}

// The pointer is not owned. Playout and processed capture call the client under this same lock, so
// once this returns the old transport is never called again.
int OveloEngineTransportImpl::SetClientTransport(OveloEngineTransport* transport) {
  vrtc::ovelo::MutexLock lock(&client_transport_mutex_);
  client_transport_ = transport;
  return 0;
}

// Not owned. It is swapped under the same lock that capture and playout hold while calling into
// processing.
int OveloEngineTransportImpl::SetProcessing(OveloEngineProcessingImpl* processing) {
  vrtc::ovelo::MutexLock lock(&processing_mutex_);
  processing_ = processing;
  return 0;
}

}  // namespace OveloEngine
