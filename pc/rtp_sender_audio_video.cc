// The audio and video RTP senders and the local audio sink adapter; the
// shared logic is in rtp_sender.cc.
#include <utility>

#include "api/dtmf_sender_proxy.h"
#include "media/base/video_options.h"
#include "pc/rtp_sender.h"
#include "pc/stats_collector.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "rtc_base/trace_event.h"

namespace vrtc {
namespace {

// What a sender answers when no level can be asked for.
VEXOAudioLevel NoAudioLevel() {
  // AudioRtpSender returns this value when it has no channel or no SSRC, and VideoRtpSender always
  // returns it. The tests compare peer_id against this fixed value.
  VEXOAudioLevel level;
  level.peer_id = 0xFFFFFFFFu;
  level.volume = 0;
  return level;
}

}  // namespace

LocalAudioSinkAdapter::LocalAudioSinkAdapter() = default;

// Takes the same mutex as OnData and SetSink, so OnClose is never delivered while another thread
// is inside OnData. A sink still set at destruction gets exactly one OnClose, which the adapter
// test counts.
LocalAudioSinkAdapter::~LocalAudioSinkAdapter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_ != nullptr) sink_->OnClose();
}

// The track calls this with each block of local audio once the adapter has been added as its sink.
// If no sink is set, the block is dropped while the lock is held.
void LocalAudioSinkAdapter::OnData(const void* audio_data, int bits_per_sample, int sample_rate,
                                   size_t number_of_channels, size_t number_of_frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_ != nullptr) sink_->OnData(audio_data, bits_per_sample, sample_rate, number_of_channels, number_of_frames);
}

// Passing nullptr detaches the sink. The adapter never deletes the pointer, so the caller keeps
// the sink alive until it is replaced or the adapter is destroyed.
void LocalAudioSinkAdapter::SetSink(rtcmedia::AudioSource::Sink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = sink;
}

// Audio sender.

rtc::scoped_refptr<AudioRtpSender> AudioRtpSender::Create(rtc::Thread* worker_thread, const std::string& id,
                                                          StatsCollectorInterface* stats,
                                                          SetStreamsObserver* set_streams_observer) {
  // Built as a RefCountedObject, so the returned scoped_refptr holds the first reference that
  // keeps the sender alive.
  return rtc::scoped_refptr<AudioRtpSender>(
      new rtc::RefCountedObject<AudioRtpSender>(worker_thread, id, stats, set_streams_observer));
}

// The DTMF sender is created on the calling thread with this sender as its provider, then wrapped
// in a proxy bound to the same thread. The sink adapter is created here so it already exists when
// the first track attaches.
AudioRtpSender::AudioRtpSender(rtc::Thread* worker_thread, const std::string& id,
                               StatsCollectorInterface* stats, SetStreamsObserver* set_streams_observer)
    : RtpSenderBase(worker_thread, id, set_streams_observer),
      stats_(stats),
      dtmf_sender_proxy_(DtmfSenderProxy::Create(rtc::Thread::Current(),
                                                 DtmfSender::Create(rtc::Thread::Current(), this).get())),
      sink_adapter_(new LocalAudioSinkAdapter()) {}

AudioRtpSender::~AudioRtpSender() {
  // The DTMF sender drops its provider first, so no step reaches a sender
  // that is going away.
  destroyed_signal_();
  // Stop runs while sink_adapter_ is still set, because OnTrackDetaching passes
  // sink_adapter_.get() to the track.
  Stop();
  sink_adapter_.reset();
  dtmf_sender_proxy_ = nullptr;
}

// Both guards run on the calling thread and log before any thread hop. Only with a channel and a
// nonzero SSRC does the method block on the worker thread to ask the voice channel.
bool AudioRtpSender::CanInsertDtmf() {
  if (media_channel_ == nullptr) {
    RTC_LOG(LS_ERROR) << "CanInsertDtmf: No audio channel exists.";
    return false;
  }
  if (ssrc_ == 0) {
    RTC_LOG(LS_ERROR) << "CanInsertDtmf: Sender does not have SSRC.";
    return false;
  }
  return worker_thread_->Invoke<bool>(RTC_FROM_HERE_WITH_FUNCTION("CanInsertDtmf"),
                                      [&] { return voice_media_channel()->CanInsertDtmf(); });
}

// Uses the same guards and the same order as CanInsertDtmf. The code and duration are applied
// synchronously on the worker to the current SSRC, and a false answer from the channel is logged
// here and returned as is.
bool AudioRtpSender::InsertDtmf(int code, int duration_ms) {
  if (media_channel_ == nullptr) {
    RTC_LOG(LS_ERROR) << "InsertDtmf: No audio channel exists.";
    return false;
  }
  if (ssrc_ == 0) {
    RTC_LOG(LS_ERROR) << "InsertDtmf: Sender does not have SSRC.";
    return false;
  }
  const bool success = worker_thread_->Invoke<bool>(RTC_FROM_HERE_WITH_FUNCTION("InsertDtmf"), [&] {
    return voice_media_channel()->InsertDtmf(ssrc_, code, duration_ms);
  });
  if (!success) RTC_LOG(LS_ERROR) << "Failed to insert DTMF to channel.";
  return success;
}

void AudioRtpSender::OnChanged() {
  TRACE_EVENT0("vrtc", "AudioRtpSender::OnChanged");
  // A track change that arrives after Stop aborts the process here instead of reaching the
  // channel.
  RTC_CHECK(!stopped_);
  // Only a change of the enabled flag against the cached copy leads to a resend, so other track
  // notifications cause no channel call. The can_send_track() test is needed because SetSend
  // checks it fatally.
  if (cached_track_enabled_ != track_->enabled()) {
    cached_track_enabled_ = track_->enabled();
    if (can_send_track()) SetSend();
  }
}

// Each call returns the same proxy that was built in the constructor.
rtc::scoped_refptr<DtmfSenderInterface> AudioRtpSender::GetDtmfSender() const { return dtmf_sender_proxy_; }

VEXOAudioLevel AudioRtpSender::GetAudioLevel() {
  // With no channel or SSRC 0, no worker hop is made and the fixed no-level value comes back.
  if (media_channel_ == nullptr || ssrc_ == 0) return NoAudioLevel();
  return worker_thread_->Invoke<VEXOAudioLevel>(RTC_FROM_HERE_WITH_FUNCTION("GetAudioLevel"), [&] {
    // The is_send flag set to true asks for the level of the outgoing stream on this SSRC.
    return voice_media_channel()->GetAudioLevelBySSrc(ssrc_, /*is_send=*/true);
  });
}

// Every notification is logged, and a second line follows only when the SSRC is this sender's own.
// The context argument is ignored.
void AudioRtpSender::OnAudioFirstPacketSent(void* /*context*/, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Audio]: " << "OnAudioFirstPacketSent:" << ", ssrc=" << ssrc
                   << ", ssrc_=" << ssrc_ << ", abs_tm=" << abs_tm;
  if (ssrc == ssrc_) {
    RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Audio]: " << "OnAudioFirstPacketSent in ssrc=" << ssrc
                     << ", abs_tm=" << abs_tm;
  }
}

void AudioRtpSender::SetSend() {
  RTC_CHECK(!stopped_);
  // Callers must check can_send_track() first; SetSend is called from OnChanged only after that
  // test.
  RTC_CHECK(can_send_track());
  if (media_channel_ == nullptr) {
    RTC_LOG(LS_ERROR) << "SetAudioSend: No audio channel exists.";
    return;
  }
  rtcmedia::AudioOptions options;
  AudioSourceInterface* source = audio_track()->GetSource();
  // Source options are used only for an enabled track with a local source. A disabled track sends
  // default options with enable set to false, and the adapter is still passed as the source.
  if (track_->enabled() && source != nullptr && !source->remote()) options = source->GetOptions();
  const bool enable = track_->enabled();
  const bool success = worker_thread_->Invoke<bool>(RTC_FROM_HERE_WITH_FUNCTION("SetSend"), [&] {
    // The sink adapter is handed to the channel as the audio source, so the channel receives the
    // track's audio through it.
    return voice_media_channel()->SetAudioSend(ssrc_, enable, &options, sink_adapter_.get());
  });
  if (!success) RTC_LOG(LS_ERROR) << "SetAudioSend: ssrc is incorrect: " << ssrc_;
}

void AudioRtpSender::ClearSend() {
  // Clearing requires an assigned SSRC and aborts otherwise. A missing channel is only logged as a
  // warning.
  RTC_CHECK(ssrc_ != 0);
  RTC_CHECK(!stopped_);
  if (media_channel_ == nullptr) {
    RTC_LOG(LS_WARNING) << "ClearAudioSend: No audio channel exists.";
    return;
  }
  rtcmedia::AudioOptions options;
  const bool success = worker_thread_->Invoke<bool>(RTC_FROM_HERE_WITH_FUNCTION("ClearSend"), [&] {
    // Sending is stopped with default options and a null source, so the channel is no longer given
    // the sink adapter for this SSRC.
    return voice_media_channel()->SetAudioSend(ssrc_, false, &options, nullptr);
  });
  if (!success) RTC_LOG(LS_WARNING) << "ClearAudioSend: ssrc is incorrect: " << ssrc_;
}

void AudioRtpSender::OnTrackAttached() {
  // Seeds the cache so that OnChanged reacts only to later flips of the enabled flag, not to the
  // state at attach time.
  cached_track_enabled_ = track_->enabled();
  // OnTrackDetaching removes this same adapter pointer, so each attached track has the adapter as
  // a sink only while it is attached.
  audio_track()->AddSink(sink_adapter_.get());
}

void AudioRtpSender::OnTrackDetaching() { audio_track()->RemoveSink(sink_adapter_.get()); }

void AudioRtpSender::RegisterTrackInStats() {
  // Nothing is recorded without a stats collector or while can_send_track() is false. The
  // statistics test expects one record and one forget around each SSRC.
  if (can_send_track() && stats_ != nullptr) stats_->RecordLocalAudioTrack(audio_track(), ssrc_);
}

void AudioRtpSender::UnregisterTrackFromStats() {
  if (can_send_track() && stats_ != nullptr) stats_->ForgetLocalAudioTrack(audio_track(), ssrc_);
}

// Video sender.

rtc::scoped_refptr<VideoRtpSender> VideoRtpSender::Create(rtc::Thread* worker_thread, const std::string& id,
                                                          SetStreamsObserver* set_streams_observer) {
  return rtc::scoped_refptr<VideoRtpSender>(
      new rtc::RefCountedObject<VideoRtpSender>(worker_thread, id, set_streams_observer));
}

VideoRtpSender::VideoRtpSender(rtc::Thread* worker_thread, const std::string& id,
                               SetStreamsObserver* set_streams_observer)
    : RtpSenderBase(worker_thread, id, set_streams_observer) {}

VideoRtpSender::~VideoRtpSender() { Stop(); }

void VideoRtpSender::OnChanged() {
  TRACE_EVENT0("vrtc", "VideoRtpSender::OnChanged");
  RTC_CHECK(!stopped_);
  const int32_t hint = static_cast<int32_t>(video_track()->content_hint());
  // Only a content hint that differs from the cached one triggers a resend. The cache must be
  // updated before SetSend, because SetSend reads cached_track_content_hint_ rather than the
  // track.
  if (cached_track_content_hint_ != hint) {
    cached_track_content_hint_ = hint;
    if (can_send_track()) SetSend();
  }
}

rtc::scoped_refptr<DtmfSenderInterface> VideoRtpSender::GetDtmfSender() const {
  // Video senders have no DTMF. The caller gets nullptr and an error is logged.
  RTC_LOG(LS_ERROR) << "Tried to get DTMF sender from video sender.";
  return nullptr;
}

VEXOAudioLevel VideoRtpSender::GetAudioLevel() { return NoAudioLevel(); }

RtpVideoSenderInterface* VideoRtpSender::GetRtpVideoSender() {
  // Returns nullptr with an error log when there is no channel or SSRC. Otherwise the channel's
  // object for this SSRC is fetched on the worker thread.
  if (media_channel_ == nullptr || ssrc_ == 0) {
    RTC_LOG(LS_ERROR) << "GetRtpVideoSender: no media channel or ssrc.";
    return nullptr;
  }
  return worker_thread_->Invoke<RtpVideoSenderInterface*>(RTC_FROM_HERE_WITH_FUNCTION("GetRtpVideoSender"),
                                                          [&] { return video_media_channel()->GetRtpVideoSender(ssrc_); });
}

// These capture and encode callbacks only log with this sender's SSRC; they have no SSRC argument
// to filter on.
void VideoRtpSender::OnVideoFirstFrameCapture(void* /*context*/, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: " << "OnVideoFirstFrameCapture ssrc_=" << ssrc_
                   << ", abs_tm=" << abs_tm;
}

void VideoRtpSender::OnVideoFirstFrameEncoded(void* /*context*/, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: " << "OnVideoFirstFrameEncoded ssrc_=" << ssrc_
                   << ", abs_tm=" << abs_tm;
}

// Like the audio callback, this logs every call and adds a second line only for this sender's
// SSRC.
void VideoRtpSender::OnVideoFirstPacketSent(void* /*context*/, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: " << "OnVideoFirstPacketSent:" << " ssrc=" << ssrc
                   << ", ssrc_=" << ssrc_ << ", abs_tm=" << abs_tm;
  if (ssrc == ssrc_) {
    RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: " << "OnVideoFirstPacketSent in ssrc=" << ssrc
                     << ", abs_tm=" << abs_tm;
  }
}

void VideoRtpSender::OnVideoFirstFrameSent(void* /*context*/, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: " << "OnVideoFirstFrameSent:" << " ssrc=" << ssrc
                   << ", ssrc_=" << ssrc_ << ", abs_tm=" << abs_tm;
  if (ssrc == ssrc_) {
    RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: " << "OnVideoFirstFrameSent in ssrc=" << ssrc
                     << ", abs_tm=" << abs_tm;
  }
}

void VideoRtpSender::SetSend() {
  RTC_CHECK(!stopped_);
  RTC_CHECK(can_send_track());
  if (media_channel_ == nullptr) {
    RTC_LOG(LS_ERROR) << "SetVideoSend: No video channel exists.";
    return;
  }
  rtcmedia::VideoOptions options;
  VideoTrackSourceInterface* source = video_track()->GetSource();
  // The source supplies the defaults. Without a source, is_screencast and noise reduction stay at
  // their default values.
  if (source != nullptr) {
    options.is_screencast = source->is_screencast();
    options.video_noise_reduction = source->needs_denoising();
  }
  // The hint overrides the source: kFluid forces is_screencast to false, kDetailed and kText force
  // it to true, and any other hint keeps the source's value. For example, a screencast source with
  // hint kFluid is sent as not a screencast.
  switch (static_cast<VideoTrackInterface::ContentHint>(cached_track_content_hint_)) {
    case VideoTrackInterface::ContentHint::kFluid:
      options.is_screencast = false;
      break;
    case VideoTrackInterface::ContentHint::kDetailed:
    case VideoTrackInterface::ContentHint::kText:
      options.is_screencast = true;
      break;
    default:
      break;
  }
  // The channel returns a pause status observer for this SSRC, and the track is given that
  // observer.
  VideoPauseStatusObserver* pause_observer = worker_thread_->Invoke<VideoPauseStatusObserver*>(
      RTC_FROM_HERE_WITH_FUNCTION("SetSend"),
      [&] { return video_media_channel()->SetVideoSend(ssrc_, &options, video_track()); });
  if (track_ != nullptr) video_track()->set_track_status_observer(pause_observer);
}

void VideoRtpSender::ClearSend() {
  // Like the audio ClearSend, this requires a nonzero SSRC and a sender that has not been stopped.
  RTC_CHECK(ssrc_ != 0);
  RTC_CHECK(!stopped_);
  if (media_channel_ == nullptr) {
    RTC_LOG(LS_WARNING) << "SetVideoSend: No video channel exists.";
    return;
  }
  // The track's observer is unhooked before the channel is told to stop this SSRC with no options
  // and no source. The observer returned by that call is ignored.
  if (track_ != nullptr) video_track()->set_track_status_observer(nullptr);
  worker_thread_->Invoke<VideoPauseStatusObserver*>(RTC_FROM_HERE_WITH_FUNCTION("ClearSend"), [&] {
    return video_media_channel()->SetVideoSend(ssrc_, nullptr, nullptr);
  });
}

void VideoRtpSender::OnTrackAttached() {
  // Seeds the hint cache so OnChanged resends only when the hint later changes.
  cached_track_content_hint_ = static_cast<int32_t>(video_track()->content_hint());
}

// Drops the observer that SetSend took from the channel, so the detached track keeps no pointer
// into the channel.
void VideoRtpSender::OnTrackDetaching() { video_track()->set_track_status_observer(nullptr); }

}  // namespace vrtc
