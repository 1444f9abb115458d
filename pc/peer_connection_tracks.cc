// The local-media half of vrtc::PeerConnection: the legacy stream API, tracks,
// transceivers, senders and receivers, the receivers of remote Plan B tracks
// and the negotiation-needed logic every such change runs.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/base/media_channel.h"
#include "media/base/media_engine.h"
#include "media/base/stream_params.h"
#include "pc/audio_rtp_receiver.h"
#include "pc/channel.h"
#include "pc/media_stream_observer.h"
#include "pc/negotiation_needed.h"
#include "pc/peer_connection.h"
#include "pc/peer_connection_factory.h"
#include "pc/rtp_transceiver.h"
#include "pc/stats_collector.h"
#include "pc/video_rtp_receiver.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "rtc_base/unique_id_generator.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// AddTransceiver keeps at most this many send encodings. Validation runs on the full list first,
// and only then is the list cut down. For example, six valid encodings become the first four.
constexpr size_t kMaxSendEncodings = 4;
// NoteUsageEvent receives this flag each time an audio sender or receiver is created here; the
// video flag below is used the same way for video.
constexpr int kUsageAudio = 0x8;
constexpr int kUsageVideo = 0x10;

// The Plan B / Unified Plan refusals all read alike.
void LogSemanticsRefusal(const char* text) { RTC_LOG(LS_ERROR) << text; }

}  // namespace

// Returns the error it logs, so every caller can write `return LogError(...)` straight from a
// function that returns RTCError or RTCErrorOr.
RTCError PeerConnection::LogError(RTCErrorType type, const std::string& message) {
  RTC_LOG(LS_ERROR) << message << " (" << ToString(type) << ")";
  return RTCError(type, message);
}

// Plan B only. Under Unified Plan it logs and returns nullptr, so callers must handle a null
// collection.
rtc::scoped_refptr<StreamCollectionInterface> PeerConnection::local_streams() {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (IsUnifiedPlan()) {
    LogSemanticsRefusal("local_streams is not available with Unified Plan SdpSemantics. Please use GetSenders "
                        "instead.");
    return nullptr;
  }
  return local_streams_;
}

// Same semantics rule as local_streams: a null result means Unified Plan.
rtc::scoped_refptr<StreamCollectionInterface> PeerConnection::remote_streams() {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (IsUnifiedPlan()) {
    LogSemanticsRefusal("remote_streams is not available with Unified Plan SdpSemantics. Please use GetReceivers "
                        "instead.");
    return nullptr;
  }
  return remote_streams_;
}

// Returns false for Unified Plan, a closed connection, a null stream or a stream whose id is
// already in local_streams_. On success the stream is recorded before its tracks get senders, and
// negotiation runs once at the end.
bool PeerConnection::AddStream(MediaStreamInterface* local_stream) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  TRACE_EVENT0("vrtc", "PeerConnection::AddStream");
  if (IsUnifiedPlan()) {
    LogSemanticsRefusal("AddStream is not available with Unified Plan SdpSemantics. Please use AddTrack instead.");
    return false;
  }
  if (IsClosed() || local_stream == nullptr) return false;
  // Duplicates are detected by stream id, not by object identity. A different stream object that
  // has the same id is also refused.
  if (local_streams_->find(local_stream->id()) != nullptr) {
    RTC_LOG(LS_ERROR) << "MediaStream with ID " << local_stream->id() << " is already added.";
    return false;
  }
  local_streams_->AddStream(local_stream);

  // The observer turns later track additions and removals on this stream into the
  // OnAudioTrackAdded/Removed and OnVideoTrackAdded/Removed handlers. It lives in
  // stream_observers_ until RemoveStream erases it.
  auto observer = std::make_unique<MediaStreamObserver>(local_stream);
  observer->SignalAudioTrackAdded.connect(this, &PeerConnection::OnAudioTrackAdded);
  observer->SignalAudioTrackRemoved.connect(this, &PeerConnection::OnAudioTrackRemoved);
  observer->SignalVideoTrackAdded.connect(this, &PeerConnection::OnVideoTrackAdded);
  observer->SignalVideoTrackRemoved.connect(this, &PeerConnection::OnVideoTrackRemoved);
  stream_observers_.push_back(std::move(observer));

  // These loops cover only the tracks the stream already holds; tracks added later arrive through
  // the observer above. A track that already has a sender is moved to this stream instead of
  // getting a second sender.
  for (const auto& track : local_stream->GetAudioTracks()) AddAudioTrack(track.get(), local_stream);
  for (const auto& track : local_stream->GetVideoTracks()) AddVideoTrack(track.get(), local_stream);

  stats_->RecordStream(local_stream);
  // Under Plan B this always fires OnRenegotiationNeeded.
  UpdateNegotiationNeeded();
  return true;
}

// On a closed connection the senders are left alone and negotiation is skipped. The stream still
// leaves local_streams_, and its observer is still dropped.
void PeerConnection::RemoveStream(MediaStreamInterface* local_stream) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  TRACE_EVENT0("vrtc", "PeerConnection::RemoveStream");
  if (IsUnifiedPlan()) {
    LogSemanticsRefusal("RemoveStream is not available with Unified Plan SdpSemantics. Please use RemoveTrack "
                        "instead.");
    return;
  }
  if (local_stream == nullptr) return;
  if (!IsClosed()) {
    for (const auto& track : local_stream->GetAudioTracks()) RemoveAudioTrack(track.get(), local_stream);
    for (const auto& track : local_stream->GetVideoTracks()) RemoveVideoTrack(track.get(), local_stream);
  }
  local_streams_->RemoveStream(local_stream);
  // Observers are matched by stream id. Every observer whose stream has this id is erased, so its
  // signals stop reaching this connection.
  const std::string id = local_stream->id();
  stream_observers_.erase(
      std::remove_if(stream_observers_.begin(), stream_observers_.end(),
                     [&id](const std::unique_ptr<MediaStreamObserver>& observer) {
                       return observer->stream()->id() == id;
                     }),
      stream_observers_.end());
  // Once closed, removing the stream only tidies the bookkeeping.
  if (IsClosed()) return;
  UpdateNegotiationNeeded();
}

// A track that already has a sender (from any stream) has that sender's stream ids replaced with
// this stream's id alone. Otherwise a new sender is created, its id taken from the track id, and
// it goes on the first audio transceiver.
void PeerConnection::AddAudioTrack(AudioTrackInterface* track, MediaStreamInterface* stream) {
  rtc::scoped_refptr<SenderProxy> sender = FindSenderForTrack(track);
  if (sender) {
    // Already sending that track: it now belongs to this stream.
    sender->wrapped_object()->ReplaceStreamIds({stream->id()});
    return;
  }
  sender = CreateSender(rtcmedia::MEDIA_TYPE_AUDIO, track->id(), track, {stream->id()}, {});
  sender->wrapped_object()->AttachMediaChannel(voice_media_channel());
  GetAudioTransceiver()->wrapped_object()->AddSender(sender);
  // A local description naming this sender may have been applied already.
  if (const RtpSenderInfo* info = FindSenderInfo(local_audio_sender_infos_, stream->id(), track->id())) {
    sender->wrapped_object()->SetSsrc(info->first_ssrc);
  }
}

// The stream argument is ignored; the sender is found by track alone. A missing sender only logs a
// warning.
void PeerConnection::RemoveAudioTrack(AudioTrackInterface* track, MediaStreamInterface*) {
  rtc::scoped_refptr<SenderProxy> sender = FindSenderForTrack(track);
  if (!sender) {
    RTC_LOG(LS_WARNING) << "RtpSender for track with id " << track->id() << " doesn't exist.";
    return;
  }
  // The sender is removed from the first audio transceiver, which is where Plan B paths put every
  // audio sender.
  GetAudioTransceiver()->wrapped_object()->RemoveSender(sender.get());
}

// Video counterpart of AddAudioTrack: the same reuse-or-create rule, the same SSRC lookup, and the
// first video transceiver and video media channel.
void PeerConnection::AddVideoTrack(VideoTrackInterface* track, MediaStreamInterface* stream) {
  rtc::scoped_refptr<SenderProxy> sender = FindSenderForTrack(track);
  if (sender) {
    sender->wrapped_object()->ReplaceStreamIds({stream->id()});
    return;
  }
  sender = CreateSender(rtcmedia::MEDIA_TYPE_VIDEO, track->id(), track, {stream->id()}, {});
  sender->wrapped_object()->AttachMediaChannel(video_media_channel());
  GetVideoTransceiver()->wrapped_object()->AddSender(sender);
  if (const RtpSenderInfo* info = FindSenderInfo(local_video_sender_infos_, stream->id(), track->id())) {
    sender->wrapped_object()->SetSsrc(info->first_ssrc);
  }
}

// Video counterpart of RemoveAudioTrack; the stream argument is ignored here too.
void PeerConnection::RemoveVideoTrack(VideoTrackInterface* track, MediaStreamInterface*) {
  rtc::scoped_refptr<SenderProxy> sender = FindSenderForTrack(track);
  if (!sender) {
    RTC_LOG(LS_WARNING) << "RtpSender for track with id " << track->id() << " doesn't exist.";
    return;
  }
  GetVideoTransceiver()->wrapped_object()->RemoveSender(sender.get());
}

// Runs when the MediaStreamObserver created in AddStream reports a new track. It does nothing
// after close; otherwise negotiation follows each change.
void PeerConnection::OnAudioTrackAdded(AudioTrackInterface* track, MediaStreamInterface* stream) {
  if (IsClosed()) return;
  AddAudioTrack(track, stream);
  UpdateNegotiationNeeded();
}

// Runs when the observed stream reports an audio track removed; like the other handlers, it does
// nothing after close.
void PeerConnection::OnAudioTrackRemoved(AudioTrackInterface* track, MediaStreamInterface* stream) {
  if (IsClosed()) return;
  RemoveAudioTrack(track, stream);
  UpdateNegotiationNeeded();
}

void PeerConnection::OnVideoTrackAdded(VideoTrackInterface* track, MediaStreamInterface* stream) {
  if (IsClosed()) return;
  AddVideoTrack(track, stream);
  UpdateNegotiationNeeded();
}

void PeerConnection::OnVideoTrackRemoved(VideoTrackInterface* track, MediaStreamInterface* stream) {
  if (IsClosed()) return;
  RemoveVideoTrack(track, stream);
  UpdateNegotiationNeeded();
}

// Checks run in a fixed order, and the first failure wins. The order is: null track, a kind other
// than audio or video, a closed connection, then a track that already has a sender. Only a
// successful add triggers negotiation and records the track in stats.
RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> PeerConnection::AddTrack(
    rtc::scoped_refptr<MediaStreamTrackInterface> track, const std::vector<std::string>& stream_ids) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  TRACE_EVENT0("vrtc", "PeerConnection::AddTrack");
  if (!track) return LogError(RTCErrorType::INVALID_PARAMETER, "Track is null.");
  if (track->kind() != MediaStreamTrackInterface::kAudioKind &&
      track->kind() != MediaStreamTrackInterface::kVideoKind) {
    return LogError(RTCErrorType::INVALID_PARAMETER, "Track has invalid kind: " + track->kind());
  }
  if (IsClosed()) return LogError(RTCErrorType::INVALID_STATE, "PeerConnection is closed.");
  if (FindSenderForTrack(track.get())) {
    return LogError(RTCErrorType::INVALID_PARAMETER, "Sender already exists for track " + track->id() + ".");
  }
  // Plan B and Unified Plan build different objects: Plan B adds a sender to the shared per-kind
  // transceiver, while Unified Plan reuses or creates a dedicated transceiver.
  RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> sender_or_error =
      IsUnifiedPlan() ? AddTrackUnifiedPlan(track, stream_ids) : AddTrackPlanB(track, stream_ids);
  if (sender_or_error.ok()) {
    UpdateNegotiationNeeded();
    stats_->RecordTrack(track.get());
  }
  return sender_or_error;
}

RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> PeerConnection::AddTrackPlanB(
    rtc::scoped_refptr<MediaStreamTrackInterface> track, const std::vector<std::string>& stream_ids) {
  // Plan B allows at most one stream id. An empty list gets a random UUID, so the sender always
  // has exactly one stream id, and the lookup with stream_ids()[0] below is always valid.
  if (stream_ids.size() > 1u) {
    return LogError(RTCErrorType::UNSUPPORTED_OPERATION,
                    "AddTrack with more than one stream is not supported with Plan B semantics.");
  }
  std::vector<std::string> adjusted_stream_ids = stream_ids;
  if (adjusted_stream_ids.empty()) adjusted_stream_ids.push_back(rtc::CreateRandomUuid());
  const bool is_audio = track->kind() == MediaStreamTrackInterface::kAudioKind;
  const rtcmedia::MediaType media_type = is_audio ? rtcmedia::MEDIA_TYPE_AUDIO : rtcmedia::MEDIA_TYPE_VIDEO;
  // In Plan B the sender id is the track id, and FindSenderInfo matches local sender infos by that
  // id.
  rtc::scoped_refptr<SenderProxy> sender = CreateSender(media_type, track->id(), track, adjusted_stream_ids, {});
  if (is_audio) {
    sender->wrapped_object()->AttachMediaChannel(voice_media_channel());
    GetAudioTransceiver()->wrapped_object()->AddSender(sender);
  } else {
    sender->wrapped_object()->AttachMediaChannel(video_media_channel());
    GetVideoTransceiver()->wrapped_object()->AddSender(sender);
  }
  const std::vector<RtpSenderInfo>& infos = is_audio ? local_audio_sender_infos_ : local_video_sender_infos_;
  if (const RtpSenderInfo* info = FindSenderInfo(infos, sender->stream_ids()[0], track->id())) {
    sender->wrapped_object()->SetSsrc(info->first_ssrc);
  }
  return rtc::scoped_refptr<RtpSenderInterface>(sender);
}

// A matching idle transceiver is reused when one exists. Its direction gains sending: recvonly
// becomes sendrecv, inactive becomes sendonly, and any other direction is left unchanged.
// Otherwise a new sendrecv transceiver is created and marked as created by AddTrack.
RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> PeerConnection::AddTrackUnifiedPlan(
    rtc::scoped_refptr<MediaStreamTrackInterface> track, const std::vector<std::string>& stream_ids) {
  rtc::scoped_refptr<TransceiverProxy> transceiver = FindFirstTransceiverForAddedTrack(track->kind());
  if (transceiver) {
    RTC_LOG(LS_INFO) << "Reusing an existing " << rtcmedia::MediaTypeToString(transceiver->media_type())
                     << " transceiver for AddTrack.";
    if (transceiver->direction() == RtpTransceiverDirection::kRecvOnly) {
      transceiver->wrapped_object()->SetDirection(RtpTransceiverDirection::kSendRecv);
    } else if (transceiver->direction() == RtpTransceiverDirection::kInactive) {
      transceiver->wrapped_object()->SetDirection(RtpTransceiverDirection::kSendOnly);
    }
    transceiver->wrapped_object()->sender_internal()->SetTrack(track.get());
    transceiver->wrapped_object()->sender_internal()->ReplaceStreamIds(stream_ids);
  } else {
    const rtcmedia::MediaType media_type = track->kind() == MediaStreamTrackInterface::kAudioKind
                                               ? rtcmedia::MEDIA_TYPE_AUDIO
                                               : rtcmedia::MEDIA_TYPE_VIDEO;
    RTC_LOG(LS_INFO) << "Adding " << rtcmedia::MediaTypeToString(media_type)
                     << " transceiver in response to a call to AddTrack.";
    // The track id names the sender unless an older sender (say, of a
    // transceiver that sent this track before) already has it.
    std::string sender_id = track->id();
    // Sender ids must stay unique across all transceivers. For example, if a sender whose id
    // equals this track's id already exists, the new sender gets a random UUID.
    if (FindSenderById(sender_id)) sender_id = rtc::CreateRandomUuid();
    rtc::scoped_refptr<SenderProxy> sender = CreateSender(media_type, sender_id, track, stream_ids, {});
    // Receivers of new transceivers always get a random UUID as their id.
    rtc::scoped_refptr<ReceiverProxy> receiver = CreateReceiver(media_type, rtc::CreateRandomUuid());
    transceiver = CreateAndAddTransceiver(sender, receiver);
    transceiver->wrapped_object()->set_created_by_addtrack(true);
    transceiver->wrapped_object()->SetDirection(RtpTransceiverDirection::kSendRecv);
  }
  return transceiver->sender();
}

// A transceiver qualifies only if all of these hold: its sender has no track, its media type's
// string form equals `kind`, it has never been used to send, and it is not stopped. The earliest
// one in transceivers_ wins; nullptr means none qualifies.
rtc::scoped_refptr<PeerConnection::TransceiverProxy> PeerConnection::FindFirstTransceiverForAddedTrack(
    const std::string& kind) const {
  for (const auto& transceiver : transceivers_) {
    RtpTransceiver* internal = transceiver->wrapped_object();
    if (!internal->sender()->track() && rtcmedia::MediaTypeToString(internal->media_type()) == kind &&
        !internal->has_ever_been_used_to_send() && !internal->stopped()) {
      return transceiver;
    }
  }
  return nullptr;
}

// Under Unified Plan the transceiver is kept. Its sender loses its track, and its direction drops
// sending: sendrecv becomes recvonly, sendonly becomes inactive. An unknown sender, or one that
// already has no track, returns OK without touching negotiation. Under Plan B the sender is
// removed outright, and an unknown sender is an INVALID_PARAMETER error.
RTCError PeerConnection::RemoveTrackNew(rtc::scoped_refptr<RtpSenderInterface> sender) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (!sender) return LogError(RTCErrorType::INVALID_PARAMETER, "Sender is null.");
  if (IsClosed()) return LogError(RTCErrorType::INVALID_STATE, "PeerConnection is closed.");
  if (IsUnifiedPlan()) {
    rtc::scoped_refptr<TransceiverProxy> owner;
    for (const auto& transceiver : transceivers_) {
      if (transceiver->sender() == sender) {
        owner = transceiver;
        break;
      }
    }
    if (!owner || !sender->track()) return RTCError::OK();
    owner->wrapped_object()->sender_internal()->SetTrack(nullptr);
    if (owner->direction() == RtpTransceiverDirection::kSendRecv) {
      owner->wrapped_object()->SetDirection(RtpTransceiverDirection::kRecvOnly);
    } else if (owner->direction() == RtpTransceiverDirection::kSendOnly) {
      owner->wrapped_object()->SetDirection(RtpTransceiverDirection::kInactive);
    }
  } else {
    // Plan B senders live on the first transceiver of their kind, so removal is tried only there.
    const bool removed = sender->media_type() == rtcmedia::MEDIA_TYPE_AUDIO
                             ? GetAudioTransceiver()->wrapped_object()->RemoveSender(sender.get())
                             : GetVideoTransceiver()->wrapped_object()->RemoveSender(sender.get());
    if (!removed) {
      return LogError(RTCErrorType::INVALID_PARAMETER, "Couldn't find sender " + sender->id() + " to remove.");
    }
  }
  UpdateNegotiationNeeded();
  return RTCError::OK();
}

// Boolean form of RemoveTrackNew; the error type and message are logged but not returned.
bool PeerConnection::RemoveTrack(RtpSenderInterface* sender) {
  TRACE_EVENT0("vrtc", "PeerConnection::RemoveTrack");
  return RemoveTrackNew(sender).ok();
}

// Uses a default-constructed RtpTransceiverInit.
RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::AddTransceiver(
    rtc::scoped_refptr<MediaStreamTrackInterface> track) {
  return AddTransceiver(track, RtpTransceiverInit());
}

// Unified Plan only. The track's kind selects the media type, and any kind other than audio or
// video is rejected before anything is created.
RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::AddTransceiver(
    rtc::scoped_refptr<MediaStreamTrackInterface> track, const RtpTransceiverInit& init) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (!IsUnifiedPlan()) {
    return LogError(RTCErrorType::UNSUPPORTED_OPERATION, "AddTransceiver is only available with Unified Plan SdpSemantics");
  }
  if (!track) return LogError(RTCErrorType::INVALID_PARAMETER, "track is null");
  rtcmedia::MediaType media_type;
  if (track->kind() == MediaStreamTrackInterface::kAudioKind) {
    media_type = rtcmedia::MEDIA_TYPE_AUDIO;
  } else if (track->kind() == MediaStreamTrackInterface::kVideoKind) {
    media_type = rtcmedia::MEDIA_TYPE_VIDEO;
  } else {
    return LogError(RTCErrorType::INVALID_PARAMETER, "Track kind is not audio or video");
  }
  return AddTransceiver(media_type, track, init, /*update_negotiation_needed=*/true);
}

// Trackless form with a default-constructed RtpTransceiverInit.
RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::AddTransceiver(rtcmedia::MediaType media_type) {
  return AddTransceiver(media_type, RtpTransceiverInit());
}

// Unified Plan only, and only for audio or video. The transceiver starts with no track on its
// sender.
RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::AddTransceiver(
    rtcmedia::MediaType media_type, const RtpTransceiverInit& init) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (!IsUnifiedPlan()) {
    return LogError(RTCErrorType::UNSUPPORTED_OPERATION, "AddTransceiver is only available with Unified Plan SdpSemantics");
  }
  if (media_type != rtcmedia::MEDIA_TYPE_AUDIO && media_type != rtcmedia::MEDIA_TYPE_VIDEO) {
    return LogError(RTCErrorType::INVALID_PARAMETER, "media type is not audio or video");
  }
  return AddTransceiver(media_type, nullptr, init, /*update_negotiation_needed=*/true);
}

// Every public overload ends up here with update_negotiation_needed set to true. The histogram is
// recorded before validation, so rejected calls are counted as well.
RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::AddTransceiver(
    rtcmedia::MediaType media_type, rtc::scoped_refptr<MediaStreamTrackInterface> track,
    const RtpTransceiverInit& init, bool update_negotiation_needed) {
  if (MetricsHistogram* histogram =
          GetEnumerationHistogram("VRTC.PeerConnection.Simulcast.NumberOfSendEncodings", 8)) {
    // The histogram has 8 buckets, and counts of 7 or more share the last bucket. For example, ten
    // encodings are recorded as 7.
    histogram->Add(static_cast<int>(std::min<size_t>(init.send_encodings.size(), 7)));
  }
  size_t num_rids = 0;
  for (const RtpEncodingParameters& encoding : init.send_encodings) {
    if (!encoding.rid.empty()) ++num_rids;
  }
  // RIDs must be given for every encoding or for none. For example, three encodings of which two
  // have RIDs give num_rids 2, which is not 3, so the call is rejected.
  if (num_rids > 0 && num_rids != init.send_encodings.size()) {
    return LogError(RTCErrorType::INVALID_PARAMETER,
                    "RIDs must be provided for either all or none of the send encodings.");
  }
  if (num_rids > 0) {
    for (const RtpEncodingParameters& encoding : init.send_encodings) {
      if (!rtcmedia::IsLegalRidName(encoding.rid)) {
        return LogError(RTCErrorType::INVALID_PARAMETER, "Invalid RID value provided.");
      }
    }
  }
  // An encoding that sets an SSRC is refused as an unsupported parameter, whatever its RID.
  for (const RtpEncodingParameters& encoding : init.send_encodings) {
    if (encoding.ssrc) {
      return LogError(RTCErrorType::UNSUPPORTED_PARAMETER,
                      "Attempted to set an unimplemented parameter of RtpParameters.");
    }
  }

  RtpParameters parameters;
  parameters.encodings = init.send_encodings;
  if (parameters.encodings.size() > kMaxSendEncodings) parameters.encodings.resize(kMaxSendEncodings);
  // A lone encoding gets no RID. Several encodings without RIDs get generated ones, unique within
  // this call; for example, three plain encodings come out with three distinct RIDs.
  if (parameters.encodings.size() == 1u && !parameters.encodings[0].rid.empty()) {
    RTC_LOG(LS_INFO) << "Removing RID: " << parameters.encodings[0].rid << ".";
    parameters.encodings[0].rid.clear();
  } else if (parameters.encodings.size() > 1u && num_rids == 0) {
    rtc::UniqueStringGenerator rid_generator;
    for (RtpEncodingParameters& encoding : parameters.encodings) encoding.rid = rid_generator.GenerateString();
  }
  if (UnimplementedRtpParameterHasValue(parameters)) {
    return LogError(RTCErrorType::UNSUPPORTED_PARAMETER,
                    "Attempted to set an unimplemented parameter of RtpParameters.");
  }
  // The error type from the value check is kept, and the error is logged again through LogError.
  RTCError values = rtcmedia::CheckRtpParametersValues(parameters);
  if (!values.ok()) return LogError(values.type(), values.message());

  RTC_LOG(LS_INFO) << "Adding " << rtcmedia::MediaTypeToString(media_type)
                   << " transceiver in response to a call to AddTransceiver.";
  // The track id names the sender unless another sender already uses it. A random UUID is used
  // when that id is taken or there is no track.
  std::string sender_id = track && !FindSenderById(track->id()) ? track->id() : rtc::CreateRandomUuid();
  rtc::scoped_refptr<SenderProxy> sender =
      CreateSender(media_type, sender_id, track, init.stream_ids, parameters.encodings);
  rtc::scoped_refptr<ReceiverProxy> receiver = CreateReceiver(media_type, rtc::CreateRandomUuid());
  rtc::scoped_refptr<TransceiverProxy> transceiver = CreateAndAddTransceiver(sender, receiver);
  // The direction comes straight from init and is applied after the transceiver is already in
  // transceivers_.
  transceiver->wrapped_object()->SetDirection(init.direction);
  if (update_negotiation_needed) UpdateNegotiationNeeded();
  return rtc::scoped_refptr<RtpTransceiverInterface>(transceiver);
}

// Any media type other than video gets an audio sender, and only the audio sender is given the
// stats collector. The track, stream ids and initial encodings are set on the inner sender after
// it is wrapped in a proxy bound to the signalling thread.
rtc::scoped_refptr<PeerConnection::SenderProxy> PeerConnection::CreateSender(
    rtcmedia::MediaType media_type, const std::string& id, rtc::scoped_refptr<MediaStreamTrackInterface> track,
    const std::vector<std::string>& stream_ids, const std::vector<RtpEncodingParameters>& send_encodings) {
  rtc::scoped_refptr<SenderProxy> sender;
  if (media_type == rtcmedia::MEDIA_TYPE_VIDEO) {
    sender = SenderProxy::Create(signaling_thread(), VideoRtpSender::Create(worker_thread(), id, this).get());
    NoteUsageEvent(kUsageVideo);
  } else {
    sender = SenderProxy::Create(signaling_thread(),
                                 AudioRtpSender::Create(worker_thread(), id, stats_.get(), this).get());
    NoteUsageEvent(kUsageAudio);
  }
  sender->wrapped_object()->SetTrack(track.get());
  sender->wrapped_object()->ReplaceStreamIds(stream_ids);
  sender->wrapped_object()->SetInitialEncodings(send_encodings);
  return sender;
}

// The receiver starts with no streams and is wrapped in a proxy bound to the signalling thread. As
// in CreateSender, any non-video type becomes audio.
rtc::scoped_refptr<PeerConnection::ReceiverProxy> PeerConnection::CreateReceiver(rtcmedia::MediaType media_type,
                                                                                  const std::string& receiver_id) {
  rtc::scoped_refptr<ReceiverProxy> receiver;
  if (media_type == rtcmedia::MEDIA_TYPE_VIDEO) {
    receiver = ReceiverProxy::Create(
        signaling_thread(),
        VideoRtpReceiver::Create(worker_thread(), receiver_id, std::vector<std::string>()).get());
    NoteUsageEvent(kUsageVideo);
  } else {
    receiver = ReceiverProxy::Create(
        signaling_thread(),
        AudioRtpReceiver::Create(worker_thread(), receiver_id, std::vector<std::string>()).get());
    NoteUsageEvent(kUsageAudio);
  }
  return receiver;
}

// The transceiver is appended to transceivers_, so lookups that take the first match by order (for
// example GetAudioTransceiver) favour older transceivers. Its negotiation signal is wired to
// UpdateNegotiationNeeded, so the transceiver can start the check itself.
rtc::scoped_refptr<PeerConnection::TransceiverProxy> PeerConnection::CreateAndAddTransceiver(
    rtc::scoped_refptr<SenderProxy> sender, rtc::scoped_refptr<ReceiverProxy> receiver) {
  rtc::scoped_refptr<RtpTransceiver> internal =
      new RtpTransceiver(sender, receiver, factory_->channel_manager());
  rtc::scoped_refptr<TransceiverProxy> transceiver = TransceiverProxy::Create(signaling_thread(), internal.get());
  transceivers_.push_back(transceiver);
  internal->SignalNegotiationNeeded.connect(this, &PeerConnection::UpdateNegotiationNeeded);
  return transceiver;
}

// Legacy Plan B entry point. The sender has a random id and no track, is attached to the media
// channel of its kind, and is added to the first transceiver of that kind. Unlike AddTrack, it
// does not run negotiation and does not look up an SSRC. An unknown kind returns nullptr.
rtc::scoped_refptr<RtpSenderInterface> PeerConnection::CreateSender(const std::string& kind,
                                                                    const std::string& stream_id) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  TRACE_EVENT0("vrtc", "PeerConnection::CreateSender");
  if (IsUnifiedPlan()) {
    LogSemanticsRefusal("CreateSender is not available with Unified Plan SdpSemantics. Please use AddTransceiver "
                        "instead.");
    return nullptr;
  }
  if (IsClosed()) return nullptr;
  std::vector<std::string> stream_ids;
  // An empty stream id is replaced by a random UUID, so the sender always has one stream id.
  if (stream_id.empty()) {
    stream_ids.push_back(rtc::CreateRandomUuid());
    RTC_LOG(LS_INFO) << "No stream_id specified for sender. Generated stream ID: " << stream_ids[0];
  } else {
    stream_ids.push_back(stream_id);
  }
  rtc::scoped_refptr<SenderProxy> sender;
  if (kind == MediaStreamTrackInterface::kAudioKind) {
    sender = SenderProxy::Create(signaling_thread(), AudioRtpSender::Create(worker_thread(), rtc::CreateRandomUuid(),
                                                                            stats_.get(), this)
                                                         .get());
    sender->wrapped_object()->AttachMediaChannel(voice_media_channel());
    GetAudioTransceiver()->wrapped_object()->AddSender(sender);
  } else if (kind == MediaStreamTrackInterface::kVideoKind) {
    sender = SenderProxy::Create(signaling_thread(),
                                 VideoRtpSender::Create(worker_thread(), rtc::CreateRandomUuid(), this).get());
    sender->wrapped_object()->AttachMediaChannel(video_media_channel());
    GetVideoTransceiver()->wrapped_object()->AddSender(sender);
  } else {
    RTC_LOG(LS_ERROR) << "CreateSender called with invalid kind: " << kind;
    return nullptr;
  }
  sender->wrapped_object()->ReplaceStreamIds(stream_ids);
  return sender;
}

// Flattens the senders of every transceiver in transceivers_ order, stopped ones included; a Plan
// B transceiver may contribute several.
std::vector<rtc::scoped_refptr<RtpSenderInterface>> PeerConnection::GetSenders() const {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  std::vector<rtc::scoped_refptr<RtpSenderInterface>> senders;
  for (const auto& transceiver : transceivers_) {
    for (const auto& sender : transceiver->wrapped_object()->senders()) senders.push_back(sender);
  }
  return senders;
}

// Same flattening for receivers, stopped transceivers included.
std::vector<rtc::scoped_refptr<RtpReceiverInterface>> PeerConnection::GetReceivers() const {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  std::vector<rtc::scoped_refptr<RtpReceiverInterface>> receivers;
  for (const auto& transceiver : transceivers_) {
    for (const auto& receiver : transceiver->wrapped_object()->receivers()) receivers.push_back(receiver);
  }
  return receivers;
}

// Returns an empty list outside Unified Plan. Stopped transceivers are left out here, unlike in
// GetSenders and GetReceivers.
std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::GetTransceivers() const {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (!IsUnifiedPlan()) {
    LogSemanticsRefusal("GetTransceivers is only supported with Unified Plan SdpSemantics.");
    return {};
  }
  std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> all;
  for (const auto& transceiver : transceivers_) {
    if (!transceiver->stopped()) all.push_back(transceiver);
  }
  return all;
}

// Creates the receiver for a remote Plan B audio track. The receiver id is the remote sender id,
// which lets RemoveAndStopReceiver find it again later.
void PeerConnection::CreateAudioReceiver(MediaStreamInterface* stream, const RtpSenderInfo& remote_sender_info) {
  RTC_LOG(LS_INFO) << "Creating audio receiver for track_id=" << remote_sender_info.sender_id
                   << " and stream_id=" << remote_sender_info.stream_id;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams{stream};
  rtc::scoped_refptr<AudioRtpReceiver> audio_receiver =
      AudioRtpReceiver::Create(worker_thread(), remote_sender_info.sender_id, streams);
  audio_receiver->AttachMediaChannel(voice_media_channel());
  // A remote sender info with the id "defaulta0" gets the unsignaled setup. Every other info is
  // bound to its first SSRC.
  if (remote_sender_info.sender_id == "defaulta0") {
    audio_receiver->SetupUnsignaledMediaChannel();
  } else {
    audio_receiver->SetupMediaChannel(remote_sender_info.first_ssrc);
  }
  rtc::scoped_refptr<ReceiverProxy> receiver = ReceiverProxy::Create(signaling_thread(), audio_receiver.get());
  GetAudioTransceiver()->wrapped_object()->AddReceiver(receiver);
  // The observer learns of the track only after the receiver sits on the audio transceiver, so
  // GetReceivers already lists it during the callback.
  Observer()->OnAddTrack(receiver, streams);
  NoteUsageEvent(kUsageAudio);
}

// Video counterpart of CreateAudioReceiver; here "defaultv0" selects the unsignaled setup.
void PeerConnection::CreateVideoReceiver(MediaStreamInterface* stream, const RtpSenderInfo& remote_sender_info) {
  RTC_LOG(LS_INFO) << "Creating video receiver for track_id=" << remote_sender_info.sender_id
                   << " and stream_id=" << remote_sender_info.stream_id;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams{stream};
  rtc::scoped_refptr<VideoRtpReceiver> video_receiver =
      VideoRtpReceiver::Create(worker_thread(), remote_sender_info.sender_id, streams);
  video_receiver->AttachMediaChannel(video_media_channel());
  if (remote_sender_info.sender_id == "defaultv0") {
    video_receiver->SetupUnsignaledMediaChannel();
  } else {
    video_receiver->SetupMediaChannel(remote_sender_info.first_ssrc);
  }
  rtc::scoped_refptr<ReceiverProxy> receiver = ReceiverProxy::Create(signaling_thread(), video_receiver.get());
  GetVideoTransceiver()->wrapped_object()->AddReceiver(receiver);
  Observer()->OnAddTrack(receiver, streams);
  NoteUsageEvent(kUsageVideo);
}

// Looks up the receiver by the remote sender id across every transceiver. It then removes the
// receiver from the first transceiver of the receiver's media type. If no receiver is found, it
// logs a warning and returns nullptr.
rtc::scoped_refptr<RtpReceiverInterface> PeerConnection::RemoveAndStopReceiver(
    const RtpSenderInfo& remote_sender_info) {
  rtc::scoped_refptr<ReceiverProxy> receiver = FindReceiverById(remote_sender_info.sender_id);
  if (!receiver) {
    RTC_LOG(LS_WARNING) << "RtpReceiver for track with id " << remote_sender_info.sender_id << " doesn't exist.";
    return nullptr;
  }
  if (receiver->media_type() == rtcmedia::MEDIA_TYPE_AUDIO) {
    GetAudioTransceiver()->wrapped_object()->RemoveReceiver(receiver.get());
  } else {
    GetVideoTransceiver()->wrapped_object()->RemoveReceiver(receiver.get());
  }
  return receiver;
}

// Matches by pointer identity, first match in transceivers_ order. A null track would match the
// first sender that has no track, which is why AddTrack rejects null before calling this.
rtc::scoped_refptr<PeerConnection::SenderProxy> PeerConnection::FindSenderForTrack(
    MediaStreamTrackInterface* track) const {
  for (const auto& transceiver : transceivers_) {
    for (const auto& sender : transceiver->wrapped_object()->senders()) {
      if (sender->track() == track) return sender;
    }
  }
  return nullptr;
}

// Returns the first sender whose id matches. The id-uniqueness choices in AddTrackUnifiedPlan and
// AddTransceiver depend on this lookup.
rtc::scoped_refptr<PeerConnection::SenderProxy> PeerConnection::FindSenderById(const std::string& sender_id) const {
  for (const auto& transceiver : transceivers_) {
    for (const auto& sender : transceiver->wrapped_object()->senders()) {
      if (sender->id() == sender_id) return sender;
    }
  }
  return nullptr;
}

rtc::scoped_refptr<PeerConnection::ReceiverProxy> PeerConnection::FindReceiverById(
    const std::string& receiver_id) const {
  for (const auto& transceiver : transceivers_) {
    for (const auto& receiver : transceiver->wrapped_object()->receivers()) {
      if (receiver->id() == receiver_id) return receiver;
    }
  }
  return nullptr;
}

// Any media type other than audio maps to the video list.
std::vector<PeerConnection::RtpSenderInfo>* PeerConnection::GetRemoteSenderInfos(rtcmedia::MediaType media_type) {
  return media_type == rtcmedia::MEDIA_TYPE_AUDIO ? &remote_audio_sender_infos_ : &remote_video_sender_infos_;
}

std::vector<PeerConnection::RtpSenderInfo>* PeerConnection::GetLocalSenderInfos(rtcmedia::MediaType media_type) {
  return media_type == rtcmedia::MEDIA_TYPE_AUDIO ? &local_audio_sender_infos_ : &local_video_sender_infos_;
}

// The returned pointer points into `infos` and stays valid only until that vector is changed. It
// returns nullptr when no entry matches both ids.
const PeerConnection::RtpSenderInfo* PeerConnection::FindSenderInfo(const std::vector<RtpSenderInfo>& infos,
                                                                   const std::string& stream_id,
                                                                   const std::string& sender_id) {
  for (const RtpSenderInfo& info : infos) {
    if (info.stream_id == stream_id && info.sender_id == sender_id) return &info;
  }
  return nullptr;
}

// Returns the first audio transceiver, or null if there is none. Plan B paths put every audio
// sender and receiver on this one.
rtc::scoped_refptr<PeerConnection::TransceiverProxy> PeerConnection::GetAudioTransceiver() const {
  for (const auto& transceiver : transceivers_) {
    if (transceiver->media_type() == rtcmedia::MEDIA_TYPE_AUDIO) return transceiver;
  }
  return nullptr;
}

rtc::scoped_refptr<PeerConnection::TransceiverProxy> PeerConnection::GetVideoTransceiver() const {
  for (const auto& transceiver : transceivers_) {
    if (transceiver->media_type() == rtcmedia::MEDIA_TYPE_VIDEO) return transceiver;
  }
  return nullptr;
}

// Returns null when there is no audio transceiver or it has no channel yet. The cast relies on an
// audio transceiver's channel wrapping a voice media channel.
rtcmedia::VoiceMediaChannel* PeerConnection::voice_media_channel() const {
  rtc::scoped_refptr<TransceiverProxy> transceiver = GetAudioTransceiver();
  if (!transceiver || !transceiver->wrapped_object()->channel()) return nullptr;
  return static_cast<rtcmedia::VoiceMediaChannel*>(transceiver->wrapped_object()->channel()->GetMediaChannel());
}

// Video counterpart: null without a video transceiver or channel.
rtcmedia::VideoMediaChannel* PeerConnection::video_media_channel() const {
  rtc::scoped_refptr<TransceiverProxy> transceiver = GetVideoTransceiver();
  if (!transceiver || !transceiver->wrapped_object()->channel()) return nullptr;
  return static_cast<rtcmedia::VideoMediaChannel*>(transceiver->wrapped_object()->channel()->GetMediaChannel());
}

// Only Unified Plan re-checks after a sender's streams change. Plan B does not fire a
// renegotiation event for this.
void PeerConnection::OnSenderStreamsSet() {
  if (IsUnifiedPlan()) UpdateNegotiationNeeded();
}

// Plan B fires the observer on every call, with no deduplication. Unified Plan fires only on a
// change from not needed to needed. For example, two AddTrack calls in stable state fire once. A
// closed connection or a non-stable signalling state returns early and leaves the flag as it is.
void PeerConnection::UpdateNegotiationNeeded() {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (!IsUnifiedPlan()) {
    Observer()->OnRenegotiationNeeded();
    return;
  }
  if (IsClosed() || signaling_state_ != kStable) return;
  if (!CheckIfNegotiationIsNeeded()) {
    // Clearing the flag here lets the next real change fire the event again.
    is_negotiation_needed_ = false;
    return;
  }
  if (is_negotiation_needed_) return;
  is_negotiation_needed_ = true;
  Observer()->OnRenegotiationNeeded();
}

// Builds a snapshot for IsNegotiationNeeded from the current local and remote descriptions, the
// remote_description() result, pending ICE credential replacement and data channel state. Each
// transceiver in transceivers_ contributes its mid, stopped flag, direction and sender stream ids,
// stopped transceivers included.
bool PeerConnection::CheckIfNegotiationIsNeeded() {
  NegotiationState state;
  state.ice_credentials_to_replace = !ice_credentials_to_replace_.empty();
  if (const SessionDescriptionInterface* local = current_local_description()) {
    state.current_local = local->description();
    state.current_local_is_offer = local->sdp_type() == SdpType::kOffer;
  }
  if (const SessionDescriptionInterface* remote = current_remote_description()) {
    state.current_remote = remote->description();
  }
  if (const SessionDescriptionInterface* remote = remote_description()) state.remote = remote->description();
  // SCTP data channels count only when some exist and the data channel kind is neither RTP nor
  // NONE.
  state.has_sctp_data_channels = !sctp_data_channels_.empty() && data_channel_kind_ != rtcmedia::DCT_RTP &&
                                 data_channel_kind_ != rtcmedia::DCT_NONE;
  for (const auto& transceiver : transceivers_) {
    RtpTransceiver* internal = transceiver->wrapped_object();
    NegotiationState::Transceiver entry;
    entry.mid = internal->mid();
    entry.stopped = internal->stopped();
    entry.direction = internal->direction();
    entry.sender_stream_ids = internal->sender()->stream_ids();
    state.transceivers.push_back(std::move(entry));
  }
  return IsNegotiationNeeded(state);
}

}  // namespace vrtc
