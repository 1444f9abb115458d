/*
 * Each holder keeps one stream made by a VoiceCallInterface together with the full config that
 * produced it, so that later changes can be pushed into the stream or the stream can be rebuilt
 * from that config. The send holder sets the stream's target bitrate and allowed range from three
 * limits: the channel's maximum, the encoding's maximum and the codec's own bounds. It starts its
 * stream only while sending is enabled, a source is attached and the encoding is active. Captured
 * blocks reach it through OnData and go to the stream as AudioFrames. The send holder works
 * without a stream if the call makes none, but the receive holder aborts in that case. The receive
 * holder either reconfigures its stream in place or destroys and recreates it, and after
 * recreating it replays gain, playout and the raw sink.
 */
#include "media/engine/vrtc_voice_stream_holders.h"

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"
#include "api/audio/audio_frame.h"
#include "media/base/media_engine.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

// Used for both ends of the allowed Opus range when neither a target bitrate nor an encoding limit
// overrides them.
constexpr int kOpusDefaultBitrateBps = 32000;

}  // namespace

// ---------------------------------------------------------------------------
// Send holder.

VrtcVoiceMediaChannel::VrtcAudioSendStream::VrtcAudioSendStream(
    VoiceCallInterface* call, const vrtc::AudioSendStream::Config& config,
    const EncodingLimits& limits, int max_send_bitrate_bps,
    const absl::optional<vrtc::AudioSendStream::Config::SendCodecSpec>& spec)
    : call_(call), config_(config), max_send_bitrate_bps_(max_send_bitrate_bps) {
  // Every method below uses call_ without a null check.
  RTC_DCHECK(call_);
  // Exactly one encoding is kept; UpdateSendState checks this, and every bitrate rule reads
  // encodings[0].
  rtp_parameters_.encodings.resize(1);
  rtp_parameters_.encodings[0].ssrc = config_.rtp.ssrc;
  rtp_parameters_.rtcp.cname = config_.rtp.c_name;
  rtp_parameters_.header_extensions = config_.rtp.extensions;
  // A zero limit means "no limit": the encoding's optional field stays empty, so
  // ComputeSendBitrate never caps by it.
  if (limits.min_bitrate_bps != 0) {
    rtp_parameters_.encodings[0].min_bitrate_bps = limits.min_bitrate_bps;
  }
  if (limits.max_bitrate_bps != 0) {
    rtp_parameters_.encodings[0].max_bitrate_bps = limits.max_bitrate_bps;
  }
  // DSCP marking is enabled whenever the encoding's network priority is anything other than 1.0;
  // SetRtpParameters recomputes it the same way.
  config_.has_dscp = rtp_parameters_.encodings[0].network_priority != 1.0;
  // The spec is taken before the stream exists, so the first config already carries the target
  // bitrate and the allowed range; no reconfigure is needed here.
  if (spec) TakeSendCodecSpec(*spec);
  stream_ = call_->CreateAudioSendStream(config_);
  // A call without a send channel for audio makes no stream; the holder then
  // keeps its configuration and sends nothing.
  if (stream_ == nullptr) {
    RTC_LOG(LS_ERROR) << "The call made no audio send stream for ssrc " << config_.rtp.ssrc;
  }
}

// The source is detached first, so it cannot call OnData on a holder whose stream is being
// destroyed.
VrtcVoiceMediaChannel::VrtcAudioSendStream::~VrtcAudioSendStream() {
  ClearAudioSource();
  if (stream_ != nullptr) call_->DestroyAudioSendStream(stream_);
}

void VrtcVoiceMediaChannel::VrtcAudioSendStream::SetSendCodecSpec(
    const vrtc::AudioSendStream::Config::SendCodecSpec& spec) {
  TakeSendCodecSpec(spec);
  ReconfigureSendStream();
}

// Stores the spec in config_, then resolves the codec info that every later bitrate computation
// needs; no stream call is made here.
void VrtcVoiceMediaChannel::VrtcAudioSendStream::TakeSendCodecSpec(
    const vrtc::AudioSendStream::Config::SendCodecSpec& spec) {
  config_.send_codec_spec = spec;
  absl::optional<vrtc::AudioCodecInfo> info =
      config_.encoder_factory ? config_.encoder_factory->QueryAudioEncoder(spec.format)
                              : absl::nullopt;
  if (!info) {
    // The channel chose the codec from this factory, so it knows the format.
    RTC_LOG(LS_ERROR) << "Unknown codec " << spec.format.ToString();
    // With codec_spec_ empty, SetMaxSendBitrate only stores its value and SetRtpParameters skips
    // the rate check.
    codec_spec_.reset();
    config_.send_codec_spec->target_bitrate_bps = absl::nullopt;
    return;
  }
  // Example: codec min 6000, max 510000 and target 700000 give a default of 510000; a target of
  // 3000 gives 6000.
  if (spec.target_bitrate_bps) {
    // The minimum wins when the two bounds cross.
    info->default_bitrate_bps = std::max(
        info->min_bitrate_bps, std::min(*spec.target_bitrate_bps, info->max_bitrate_bps));
  }
  codec_spec_ = CodecSpec{spec.format, *info};
  // The target merges the channel's limit with the encoding's limit, and the allowed range is then
  // derived from that result.
  config_.send_codec_spec->target_bitrate_bps =
      ComputeSendBitrate(max_send_bitrate_bps_, rtp_parameters_.encodings[0].max_bitrate_bps);
  UpdateAllowedBitrateRange();
}

// Requires codec_spec_. Example with codec bounds 6000 to 510000: a channel limit of 64000 and an
// encoding limit of 40000 give 40000. No limit at all gives the codec default. A limit of 5000
// gives nullopt.
absl::optional<int> VrtcVoiceMediaChannel::VrtcAudioSendStream::ComputeSendBitrate(
    int max_send_bitrate_bps, absl::optional<int> encoding_max_bitrate_bps) const {
  RTC_DCHECK(codec_spec_);
  int bps = max_send_bitrate_bps;
  if (encoding_max_bitrate_bps) {
    const int max = *encoding_max_bitrate_bps;
    // When both limits are positive the smaller one wins. When the channel has no limit, the
    // encoding's value is used as it stands. A positive channel limit with a non-positive encoding
    // limit keeps the channel limit.
    if (bps > 0 && max > 0) {
      bps = std::min(bps, max);
    } else if (bps <= 0) {
      bps = max;
    }
  }
  const vrtc::AudioCodecInfo& info = codec_spec_->info;
  if (bps <= 0) return info.default_bitrate_bps;
  if (bps < info.min_bitrate_bps) {
    RTC_LOG(LS_ERROR) << "Failed to set codec " << codec_spec_->format.name << " to bitrate "
                      << bps << " bps" << ", requires at least " << info.min_bitrate_bps
                      << " bps.";
    return absl::nullopt;
  }
  // A fixed-rate codec always sends at its default, whatever limit was asked for.
  if (info.min_bitrate_bps == info.max_bitrate_bps) return info.default_bitrate_bps;
  return std::min(bps, info.max_bitrate_bps);
}

// Returns false and keeps the old limit when the codec cannot run that low. The stream is
// reconfigured only when the resulting target actually changes.
bool VrtcVoiceMediaChannel::VrtcAudioSendStream::SetMaxSendBitrate(int bps) {
  if (!codec_spec_) {
    // Nothing to hold the value against; the next codec takes it.
    max_send_bitrate_bps_ = bps;
    return true;
  }
  absl::optional<int> send_rate =
      ComputeSendBitrate(bps, rtp_parameters_.encodings[0].max_bitrate_bps);
  if (!send_rate) return false;
  max_send_bitrate_bps_ = bps;
  RTC_DCHECK(config_.send_codec_spec);
  if (config_.send_codec_spec->target_bitrate_bps != send_rate) {
    config_.send_codec_spec->target_bitrate_bps = send_rate;
    ReconfigureSendStream();
  }
  return true;
}

// Only Opus, matched without regard to case, has its range set; the min and max of other codecs
// are left as they were. Each later source overrides the earlier ones: first the default, then the
// target, then each encoding bound separately. Example: a target of 40000 with an encoding max of
// 64000 gives a range of 40000 to 64000.
void VrtcVoiceMediaChannel::VrtcAudioSendStream::UpdateAllowedBitrateRange() {
  if (!config_.send_codec_spec ||
      !absl::EqualsIgnoreCase(config_.send_codec_spec->format.name, "opus")) {
    return;
  }
  config_.min_bitrate_bps = kOpusDefaultBitrateBps;
  config_.max_bitrate_bps = kOpusDefaultBitrateBps;
  if (config_.send_codec_spec->target_bitrate_bps) {
    config_.min_bitrate_bps = *config_.send_codec_spec->target_bitrate_bps;
    config_.max_bitrate_bps = *config_.send_codec_spec->target_bitrate_bps;
  }
  const vrtc::RtpEncodingParameters& encoding = rtp_parameters_.encodings[0];
  if (encoding.min_bitrate_bps) config_.min_bitrate_bps = *encoding.min_bitrate_bps;
  if (encoding.max_bitrate_bps) config_.max_bitrate_bps = *encoding.max_bitrate_bps;
}

// Both validation and the rate check run against the new encoding before anything is stored, so a
// rejected call leaves the holder unchanged.
vrtc::RTCError VrtcVoiceMediaChannel::VrtcAudioSendStream::SetRtpParameters(
    const vrtc::RtpParameters& parameters) {
  vrtc::RTCError error = CheckRtpParametersInvalidModificationAndValues(rtp_parameters_, parameters);
  if (!error.ok()) return error;

  absl::optional<int> send_rate;
  if (codec_spec_) {
    send_rate = ComputeSendBitrate(max_send_bitrate_bps_, parameters.encodings[0].max_bitrate_bps);
    if (!send_rate) return vrtc::RTCError(vrtc::RTCErrorType::INTERNAL_ERROR);
  }

  const vrtc::RtpEncodingParameters& old_encoding = rtp_parameters_.encodings[0];
  const vrtc::RtpEncodingParameters& new_encoding = parameters.encodings[0];
  const bool max_bitrate_changed = old_encoding.max_bitrate_bps != new_encoding.max_bitrate_bps;
  const bool priority_changed = old_encoding.bitrate_priority != new_encoding.bitrate_priority ||
                                old_encoding.network_priority != new_encoding.network_priority;
  rtp_parameters_ = parameters;
  config_.bitrate_priority = rtp_parameters_.encodings[0].bitrate_priority;
  config_.has_dscp = rtp_parameters_.encodings[0].network_priority != 1.0;

  // The target is recomputed only when the max bitrate changed, and in that case the range is
  // updated before the reconfigure that carries it.
  if (max_bitrate_changed) {
    if (send_rate && config_.send_codec_spec) config_.send_codec_spec->target_bitrate_bps = send_rate;
    UpdateAllowedBitrateRange();
  }
  if (max_bitrate_changed || priority_changed) ReconfigureSendStream();

  // The cname and reduced-size values the caller passed are overwritten. UpdateSendState then
  // applies any change to the encoding's active flag.
  rtp_parameters_.rtcp.cname = config_.rtp.c_name;
  rtp_parameters_.rtcp.reduced_size = false;
  UpdateSendState();
  return vrtc::RTCError::OK();
}

void VrtcVoiceMediaChannel::VrtcAudioSendStream::SetSend(bool send) {
  send_ = send;
  UpdateSendState();
}

// The holder registers itself as the source's sink, which is how captured blocks reach OnData.
// Passing null is not allowed here; use ClearAudioSource to detach.
void VrtcVoiceMediaChannel::VrtcAudioSendStream::SetAudioSource(AudioSource* source) {
  RTC_DCHECK(source);
  // The first source stays; a second one is not taken.
  if (source_ != nullptr) return;
  source->SetSink(this);
  source_ = source;
  UpdateSendState();
}

// Unregistering comes first, so no further OnData arrives once the source is forgotten.
void VrtcVoiceMediaChannel::VrtcAudioSendStream::ClearAudioSource() {
  if (source_ == nullptr) return;
  source_->SetSink(nullptr);
  source_ = nullptr;
  UpdateSendState();
}

// muted_ is stored even when there is no stream.
void VrtcVoiceMediaChannel::VrtcAudioSendStream::SetMuted(bool muted) {
  if (stream_ != nullptr) stream_->SetMuted(muted);
  muted_ = muted;
}

// Returns false when the call made no stream.
bool VrtcVoiceMediaChannel::VrtcAudioSendStream::SendTelephoneEvent(int payload_type,
                                                                    int payload_freq, int event,
                                                                    int duration_ms) {
  return stream_ != nullptr &&
         stream_->SendTelephoneEvent(payload_type, payload_freq, event, duration_ms);
}

// Without a stream, only the local SSRC is filled in the stats.
vrtc::AudioSendStream::Stats VrtcVoiceMediaChannel::VrtcAudioSendStream::GetStats(
    bool has_remote_tracks) const {
  if (stream_ == nullptr) {
    vrtc::AudioSendStream::Stats stats;
    stats.local_ssrc = config_.rtp.ssrc;
    return stats;
  }
  return stream_->GetStats(has_remote_tracks);
}

vrtc::VEXOAudioLevel VrtcVoiceMediaChannel::VrtcAudioSendStream::GetAudioLevel() const {
  return stream_ != nullptr ? stream_->GetAudioLevel() : vrtc::VEXOAudioLevel();
}

void VrtcVoiceMediaChannel::VrtcAudioSendStream::SetMid(const std::string& mid) {
  // An unchanged mid skips the reconfigure, unlike the setters that follow, which always push the
  // config.
  if (config_.rtp.mid == mid) return;
  config_.rtp.mid = mid;
  ReconfigureSendStream();
}

void VrtcVoiceMediaChannel::VrtcAudioSendStream::SetExtmapAllowMixed(bool extmap_allow_mixed) {
  config_.rtp.extmap_allow_mixed = extmap_allow_mixed;
  ReconfigureSendStream();
}

void VrtcVoiceMediaChannel::VrtcAudioSendStream::SetRtpExtensions(
    const std::vector<vrtc::RtpExtension>& extensions) {
  config_.rtp.extensions = extensions;
  // Extensions are kept in both places so the config and the RTP parameters stay in step.
  rtp_parameters_.header_extensions = extensions;
  ReconfigureSendStream();
}

void VrtcVoiceMediaChannel::VrtcAudioSendStream::SetAudioNetworkAdaptorConfig(
    const absl::optional<std::string>& config) {
  // A range update runs before the push. It changes the range only for Opus, and the values it
  // writes do not depend on the adaptor config.
  if (config_.audio_network_adaptor_config == config) return;
  config_.audio_network_adaptor_config = config;
  UpdateAllowedBitrateRange();
  ReconfigureSendStream();
}

void VrtcVoiceMediaChannel::VrtcAudioSendStream::SetFrameEncryptor(
    rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor) {
  config_.frame_encryptor = std::move(encryptor);
  ReconfigureSendStream();
}

void VrtcVoiceMediaChannel::VrtcAudioSendStream::OnData(const void* audio_data,
                                                        int bits_per_sample, int sample_rate,
                                                        size_t number_of_channels,
                                                        size_t number_of_frames) {
  // The checker is released on every return path; a block left held would fail this check on a
  // later call from another thread.
  RTC_CHECK(audio_capture_race_checker_.Acquire()) << "!race_checker.RaceDetected()";
  // A source may describe its block in any way; only a 10 ms block of 16-bit
  // samples that fits a frame can be copied safely.
  const bool usable = bits_per_sample == 16 && number_of_channels > 0 && sample_rate > 0 &&
                      number_of_frames == static_cast<size_t>(sample_rate / 100) &&
                      number_of_frames <= vrtc::AudioFrame::kMaxDataSizeSamples &&
                      number_of_frames * number_of_channels <=
                          vrtc::AudioFrame::kMaxDataSizeSamples;
  if (!usable || audio_data == nullptr) {
    RTC_LOG(LS_WARNING) << "Dropping captured audio block: bits " << bits_per_sample << ", rate "
                        << sample_rate << ", channels " << number_of_channels << ", frames "
                        << number_of_frames;
    audio_capture_race_checker_.Release();
    return;
  }
  if (stream_ == nullptr) {
    audio_capture_race_checker_.Release();
    return;
  }
  // Only the samples, frame count, rate and channel count come from the block; the timestamp,
  // speech type and VAD activity are the new frame's own defaults. The frame's ownership passes to
  // the stream.
  std::unique_ptr<vrtc::AudioFrame> frame(new vrtc::AudioFrame());
  frame->UpdateFrame(frame->timestamp_, static_cast<const int16_t*>(audio_data), number_of_frames,
                     sample_rate, frame->speech_type_, frame->vad_activity_, number_of_channels);
  stream_->SendAudioData(std::move(frame));
  audio_capture_race_checker_.Release();
}

// The source is going away on its own, so its sink is not reset here; the holder only forgets it
// and stops sending.
void VrtcVoiceMediaChannel::VrtcAudioSendStream::OnClose() {
  source_ = nullptr;
  UpdateSendState();
}

// Called after each change to send_, source_ or the encoding's active flag, so the stream runs
// exactly while all three allow it.
void VrtcVoiceMediaChannel::VrtcAudioSendStream::UpdateSendState() {
  RTC_DCHECK_EQ(1u, rtp_parameters_.encodings.size());
  if (stream_ == nullptr) return;
  if (send_ && source_ != nullptr && rtp_parameters_.encodings[0].active) {
    stream_->Start();
  } else {
    stream_->Stop();
  }
}

void VrtcVoiceMediaChannel::VrtcAudioSendStream::ReconfigureSendStream() {
  if (stream_ != nullptr) stream_->Reconfigure(config_);
}

// ---------------------------------------------------------------------------
// Receive holder.

VrtcVoiceMediaChannel::VrtcAudioRecvStream::VrtcAudioRecvStream(
    VoiceCallInterface* call, const vrtc::AudioReceiveStream::Config& config)
    : call_(call), config_(config) {
  // The stream is made at once. Every method below therefore uses stream_ without a null check,
  // because creation aborts if the call makes none.
  RTC_DCHECK(call_);
  RecreateAudioReceiveStream();
}

VrtcVoiceMediaChannel::VrtcAudioRecvStream::~VrtcAudioRecvStream() {
  call_->DestroyAudioReceiveStream(stream_);
}

// A change to the SSRC, extensions, sync group or decryptor rebuilds the stream. Decoder,
// transport-cc and NACK changes are pushed in place.
void VrtcVoiceMediaChannel::VrtcAudioRecvStream::SetLocalSsrc(uint32_t local_ssrc) {
  config_.rtp.local_ssrc = local_ssrc;
  RecreateAudioReceiveStream();
}

void VrtcVoiceMediaChannel::VrtcAudioRecvStream::SetUseTransportCcAndNack(
    bool use_transport_cc, bool use_nack) {
  config_.rtp.transport_cc = use_transport_cc;
  // A zero history turns NACK off.
  config_.rtp.nack.rtp_history_ms = use_nack ? kNackHistoryMs : 0;
  ReconfigureAudioReceiveStream();
}

void VrtcVoiceMediaChannel::VrtcAudioRecvStream::SetRtpExtensions(
    const std::vector<vrtc::RtpExtension>& extensions) {
  config_.rtp.extensions = extensions;
  RecreateAudioReceiveStream();
}

void VrtcVoiceMediaChannel::VrtcAudioRecvStream::SetDecoderMap(
    const std::map<int, vrtc::SdpAudioFormat>& decoder_map) {
  config_.decoder_map = decoder_map;
  ReconfigureAudioReceiveStream();
}

void VrtcVoiceMediaChannel::VrtcAudioRecvStream::SetSyncGroup(const std::string& sync_group) {
  config_.sync_group = sync_group;
  RecreateAudioReceiveStream();
}

void VrtcVoiceMediaChannel::VrtcAudioRecvStream::SetFrameDecryptor(
    rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) {
  config_.frame_decryptor = std::move(decryptor);
  RecreateAudioReceiveStream();
}

void VrtcVoiceMediaChannel::VrtcAudioRecvStream::SetOutputVolume(double volume) {
  // The gain is also kept so a recreated stream gets the same value back.
  output_volume_ = static_cast<float>(volume);
  stream_->SetGain(output_volume_);
}

void VrtcVoiceMediaChannel::VrtcAudioRecvStream::SetPlayout(bool playout) {
  if (playout) {
    stream_->Start();
  } else {
    stream_->Stop();
  }
  // Kept so a recreated stream is started or stopped to match.
  playout_ = playout;
}

// A rejected delay leaves the config unchanged, and the method returns false.
bool VrtcVoiceMediaChannel::VrtcAudioRecvStream::SetBaseMinimumPlayoutDelayMs(int delay_ms) {
  if (stream_->SetBaseMinimumPlayoutDelayMs(delay_ms)) {
    // A recreated stream starts from the last accepted delay.
    config_.jitter_buffer_min_delay_ms = delay_ms;
    return true;
  }
  RTC_LOG(LS_ERROR) << "Failed to SetBaseMinimumPlayoutDelayMs"
                    << " on AudioReceiveStream on SSRC=" << config_.rtp.remote_ssrc
                    << " with delay_ms=" << delay_ms;
  return false;
}

int VrtcVoiceMediaChannel::VrtcAudioRecvStream::GetBaseMinimumPlayoutDelayMs() const {
  return stream_->GetBaseMinimumPlayoutDelayMs();
}

std::vector<vrtc::RtpSource> VrtcVoiceMediaChannel::VrtcAudioRecvStream::GetSources() const {
  return stream_->GetSources();
}

void VrtcVoiceMediaChannel::VrtcAudioRecvStream::SetRawAudioSink(
    std::unique_ptr<vrtc::AudioSinkInterface> sink) {
  // The stream is pointed at the new sink before the old sink is destroyed by the move. The holder
  // owns the sink, and the stream gets only the raw pointer.
  stream_->SetSink(sink.get());
  raw_audio_sink_ = std::move(sink);
}

vrtc::AudioReceiveStream::Stats VrtcVoiceMediaChannel::VrtcAudioRecvStream::GetStats() const {
  // Stats are always requested with true.
  return stream_->GetStats(true);
}

vrtc::VEXOAudioLevel VrtcVoiceMediaChannel::VrtcAudioRecvStream::GetAudioLevelInfo() const {
  return stream_->GetAudioLevelInfo();
}

vrtc::E2eDelayInfo VrtcVoiceMediaChannel::VrtcAudioRecvStream::GetE2EDelay() const {
  return stream_->GetE2EDelay();
}

void VrtcVoiceMediaChannel::VrtcAudioRecvStream::SetStreamId(const std::string& stream_id) {
  stream_->SetStreamId(stream_id);
}

// The old stream is destroyed before the new one is made from config_. Gain, playout and the raw
// sink are state held by the stream object, not by the config, so they are replayed here.
void VrtcVoiceMediaChannel::VrtcAudioRecvStream::RecreateAudioReceiveStream() {
  if (stream_ != nullptr) {
    call_->DestroyAudioReceiveStream(stream_);
    stream_ = nullptr;
  }
  stream_ = call_->CreateAudioReceiveStream(config_);
  RTC_CHECK(stream_) << "stream_";
  stream_->SetGain(output_volume_);
  if (playout_) {
    stream_->Start();
  } else {
    stream_->Stop();
  }
  stream_->SetSink(raw_audio_sink_.get());
}

// Keeps the existing stream and its runtime state, unlike RecreateAudioReceiveStream.
void VrtcVoiceMediaChannel::VrtcAudioRecvStream::ReconfigureAudioReceiveStream() {
  stream_->Reconfigure(config_);
}

}  // namespace rtcmedia
