// vrtc::TrackMediaInfoMap ties one transceiver's media-channel statistics
// records to the tracks, senders and receivers of that transceiver, so that
// every RTP stream can name its track and attachment and every track can
// find its stream's record.
//
//   vrtc::TrackMediaInfoMap map(std::move(voice_info), nullptr, senders, receivers);
//   if (const rtcmedia::VoiceSendStreamInfo* send = map.VoiceSendBySsrc(1234)) {
//     rtc::scoped_refptr<vrtc::AudioTrackInterface> track = map.AudioTrackOfSend(*send);
//     absl::optional<int> attachment = map.AttachmentIdOfTrack(track.get());
//   }
//
// Built and read on the signalling thread; the records it owns are no longer
// touched by the worker thread once it is built.
#ifndef PC_TRACK_MEDIA_INFO_MAP_H_
#define PC_TRACK_MEDIA_INFO_MAP_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "media/base/media_channel_stats.h"
#include "pc/rtp_receiver.h"
#include "pc/rtp_sender.h"

namespace vrtc {

class TrackMediaInfoMap {
 public:
  // Either record set may be null (no channel of that kind).
  TrackMediaInfoMap(std::unique_ptr<rtcmedia::VoiceMediaInfo> voice_info,
                    std::unique_ptr<rtcmedia::VideoMediaInfo> video_info,
                    const std::vector<rtc::scoped_refptr<RtpSenderInternal>>& senders,
                    const std::vector<rtc::scoped_refptr<RtpReceiverInternal>>& receivers);
  TrackMediaInfoMap(const TrackMediaInfoMap&) = delete;
  TrackMediaInfoMap& operator=(const TrackMediaInfoMap&) = delete;
  ~TrackMediaInfoMap();

  const rtcmedia::VoiceMediaInfo* voice_media_info() const { return voice_info_.get(); }
  const rtcmedia::VideoMediaInfo* video_media_info() const { return video_info_.get(); }

  const rtcmedia::VoiceReceiveStreamInfo* VoiceReceiveOfTrack(const AudioTrackInterface* track) const;
  const rtcmedia::VideoReceiveStreamInfo* VideoReceiveOfTrack(const VideoTrackInterface* track) const;
  const rtcmedia::VoiceSendStreamInfo* VoiceSendBySsrc(uint32_t ssrc) const;
  const rtcmedia::VideoSendStreamInfo* VideoSendBySsrc(uint32_t ssrc) const;
  const std::vector<const rtcmedia::VoiceSendStreamInfo*>* VoiceSendsOfTrack(const AudioTrackInterface* track) const;
  const std::vector<const rtcmedia::VideoSendStreamInfo*>* VideoSendsOfTrack(const VideoTrackInterface* track) const;

  rtc::scoped_refptr<AudioTrackInterface> AudioTrackOfSend(const rtcmedia::VoiceSendStreamInfo& send) const;
  rtc::scoped_refptr<AudioTrackInterface> AudioTrackOfReceive(const rtcmedia::VoiceReceiveStreamInfo& receive) const;
  rtc::scoped_refptr<VideoTrackInterface> VideoTrackOfSend(const rtcmedia::VideoSendStreamInfo& send) const;
  rtc::scoped_refptr<VideoTrackInterface> VideoTrackOfReceive(const rtcmedia::VideoReceiveStreamInfo& receive) const;

  // The attachment id of the sender or receiver that carries `track` (the
  // receiver's when both do); a trackless sender files its id under null.
  absl::optional<int> AttachmentIdOfTrack(const MediaStreamTrackInterface* track) const;

 private:
  std::unique_ptr<rtcmedia::VoiceMediaInfo> voice_info_;
  std::unique_ptr<rtcmedia::VideoMediaInfo> video_info_;

  std::map<const AudioTrackInterface*, std::vector<const rtcmedia::VoiceSendStreamInfo*>> voice_sends_by_local_track_;
  std::map<const AudioTrackInterface*, const rtcmedia::VoiceReceiveStreamInfo*> voice_receive_by_remote_track_;
  std::map<const VideoTrackInterface*, std::vector<const rtcmedia::VideoSendStreamInfo*>> video_sends_by_local_track_;
  std::map<const VideoTrackInterface*, const rtcmedia::VideoReceiveStreamInfo*> video_receive_by_remote_track_;
  std::map<const rtcmedia::VoiceSendStreamInfo*, rtc::scoped_refptr<AudioTrackInterface>> audio_track_by_send_;
  std::map<const rtcmedia::VoiceReceiveStreamInfo*, rtc::scoped_refptr<AudioTrackInterface>> audio_track_by_receive_;
  std::map<const rtcmedia::VideoSendStreamInfo*, rtc::scoped_refptr<VideoTrackInterface>> video_track_by_send_;
  std::map<const rtcmedia::VideoReceiveStreamInfo*, rtc::scoped_refptr<VideoTrackInterface>> video_track_by_receive_;
  std::map<const MediaStreamTrackInterface*, int> attachment_id_by_track_;
  std::map<uint32_t, const rtcmedia::VoiceSendStreamInfo*> voice_send_by_ssrc_;
  std::map<uint32_t, const rtcmedia::VoiceReceiveStreamInfo*> voice_receive_by_ssrc_;
  std::map<uint32_t, const rtcmedia::VideoSendStreamInfo*> video_send_by_ssrc_;
  std::map<uint32_t, const rtcmedia::VideoReceiveStreamInfo*> video_receive_by_ssrc_;
};

}  // namespace vrtc

#endif  // PC_TRACK_MEDIA_INFO_MAP_H_
