/*
 * Implements the video receiver by building, at construction, a source, a track proxy over a
 * VideoTrack whose source is itself a proxy, and a jitter-buffer delay proxy, all bound to the
 * signalling and worker threads. Most public calls check the channel, SSRC and stopped state on
 * the calling thread, then run the media-channel call on the worker through a blocking Invoke.
 * RestartMediaChannel is the one place that binds the source's sink, the encoded-frame callback,
 * the frame transformer and the decryptor to a receive stream. Callbacks from the source record
 * key-frame and encoded-sink state so that a later channel attachment can replay them.
 */
#include "pc/video_rtp_receiver.h"

#include <utility>

#include "api/media_stream_track_proxy.h"
#include "api/video_track_source_proxy.h"
#include "media/base/media_channel.h"
#include "pc/jitter_buffer_delay.h"
#include "pc/jitter_buffer_delay_proxy.h"
#include "pc/video_track.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/trace_event.h"

namespace vrtc {
namespace {

// Compares by id, not by pointer, so ReplaceStreams treats two stream objects with the same id as
// the same stream.
bool HasStreamWithId(const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams, const std::string& id) {
  for (const auto& stream : streams) {
    if (stream->id() == id) return true;
  }
  return false;
}

}  // namespace

// MakeRemoteStreams turns each id into a stream object before the stream-taking overload runs.
rtc::scoped_refptr<VideoRtpReceiver> VideoRtpReceiver::Create(rtc::Thread* worker_thread,
                                                              const std::string& receiver_id,
                                                              const std::vector<std::string>& stream_ids) {
  return Create(worker_thread, receiver_id, MakeRemoteStreams(stream_ids));
}

rtc::scoped_refptr<VideoRtpReceiver> VideoRtpReceiver::Create(
    rtc::Thread* worker_thread, const std::string& receiver_id,
    const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams) {
  // The constructor is protected, so the two Create forms are the way to build a receiver.
  return rtc::scoped_refptr<VideoRtpReceiver>(new VideoRtpReceiver(worker_thread, receiver_id, streams));
}

// The thread running this constructor becomes the signalling thread. source_ must be declared
// before track_, because track_'s initializer reads source_.get().
VideoRtpReceiver::VideoRtpReceiver(rtc::Thread* worker_thread, const std::string& receiver_id,
                                   const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams)
    : worker_thread_(worker_thread),
      signaling_thread_(rtc::Thread::Current()),
      id_(receiver_id),
      source_(VideoRtpTrackSource::Create(this)),
      track_(VideoTrackProxy::Create(
          rtc::Thread::Current(), worker_thread,
          VideoTrack::Create(receiver_id,
                             VideoTrackSourceProxy::Create(rtc::Thread::Current(), worker_thread, source_.get()),
                             worker_thread)
              .get())),
      attachment_id_(GenerateUniqueAttachmentId()),
      delay_(JitterBufferDelayProxy::Create(rtc::Thread::Current(), worker_thread,
                                            JitterBufferDelay::Create(worker_thread).get())) {
  RTC_CHECK(worker_thread_ != nullptr);
  // streams_ starts empty here, so this adds the track to every given stream.
  ReplaceStreams(streams);
  source_->ChangeState(MediaSourceInterface::kLive);
}

VideoRtpReceiver::~VideoRtpReceiver() {
  // Stop detaches the sink and ends the source before the callback is cleared on the worker
  // thread.
  Stop();
  // The source may outlive the receiver (the track holds it): it must not
  // call back once the receiver is gone. Its callbacks run on the worker.
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("~VideoRtpReceiver"),
                               [this] { source_->ClearCallback(); });
}

// A missing SSRC is passed as 0, which addresses the unsignalled stream; returns false when no
// channel is attached.
bool VideoRtpReceiver::SetSink(rtc::VideoSinkInterface<VideoFrame>* sink) {
  return worker_thread_->Invoke<bool>(RTC_FROM_HERE_WITH_FUNCTION("SetSink"), [&] {
    return media_channel_ != nullptr && media_channel_->SetSink(ssrc_.value_or(0), sink);
  });
}

rtc::scoped_refptr<MediaStreamTrackInterface> VideoRtpReceiver::track() const { return track_; }

rtc::scoped_refptr<DtlsTransportInterface> VideoRtpReceiver::dtls_transport() const { return dtls_transport_; }

std::vector<std::string> VideoRtpReceiver::stream_ids() const {
  std::vector<std::string> ids;
  ids.reserve(streams_.size());
  for (const auto& stream : streams_) ids.push_back(stream->id());
  return ids;
}

std::vector<rtc::scoped_refptr<MediaStreamInterface>> VideoRtpReceiver::streams() const { return streams_; }

// The encoded-frame callback is taken off the old channel before the pointer changes, then put on
// the new one. exchange(false) replays a saved key-frame request exactly once: a request made with
// no channel sets the flag, this call clears it and asks the new channel. Passing null only
// detaches.
void VideoRtpReceiver::AttachMediaChannel(rtcmedia::MediaChannel* media_channel) {
  RTC_CHECK(media_channel == nullptr || media_channel->media_type() == rtcmedia::MEDIA_TYPE_VIDEO);
  // On the worker: the source's callbacks read the channel and the two flags
  // there, and the channel's encoded-frame output belongs to that thread.
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("AttachMediaChannel"), [&] {
    if (encoded_sink_enabled_ && media_channel_ != nullptr) SetEncodedSinkEnabled(false);
    media_channel_ = static_cast<rtcmedia::VideoMediaChannel*>(media_channel);
    if (media_channel_ == nullptr) return;
    if (saved_generate_keyframe_.exchange(false)) media_channel_->GenerateKeyFrame(ssrc_.value_or(0));
    if (encoded_sink_enabled_) SetEncodedSinkEnabled(true);
  });
}

void VideoRtpReceiver::SetupMediaChannel(uint32_t ssrc) {
  if (media_channel_ == nullptr) {
    RTC_LOG(LS_ERROR) << "VideoRtpReceiver::SetupMediaChannel: No video channel exists.";
    return;
  }
  RestartMediaChannel(ssrc);
}

void VideoRtpReceiver::SetupUnsignaledMediaChannel() {
  if (media_channel_ == nullptr) {
    RTC_LOG(LS_ERROR) << "VideoRtpReceiver::SetupUnsignaledMediaChannel: No video channel exists.";
    return;
  }
  RestartMediaChannel(absl::nullopt);
}

void VideoRtpReceiver::RestartMediaChannel(absl::optional<uint32_t> ssrc) {
  // A freshly built receiver has stopped_ true and no SSRC, so a first unsignalled setup (nullopt
  // equals nullopt) still proceeds. After Stop, the same SSRC is bound again.
  if (!stopped_ && ssrc_ == ssrc) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("RestartMediaChannel"), [&] {
    // The old SSRC's sink is unbound only when it was bound, that is, when the receiver was not
    // stopped.
    if (!stopped_) media_channel_->SetSink(ssrc_.value_or(0), nullptr);
    stopped_ = false;
    // The flag is copied before the encoded-frame callback is cleared, so the callback can be
    // re-registered under the new SSRC if it was on.
    const bool encoded_sink_enabled = encoded_sink_enabled_;
    ssrc_ = ssrc;
    SetEncodedSinkEnabled(false);
    media_channel_->SetSink(ssrc_.value_or(0), source_->sink());
    if (encoded_sink_enabled) SetEncodedSinkEnabled(true);
    // The transformer is only applied to a signalled SSRC; the unsignalled stream gets none here.
    if (frame_transformer_ && ssrc_) {
      media_channel_->SetDepacketizerToDecoderFrameTransformer(*ssrc_, frame_transformer_);
    }
    MaybeAttachFrameDecryptorToMediaChannel(ssrc_, worker_thread_, frame_decryptor_, media_channel_, stopped_);
  });
  // This runs after the worker-thread block on the calling thread; delay_ is a proxy to the
  // worker.
  delay_->OnStart(media_channel_, ssrc_.value_or(0));
}

void VideoRtpReceiver::SetEncodedSinkEnabled(bool enable) {
  if (media_channel_ == nullptr) return;
  if (!enable) {
    media_channel_->ClearRecordableEncodedFrameCallback(ssrc_.value_or(0));
    return;
  }
  // The callback keeps the source alive for as long as the channel holds it.
  rtc::scoped_refptr<VideoRtpTrackSource> source = source_;
  media_channel_->SetRecordableEncodedFrameCallback(
      ssrc_.value_or(0), [source](const RecordableEncodedFrame& frame) { source->DeliverEncodedFrame(frame); });
}

// The channel is updated first, then the flag is recorded, so later attachments and restarts
// re-register the callback.
void VideoRtpReceiver::OnEncodedSinkChange(bool enable) {
  RTC_CHECK(worker_thread_->IsCurrent());
  SetEncodedSinkEnabled(enable);
  encoded_sink_enabled_ = enable;
}

void VideoRtpReceiver::OnKeyFrameRequest() {
  RTC_CHECK(worker_thread_->IsCurrent());
  // Without a channel there is nothing to ask yet; the next attachment asks.
  if (media_channel_ != nullptr) media_channel_->GenerateKeyFrame(ssrc_.value_or(0));
  // The flag is set even when the channel was asked, so the next attachment repeats the request
  // once.
  saved_generate_keyframe_ = true;
}

void VideoRtpReceiver::Stop() {
  // Repeated calls do nothing. Setting stopped_ makes GetParameters, SetParameters, GetSources and
  // SetFrameDecryptor back off.
  if (stopped_) return;
  // Ending the source ends the remote track.
  source_->ChangeState(MediaSourceInterface::kEnded);
  if (media_channel_ != nullptr) {
    worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("Stop"),
                                 [&] { media_channel_->SetSink(ssrc_.value_or(0), nullptr); });
  } else {
    RTC_LOG(LS_WARNING) << "VideoRtpReceiver::Stop: No video channel exists.";
  }
  delay_->OnStop();
  stopped_ = true;
}

RtpParameters VideoRtpReceiver::GetParameters() const {
  // An unattached or stopped receiver reports default parameters without touching the worker
  // thread.
  if (media_channel_ == nullptr || stopped_) return RtpParameters();
  return worker_thread_->Invoke<RtpParameters>(RTC_FROM_HERE_WITH_FUNCTION("GetParameters"), [&] {
    return media_channel_->GetRtpReceiveParameters(ssrc_.value_or(0));
  });
}

bool VideoRtpReceiver::SetParameters(const RtpParameters& parameters) {
  TRACE_EVENT0("vrtc", "VideoRtpReceiver::SetParameters");
  if (media_channel_ == nullptr || stopped_) return false;
  return worker_thread_->Invoke<bool>(RTC_FROM_HERE_WITH_FUNCTION("SetParameters"), [&] {
    return media_channel_->SetRtpReceiveParameters(ssrc_.value_or(0), parameters);
  });
}

void VideoRtpReceiver::SetObserver(RtpReceiverObserverInterface* observer) {
  observer_ = observer;
  // Clearing the observer also forgets that a first packet arrived. A new observer is told at once
  // when one already arrived.
  if (observer_ == nullptr) {
    received_first_packet_ = false;
    return;
  }
  if (received_first_packet_) observer_->OnFirstPacketReceived(media_type());
}

void VideoRtpReceiver::SetJitterBufferMinimumDelay(absl::optional<double> delay_seconds) {
  delay_->Set(delay_seconds);
}

std::vector<RtpSource> VideoRtpReceiver::GetSources() const {
  // An unsignalled receiver has no SSRC to query, so it returns an empty list.
  if (media_channel_ == nullptr || !ssrc_ || stopped_) return {};
  return worker_thread_->Invoke<std::vector<RtpSource>>(RTC_FROM_HERE_WITH_FUNCTION("GetSources"),
                                                        [&] { return media_channel_->GetSources(*ssrc_); });
}

void VideoRtpReceiver::SetFrameDecryptor(rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor) {
  // The decryptor is kept even when it cannot be applied yet; RestartMediaChannel hands it to the
  // channel on the next setup.
  frame_decryptor_ = std::move(frame_decryptor);
  if (media_channel_ == nullptr || !ssrc_ || stopped_) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetFrameDecryptor"),
                               [&] { media_channel_->SetFrameDecryptor(*ssrc_, frame_decryptor_); });
}

rtc::scoped_refptr<FrameDecryptorInterface> VideoRtpReceiver::GetFrameDecryptor() const { return frame_decryptor_; }

void VideoRtpReceiver::SetDepacketizerToDecoderFrameTransformer(
    rtc::scoped_refptr<FrameTransformerInterface> transformer) {
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetDepacketizerToDecoderFrameTransformer"), [&] {
    // The transformer is stored on the worker, and a later restart applies it on its own when it
    // cannot be applied now.
    frame_transformer_ = std::move(transformer);
    if (media_channel_ != nullptr && ssrc_ && !stopped_) {
      media_channel_->SetDepacketizerToDecoderFrameTransformer(*ssrc_, frame_transformer_);
    }
  });
}

void VideoRtpReceiver::SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> feedback) {
  // The observer is not stored, so one set before a channel is attached is dropped.
  if (media_channel_ == nullptr) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetFrameDecodedObserver"),
                               [&] { media_channel_->SetFrameDecodedObserver(feedback); });
}

// Does not look at stopped_. With an SSRC but no channel, for example, it logs the prefix followed
// by "ssrc not null media_channel_ is null".
bool VideoRtpReceiver::CanControlStream(const char* prefix) const {
  if (ssrc_ && media_channel_ != nullptr) return true;
  RTC_LOG(LS_ERROR) << prefix << (ssrc_ ? "ssrc not null" : "ssrc is null") << " "
                    << (media_channel_ != nullptr ? "media_channel_ not null" : "media_channel_ is null");
  return false;
}

void VideoRtpReceiver::ConsumerPauseOrResume(bool pause) {
  if (!CanControlStream("[ERROR] ssrc or media_channel is null ")) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("ConsumerPauseOrResume"),
                               [&] { media_channel_->ConsumerPauseOrResume(*ssrc_, pause); });
}

void VideoRtpReceiver::SetConsumerIsScreen() {
  if (!CanControlStream("[ERROR] ssrc or media_channel is null ")) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetConsumerIsScreen"),
                               [&] { media_channel_->SetConsumerIsScreen(*ssrc_, true); });
}

void VideoRtpReceiver::ChangeLayer(int layer) {
  if (!CanControlStream("[ERROR] ssrc or media_channel is null ")) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("ChangeLayer"),
                               [&] { media_channel_->ChangeLayer(*ssrc_, layer); });
}

void VideoRtpReceiver::RequestKeyFrame() {
  if (!CanControlStream("[ERROR] ssrc or media_channel is null ")) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("RequestKeyFrame"),
                               [&] { media_channel_->RequestKeyFrame(*ssrc_); });
}

// A video receiver reports a fixed level with zero volume and never calls the channel.
VEXOAudioLevel VideoRtpReceiver::GetAudioLevel() {
  VEXOAudioLevel level;
  level.peer_id = 0xFFFFFFFFu;
  level.volume = 0;
  return level;
}

absl::optional<E2EDelayInfo> VideoRtpReceiver::GetE2EDelay() {
  // Returns nullopt when there is no SSRC or channel. Otherwise it returns the channel's E2E delay
  // info.
  if (!CanControlStream("[ERROR] GetE2EDelay ssrc or media_channel is null ")) return absl::nullopt;
  return worker_thread_->Invoke<E2EDelayInfo>(RTC_FROM_HERE_WITH_FUNCTION("GetE2EDelay"),
                                              [&] { return media_channel_->GetE2EDelay(*ssrc_); });
}

void VideoRtpReceiver::SetStreamId(std::string stream_id) {
  if (!CanControlStream("[ERROR] SetStreamId ssrc or media_channel is null ")) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetStreamId"),
                               [&] { media_channel_->SetStreamId(*ssrc_, stream_id); });
}

void VideoRtpReceiver::SetDtlsTransport(rtc::scoped_refptr<DtlsTransportInterface> dtls_transport) {
  dtls_transport_ = std::move(dtls_transport);
}

void VideoRtpReceiver::SetStreamIdList(const std::vector<std::string>& stream_ids) {
  ReplaceStreams(MakeRemoteStreams(stream_ids));
}

// Diffs by id. Old {a,b} and new {b,c} remove the track from a, add it to c and leave b alone. A
// new object whose id matches an old stream does not get AddTrack. Then the stored list becomes
// the new one.
void VideoRtpReceiver::ReplaceStreams(const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams) {
  VideoTrackInterface* track = track_.get();
  for (const auto& existing : streams_) {
    if (!HasStreamWithId(streams, existing->id())) existing->RemoveTrack(track);
  }
  for (const auto& stream : streams) {
    if (!HasStreamWithId(streams_, stream->id())) stream->AddTrack(track);
  }
  streams_ = streams;
}

void VideoRtpReceiver::OnFirstPacketForSsrc(rtcmedia::MediaChannel* /*media_channel*/, uint32_t ssrc) {
  // GetSsrc is 0 when unsignalled, so only a first packet reported for SSRC 0 counts then.
  if (ssrc != GetSsrc()) return;
  if (observer_ != nullptr) observer_->OnFirstPacketReceived(media_type());
  // Recorded so that an observer set later is still told.
  received_first_packet_ = true;
}

// Logs the arrival, and logs a second line when it is for this receiver's SSRC. Nothing else
// changes.
void VideoRtpReceiver::OnVideoFirstKeyPacketReceived(void* /*source*/, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: " << "OnVideoFirstKeyPacketReceived ssrc=" << ssrc
                   << ", ssrc_=" << GetSsrc() << ", abs_tm=" << abs_tm;
  if (ssrc == GetSsrc()) {
    RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: " << "OnVideoFirstKeyPacketReceived in ssrc=" << ssrc;
  }
}

// Logs completion of the first key frame, and adds a second line when the SSRC matches. Nothing
// else changes.
void VideoRtpReceiver::OnVideoFirstKeyFrameComplete(void* /*source*/, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: " << "OnVideoFirstKeyFrameComplete ssrc=" << ssrc
                   << ", ssrc_=" << GetSsrc() << ", abs_tm=" << abs_tm;
  if (ssrc == GetSsrc()) {
    RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: " << "OnVideoFirstKeyFrameComplete in ssrc=" << ssrc
                     << ", abs_tm=" << abs_tm;
  }
}

// Logs the decode time against the current SSRC. Nothing else changes.
void VideoRtpReceiver::OnVideoFirstFrameDecoded(void* /*source*/, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: " << "OnVideoFirstFrameDecoded ssrc_=" << GetSsrc()
                   << ", abs_tm=" << abs_tm;
}

}  // namespace vrtc
