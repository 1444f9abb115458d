// The senders, receivers and remote streams of vrtc::PeerConnection after a
// description was applied: local senders get their SSRCs and stream ids,
// remote sections make, update and remove receivers and remote streams, and
// the observer hears of each change.
#include <string>
#include <utility>
#include <vector>

#include "api/data_channel_proxy.h"
#include "api/media_stream_proxy.h"
#include "pc/channel.h"
#include "pc/media_stream.h"
#include "pc/negotiation_needed.h"
#include "pc/peer_connection.h"
#include "pc/rtp_transceiver.h"
#include "pc/stats_collector.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {
namespace {

// Keeps local senders, remote receivers and remote streams in line with each applied session
// description. UpdateLocalSenders gives local senders the SSRCs and stream ids that a local
// description lists, and ApplyRemoteMedia creates, updates and removes receivers and remote
// streams for a remote description. Plan B keeps a list of RtpSenderInfo records for each media
// type and compares it against the StreamParams of the first section of that type. Unified Plan
// works per transceiver, matched to a section by mid, and uses its fired direction to tell new
// tracks from removed ones. Observer callbacks run only after the state for the whole description
// is in place.
const char kDefaultStreamId[] = "default";
// Sender id of the Plan B default audio track, made when the remote peer sends audio without
// signalled SSRCs or MSID. It lives in the stream named kDefaultStreamId.
const char kDefaultAudioSenderId[] = "defaulta0";
const char kDefaultVideoSenderId[] = "defaultv0";

// True only when the stream holds neither audio nor video tracks. Both removal paths use this test
// to decide that a remote stream goes.
bool StreamHasNoTracks(MediaStreamInterface* stream) {
  return stream->GetAudioTracks().empty() && stream->GetVideoTracks().empty();
}

}  // namespace

// Returns the section's StreamParams only when the section's own direction includes send. For a
// null, recvonly or inactive section it returns an empty list, so the caller treats every remote
// sender of that section as gone.
std::vector<rtcmedia::StreamParams> PeerConnection::GetActiveStreams(
    const rtcmedia::MediaContentDescription* description) {
  if (description == nullptr || !DirectionHasSend(description->GetDirection())) return {};
  return description->GetStreams();
}

// Returns the existing remote stream with this id if there is one. Otherwise it wraps a new
// MediaStream in a proxy bound to the signaling thread and adds it to remote_streams_. When
// new_streams is given, the new stream is also added there, so the caller can announce only the
// streams made in this pass.
rtc::scoped_refptr<MediaStreamInterface> PeerConnection::FindOrCreateRemoteStream(const std::string& stream_id,
                                                                                  StreamCollection* new_streams) {
  rtc::scoped_refptr<MediaStreamInterface> stream = remote_streams_->find(stream_id);
  if (stream) return stream;
  stream = MediaStreamProxy::Create(signaling_thread(), MediaStream::Create(stream_id).get());
  remote_streams_->AddStream(stream.get());
  if (new_streams) new_streams->AddStream(stream.get());
  return stream;
}

// Plan B handles only the first audio section and the first video section. A rejected section
// drops both the local and the remote senders of that type. Unified Plan gives each transceiver
// the stream ids and first SSRC of its channel's first local stream. In both modes the first data
// section then sets RTP data channel send SSRCs.
void PeerConnection::UpdateLocalSenders(SdpType, const rtcmedia::SessionDescription* local_description) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (local_description == nullptr) return;
  if (!IsUnifiedPlan()) {
    for (rtcmedia::MediaType media_type : {rtcmedia::MEDIA_TYPE_AUDIO, rtcmedia::MEDIA_TYPE_VIDEO}) {
      const rtcmedia::ContentInfo* content =
          rtcmedia::FirstSectionOfType(local_description->contents(), media_type);
      if (content == nullptr) continue;
      if (content->rejected) {
        RemoveSenders(media_type);
      } else if (content->media_description()) {
        UpdateLocalSenderInfos(content->media_description()->GetStreams(), media_type);
      }
    }
  } else {
    for (const auto& transceiver : transceivers_) {
      RtpTransceiver* internal = transceiver->wrapped_object();
      // A transceiver without a mid is not tied to any section yet, so it is skipped.
      if (!internal->mid()) continue;
      const rtcmedia::ContentInfo* content = local_description->FindSection(*internal->mid());
      if (content == nullptr) continue;
      rtcmedia::ChannelInterface* channel = internal->channel();
      if (!channel || content->rejected || channel->GetLocalStreams().empty()) {
        // Nothing of this section is sent: the sender must not use an old SSRC.
        internal->sender_internal()->SetSsrc(0);
        continue;
      }
      // Only the channel's first local stream is used; any further local streams of the section
      // are not read here.
      const rtcmedia::StreamParams& stream = channel->GetLocalStreams()[0];
      internal->sender_internal()->ReplaceStreamIds(stream.stream_ids);
      internal->sender_internal()->SetSsrc(stream.first_ssrc());
    }
  }
  // The data section is read under both semantics, but only an RTP data description (AsRtpData
  // non-null) carries SSRCs for channels.
  const rtcmedia::ContentInfo* data = rtcmedia::FirstDataSection(local_description->contents());
  if (data != nullptr && data->media_description() && data->media_description()->AsRtpData()) {
    UpdateLocalRtpDataChannels(data->media_description()->GetStreams());
  }
}

// Runs in two passes over the local records for media_type. The first pass erases each record that
// no StreamParams matches on SSRC, sender id and stream id. The second pass records each listed
// stream that is not yet known and hands its stream id and first SSRC to a sender with that id.
// Example: record {s1, a9, 5555} against a description listing a9 in s1 with SSRC 6666 fails
// has_ssrc(5555), so the record is erased.
void PeerConnection::UpdateLocalSenderInfos(const std::vector<rtcmedia::StreamParams>& streams,
                                            rtcmedia::MediaType media_type) {
  std::vector<RtpSenderInfo>* current_senders = GetLocalSenderInfos(media_type);
  // Senders the description no longer names stop sending.
  for (auto it = current_senders->begin(); it != current_senders->end();) {
    // info refers into the vector, so it must not be used after the erase below; that is why the
    // erase comes last.
    const RtpSenderInfo& info = *it;
    bool listed = false;
    for (const rtcmedia::StreamParams& stream : streams) {
      if (stream.has_ssrc(info.first_ssrc) && stream.id == info.sender_id &&
          stream.first_stream_id() == info.stream_id) {
        listed = true;
        break;
      }
    }
    if (listed) {
      ++it;
      continue;
    }
    // Only a sender whose media type matches gets SSRC 0. A sender of another type is logged and
    // left as it is, yet its record is still erased.
    if (rtc::scoped_refptr<SenderProxy> sender = FindSenderById(info.sender_id)) {
      if (sender->media_type() == media_type) {
        sender->wrapped_object()->SetSsrc(0);
      } else {
        RTC_LOG(LS_WARNING) << "An RtpSender has been configured in the local description with an unexpected "
                               "media type.";
      }
    }
    it = current_senders->erase(it);
  }
  for (const rtcmedia::StreamParams& stream : streams) {
    const std::string stream_id = stream.first_stream_id();
    if (FindSenderInfo(*current_senders, stream_id, stream.id)) continue;
    // Recorded even without a sender: one made later with this id picks the
    // SSRC up from here.
    current_senders->emplace_back(stream_id, stream.id, stream.first_ssrc());
    rtc::scoped_refptr<SenderProxy> sender = FindSenderById(stream.id);
    if (!sender) {
      RTC_LOG(LS_WARNING) << "An unknown RtpSender with id " << stream.id
                          << " has been configured in the local description.";
      continue;
    }
    if (sender->media_type() != media_type) {
      RTC_LOG(LS_WARNING) << "An RtpSender has been configured in the local description with an unexpected "
                             "media type.";
      continue;
    }
    // The sender's stream ids become exactly the one first stream id of this StreamParams.
    sender->wrapped_object()->ReplaceStreamIds({stream_id});
    sender->wrapped_object()->SetSsrc(stream.first_ssrc());
  }
}

// Empty lists make both updates treat every record of this type as gone. Local senders get SSRC 0,
// and remote receivers are stopped with OnRemoveTrack. Because default_track_needed is false, the
// default track goes too. A null new_streams is fine because nothing is created.
void PeerConnection::RemoveSenders(rtcmedia::MediaType media_type) {
  UpdateLocalSenderInfos(std::vector<rtcmedia::StreamParams>(), media_type);
  UpdateRemoteSendersList(std::vector<rtcmedia::StreamParams>(), /*default_track_needed=*/false, media_type,
                          nullptr);
}

// Each StreamParams sets the send SSRC of the RTP data channel labelled by its first stream id.
// Unknown labels are logged and left out. Only the labels found are passed to
// UpdateClosingRtpDataChannels as the local ones still in use.
void PeerConnection::UpdateLocalRtpDataChannels(const std::vector<rtcmedia::StreamParams>& streams) {
  std::vector<std::string> existing_channels;
  for (const rtcmedia::StreamParams& stream : streams) {
    const std::string label = stream.first_stream_id();
    auto it = rtp_data_channels_.find(label);
    if (it == rtp_data_channels_.end()) {
      RTC_LOG(LS_ERROR) << "channel label not found";
      continue;
    }
    it->second->SetRtpSendSsrc(stream.first_ssrc());
    existing_channels.push_back(label);
  }
  UpdateClosingRtpDataChannels(existing_channels, /*is_local_update=*/true);
}

void PeerConnection::ApplyRemoteMedia(SdpType type, const rtcmedia::SessionDescription* remote_description) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (remote_description == nullptr) return;
  const rtcmedia::AudioContentDescription* audio_desc = rtcmedia::FirstAudioDescription(remote_description);
  const rtcmedia::VideoContentDescription* video_desc = rtcmedia::FirstVideoDescription(remote_description);
  // The flag is only ever set here, never cleared. Once one description shows MSID support, later
  // Plan B passes make no default tracks.
  if (remote_description->msid_supported() || (audio_desc && !audio_desc->GetStreams().empty()) ||
      (video_desc && !video_desc->GetStreams().empty())) {
    remote_peer_supports_msid_ = true;
  }

  if (IsUnifiedPlan()) {
    // Changes are gathered into these four lists during the loop so that the observer is told only
    // after every transceiver has been updated.
    std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> now_receiving_transceivers;
    std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> remove_list;
    std::vector<rtc::scoped_refptr<MediaStreamInterface>> added_streams;
    std::vector<rtc::scoped_refptr<MediaStreamInterface>> removed_streams;
    for (const auto& transceiver : transceivers_) {
      RtpTransceiver* internal = transceiver->wrapped_object();
      if (!internal->mid()) continue;
      const rtcmedia::ContentInfo* content = remote_description->FindSection(*internal->mid());
      if (content == nullptr || content->media_description() == nullptr) continue;
      const rtcmedia::MediaContentDescription* media_desc = content->media_description();
      const std::string mid = *internal->mid();
      // The remote direction is reversed to get the local view; for example, a remote sendonly
      // section gives a local recvonly, so receives is true.
      const RtpTransceiverDirection local_direction = ReverseDirection(media_desc->GetDirection());
      const bool receives = DirectionHasRecv(local_direction);
      if (receives) {
        std::vector<std::string> stream_ids;
        // Only the stream ids of the first StreamParams are used. Each id resolves to an existing
        // remote stream or to a new one, which is recorded in added_streams.
        if (!media_desc->GetStreams().empty()) stream_ids = media_desc->GetStreams()[0].stream_ids;
        rtc::StringBuilder ids;
        for (size_t i = 0; i < stream_ids.size(); ++i) ids << (i ? ", " : "") << stream_ids[i];
        RTC_LOG(LS_VERBOSE) << "Processing the MSIDs for MID=" << mid << " (streams=[" << ids.str() << "]).";
        std::vector<rtc::scoped_refptr<MediaStreamInterface>> media_streams;
        for (const std::string& stream_id : stream_ids) {
          rtc::scoped_refptr<MediaStreamInterface> stream = remote_streams_->find(stream_id);
          if (!stream) {
            stream = MediaStreamProxy::Create(signaling_thread(), MediaStream::Create(stream_id).get());
            remote_streams_->AddStream(stream.get());
            added_streams.push_back(stream);
          }
          media_streams.push_back(stream);
        }
        if (stream_ids.empty() &&
            !(remote_description->msid_signaling() & rtcmedia::kMsidSignalingMediaSection)) {
          // Every section without MSID shares one stream, made once.
          if (!missing_msid_default_stream_) {
            // The stream takes a random UUID as its id and is kept in the member, so later
            // sections and later descriptions reuse it and OnAddStream fires for it only once.
            missing_msid_default_stream_ =
                MediaStreamProxy::Create(signaling_thread(), MediaStream::Create(rtc::CreateRandomUuid()).get());
            added_streams.push_back(missing_msid_default_stream_);
          }
          media_streams.push_back(missing_msid_default_stream_);
        }
        rtc::scoped_refptr<RtpReceiverInternal> receiver = internal->receiver_internal();
        // The old streams are read before ReplaceStreams so that any of them left with no tracks
        // afterwards is removed and reported.
        std::vector<rtc::scoped_refptr<MediaStreamInterface>> previous_streams = receiver->streams();
        receiver->ReplaceStreams(media_streams);
        RemoveRemoteStreamsIfEmpty(previous_streams, &removed_streams);
        // A track counts as added only when no direction has fired yet or the last fired one had
        // no recv. Applying the same offer twice therefore reports nothing the second time.
        if (!internal->fired_direction() || !DirectionHasRecv(*internal->fired_direction())) {
          RTC_LOG(LS_INFO) << "Processing the addition of a remote track for MID=" << mid << ".";
          now_receiving_transceivers.push_back(transceiver);
        }
      } else if (internal->fired_direction() && DirectionHasRecv(*internal->fired_direction())) {
        ProcessRemovalOfRemoteTrack(transceiver, &remove_list, &removed_streams);
      }
      // The fired direction is updated for every description type. Only answers and pranswers set
      // the current direction and the DTLS transport, which is fetched by a blocking call on the
      // network thread.
      internal->set_fired_direction(local_direction);
      if (type == SdpType::kPrAnswer || type == SdpType::kAnswer) {
        internal->set_current_direction(local_direction);
        rtc::scoped_refptr<DtlsTransport> dtls_transport = network_thread()->Invoke<rtc::scoped_refptr<DtlsTransport>>(
            RTC_FROM_HERE, [this, &mid] { return transport_controller_->DtlsTransportApiForMid(mid); });
        internal->sender_internal()->SetDtlsTransport(dtls_transport);
        internal->receiver_internal()->SetDtlsTransport(dtls_transport);
      }
      // The fired direction was already set above. A rejected section stops the transceiver once
      // and skips media channel setup.
      if (content->rejected) {
        if (!internal->stopped()) {
          RTC_LOG(LS_INFO) << "Stopping transceiver for MID=" << mid << " since the media section was rejected.";
          internal->Stop();
        }
        continue;
      }
      if (receives) {
        const std::vector<rtcmedia::StreamParams>& streams = media_desc->GetStreams();
        // A signalled SSRC binds the receiver to that SSRC; without one the receiver takes
        // unsignaled media.
        if (!streams.empty() && streams[0].has_ssrcs()) {
          internal->receiver_internal()->SetupMediaChannel(streams[0].first_ssrc());
        } else {
          internal->receiver_internal()->SetupUnsignaledMediaChannel();
        }
      }
    }
    // The observer hears of the new state only once all of it is in place.
    for (const auto& transceiver : now_receiving_transceivers) {
      // The callback order is OnTrack and OnAddTrack for each transceiver, then OnAddStream, then
      // OnRemoveTrack, then OnRemoveStream.
      stats_->RecordTrack(transceiver->receiver()->track().get());
      Observer()->OnTrack(transceiver);
      Observer()->OnAddTrack(transceiver->receiver(), transceiver->receiver()->streams());
    }
    for (const auto& stream : added_streams) Observer()->OnAddStream(stream);
    for (const auto& transceiver : remove_list) Observer()->OnRemoveTrack(transceiver->receiver());
    for (const auto& stream : removed_streams) Observer()->OnRemoveStream(stream);
    return;
  }

  // Plan B.
  rtc::scoped_refptr<StreamCollection> new_streams = StreamCollection::Create();
  // Only the first section of each type is read. A default track is needed when the peer has shown
  // no MSID support and its section sends.
  for (rtcmedia::MediaType media_type : {rtcmedia::MEDIA_TYPE_AUDIO, rtcmedia::MEDIA_TYPE_VIDEO}) {
    const rtcmedia::ContentInfo* content = rtcmedia::FirstSectionOfType(remote_description->contents(), media_type);
    if (content == nullptr) continue;
    if (content->rejected) {
      RemoveSenders(media_type);
      continue;
    }
    const rtcmedia::MediaContentDescription* media_desc = content->media_description();
    const bool default_track_needed = !remote_peer_supports_msid_ && media_desc &&
                                      DirectionHasSend(media_desc->GetDirection());
    UpdateRemoteSendersList(GetActiveStreams(media_desc), default_track_needed, media_type, new_streams.get());
  }
  if (const rtcmedia::RtpDataContentDescription* data_desc = rtcmedia::FirstRtpDataDescription(remote_description)) {
    UpdateRemoteRtpDataChannels(GetActiveStreams(data_desc));
  }
  // New streams are recorded in stats and announced only after both media types and the data
  // section are done.
  for (const auto& stream : new_streams->streams()) {
    stats_->RecordStream(stream.get());
    Observer()->OnAddStream(stream);
  }
  // Streams whose last track went away go too.
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams_to_remove;
  for (const auto& stream : remote_streams_->streams()) {
    if (StreamHasNoTracks(stream.get())) streams_to_remove.push_back(stream);
  }
  for (const auto& stream : streams_to_remove) {
    remote_streams_->RemoveStream(stream.get());
    Observer()->OnRemoveStream(stream);
  }
}

// Clears the receiver's stream ids, queues the transceiver for OnRemoveTrack, and drops any of its
// former streams that now hold no tracks.
void PeerConnection::ProcessRemovalOfRemoteTrack(
    rtc::scoped_refptr<TransceiverProxy> transceiver,
    std::vector<rtc::scoped_refptr<RtpTransceiverInterface>>* remove_list,
    std::vector<rtc::scoped_refptr<MediaStreamInterface>>* removed_streams) {
  RTC_LOG(LS_INFO) << "Processing the removal of a track for MID=" << transceiver->mid().value_or("");
  rtc::scoped_refptr<RtpReceiverInternal> receiver = transceiver->wrapped_object()->receiver_internal();
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> previous_streams = receiver->streams();
  receiver->SetStreamIdList({});
  remove_list->push_back(transceiver);
  RemoveRemoteStreamsIfEmpty(previous_streams, removed_streams);
}

// Removes from remote_streams_ each given stream that has no tracks left and appends it to
// removed_streams. Streams that still hold tracks stay.
void PeerConnection::RemoveRemoteStreamsIfEmpty(
    const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& remote_streams,
    std::vector<rtc::scoped_refptr<MediaStreamInterface>>* removed_streams) {
  for (const auto& stream : remote_streams) {
    if (!StreamHasNoTracks(stream.get())) continue;
    remote_streams_->RemoveStream(stream.get());
    removed_streams->push_back(stream);
  }
}

// Plan B remote update in three steps. First it removes each record that the list does not match,
// stops its receiver, takes its track out of the stream and fires OnRemoveTrack. Next it makes a
// stream, a record and a receiver for each new signalled stream. Last it adds the default track
// when needed. Streams left empty are removed by the caller.
void PeerConnection::UpdateRemoteSendersList(const std::vector<rtcmedia::StreamParams>& streams,
                                             bool default_track_needed, rtcmedia::MediaType media_type,
                                             StreamCollection* new_streams) {
  std::vector<RtpSenderInfo>* current_senders = GetRemoteSenderInfos(media_type);
  const char* media_name = media_type == rtcmedia::MEDIA_TYPE_AUDIO ? "audio" : "video";
  for (auto it = current_senders->begin(); it != current_senders->end();) {
    const RtpSenderInfo& info = *it;
    bool listed = false;
    for (const rtcmedia::StreamParams& stream : streams) {
      // An empty stream id maps to kDefaultStreamId, the same way records are keyed when they are
      // created below, so the two compare equal.
      const std::string stream_id = stream.first_stream_id().empty() ? kDefaultStreamId : stream.first_stream_id();
      if (stream.has_ssrc(info.first_ssrc) && stream.id == info.sender_id && stream_id == info.stream_id) {
        listed = true;
        break;
      }
    }
    // Default records survive while the default track is still needed. For example, {default,
    // defaulta0, 0} stays through an offer that lists no streams.
    if (listed || (default_track_needed && info.stream_id == kDefaultStreamId)) {
      ++it;
      continue;
    }
    RTC_LOG(LS_INFO) << "Removing " << media_name << " receiver for track_id=" << info.sender_id
                     << " and stream_id=" << info.stream_id;
    // The stream is looked up before the receiver is removed and stopped, so its track can still
    // be taken out.
    rtc::scoped_refptr<MediaStreamInterface> stream = remote_streams_->find(info.stream_id);
    rtc::scoped_refptr<RtpReceiverInterface> receiver = RemoveAndStopReceiver(info);
    if (stream) {
      if (media_type == rtcmedia::MEDIA_TYPE_AUDIO) {
        if (rtc::scoped_refptr<AudioTrackInterface> track = stream->FindAudioTrack(info.sender_id)) {
          stream->RemoveTrack(track.get());
        }
      } else if (rtc::scoped_refptr<VideoTrackInterface> track = stream->FindVideoTrack(info.sender_id)) {
        stream->RemoveTrack(track.get());
      }
    }
    if (receiver) Observer()->OnRemoveTrack(receiver);
    it = current_senders->erase(it);
  }

  for (const rtcmedia::StreamParams& stream : streams) {
    // The first StreamParams without SSRCs ends the loop, so any entries after it are not read and
    // the default track carries the media.
    if (!stream.has_ssrcs()) {
      // An unsignalled stream: the default track carries it.
      default_track_needed = true;
      break;
    }
    const std::string stream_id = stream.first_stream_id().empty() ? kDefaultStreamId : stream.first_stream_id();
    // The stream is found or created even when a record already exists; only the record and the
    // receiver are skipped for known streams.
    rtc::scoped_refptr<MediaStreamInterface> remote_stream = FindOrCreateRemoteStream(stream_id, new_streams);
    if (FindSenderInfo(*current_senders, stream_id, stream.id)) continue;
    current_senders->emplace_back(stream_id, stream.id, stream.first_ssrc());
    if (media_type == rtcmedia::MEDIA_TYPE_AUDIO) {
      CreateAudioReceiver(remote_stream.get(), current_senders->back());
    } else {
      CreateVideoReceiver(remote_stream.get(), current_senders->back());
    }
  }

  if (default_track_needed) {
    rtc::scoped_refptr<MediaStreamInterface> default_stream = FindOrCreateRemoteStream(kDefaultStreamId, new_streams);
    const std::string sender_id =
        media_type == rtcmedia::MEDIA_TYPE_AUDIO ? kDefaultAudioSenderId : kDefaultVideoSenderId;
    if (!FindSenderInfo(*current_senders, kDefaultStreamId, sender_id)) {
      // The default record has SSRC 0 and is made only once per media type, because an existing
      // record with the same ids is found first.
      current_senders->emplace_back(kDefaultStreamId, sender_id, 0);
      if (media_type == rtcmedia::MEDIA_TYPE_AUDIO) {
        CreateAudioReceiver(default_stream.get(), current_senders->back());
      } else {
        CreateVideoReceiver(default_stream.get(), current_senders->back());
      }
    }
  }
}

// Each remote stream is labelled by its first stream id, or by its SSRC as decimal text, so SSRC
// 1234 with no id becomes "1234". A known channel gets the receive SSRC. An unknown label creates
// a channel, which is announced through a proxy. Every label, even one whose creation failed, is
// passed to UpdateClosingRtpDataChannels as still in use.
void PeerConnection::UpdateRemoteRtpDataChannels(const std::vector<rtcmedia::StreamParams>& streams) {
  std::vector<std::string> existing_channels;
  for (const rtcmedia::StreamParams& stream : streams) {
    // A peer that names no stream is told apart by its SSRC.
    const std::string label =
        stream.first_stream_id().empty() ? std::to_string(stream.first_ssrc()) : stream.first_stream_id();
    auto it = rtp_data_channels_.find(label);
    if (it != rtp_data_channels_.end()) {
      it->second->SetRtpReceiveSsrc(stream.first_ssrc());
    } else {
      rtc::scoped_refptr<DataChannel> channel = InternalCreateDataChannel(label, nullptr);
      if (!channel) {
        RTC_LOG(LS_WARNING) << "Remote peer requested a DataChannel butCreateDataChannel failed.";
        existing_channels.push_back(label);
        continue;
      }
      channel->SetRtpReceiveSsrc(stream.first_ssrc());
      Observer()->OnDataChannel(DataChannelProxy::Create(signaling_thread(), channel.get()));
    }
    existing_channels.push_back(label);
  }
  UpdateClosingRtpDataChannels(existing_channels, /*is_local_update=*/false);
}

}  // namespace vrtc
