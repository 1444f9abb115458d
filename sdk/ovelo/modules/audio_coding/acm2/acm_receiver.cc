/*
 * Receives RTP audio into a jitter-buffer core and pulls decoded 10 ms frames back out.
 * InsertPacket resolves each packet's codec from the core's table (a RED packet by its first
 * block), records the last non-comfort-noise decoder under the mutex, releases it and then hands
 * the packet to the core. GetAudio pulls a frame from the core, resamples it when the caller asks
 * for another rate, keeps a copy to prime the next rate switch and counts how the frame was made.
 * The mutex guards last_decoder_, the resampler, the saved frame and the call counters; the
 * remaining methods forward to the core.
 */
#include "modules/audio_coding/acm2/acm_receiver.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"
#include "modules/audio_coding/neteq/default_neteq_factory.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace acm2 {
namespace {

// Builds the core with the configured factory when one is given, otherwise with a local default
// factory; both paths pass the same core config, decoder factory and clock.
std::unique_ptr<NetEq> CreateCore(const AcmReceiver::Config& config) {
  if (config.neteq_factory != nullptr) {
    return config.neteq_factory->CreateNetEq(config.neteq_config, config.decoder_factory,
                                             config.clock);
  }
  // The controller is made during the call, so the factory may go with it.
  const DefaultNetEqFactory factory;
  return factory.CreateNetEq(config.neteq_config, config.decoder_factory, config.clock);
}

}  // namespace

// The saved-frame buffer is value-initialized, so before any pull it holds kAudioBufferSamples
// zeros.
AcmReceiver::AcmReceiver(const Config& config)
    : last_audio_buffer_(new int16_t[kAudioBufferSamples]()),
      neteq_(CreateCore(config)) {}

AcmReceiver::~AcmReceiver() = default;

// Forwards with no side info.
int AcmReceiver::InsertPacket(const RTPHeader& rtp_header, absl::Span<const uint8_t> payload) {
  return InsertPacket(rtp_header, absl::nullopt, payload);
}

int AcmReceiver::InsertPacket(const RTPHeader& rtp_header,
                              const absl::optional<PacketSideInfo>& side_info,
                              absl::Span<const uint8_t> payload) {
  // An empty payload skips the codec lookup: the core is told of the header only, and the result
  // is always 0.
  if (payload.empty()) {
    neteq_->InsertEmptyPacket(rtp_header);
    return 0;
  }

  int payload_type = rtp_header.payloadType;
  absl::optional<NetEq::DecoderFormat> format = neteq_->GetDecoderFormat(payload_type);
  // The name test ignores case. Example: with 121 registered as red, a first byte 0x80 | 100 masks
  // to 100, so the packet is checked and recorded under 100.
  if (format && absl::EqualsIgnoreCase(format->sdp_format.name, "red")) {
    // A RED packet is judged by its first block's codec.
    payload_type = payload[0] & 0x7f;
    format = neteq_->GetDecoderFormat(payload_type);
  }
  // Reached for an unknown header type and for a RED packet whose first block names an
  // unregistered type; the log prints the resolved type, such as 55, not the RED type.
  if (!format) {
    RTC_LOG(LS_ERROR) << "InsertPacket" << ": " << "Payload-type " << payload_type
                      << " is not registered.";
    return -1;
  }

  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A comfort-noise packet never replaces last_decoder_; after a multi-channel codec it returns
    // 0 without reaching the core, while after a mono codec or with no decoder yet it goes on to
    // insertion.
    if (absl::EqualsIgnoreCase(format->sdp_format.name, "cn")) {
      // Comfort noise is mono: it is not fed to a multi-channel decoder.
      if (last_decoder_ && last_decoder_->num_channels > 1) return 0;
    } else {
      // Stores the resolved type, so a RED packet leaves its inner codec here rather than the RED
      // type.
      last_decoder_ = Decoder{payload_type, format->sample_rate_hz, format->num_channels,
                              format->sdp_format};
    }
  }

  // This failure log prints the header's payload type, which for RED is the RED type itself,
  // unlike the lookup log above.
  if (neteq_->InsertPacket(rtp_header, side_info, payload) < 0) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::InsertPacket "
                      << static_cast<int>(rtp_header.payloadType)
                      << " Failed to insert packet";
    return -1;
  }
  return 0;
}

// The core call runs without the mutex; resampling, the saved frame and the counters after it all
// run under the mutex.
int AcmReceiver::GetAudio(int desired_freq_hz, AudioFrame* audio_frame, bool* muted) {
  // A caller that passes its frame's rate passes 0 for a fresh frame; that
  // asks for no particular rate.
  if (desired_freq_hz <= 0) desired_freq_hz = -1;
  int current_sample_rate_hz = 0;
  // The core reports the rate it produced the frame at, which decides whether resampling is
  // needed.
  if (neteq_->GetAudio(audio_frame, muted, &current_sample_rate_hz) != 0) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::GetAudio - NetEq Failed.";
    return -1;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // Example: core at 8000 and desired 16000 resamples; desired 8000 or -1 leaves the frame as it
  // is.
  const bool need_resampling =
      desired_freq_hz != -1 && current_sample_rate_hz != desired_freq_hz;
  // Priming runs only on the first pull of a resampled run, and its output in scratch is
  // discarded. resampled_last_output_frame_ starts true, so a receiver whose very first pull needs
  // resampling skips priming.
  if (need_resampling && !resampled_last_output_frame_) {
    // Run the previous frame through first, so the filter history joins the
    // new frame to the audio already played instead of to silence.
    int16_t scratch[kAudioBufferSamples];
    if (resampler_.Resample10Msec(last_audio_buffer_.get(), current_sample_rate_hz,
                                  desired_freq_hz, audio_frame->num_channels_,
                                  kAudioBufferSamples, scratch) < 0) {
      RTC_LOG(LS_ERROR) << "AcmReceiver::GetAudio - Resampling last_audio_buffer_ failed.";
      return -1;
    }
  }
  if (need_resampling) {
    // The frame buffer is both input and output. Example: 80 mono samples at 8000 become 160 at
    // 16000, and the frame's length and rate are rewritten to match.
    int16_t* samples = audio_frame->mutable_data();
    const int samples_per_channel =
        resampler_.Resample10Msec(samples, current_sample_rate_hz, desired_freq_hz,
                                  audio_frame->num_channels_, kAudioBufferSamples, samples);
    if (samples_per_channel < 0) {
      RTC_LOG(LS_ERROR) << "AcmReceiver::GetAudio - Resampling audio_buffer_ failed.";
      return -1;
    }
    audio_frame->samples_per_channel_ = static_cast<size_t>(samples_per_channel);
    audio_frame->sample_rate_hz_ = desired_freq_hz;
  }
  // Set on every successful pull, so a later return to resampling primes again.
  resampled_last_output_frame_ = need_resampling;

  // Saves the frame as delivered, capped at 7680 samples; a stereo frame of 160 samples per
  // channel saves 320.
  const size_t total = std::min(audio_frame->samples_per_channel_ * audio_frame->num_channels_,
                                kAudioBufferSamples);
  memcpy(last_audio_buffer_.get(), audio_frame->data(), total * sizeof(int16_t));

  // Counters rise only on successful pulls, since each failure returns earlier; kUndefined counts
  // the call but no kind.
  ++call_stats_.calls_to_neteq;
  if (*muted) ++call_stats_.decoded_muted_output;
  switch (audio_frame->speech_type_) {
    case AudioFrame::kNormalSpeech:
      ++call_stats_.decoded_normal;
      break;
    case AudioFrame::kPLC:
      ++call_stats_.decoded_neteq_plc;
      break;
    case AudioFrame::kCNG:
      ++call_stats_.decoded_cng;
      break;
    case AudioFrame::kPLCCNG:
      ++call_stats_.decoded_plc_cng;
      break;
    case AudioFrame::kCodecPLC:
      ++call_stats_.decoded_codec_plc;
      break;
    case AudioFrame::kUndefined:
      break;
  }
  return 0;
}

void AcmReceiver::SetCodecs(const std::map<int, SdpAudioFormat>& codecs) {
  neteq_->SetCodecs(codecs);
}

void AcmReceiver::RemoveAllCodecs() {
  // Holding the mutex clears last_decoder_ together with the core's payload types; LastDecoder
  // then returns nullopt until the next non-comfort-noise packet.
  std::lock_guard<std::mutex> lock(mutex_);
  neteq_->RemoveAllPayloadTypes();
  last_decoder_.reset();
}

int AcmReceiver::SetMinimumDelay(int delay_ms) {
  // The core's bool becomes 0 or -1; both delay setters log the SetExtraDelay text with the
  // refused value.
  if (neteq_->SetMinimumDelay(delay_ms)) return 0;
  RTC_LOG(LS_ERROR) << "AcmReceiver::SetExtraDelay " << delay_ms;
  return -1;
}

int AcmReceiver::SetMaximumDelay(int delay_ms) {
  if (neteq_->SetMaximumDelay(delay_ms)) return 0;
  RTC_LOG(LS_ERROR) << "AcmReceiver::SetExtraDelay " << delay_ms;
  return -1;
}

bool AcmReceiver::SetBaseMinimumDelayMs(int delay_ms) {
  return neteq_->SetBaseMinimumDelayMs(delay_ms);
}

int AcmReceiver::GetBaseMinimumDelayMs() const { return neteq_->GetBaseMinimumDelayMs(); }
int AcmReceiver::TargetDelayMs() const { return neteq_->TargetDelayMs(); }
int AcmReceiver::FilteredCurrentDelayMs() const { return neteq_->FilteredCurrentDelayMs(); }
int AcmReceiver::last_output_sample_rate_hz() const {
  return neteq_->last_output_sample_rate_hz();
}
absl::optional<uint32_t> AcmReceiver::GetPlayoutTimestamp() const {
  return neteq_->GetPlayoutTimestamp();
}

void AcmReceiver::FlushBuffers() { neteq_->FlushBuffers(); }

int AcmReceiver::EnableNack(size_t max_nack_list_size) {
  // Always returns 0, whatever the core does with the size.
  neteq_->EnableNack(max_nack_list_size);
  return 0;
}

void AcmReceiver::DisableNack() { neteq_->DisableNack(); }

std::vector<uint16_t> AcmReceiver::GetNackList(int64_t round_trip_time_ms) const {
  return neteq_->GetNackList(round_trip_time_ms);
}

// Buffer sizes, the jitter-peak flag, lifetime counters and the flush count are filled in both
// modes; only the interval figures depend on clear_interval.
void AcmReceiver::GetNetworkStatistics(ReceiverStatistics* statistics, bool clear_interval) {
  NetEqNetworkStatistics network;
  if (clear_interval) {
    // This read ends the interval, so the rates and waiting times cover the time since the
    // previous clearing read.
    neteq_->NetworkStatistics(&network);
    statistics->expand_rate = network.expand_rate;
    statistics->speech_expand_rate = network.speech_expand_rate;
    statistics->preemptive_rate = network.preemptive_rate;
    statistics->accelerate_rate = network.accelerate_rate;
    statistics->secondary_decoded_rate = network.secondary_decoded_rate;
    statistics->secondary_discarded_rate = network.secondary_discarded_rate;
    statistics->mean_waiting_time_ms = network.mean_waiting_time_ms;
    statistics->max_waiting_time_ms = network.max_waiting_time_ms;
  } else {
    // Reading without clearing must not start a new interval, so the
    // interval figures are not known here.
    network = neteq_->CurrentNetworkStatistics();
    statistics->expand_rate = 0;
    statistics->speech_expand_rate = 0;
    statistics->preemptive_rate = 0;
    statistics->accelerate_rate = 0;
    statistics->secondary_decoded_rate = 0;
    statistics->secondary_discarded_rate = 0;
    statistics->mean_waiting_time_ms = -1;
    statistics->max_waiting_time_ms = 1;
  }
  statistics->current_buffer_size_ms = network.current_buffer_size_ms;
  statistics->preferred_buffer_size_ms = network.preferred_buffer_size_ms;
  // Any nonzero peak count becomes true.
  statistics->jitter_peaks_found = network.jitter_peaks_found != 0;

  const NetEqLifetimeStatistics lifetime = neteq_->GetLifetimeStatistics();
  statistics->total_samples_received = lifetime.total_samples_received;
  statistics->concealed_samples = lifetime.concealed_samples;
  statistics->silent_concealed_samples = lifetime.silent_concealed_samples;
  statistics->concealment_events = lifetime.concealment_events;
  statistics->jitter_buffer_delay_ms = lifetime.jitter_buffer_delay_ms;
  statistics->jitter_buffer_target_delay_ms = lifetime.jitter_buffer_target_delay_ms;
  statistics->jitter_buffer_minimum_delay_ms = lifetime.jitter_buffer_minimum_delay_ms;
  statistics->jitter_buffer_emitted_count = lifetime.jitter_buffer_emitted_count;
  statistics->inserted_samples_for_deceleration = lifetime.inserted_samples_for_deceleration;
  statistics->removed_samples_for_acceleration = lifetime.removed_samples_for_acceleration;
  statistics->fec_packets_received = lifetime.fec_packets_received;
  statistics->fec_packets_discarded = lifetime.fec_packets_discarded;
  statistics->packets_discarded = lifetime.packets_discarded;
  statistics->delayed_packet_outage_samples = lifetime.delayed_packet_outage_samples;
  statistics->relative_packet_arrival_delay_ms = lifetime.relative_packet_arrival_delay_ms;
  statistics->interruption_count = lifetime.interruption_count;
  statistics->total_interruption_duration_ms = lifetime.total_interruption_duration_ms;

  statistics->packet_buffer_flushes = neteq_->GetOperationsAndState().packet_buffer_flushes;
}

::vrtc::AudioDecodingCallStats AcmReceiver::GetDecodingCallStatistics() const {
  // Copied under the mutex, so the record is never seen halfway through a GetAudio update.
  std::lock_guard<std::mutex> lock(mutex_);
  return call_stats_;
}

absl::optional<std::pair<int, SdpAudioFormat>> AcmReceiver::LastDecoder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!last_decoder_) return absl::nullopt;
  // Gives the resolved payload type and format; the stored rate and channel count stay internal.
  return std::make_pair(last_decoder_->payload_type, last_decoder_->sdp_format);
}

}  // namespace acm2
}  // namespace ovelo
}  // namespace vrtc
