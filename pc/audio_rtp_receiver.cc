/*
 * Implements the audio RTP receiver: a remote audio track backed by a RemoteAudioSource and bound
 * to a voice media channel and an SSRC. AttachMediaChannel sets the channel. SetupMediaChannel or
 * SetupUnsignaledMediaChannel then starts the source and the jitter-buffer delay holder on it and
 * marks the receiver running, while Stop mutes it. Every call that touches the channel runs
 * synchronously on the worker thread through Invoke. Volume, enabled state and frame decryptor are
 * cached here and reapplied by Reconfigure when the channel or SSRC changes, so they can be set
 * before any channel exists.
 */
#include "pc/audio_rtp_receiver.h"

#include <utility>

#include "media/base/media_channel.h"
#include "pc/audio_track.h"
#include "pc/jitter_buffer_delay.h"
#include "pc/jitter_buffer_delay_proxy.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// Reported by GetAudioLevel in place of any level below audio_level_floor_.
constexpr int32_t kSilenceDb = -127;
// Peer id that GetAudioLevel reports when there is no channel or SSRC to ask.
constexpr uint32_t kNoPeerId = 0xFFFFFFFFu;

// Linear search by id; ReplaceStreams uses it in both directions to diff the old and new stream
// lists.
bool HasStreamWithId(const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams,
                     const std::string& id) {
  for (const auto& stream : streams) {
    if (stream->id() == id) return true;
  }
  return false;
}

}  // namespace

rtc::scoped_refptr<AudioRtpReceiver> AudioRtpReceiver::Create(
    rtc::Thread* worker_thread, const std::string& receiver_id,
    const std::vector<std::string>& stream_ids) {
  // String ids become remote stream objects first, so both overloads end in the same constructor.
  return Create(worker_thread, receiver_id, MakeRemoteStreams(stream_ids));
}

rtc::scoped_refptr<AudioRtpReceiver> AudioRtpReceiver::Create(
    rtc::Thread* worker_thread, const std::string& receiver_id,
    const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams) {
  return new AudioRtpReceiver(worker_thread, receiver_id, streams);
}

// The track proxy is bound to the calling thread, while the source and delay holder get the worker
// thread. The audio level floor is the negated AudioLevelThresholdMin, so a setting of 60 gives a
// floor of -60.
AudioRtpReceiver::AudioRtpReceiver(
    rtc::Thread* worker_thread, const std::string& receiver_id,
    const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams)
    : worker_thread_(worker_thread),
      id_(receiver_id),
      source_(RemoteAudioSource::Create(worker_thread)),
      track_(AudioTrackProxy::Create(rtc::Thread::Current(),
                                     AudioTrack::Create(receiver_id, source_).get())),
      cached_track_enabled_(track_->enabled()),
      attachment_id_(GenerateUniqueAttachmentId()),
      delay_(JitterBufferDelayProxy::Create(rtc::Thread::Current(), worker_thread,
                                            JitterBufferDelay::Create(worker_thread).get())),
      audio_level_floor_(static_cast<int32_t>(
          -VexoGlobalConfig::GetInstance()->AudioLevelThresholdMin)) {
  RTC_DCHECK(worker_thread_);
  // Registering as track observer is what lets OnChanged see enable toggles; ReplaceStreams then
  // adds the track to every given stream, since streams_ starts empty.
  track_->RegisterObserver(this);
  track_->GetSource()->AddAudioObserver(this);
  ReplaceStreams(streams);
}

AudioRtpReceiver::~AudioRtpReceiver() {
  // Observers are detached first; Stop then mutes the channel if one is still attached.
  track_->GetSource()->RemoveAudioObserver(this);
  track_->UnregisterObserver(this);
  Stop();
}

void AudioRtpReceiver::OnChanged() {
  // Only a change in the enabled state triggers a reconfigure; other track notifications are
  // ignored.
  if (cached_track_enabled_ != track_->enabled()) {
    cached_track_enabled_ = track_->enabled();
    Reconfigure();
  }
}

void AudioRtpReceiver::OnSetVolume(double volume) {
  // Cached even without a channel, so Reconfigure applies it once one is set up.
  cached_volume_ = volume;
  if (Unbound()) {
    RTC_LOG(LS_ERROR) << "AudioRtpReceiver::OnSetVolume: No audio channel exists.";
    return;
  }
  // A disabled track stays muted; the volume applies once it is enabled.
  if (track_->enabled()) SetOutputVolume(cached_volume_);
}

bool AudioRtpReceiver::SetOutputVolume(double volume) {
  RTC_DCHECK(media_channel_);
  // Blocks the caller until the worker has run the call; an unsignaled receiver addresses SSRC 0.
  return worker_thread_->Invoke<bool>(RTC_FROM_HERE_WITH_FUNCTION("SetOutputVolume"), [&] {
    return media_channel_->SetOutputVolume(ssrc_.value_or(0), volume);
  });
}

rtc::scoped_refptr<MediaStreamTrackInterface> AudioRtpReceiver::track() const { return track_; }

rtc::scoped_refptr<DtlsTransportInterface> AudioRtpReceiver::dtls_transport() const {
  return dtls_transport_;
}

std::vector<std::string> AudioRtpReceiver::stream_ids() const {
  std::vector<std::string> ids;
  ids.reserve(streams_.size());
  for (const auto& stream : streams_) ids.push_back(stream->id());
  return ids;
}

std::vector<rtc::scoped_refptr<MediaStreamInterface>> AudioRtpReceiver::streams() const {
  return streams_;
}

rtcmedia::MediaType AudioRtpReceiver::media_type() const { return rtcmedia::MEDIA_TYPE_AUDIO; }

std::string AudioRtpReceiver::id() const { return id_; }

RtpParameters AudioRtpReceiver::GetParameters() const {
  // Without a bound channel, default parameters come back and the worker is not asked.
  if (Unbound()) return RtpParameters();
  return worker_thread_->Invoke<RtpParameters>(RTC_FROM_HERE_WITH_FUNCTION("GetParameters"), [&] {
    return media_channel_->GetRtpReceiveParameters(ssrc_.value_or(0));
  });
}

bool AudioRtpReceiver::SetParameters(const RtpParameters& parameters) {
  TRACE_EVENT0("vrtc", "AudioRtpReceiver::SetParameters");
  if (Unbound()) return false;
  return worker_thread_->Invoke<bool>(RTC_FROM_HERE_WITH_FUNCTION("SetParameters"), [&] {
    return media_channel_->SetRtpReceiveParameters(ssrc_.value_or(0), parameters);
  });
}

void AudioRtpReceiver::SetObserver(RtpReceiverObserverInterface* observer) {
  observer_ = observer;
  // Clearing the observer also forgets an earlier first packet, so a later observer is not told
  // about it.
  if (observer_ == nullptr) {
    received_first_packet_ = false;
    return;
  }
  // The first packet may have come before anyone asked.
  if (received_first_packet_) observer_->OnFirstPacketReceived(media_type());
}

void AudioRtpReceiver::SetJitterBufferMinimumDelay(absl::optional<double> delay_seconds) {
  delay_->Set(delay_seconds);
}

std::vector<RtpSource> AudioRtpReceiver::GetSources() const {
  // Unlike GetParameters, an unsignaled receiver returns no sources instead of querying SSRC 0.
  if (Unbound() || !ssrc_) return {};
  return worker_thread_->Invoke<std::vector<RtpSource>>(
      RTC_FROM_HERE_WITH_FUNCTION("GetSources"),
      [&] { return media_channel_->GetSources(*ssrc_); });
}

void AudioRtpReceiver::SetFrameDecryptor(
    rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor) {
  // Always stored, but it reaches the channel now only when the receiver is running on a signaled
  // SSRC. Otherwise it waits for Reconfigure, which passes it on with the current channel and
  // state.
  frame_decryptor_ = std::move(frame_decryptor);
  if (media_channel_ != nullptr && ssrc_ && !stopped_) {
    worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetFrameDecryptor"), [&] {
      media_channel_->SetFrameDecryptor(*ssrc_, frame_decryptor_);
    });
  }
}

rtc::scoped_refptr<FrameDecryptorInterface> AudioRtpReceiver::GetFrameDecryptor() const {
  return frame_decryptor_;
}

VEXOAudioLevel AudioRtpReceiver::GetAudioLevel() {
  VEXOAudioLevel level;
  // Without a channel or SSRC, the result is volume 0 with the no-peer id, not an error.
  if (media_channel_ == nullptr || !ssrc_) {
    level.peer_id = kNoPeerId;
    level.volume = 0;
    return level;
  }
  const VEXOAudioLevel reported = worker_thread_->Invoke<VEXOAudioLevel>(
      RTC_FROM_HERE_WITH_FUNCTION("GetAudioLevel"),
      [&] { return media_channel_->GetAudioLevelBySSrc(*ssrc_, /*is_send=*/false); });
  level.peer_id = reported.peer_id;
  // Levels under the floor read as silence: with a floor of -60, a reported -70 becomes -127 while
  // -50 is kept.
  level.volume = reported.volume < audio_level_floor_ ? kSilenceDb : reported.volume;
  return level;
}

absl::optional<E2EDelayInfo> AudioRtpReceiver::GetE2EDelay() {
  // Returns nullopt, with a log, unless both a channel and a signaled SSRC exist.
  if (media_channel_ != nullptr && ssrc_) {
    return worker_thread_->Invoke<E2EDelayInfo>(RTC_FROM_HERE_WITH_FUNCTION("GetE2EDelay"),
                                                [&] { return media_channel_->GetE2EDelay(*ssrc_); });
  }
  RTC_LOG(LS_ERROR) << "[ERROR] GetE2EDelay ssrc or media_channel is null "
                    << (ssrc_ ? "ssrc not null" : "ssrc is null") << " "
                    << (media_channel_ ? "media_channel_ not null" : "media_channel_ is null");
  return absl::nullopt;
}

void AudioRtpReceiver::SetStreamId(std::string stream_id) {
  // Without a channel and a signaled SSRC, the id is dropped with only a log.
  if (media_channel_ != nullptr && ssrc_) {
    worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetStreamId"),
                                 [&] { media_channel_->SetStreamId(*ssrc_, stream_id); });
    return;
  }
  RTC_LOG(LS_ERROR) << "[ERROR] SetStreamId ssrc or media_channel is null "
                    << (ssrc_ ? "ssrc not null" : "ssrc is null") << " "
                    << (media_channel_ ? "media_channel_ not null" : "media_channel_ is null");
}

void AudioRtpReceiver::Stop() {
  // Repeated calls do nothing. Muting needs a channel, but stopped_ is set either way, so the next
  // RestartMediaChannel starts the source without stopping it first.
  if (stopped_) return;
  // The source and the delay holder stay bound: a later setup moves them.
  if (media_channel_ != nullptr) SetOutputVolume(0.0);
  stopped_ = true;
}

void AudioRtpReceiver::AttachMediaChannel(rtcmedia::MediaChannel* media_channel) {
  // Only an audio channel, or null to detach, may be attached; the cast below relies on that.
  RTC_DCHECK(media_channel == nullptr ||
             media_channel->media_type() == rtcmedia::MEDIA_TYPE_AUDIO);
  media_channel_ = static_cast<rtcmedia::VoiceMediaChannel*>(media_channel);
}

void AudioRtpReceiver::SetupMediaChannel(uint32_t ssrc) {
  if (media_channel_ == nullptr) {
    RTC_LOG(LS_ERROR) << "AudioRtpReceiver::SetupMediaChannel: No audio channel exists.";
    return;
  }
  RestartMediaChannel(ssrc);
}

void AudioRtpReceiver::SetupUnsignaledMediaChannel() {
  if (media_channel_ == nullptr) {
    RTC_LOG(LS_ERROR) << "AudioRtpReceiver::SetupUnsignaledMediaChannel: No audio channel exists.";
    return;
  }
  RestartMediaChannel(absl::nullopt);
}

void AudioRtpReceiver::RestartMediaChannel(absl::optional<uint32_t> ssrc) {
  RTC_DCHECK(media_channel_);
  // A running receiver already on the requested SSRC is left alone. Otherwise the source and delay
  // holder stop on the old SSRC before starting on the new one: a receiver running on 1234 and
  // restarted with 5678 stops both on 1234 and starts them on 5678. An unsignaled SSRC is passed
  // as 0.
  if (!stopped_) {
    if (ssrc_ == ssrc) return;
    source_->Stop(media_channel_, ssrc_.value_or(0));
    delay_->OnStop();
  }
  stopped_ = false;
  ssrc_ = ssrc;
  source_->Start(media_channel_, ssrc_.value_or(0));
  delay_->OnStart(media_channel_, ssrc_.value_or(0));
  // Reapplies the cached volume and decryptor to the newly started stream.
  Reconfigure();
}

void AudioRtpReceiver::Reconfigure() {
  if (Unbound()) {
    RTC_LOG(LS_ERROR) << "AudioRtpReceiver::Reconfigure: No audio channel exists.";
    return;
  }
  // A disabled track is muted with 0 while its cached volume is kept for re-enabling.
  SetOutputVolume(track_->enabled() ? cached_volume_ : 0.0);
  MaybeAttachFrameDecryptorToMediaChannel(ssrc_, worker_thread_, frame_decryptor_, media_channel_,
                                          stopped_);
}

void AudioRtpReceiver::SetDtlsTransport(rtc::scoped_refptr<DtlsTransportInterface> dtls_transport) {
  dtls_transport_ = std::move(dtls_transport);
}

// 0 stands for unsignaled; OnFirstPacketForSsrc compares incoming SSRCs against this value.
uint32_t AudioRtpReceiver::GetSsrc() const { return ssrc_.value_or(0); }

void AudioRtpReceiver::SetStreamIdList(const std::vector<std::string>& stream_ids) {
  ReplaceStreams(MakeRemoteStreams(stream_ids));
}

void AudioRtpReceiver::ReplaceStreams(
    const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams) {
  // Streams are matched by id only: with old ids {a, b} and new ids {b, c}, the track leaves a and
  // joins c, and b is not touched.
  AudioTrackInterface* track = track_.get();
  for (const auto& existing : streams_) {
    if (!HasStreamWithId(streams, existing->id())) existing->RemoveTrack(track);
  }
  for (const auto& stream : streams) {
    if (!HasStreamWithId(streams_, stream->id())) stream->AddTrack(track);
  }
  streams_ = streams;
}

void AudioRtpReceiver::OnFirstPacketForSsrc(rtcmedia::MediaChannel* /*media_channel*/,
                                            uint32_t ssrc) {
  // Packets for other SSRCs are ignored; while unsignaled, only SSRC 0 matches.
  if (ssrc != GetSsrc()) return;
  if (observer_ != nullptr) observer_->OnFirstPacketReceived(media_type());
  // Set even with no observer, so a later SetObserver can report the packet at once.
  received_first_packet_ = true;
}

void AudioRtpReceiver::OnAudioFirstPacketReceived(void* /*source*/, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Audio]: "
                   << "OnAudioFirstPacketReceived ssrc=" << ssrc << ", ssrc_=" << GetSsrc()
                   << ", abs_tm=" << abs_tm;
  // Only logs; no state changes here.
  if (ssrc == GetSsrc()) {
    RTC_LOG(LS_INFO) << "[FirstFrame][Received][Audio]: "
                     << "OnAudioFirstPacketReceived in ssrc=" << ssrc << ", abs_tm=" << abs_tm;
  }
}

}  // namespace vrtc
