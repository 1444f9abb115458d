/*
 * Routes received RTP payloads into a jitter buffer and pulls decoded 10 ms frames back out.
 * InsertPacket looks each payload type up in the jitter buffer's codec table, unwrapping RED to
 * its first block. It also drops comfort noise after multi-channel audio and records the last
 * decoder under the lock. GetAudio, holding the same lock, fetches a frame, resamples it to the
 * requested rate, keeps a copy for priming the resampler and counts the frame by speech type.
 * Whether the engine bridge is used is read once, in the constructor, and fixes the empty-packet
 * and NACK paths.
 */
#include "modules/audio_coding/acm2/acm_receiver.h"

#include <string.h>

#include <algorithm>

#include "absl/strings/match.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace acm2 {

// The bridge flag is sampled from the global config only here, so changing it later has no effect
// on this receiver; the trailing `()` zero-fills the priming buffer.
AcmReceiver::AcmReceiver(const AudioCodingModule::Config& config)
    : last_audio_buffer_(new int16_t[AudioFrame::kMaxDataSizeSamples]()),
      neteq_(NetEq::Create(config.neteq_config, config.clock, config.decoder_factory)),
      neteq_bridge_(VexoGlobalConfig::GetInstance()->RtcNetEqV1Enable.load()) {
  // Every operation below needs a jitter buffer; the factory builds one for
  // every configuration.
  RTC_CHECK(neteq_);
}

AcmReceiver::~AcmReceiver() = default;

// Returns 0 when the jitter buffer accepts the delay, otherwise logs and returns -1; the receiver
// itself stores nothing.
int AcmReceiver::SetMinimumDelay(int delay_ms) {
  if (neteq_->SetMinimumDelay(delay_ms)) return 0;
  RTC_LOG(LS_ERROR) << "AcmReceiver::SetExtraDelay " << delay_ms;
  return -1;
}

int AcmReceiver::SetMaximumDelay(int delay_ms) {
  if (neteq_->SetMaximumDelay(delay_ms)) return 0;
  RTC_LOG(LS_ERROR) << "AcmReceiver::SetExtraDelay " << delay_ms;
  return -1;
}

// Reports the rate of the last non-comfort-noise packet accepted by InsertPacket, or nullopt
// before any such packet or after RemoveAllCodecs.
absl::optional<int> AcmReceiver::LastPacketSampleRateHz() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!last_decoder_) return absl::nullopt;
  return last_decoder_->sample_rate_hz;
}

absl::optional<std::pair<int, SdpAudioFormat>> AcmReceiver::LastDecoder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!last_decoder_) return absl::nullopt;
  return std::make_pair(last_decoder_->payload_type, last_decoder_->sdp_format);
}

// Clearing the remembered decoder together with the codec table keeps LastDecoder from naming a
// payload type that is no longer registered.
void AcmReceiver::RemoveAllCodecs() {
  std::lock_guard<std::mutex> lock(mutex_);
  neteq_->RemoveAllPayloadTypes();
  last_decoder_.reset();
}

int AcmReceiver::InsertPacket(const ParsedRtpHeader& rtp_header,
                              const absl::optional<RtpPacketSideInfo>& side_info,
                              const uint8_t* payload, size_t payload_length) {
  // An empty payload skips the codec lookup entirely, so it never changes the remembered decoder,
  // and on the built-in path it is accepted even for an unregistered type.
  if (payload_length == 0) {
    // The engine's jitter buffer takes empty packets through its one insert
    // entry; the built-in one keeps a separate path for them.
    if (neteq_bridge_) {
      // Any negative result from the engine becomes -1; the tests show a null payload is refused
      // this way.
      return neteq_->InsertPacket(rtp_header, side_info, nullptr, 0) < 0 ? -1 : 0;
    }
    neteq_->InsertEmptyPacket(rtp_header);
    return 0;
  }

  int payload_type = rtp_header.payload_type;
  absl::optional<DecoderFormatInfo> format = neteq_->GetDecoderFormat(payload_type);
  // Here payload_length is at least 1, so reading the RED header's first byte below stays in
  // range.
  if (format && absl::EqualsIgnoreCase(format->sdp_format.name, "red")) {
    // Judge a RED packet by its first block's codec.
    payload_type = payload[0] & 0x7f;
    format = neteq_->GetDecoderFormat(payload_type);
  }
  if (!format) {
    // Refusal logging is throttled by the counter; the tests expect only the 1st and 101st
    // refusals to be logged, each with the running count.
    if (unregistered_payload_types_.Count()) {
      RTC_LOG(LS_ERROR) << "InsertPacket" << ": " << "InsertPacket" << " Payload-type "
                        << payload_type << " is not registered. cnt:"
                        << unregistered_payload_types_.count();
    }
    return -1;
  }

  {
    // Only the decoder record is guarded; the jitter buffer insert below runs after the lock is
    // released.
    std::lock_guard<std::mutex> lock(mutex_);
    // A comfort-noise packet never replaces the remembered decoder, so LastPacketSampleRateHz
    // keeps reporting the speech codec's rate.
    if (absl::EqualsIgnoreCase(format->sdp_format.name, "cn")) {
      // Comfort noise is mono only: after a multi-channel codec it is dropped.
      if (last_decoder_ && last_decoder_->num_channels > 1) return 0;
    } else {
      // Every other accepted type, including a RED packet's inner codec, becomes the last decoder,
      // even if the jitter buffer then refuses the packet.
      last_decoder_ = Decoder{payload_type, format->sample_rate_hz, format->num_channels,
                              format->sdp_format};
    }
  }
  return neteq_->InsertPacket(rtp_header, side_info, payload, payload_length) < 0 ? -1 : 0;
}

int AcmReceiver::GetAudio(int desired_freq_hz, AudioFrame* audio_frame, bool* muted) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The whole pull, resampling and bookkeeping run under the lock, so InsertPacket's decoder
  // update never interleaves with this frame's work.
  if (neteq_->GetAudio(audio_frame, muted) != 0) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::GetAudio - NetEq Failed.";
    return -1;
  }

  const int current_sample_rate_hz = neteq_->last_output_sample_rate_hz();
  // -1 asks for the jitter buffer's own rate; a 16 kHz frame pulled with 48000 needs resampling,
  // with 16000 or -1 it does not.
  const bool need_resampling = desired_freq_hz != -1 && current_sample_rate_hz != desired_freq_hz;
  if (need_resampling) {
    // The flag starts true, so the very first resampled frame is not primed; afterwards priming
    // happens only when output switches from native rate to resampled.
    if (!resampled_last_output_frame_) {
      // Run the previous frame through first so the filter history joins the
      // new frame to the audio already played, instead of to silence.
      int16_t scratch[AudioFrame::kMaxDataSizeSamples];
      // The scratch output is discarded; only the filter state left by this pass matters.
      if (resampler_.Resample10Msec(last_audio_buffer_.get(), current_sample_rate_hz,
                                    desired_freq_hz, audio_frame->num_channels_,
                                    AudioFrame::kMaxDataSizeSamples, scratch) < 0) {
        RTC_LOG(LS_ERROR) << "AcmReceiver::GetAudio - Resampling last_audio_buffer_ failed.";
        return -1;
      }
    }
    int16_t* samples = audio_frame->mutable_data();
    // Resampled in place in the frame's own buffer; 160 samples at 16 kHz come back as 480 per
    // channel at 48 kHz.
    const int samples_per_channel = resampler_.Resample10Msec(
        samples, current_sample_rate_hz, desired_freq_hz, audio_frame->num_channels_,
        AudioFrame::kMaxDataSizeSamples, samples);
    if (samples_per_channel < 0) {
      RTC_LOG(LS_ERROR) << "AcmReceiver::GetAudio - Resampling audio_buffer_ failed.";
      return -1;
    }
    audio_frame->sample_rate_hz_ = desired_freq_hz;
    audio_frame->samples_per_channel_ = static_cast<size_t>(samples_per_channel);
  }
  // Set only after a successful pass; an early -1 return leaves the previous value, so the next
  // call decides priming from it.
  resampled_last_output_frame_ = need_resampling;

  const size_t total = audio_frame->samples_per_channel_ * audio_frame->num_channels_;
  RTC_DCHECK_LE(total, AudioFrame::kMaxDataSizeSamples);
  // This copy is what the next priming pass feeds in; the min keeps the memcpy inside the buffer
  // even in builds without the DCHECK.
  memcpy(last_audio_buffer_.get(), audio_frame->data(),
         std::min(total, AudioFrame::kMaxDataSizeSamples) * sizeof(int16_t));

  // Counting happens only after a successful pull, so calls_to_neteq equals the number of GetAudio
  // calls that returned 0.
  ++call_stats_.calls_to_neteq;
  // A muted frame is counted here and again under its speech type below, so this counter overlaps
  // the per-type ones.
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
    default:
      break;
  }
  return 0;
}

// Takes no receiver lock: it only reads the jitter buffer's three snapshots and copies them,
// mostly field for field.
void AcmReceiver::GetNetworkStatistics(AcmNetworkStatistics* acm_stat) const {
  NetEqNetworkStatistics network{};
  NetEqLifetimeStatistics lifetime{};
  NetEqOperationsAndState operations{};
  neteq_->NetworkStatistics(&network);
  lifetime = neteq_->GetLifetimeStatistics();
  operations = neteq_->GetOperationsAndState();

  acm_stat->currentBufferSize = network.current_buffer_size_ms;
  acm_stat->preferredBufferSize = network.preferred_buffer_size_ms;
  // Reduced to a flag: any nonzero number of peaks becomes true.
  acm_stat->jitterPeaksFound = network.jitter_peaks_found != 0;
  acm_stat->totalSamplesReceived = lifetime.total_samples_received;
  acm_stat->concealedSamples = lifetime.concealed_samples;
  acm_stat->silentConcealedSamples = lifetime.silent_concealed_samples;
  acm_stat->concealmentEvents = lifetime.concealment_events;
  acm_stat->jitterBufferDelayMs = lifetime.jitter_buffer_delay_ms;
  acm_stat->jitterBufferEmittedCount = lifetime.jitter_buffer_emitted_count;
  acm_stat->insertedSamplesForDeceleration = lifetime.inserted_samples_for_deceleration;
  acm_stat->removedSamplesForAcceleration = lifetime.removed_samples_for_acceleration;
  acm_stat->neteqVersion = lifetime.neteq_version;
  acm_stat->fecPacketsReceived = lifetime.fec_packets_received;
  acm_stat->fecPacketsDiscarded = lifetime.fec_packets_discarded;
  acm_stat->inbandfecPacketsReceived = lifetime.inbandfec_packets_received;
  acm_stat->inbandfecPacketsDiscarded = lifetime.inbandfec_packets_discarded;
  acm_stat->dredPacketsReceived = lifetime.dred_packets_received;
  acm_stat->dredPacketsDiscarded = lifetime.dred_packets_discarded;
  acm_stat->currentPacketLossRate = network.packet_loss_rate;
  acm_stat->currentExpandRate = network.expand_rate;
  acm_stat->currentSpeechExpandRate = network.speech_expand_rate;
  acm_stat->currentPreemptiveRate = network.preemptive_rate;
  acm_stat->currentAccelerateRate = network.accelerate_rate;
  acm_stat->currentSecondaryDecodedRate = network.secondary_decoded_rate;
  acm_stat->currentSecondaryDiscardedRate = network.secondary_discarded_rate;
  acm_stat->currentSecondaryInbandFecDecodedRate = network.secondary_inbandfec_decoded_rate;
  acm_stat->currentSecondaryInbandFecDiscardedRate = network.secondary_inbandfec_discarded_rate;
  acm_stat->currentSecondaryDredDecodedRate = network.secondary_dred_decoded_rate;
  acm_stat->currentSecondaryDredDiscardedRate = network.secondary_dred_discarded_rate;
  acm_stat->meanWaitingTimeMs = network.mean_waiting_time_ms;
  acm_stat->medianWaitingTimeMs = network.median_waiting_time_ms;
  acm_stat->minWaitingTimeMs = network.min_waiting_time_ms;
  acm_stat->maxWaitingTimeMs = network.max_waiting_time_ms;
  acm_stat->addedSamples = network.added_zero_samples;
  acm_stat->packetBufferFlushes = operations.packet_buffer_flushes;
  acm_stat->delayedPacketOutageSamples = lifetime.delayed_packet_outage_samples;
  acm_stat->relativePacketArrivalDelayMs = lifetime.relative_packet_arrival_delay_ms;
  acm_stat->interruptionCount = lifetime.interruption_count;
  acm_stat->totalInterruptionDurationMs = lifetime.total_interruption_duration_ms;
}

void AcmReceiver::GetDecodingCallStatistics(AudioDecodingCallStats* stats) const {
  // Copied under the lock so a concurrent GetAudio cannot leave a half-updated record.
  std::lock_guard<std::mutex> lock(mutex_);
  *stats = call_stats_;
}

std::vector<uint16_t> AcmReceiver::GetNackList(int64_t round_trip_time_ms,
                                               uint64_t channel_loss_count, int reserved,
                                               bool flag) const {
  // The bridge path passes only the round-trip time; the loss count and the two trailing arguments
  // are used only by the built-in call.
  if (neteq_bridge_) return neteq_->GetNackList(round_trip_time_ms);
  return neteq_->GetNackListWithLossInfo(round_trip_time_ms, channel_loss_count, reserved, flag);
}

}  // namespace acm2
}  // namespace vrtc
