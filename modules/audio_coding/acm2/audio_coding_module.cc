/*
 * Implements the audio coding module behind AudioCodingModule::Create, with a send path for 10 ms
 * frames and a receive path that forwards packets and playout pulls to AcmReceiver. On send,
 * Add10MsData validates the frame and calls PreprocessToAddData, which down-mixes stereo to mono,
 * resamples and keeps the input and encoder timestamp counters in step. It then calls
 * RemixToEncoder to fit the encoder's channel count, and Encode, which derives the RTP timestamp,
 * runs the encoder and hands the result to the callbacks. acm_mutex_ guards the encoder and all
 * send state, and callback_mutex_ guards only the two callback pointers, taken inside acm_mutex_
 * during Encode. GetANAStats reads and resets the encode-time counters that Encode accumulates.
 */
#include "modules/audio_coding/include/audio_coding_module.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/audio_coding/acm2/acm_receiver.h"
#include "modules/audio_coding/acm2/acm_resampler.h"
#include "rtc_base/buffer.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// Capacity of an AudioFrame in samples across all channels (7680, as the unit tests show).
// Add10MsData refuses frames whose total exceeds it, and it is the resampler's output capacity.
constexpr size_t kMaxFrameSamples = AudioFrame::kMaxDataSizeSamples;
// Frames above this rate are refused before any length check.
constexpr int kMaxInputSampleRateHz = 192000;
// Down-mixing before resampling writes 10 ms of mono audio here: enough for
// every accepted rate up to 192 kHz.
constexpr size_t kDownMixBufferSamples = kMaxInputSampleRateHz / 100;
// Start value of both expected-timestamp counters. The first accepted frame overwrites them with
// its own timestamp before they are used.
constexpr uint32_t kInitialTimestamp = 0xD87F3F9F;
// One histogram bin per logged encoder type. UpdateCodecTypeHistogram ignores types outside 0 to
// kCodecTypeBins - 1.
constexpr int kCodecTypeBins = static_cast<int>(AudioEncoder::CodecType::kMaxLoggedAudioCodecTypes);
// A codec type is reported once for every 500 packets counted in its bin, and the remainder
// carries over.
constexpr int kCodecHistogramReportThreshold = 500;

// Channel counts Add10MsData accepts. Frames with 0, 3, 5 or 7 channels, or more than 8, are
// refused with -1.
bool IsSupportedChannelCount(size_t channels) {
  return channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 8;
}

// Logs the encoder's target bitrate whenever it changes.
class BitrateLogger {
 public:
  // The first call records its value whatever it is; later calls record only when the value
  // differs from the last one recorded. first_time_ is needed because last_value_ starts at 0, so
  // a first target of 0 kbps would otherwise be dropped. Nothing is recorded when no histogram
  // object is returned.
  void MaybeLog(int bitrate_kbps) {
    if (bitrate_kbps == last_value_ && !first_time_) return;
    last_value_ = bitrate_kbps;
    first_time_ = false;
    if (MetricsHistogram* histogram =
            GetCountsHistogram("VRTC.Audio.TargetBitrateInKbps", 1, 100, 50)) {
      histogram->Add(bitrate_kbps);
    }
  }

 private:
  int last_value_ = 0;
  bool first_time_ = true;
};

// The five counters GetANAStats turns into the encoder's speed.
struct EncodeStatistics {
  // Nanoseconds spent in encoder calls that produced something to send. This is the denominator of
  // encode_speed.
  uint64_t encode_ns_with_output = 0;
  uint64_t encode_ns_without_output = 0;
  // Milliseconds of audio handed to the encoder, counted for frames with and without output alike.
  uint64_t encoded_audio_ms = 0;
  // Must be non-zero before GetANAStats reports a speed.
  uint64_t frames_with_output = 0;
  uint64_t frames_without_output = 0;
};

// Owns the send chain (encoder stack, resampler, timestamp counters) and the receiver.
// encoder_stack_ stays null until ModifyEncoder installs one, and every send call returns -1 until
// then.
class AudioCodingModuleImpl final : public AudioCodingModule {
 public:
  explicit AudioCodingModuleImpl(const Config& config);
  ~AudioCodingModuleImpl() override;

  void ModifyEncoder(std::function<void(std::unique_ptr<AudioEncoder>*)> modifier) override;
  int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) override;
  int32_t Add10MsData(const AudioFrame& audio_frame) override;
  int SetPacketLossRate(int packet_loss_rate) override;
  int RegisterVADCallback(ACMVADCallback* vad_callback) override;
  int InitializeReceiver() override;
  void SetReceiveCodecs(const std::map<int, SdpAudioFormat>& codecs) override;
  int IncomingPacket(const uint8_t* incoming_payload, size_t payload_length,
                     const ParsedRtpHeader& rtp_header,
                     const absl::optional<RtpPacketSideInfo>& side_info) override;
  int PlayoutData10Ms(int desired_freq_hz, AudioFrame* audio_frame, bool* muted) override;
  int GetNetworkStatistics(AcmNetworkStatistics* network_statistics) override;
  ANAStats GetANAStats() const override;

 private:
  // The block Encode consumes: its timestamp in encoder samples, the interleaved samples in the
  // encoder's channel count, and the count per channel. audio points either into the frame passed
  // to RemixToEncoder or into buffer, so it is only valid within the same Add10MsData call.
  struct InputData {
    uint32_t input_timestamp = 0;
    const int16_t* audio = nullptr;
    size_t length_per_channel = 0;
    size_t audio_channel = 0;
    // Holds the samples when the frame's channel count had to be changed.
    std::vector<int16_t> buffer = std::vector<int16_t>(2880);
  };

  // Brings the frame to the encoder's rate and (for stereo into mono) its
  // channel count; `*out` is the frame itself or the preprocess frame.
  int PreprocessToAddData(const AudioFrame& in_frame, const AudioFrame** out);
  // Points input_data_ at the prepared samples in the encoder's channel count.
  void RemixToEncoder(const AudioFrame& frame);
  // Encodes input_data_. It requires acm_mutex_ to be held and RemixToEncoder to have run in the
  // same call.
  int Encode();
  bool HaveValidEncoder(const char* caller_name) const;
  // The caller holds acm_mutex_, or is the constructor before the object is shared.
  void InitializeReceiverLocked();
  void UpdateEncodeStatistics(int64_t elapsed_ns, size_t samples_per_channel, bool has_output);
  void UpdateCodecTypeHistogram(const AudioEncoder::EncodedInfo& info);

  InputData input_data_;
  // Mutable so that the const GetANAStats can lock it. It guards encoder_stack_, input_data_, the
  // timestamp counters and the statistics.
  mutable std::mutex acm_mutex_;
  // Reused for every encoder call. Encode empties it first, and its size after the call decides
  // whether a packet is sent.
  rtc::Buffer encode_buffer_;
  // Timestamp the next prepared frame gets, counted in samples at the encoder's rate.
  uint32_t expected_codec_ts_ = kInitialTimestamp;
  // Timestamp the next input frame should carry, in samples at the input rate; a mismatch is
  // treated as a jump.
  uint32_t expected_in_ts_ = kInitialTimestamp;
  // Default-constructed, so blocks without samples are refused with -1.
  acm2::ACMResampler resampler_;
  acm2::AcmReceiver receiver_;
  BitrateLogger bitrate_logger_;
  std::unique_ptr<AudioEncoder> encoder_stack_;
  // Payload type of the last sent packet, reused for keep-alive packets. It is 255 until the first
  // packet goes out.
  uint8_t previous_pltype_ = 255;
  // False only until the constructor's first InitializeReceiverLocked. After that, each
  // re-initialisation also removes the registered codecs.
  bool receiver_initialized_ = false;
  // Holds a converted frame (new timestamp, down-mixed or resampled samples) that
  // PreprocessToAddData's output may point to.
  AudioFrame preprocess_frame_;
  // False until the first accepted frame seeds both expected counters from its timestamp.
  bool first_10ms_data_ = false;
  // True until the first Encode, whose RTP timestamp is taken unchanged from the input.
  bool first_frame_ = true;
  // Input timestamp and RTP timestamp of the previous Encode; later RTP timestamps advance from
  // these.
  uint32_t last_timestamp_ = 0;
  uint32_t last_rtp_timestamp_ = 0;
  // Guards only the two callback pointers. Encode takes it while already holding acm_mutex_, so
  // that lock order must be kept.
  std::mutex callback_mutex_;
  AudioPacketizationCallback* packetization_callback_ = nullptr;
  ACMVADCallback* vad_callback_ = nullptr;
  // Packets counted per encoder type since that type's last report.
  int codec_histogram_bins_[kCodecTypeBins] = {};
  // Encoder calls with nothing to send since the last counted packet; the count is added into the
  // next packet's bin.
  int number_of_consecutive_empty_packets_ = 0;
  // Mutable because the const GetANAStats resets it after reading.
  mutable EncodeStatistics encode_statistics_;
};

// The receiver is built from the config. InitializeReceiverLocked runs without the lock because no
// other thread can reach the object yet, and with receiver_initialized_ still false it only
// flushes.
AudioCodingModuleImpl::AudioCodingModuleImpl(const Config& config) : receiver_(config) {
  InitializeReceiverLocked();
  RTC_LOG(LS_INFO) << "Created";
}

AudioCodingModuleImpl::~AudioCodingModuleImpl() = default;

// Runs the caller's function on the encoder slot under acm_mutex_, so installing, replacing or
// clearing the encoder cannot overlap Add10MsData. The function must not call this module's
// locking methods, since std::mutex is not recursive.
void AudioCodingModuleImpl::ModifyEncoder(
    std::function<void(std::unique_ptr<AudioEncoder>*)> modifier) {
  std::lock_guard<std::mutex> lock(acm_mutex_);
  modifier(&encoder_stack_);
}

// A null pointer unregisters. Encode reads the pointer under the same mutex, so it cannot be
// swapped during SendData. Always returns 0.
int32_t AudioCodingModuleImpl::RegisterTransportCallback(AudioPacketizationCallback* transport) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  packetization_callback_ = transport;
  return 0;
}

int AudioCodingModuleImpl::RegisterVADCallback(ACMVADCallback* vad_callback) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  vad_callback_ = vad_callback;
  return 0;
}

// Used on the send path with acm_mutex_ held. caller_name only appears in the error log, as in
// "Add10MsData failed: No send codec is registered."
bool AudioCodingModuleImpl::HaveValidEncoder(const char* caller_name) const {
  if (encoder_stack_) return true;
  RTC_LOG(LS_ERROR) << caller_name << " failed: No send codec is registered.";
  return false;
}

// Returns -1 for a refused frame, otherwise Encode's result: the payload bytes sent, or 0 when
// nothing was sent. The checks run in a fixed order, so a frame with 0 samples reports that reason
// rather than a length mismatch. The encoder check comes last, so a malformed frame keeps its own
// reason even without an encoder.
int32_t AudioCodingModuleImpl::Add10MsData(const AudioFrame& audio_frame) {
  std::lock_guard<std::mutex> lock(acm_mutex_);
  if (audio_frame.samples_per_channel_ == 0) {
    RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, payload length is zero";
    return -1;
  }
  if (audio_frame.sample_rate_hz_ > kMaxInputSampleRateHz) {
    RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, input frequency not valid";
    return -1;
  }
  // A 10 ms frame must hold exactly rate/100 samples per channel, with integer division. For
  // example, 44100 Hz needs 441, so 440 is refused.
  if (audio_frame.sample_rate_hz_ <= 0 ||
      audio_frame.samples_per_channel_ !=
          static_cast<size_t>(audio_frame.sample_rate_hz_ / 100)) {
    RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, input frequency and length doesn't match";
    return -1;
  }
  if (!IsSupportedChannelCount(audio_frame.num_channels_)) {
    RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, invalid number of channels.";
    return -1;
  }
  // The frame buffer holds 7680 samples; a frame claiming more (eight
  // channels above 96 kHz) would be read past its end.
  if (audio_frame.samples_per_channel_ * audio_frame.num_channels_ > kMaxFrameSamples) {
    // For instance, 4 channels at 192 kHz give 4 × 1920 = 7680 and pass, while 6 channels give
    // 11520 and are refused.
    RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, frame exceeds " << kMaxFrameSamples
                      << " samples";
    return -1;
  }
  if (!HaveValidEncoder("Add10MsData")) return -1;

  // prepared points at the caller's frame or at preprocess_frame_. RemixToEncoder must run after
  // preprocessing, which may already have turned stereo into mono.
  const AudioFrame* prepared = nullptr;
  if (PreprocessToAddData(audio_frame, &prepared) < 0) return -1;
  RemixToEncoder(*prepared);
  return Encode();
}

// Returns 0, or -1 when resampling fails. The first frame seeds both counters from its own
// timestamp. When a later frame's timestamp differs from expected_in_ts_, expected_codec_ts_ moves
// by the gap times the encoder-to-input rate ratio truncated to an integer, and expected_in_ts_ is
// resynchronised. The frame is then either passed through or rebuilt in preprocess_frame_.
int AudioCodingModuleImpl::PreprocessToAddData(const AudioFrame& in_frame,
                                               const AudioFrame** out) {
  const int encoder_rate = encoder_stack_->SampleRateHz();
  const size_t encoder_channels = encoder_stack_->NumChannels();
  const bool down_mix = in_frame.num_channels_ == 2 && encoder_channels == 1;
  const bool resample = in_frame.sample_rate_hz_ != encoder_rate;

  if (!first_10ms_data_) {
    expected_in_ts_ = in_frame.timestamp_;
    expected_codec_ts_ = in_frame.timestamp_;
    first_10ms_data_ = true;
  } else if (in_frame.timestamp_ != expected_in_ts_) {
    // Logged once per jump, since expected_in_ts_ is resynchronised to the new timestamp below.
    RTC_LOG(LS_WARNING) << "Unexpected input timestamp: " << in_frame.timestamp_
                        << ", expected: " << expected_in_ts_;
    // Example: 8 kHz input goes into a 16 kHz encoder, 160 is expected but 560 arrives. The gap of
    // 400 times the ratio 2 adds 800 to the codec counter.
    expected_codec_ts_ +=
        (in_frame.timestamp_ - expected_in_ts_) *
        static_cast<uint32_t>(static_cast<double>(encoder_rate) /
                              static_cast<double>(in_frame.sample_rate_hz_));
    expected_in_ts_ = in_frame.timestamp_;
  }

  if (!down_mix && !resample) {
    // No conversion: the frame goes to the encoder as it is, unless its
    // timestamp must be brought in line with the encoder's.
    if (expected_codec_ts_ == in_frame.timestamp_) {
      *out = &in_frame;
    } else {
      // Copied only when the timestamps disagree, for example after a jump; otherwise the caller's
      // frame is used with no copy.
      preprocess_frame_.CopyFrom(in_frame);
      preprocess_frame_.timestamp_ = expected_codec_ts_;
      *out = &preprocess_frame_;
    }
    // The rates are equal here, so both counters advance by the same number of samples.
    expected_in_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
    expected_codec_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
    return 0;
  }

  *out = &preprocess_frame_;
  // Starts as the input's channel count; the down-mix below sets it to 1.
  preprocess_frame_.num_channels_ = in_frame.num_channels_;
  // Used only when down-mixing and resampling both happen. Mono 10 ms at up to 192 kHz is 1920
  // samples, and the rate check in Add10MsData keeps the input within that.
  int16_t down_mix_buffer[kDownMixBufferSamples];
  const int16_t* src = in_frame.data();
  if (down_mix) {
    // Without resampling, the mono result goes straight into preprocess_frame_.
    int16_t* dest = resample ? down_mix_buffer : preprocess_frame_.mutable_data();
    // A muted frame yields zeros without its samples being read.
    if (in_frame.muted()) {
      memset(dest, 0, in_frame.samples_per_channel_ * sizeof(int16_t));
    } else {
      for (size_t n = 0; n < in_frame.samples_per_channel_; ++n) {
        // Averages left and right in 32 bits so the sum cannot overflow. The shift rounds down:
        // 3000 and -1000 give 2000 >> 1 = 1000.
        dest[n] = static_cast<int16_t>((int32_t{src[2 * n]} + int32_t{src[2 * n + 1]}) >> 1);
      }
    }
    preprocess_frame_.num_channels_ = 1;
    // From here on, the mono samples are the source.
    src = dest;
  }

  preprocess_frame_.timestamp_ = expected_codec_ts_;
  // Set before resampling so that the down-mix-only path leaves a correct length and rate.
  preprocess_frame_.samples_per_channel_ = in_frame.samples_per_channel_;
  preprocess_frame_.sample_rate_hz_ = in_frame.sample_rate_hz_;
  if (resample) {
    int16_t* dest = preprocess_frame_.mutable_data();
    // Returns samples per channel; for example, 480 mono samples at 48 kHz become 160 at 16 kHz. A
    // result of -1 fails the whole call.
    const int samples_per_channel =
        resampler_.Resample10Msec(src, in_frame.sample_rate_hz_, encoder_rate,
                                  preprocess_frame_.num_channels_, kMaxFrameSamples, dest);
    if (samples_per_channel < 0) {
      RTC_LOG(LS_ERROR) << "Cannot add 10 ms audio, resampling failed";
      return -1;
    }
    preprocess_frame_.samples_per_channel_ = static_cast<size_t>(samples_per_channel);
    preprocess_frame_.sample_rate_hz_ = encoder_rate;
  }

  // The codec counter advances by output samples and the input counter by input samples: 160 and
  // 480 for 48 kHz into a 16 kHz encoder.
  expected_codec_ts_ += static_cast<uint32_t>(preprocess_frame_.samples_per_channel_);
  expected_in_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
  return 0;
}

// When the channel counts already match, input_data_ points straight at the frame's samples with
// no copy. Otherwise the samples are copied into input_data_.buffer. A muted frame becomes zeros.
// With fewer encoder channels, apart from stereo into mono, the first channels of each sample are
// kept (4 into 2 keeps channels 1 and 2). With more, the last input channel is repeated (1 into 2
// gives 7, 7; 2 into 4 gives 1, 2, 2, 2).
void AudioCodingModuleImpl::RemixToEncoder(const AudioFrame& frame) {
  const size_t encoder_channels = encoder_stack_->NumChannels();
  // After PreprocessToAddData, the frame's timestamp is already in encoder samples.
  input_data_.input_timestamp = frame.timestamp_;
  input_data_.length_per_channel = frame.samples_per_channel_;
  input_data_.audio_channel = encoder_channels;
  if (frame.num_channels_ == encoder_channels) {
    input_data_.audio = frame.data();
    return;
  }

  const size_t samples = frame.samples_per_channel_;
  // Sized exactly to samples times encoder channels on every call.
  input_data_.buffer.resize(samples * encoder_channels);
  int16_t* dest = input_data_.buffer.data();
  const size_t in_channels = frame.num_channels_;
  if (frame.muted()) {
    std::fill(input_data_.buffer.begin(), input_data_.buffer.end(), 0);
  } else if (in_channels > encoder_channels) {
    const int16_t* src = frame.data();
    for (size_t n = 0; n < samples; ++n) {
      const int16_t* in = src + n * in_channels;
      int16_t* out = dest + n * encoder_channels;
      if (in_channels == 2 && encoder_channels == 1) {
        out[0] = static_cast<int16_t>((int32_t{in[0]} + int32_t{in[1]}) >> 1);
      } else {
        std::copy(in, in + encoder_channels, out);
      }
    }
  } else {
    const int16_t* src = frame.data();
    for (size_t n = 0; n < samples; ++n) {
      const int16_t* in = src + n * in_channels;
      int16_t* out = dest + n * encoder_channels;
      std::copy(in, in + in_channels, out);
      std::fill(out + in_channels, out + encoder_channels, in[in_channels - 1]);
    }
  }
  input_data_.audio = dest;
}

// Returns the payload bytes passed to the transport, 0 when nothing was sent (including a
// keep-alive with no bytes), or -1 without an encoder. The first call's RTP timestamp is the input
// timestamp. Each later one adds the input-timestamp step, scaled by RtpTimestampRateHz /
// SampleRateHz, to the previous RTP timestamp.
int AudioCodingModuleImpl::Encode() {
  if (!HaveValidEncoder("Process")) return -1;

  uint32_t rtp_timestamp;
  if (first_frame_) {
    rtp_timestamp = input_data_.input_timestamp;
  } else {
    // Unsigned subtraction gives the forward step across a 32-bit wrap, and the 64-bit product
    // cannot overflow. For example, a step of 320 with an RTP rate of 8000 and a sample rate of
    // 16000 gives 160.
    const uint64_t step = static_cast<uint64_t>(input_data_.input_timestamp - last_timestamp_) *
                          static_cast<uint64_t>(encoder_stack_->RtpTimestampRateHz()) /
                          static_cast<uint64_t>(encoder_stack_->SampleRateHz());
    rtp_timestamp = last_rtp_timestamp_ + static_cast<uint32_t>(step);
  }
  // State is updated before encoding, so a call that sends nothing still advances the RTP
  // timeline.
  first_frame_ = false;
  encode_buffer_.SetSize(0);
  last_timestamp_ = input_data_.input_timestamp;
  last_rtp_timestamp_ = rtp_timestamp;

  const size_t total_samples = input_data_.length_per_channel * input_data_.audio_channel;
  const int64_t start_ns = rtc::MonotonicNanos();
  // An empty block passes a null pointer rather than a pointer into a buffer.
  const AudioEncoder::EncodedInfo encoded_info = encoder_stack_->Encode(
      rtp_timestamp,
      absl::Span<const int16_t>(total_samples > 0 ? input_data_.audio : nullptr, total_samples),
      &encode_buffer_);
  // Only the encoder call itself is timed.
  const int64_t elapsed_ns = rtc::MonotonicNanos() - start_ns;

  // Target bitrate in whole kbps; for example, 32000 bps logs 32.
  bitrate_logger_.MaybeLog(encoder_stack_->GetTargetBitrate() / 1000);

  // Nothing to send and no request to send an empty packet, so neither callback is called. The
  // empty call is later added into the codec-type histogram with the next counted packet.
  if (encode_buffer_.size() == 0 && !encoded_info.send_even_if_empty) {
    UpdateEncodeStatistics(elapsed_ns, input_data_.length_per_channel, false);
    ++number_of_consecutive_empty_packets_;
    return 0;
  }

  UpdateEncodeStatistics(elapsed_ns, input_data_.length_per_channel, true);
  UpdateCodecTypeHistogram(encoded_info);

  AudioFrameType frame_type;
  uint8_t payload_type = static_cast<uint8_t>(encoded_info.payload_type);
  if (encode_buffer_.size() == 0) {
    // A keep-alive the encoder asked for: it names the last codec sent.
    frame_type = kEmptyFrame;
    payload_type = previous_pltype_;
  } else {
    // Non-speech output is labelled comfort noise.
    frame_type = encoded_info.speech ? kAudioFrameSpeech : kAudioFrameCN;
  }
  {
    // Held while calling out, so the callbacks must not register callbacks or add audio on this
    // module.
    std::lock_guard<std::mutex> lock(callback_mutex_);
    if (packetization_callback_) {
      packetization_callback_->SendData(frame_type, payload_type, encoded_info.encoded_timestamp,
                                        encode_buffer_.data(), encode_buffer_.size());
    }
    if (vad_callback_) vad_callback_->InFrameType(frame_type);
  }
  // Keep-alives assign the same value again, so the next keep-alive also names the last real
  // payload type.
  previous_pltype_ = payload_type;
  return static_cast<int>(encode_buffer_.size());
}

// A negative measured time discards everything accumulated so far. Otherwise the frame's duration
// is samples divided by whole kHz: 160 at 16000 Hz is 10 ms, and 441 at 44100 Hz is 441 / 44 = 10
// ms. A rate below 1000 Hz counts as 0 ms.
void AudioCodingModuleImpl::UpdateEncodeStatistics(int64_t elapsed_ns, size_t samples_per_channel,
                                                   bool has_output) {
  if (elapsed_ns < 0) {
    encode_statistics_ = EncodeStatistics();
    return;
  }
  const int rate_khz = encoder_stack_->SampleRateHz() / 1000;
  const uint64_t audio_ms = rate_khz > 0 ? samples_per_channel / static_cast<size_t>(rate_khz) : 0;
  encode_statistics_.encoded_audio_ms += audio_ms;
  if (has_output) {
    encode_statistics_.encode_ns_with_output += static_cast<uint64_t>(elapsed_ns);
    ++encode_statistics_.frames_with_output;
  } else {
    encode_statistics_.encode_ns_without_output += static_cast<uint64_t>(elapsed_ns);
    ++encode_statistics_.frames_without_output;
  }
}

// Only packets with encoded bytes and an in-range type count; other calls leave the empty-call
// counter as it is. A counted packet adds itself plus the empty calls before it, so an encoder
// sending 20 ms packets adds 2 per packet. When a bin reaches 500, one sample for that type is
// reported and 500 is taken off.
void AudioCodingModuleImpl::UpdateCodecTypeHistogram(const AudioEncoder::EncodedInfo& info) {
  if (info.encoded_bytes == 0) return;
  const int type = static_cast<int>(info.encoder_type);
  if (type < 0 || type >= kCodecTypeBins) return;
  codec_histogram_bins_[type] += number_of_consecutive_empty_packets_ + 1;
  number_of_consecutive_empty_packets_ = 0;
  if (codec_histogram_bins_[type] >= kCodecHistogramReportThreshold) {
    codec_histogram_bins_[type] -= kCodecHistogramReportThreshold;
    if (MetricsHistogram* histogram =
            GetEnumerationHistogram("VRTC.Audio.Encoder.CodecType", kCodecTypeBins)) {
      histogram->Add(type);
    }
  }
}

// Takes a percentage and hands the encoder a fraction, so 10 becomes 0.1. Without an encoder it
// does nothing and still returns 0.
int AudioCodingModuleImpl::SetPacketLossRate(int loss_rate) {
  std::lock_guard<std::mutex> lock(acm_mutex_);
  if (encoder_stack_) {
    encoder_stack_->OnReceivedUplinkPacketLossFraction(static_cast<float>(loss_rate / 100.0));
  }
  return 0;
}

// Flushes the jitter buffer. On every call after the first, it also removes all codecs registered
// on the receiver.
void AudioCodingModuleImpl::InitializeReceiverLocked() {
  if (receiver_initialized_) receiver_.RemoveAllCodecs();
  receiver_.neteq()->FlushBuffers();
  receiver_initialized_ = true;
}

int AudioCodingModuleImpl::InitializeReceiver() {
  std::lock_guard<std::mutex> lock(acm_mutex_);
  InitializeReceiverLocked();
  return 0;
}

// Hands the payload-type-to-format map to the jitter buffer. Unlike the packet and playout calls,
// this takes acm_mutex_.
void AudioCodingModuleImpl::SetReceiveCodecs(const std::map<int, SdpAudioFormat>& codecs) {
  std::lock_guard<std::mutex> lock(acm_mutex_);
  receiver_.neteq()->SetCodecs(codecs);
}

// Takes no lock of this module, and a zero-length payload is passed as a null pointer. Returns the
// receiver's result.
int AudioCodingModuleImpl::IncomingPacket(const uint8_t* incoming_payload, size_t payload_length,
                                          const ParsedRtpHeader& rtp_header,
                                          const absl::optional<RtpPacketSideInfo>& side_info) {
  return receiver_.InsertPacket(rtp_header, side_info,
                                payload_length > 0 ? incoming_payload : nullptr, payload_length);
}

// The tests and benchmarks pass -1 to get the receiver's own rate. Any receiver failure is logged
// and reported as -1.
int AudioCodingModuleImpl::PlayoutData10Ms(int desired_freq_hz, AudioFrame* audio_frame,
                                           bool* muted) {
  if (receiver_.GetAudio(desired_freq_hz, audio_frame, muted) != 0) {
    RTC_LOG(LS_ERROR) << "PlayoutData failed, RecOut Failed";
    return -1;
  }
  return 0;
}

// Always returns 0; the statistics come from the receiver.
int AudioCodingModuleImpl::GetNetworkStatistics(AcmNetworkStatistics* network_statistics) {
  receiver_.GetNetworkStatistics(network_statistics);
  return 0;
}

// Starts from the encoder's own statistics. When at least one call produced output in measurable
// time, it sets encode_speed to milliseconds of audio per millisecond of encoding: 50 ms encoded
// in 500000 ns gives 50 × 1e6 / 500000 = 100. The counters are then reset, so each call covers
// only the time since the previous one, and a second call straight after reports no speed.
ANAStats AudioCodingModuleImpl::GetANAStats() const {
  std::lock_guard<std::mutex> lock(acm_mutex_);
  ANAStats stats;
  if (encoder_stack_) stats = encoder_stack_->GetANAStats();
  if (encode_statistics_.frames_with_output > 0 &&
      encode_statistics_.encode_ns_with_output != 0) {
    stats.encode_speed = static_cast<double>(encode_statistics_.encoded_audio_ms) * 1e6 /
                         static_cast<double>(encode_statistics_.encode_ns_with_output);
  }
  encode_statistics_ = EncodeStatistics();
  return stats;
}

}  // namespace

// Uses the system clock and takes the decoder factory. The jitter-buffer options come from the
// process-wide global config.
AudioCodingModule::Config::Config(rtc::scoped_refptr<AudioDecoderFactory> decoder_factory)
    : clock(Clock::SystemInstance()), decoder_factory(std::move(decoder_factory)) {
  const VexoGlobalConfig* global = VexoGlobalConfig::GetInstance();
  neteq_config.enable_neteq_qz = global->EnableQzopusAll || global->EnableNeteqQz;
  neteq_config.enable_post_decode_vad = true;
  // Read once so that the version switch and RTX handling see the same value. Here RTX handling is
  // only ever turned on, never off.
  const bool enable_mas = global->EnableMas.load();
  neteq_config.enable_neteq_v2 = enable_mas;
  if (enable_mas) neteq_config.enable_rtx_handling = true;
}

AudioCodingModule::Config::Config(const Config&) = default;
AudioCodingModule::Config::~Config() = default;

// Returns a newly allocated module that the caller owns and must delete.
AudioCodingModule* AudioCodingModule::Create(const Config& config) {
  return new AudioCodingModuleImpl(config);
}

}  // namespace vrtc
