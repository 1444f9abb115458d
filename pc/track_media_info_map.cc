/*
 * Links the media channels' per-SSRC statistics records to the tracks that send or receive them.
 * The constructor takes ownership of the voice and video records and builds SSRC-to-track tables
 * from the senders and the receivers' encodings. It then indexes each record both by SSRC and by
 * track. All those maps hold pointers into the owned records' vectors, so they stay valid as long
 * as this object does. The lookup methods only read these maps and return null, an empty pointer
 * or nullopt for anything not indexed.
 */
#include "pc/track_media_info_map.h"

#include <utility>

#include "rtc_base/logging.h"

namespace vrtc {

namespace {

// A missing key yields a value-initialized V, i.e. a null pointer or an empty scoped_refptr, so
// callers test the result instead of the map.
template <typename K, typename V>
V FindOrNull(const std::map<K, V>& map, const K& key) {
  auto it = map.find(key);
  return it == map.end() ? V() : it->second;
}

struct TracksBySsrc {
  std::map<uint32_t, AudioTrackInterface*> local_audio;
  std::map<uint32_t, VideoTrackInterface*> local_video;
  std::map<uint32_t, AudioTrackInterface*> remote_audio;
  std::map<uint32_t, VideoTrackInterface*> remote_video;
  // Set from a receiver encoding that has no SSRC. Its track stands in for any received SSRC that
  // no signalled encoding names; when several such encodings exist, the last one seen wins.
  AudioTrackInterface* unsignaled_audio = nullptr;
  VideoTrackInterface* unsignaled_video = nullptr;
};

TracksBySsrc MapTracksBySsrc(const std::vector<rtc::scoped_refptr<RtpSenderInternal>>& senders,
                             const std::vector<rtc::scoped_refptr<RtpReceiverInternal>>& receivers) {
  TracksBySsrc tables;
  for (const auto& sender : senders) {
    rtc::scoped_refptr<MediaStreamTrackInterface> track = sender->track();
    if (!track) continue;
    uint32_t ssrc = sender->ssrc();
    // Senders on SSRC 0 are left out of the tables, so a send record with SSRC 0 never finds a
    // local track.
    if (ssrc == 0) continue;
    if (sender->media_type() == rtcmedia::MEDIA_TYPE_AUDIO) {
      tables.local_audio[ssrc] = static_cast<AudioTrackInterface*>(track.get());
    } else {
      // Any sender that is not audio is taken as video.
      tables.local_video[ssrc] = static_cast<VideoTrackInterface*>(track.get());
    }
  }
  for (const auto& receiver : receivers) {
    rtc::scoped_refptr<MediaStreamTrackInterface> track = receiver->track();
    bool audio = receiver->media_type() == rtcmedia::MEDIA_TYPE_AUDIO;
    // Every encoding counts, so a receiver with several SSRCs maps each of them to its one track.
    // A later receiver naming the same SSRC overwrites the earlier one.
    for (const RtpEncodingParameters& encoding : receiver->GetParameters().encodings) {
      if (encoding.ssrc) {
        if (audio) {
          tables.remote_audio[*encoding.ssrc] = static_cast<AudioTrackInterface*>(track.get());
        } else {
          tables.remote_video[*encoding.ssrc] = static_cast<VideoTrackInterface*>(track.get());
        }
      } else if (audio) {
        tables.unsignaled_audio = static_cast<AudioTrackInterface*>(track.get());
      } else {
        tables.unsignaled_video = static_cast<VideoTrackInterface*>(track.get());
      }
    }
  }
  return tables;
}

}  // namespace

TrackMediaInfoMap::TrackMediaInfoMap(std::unique_ptr<rtcmedia::VoiceMediaInfo> voice_info,
                                     std::unique_ptr<rtcmedia::VideoMediaInfo> video_info,
                                     const std::vector<rtc::scoped_refptr<RtpSenderInternal>>& senders,
                                     const std::vector<rtc::scoped_refptr<RtpReceiverInternal>>& receivers)
    : voice_info_(std::move(voice_info)), video_info_(std::move(video_info)) {
  TracksBySsrc tables = MapTracksBySsrc(senders, receivers);
  // Keyed by track pointer. Receivers are written second, so a receiver's id overwrites a sender's
  // when both hold the same track.
  for (const auto& sender : senders) attachment_id_by_track_[sender->track().get()] = sender->TrackAttachmentId();
  for (const auto& receiver : receivers) {
    attachment_id_by_track_[receiver->track().get()] = receiver->GetAttachmentId();
  }

  if (voice_info_) {
    for (const rtcmedia::VoiceSendStreamInfo& send : voice_info_->senders) {
      AudioTrackInterface* track = FindOrNull(tables.local_audio, send.ssrc());
      if (track) {
        audio_track_by_send_[&send] = rtc::scoped_refptr<AudioTrackInterface>(track);
        // One local track may send on several SSRCs, so its send records are collected in a list,
        // in the order of the voice record's senders.
        voice_sends_by_local_track_[track].push_back(&send);
      }
      if (send.ssrc() == 0) continue;
      // The media channel never reports one SSRC twice; should it, a
      // statistics request is no reason to stop: keep the first record.
      if (!voice_send_by_ssrc_.emplace(send.ssrc(), &send).second) {
        RTC_LOG(LS_ERROR) << "Duplicate voice sender SSRC: " << send.ssrc();
      }
    }
    for (const rtcmedia::VoiceReceiveStreamInfo& receive : voice_info_->receivers) {
      AudioTrackInterface* track = FindOrNull(tables.remote_audio, receive.ssrc());
      // E.g. a record on SSRC 77, with no receiver encoding naming 77 but one encoding without an
      // SSRC: 77 is attributed to that receiver's track.
      if (!track) track = tables.unsignaled_audio;
      if (track) {
        audio_track_by_receive_[&receive] = rtc::scoped_refptr<AudioTrackInterface>(track);
        // One record per remote track: a later record resolving to the same track, such as a
        // second unsignalled SSRC, replaces the earlier one.
        voice_receive_by_remote_track_[track] = &receive;
      }
      // Receive records on SSRC 0 are indexed here too, unlike send records.
      if (!voice_receive_by_ssrc_.emplace(receive.ssrc(), &receive).second) {
        RTC_LOG(LS_ERROR) << "Duplicate voice receiver SSRC: " << receive.ssrc();
      }
    }
  }
  if (video_info_) {
    for (const rtcmedia::VideoSendStreamInfo& send : video_info_->senders) {
      VideoTrackInterface* track = FindOrNull(tables.local_video, send.ssrc());
      if (track) {
        video_track_by_send_[&send] = rtc::scoped_refptr<VideoTrackInterface>(track);
        video_sends_by_local_track_[track].push_back(&send);
      }
      // Unlike voice, a repeated video SSRC overwrites: the last record wins and nothing is
      // logged.
      if (send.ssrc() != 0) video_send_by_ssrc_[send.ssrc()] = &send;
    }
    for (const rtcmedia::VideoReceiveStreamInfo& receive : video_info_->receivers) {
      VideoTrackInterface* track = FindOrNull(tables.remote_video, receive.ssrc());
      if (!track) track = tables.unsignaled_video;
      if (track) {
        video_track_by_receive_[&receive] = rtc::scoped_refptr<VideoTrackInterface>(track);
        video_receive_by_remote_track_[track] = &receive;
      }
      video_receive_by_ssrc_[receive.ssrc()] = &receive;
    }
  }
}

TrackMediaInfoMap::~TrackMediaInfoMap() = default;

// Each of these lookups returns null when the constructor did not index the key.
const rtcmedia::VoiceReceiveStreamInfo* TrackMediaInfoMap::VoiceReceiveOfTrack(const AudioTrackInterface* track) const {
  return FindOrNull(voice_receive_by_remote_track_, track);
}

const rtcmedia::VideoReceiveStreamInfo* TrackMediaInfoMap::VideoReceiveOfTrack(const VideoTrackInterface* track) const {
  return FindOrNull(video_receive_by_remote_track_, track);
}

const rtcmedia::VoiceSendStreamInfo* TrackMediaInfoMap::VoiceSendBySsrc(uint32_t ssrc) const {
  return FindOrNull(voice_send_by_ssrc_, ssrc);
}

const rtcmedia::VideoSendStreamInfo* TrackMediaInfoMap::VideoSendBySsrc(uint32_t ssrc) const {
  return FindOrNull(video_send_by_ssrc_, ssrc);
}

// The list lives in this object's map, so it is valid only while this object lives. A track with
// no send record gets null, not an empty list.
const std::vector<const rtcmedia::VoiceSendStreamInfo*>* TrackMediaInfoMap::VoiceSendsOfTrack(
    const AudioTrackInterface* track) const {
  auto it = voice_sends_by_local_track_.find(track);
  return it == voice_sends_by_local_track_.end() ? nullptr : &it->second;
}

const std::vector<const rtcmedia::VideoSendStreamInfo*>* TrackMediaInfoMap::VideoSendsOfTrack(
    const VideoTrackInterface* track) const {
  auto it = video_sends_by_local_track_.find(track);
  return it == video_sends_by_local_track_.end() ? nullptr : &it->second;
}

// Keyed by the record's address, so only records held by this object's own media info match; an
// equal copy does not.
rtc::scoped_refptr<AudioTrackInterface> TrackMediaInfoMap::AudioTrackOfSend(
    const rtcmedia::VoiceSendStreamInfo& send) const {
  return FindOrNull(audio_track_by_send_, &send);
}

rtc::scoped_refptr<AudioTrackInterface> TrackMediaInfoMap::AudioTrackOfReceive(
    const rtcmedia::VoiceReceiveStreamInfo& receive) const {
  return FindOrNull(audio_track_by_receive_, &receive);
}

rtc::scoped_refptr<VideoTrackInterface> TrackMediaInfoMap::VideoTrackOfSend(
    const rtcmedia::VideoSendStreamInfo& send) const {
  return FindOrNull(video_track_by_send_, &send);
}

rtc::scoped_refptr<VideoTrackInterface> TrackMediaInfoMap::VideoTrackOfReceive(
    const rtcmedia::VideoReceiveStreamInfo& receive) const {
  return FindOrNull(video_track_by_receive_, &receive);
}

// Empty when the track belonged to no sender or receiver at construction.
absl::optional<int> TrackMediaInfoMap::AttachmentIdOfTrack(const MediaStreamTrackInterface* track) const {
  auto it = attachment_id_by_track_.find(track);
  if (it == attachment_id_by_track_.end()) return absl::nullopt;
  return it->second;
}

}  // namespace vrtc
