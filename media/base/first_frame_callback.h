// The observers of the first moments of a media stream: the first packet
// received or sent, the first key frame, the first frame captured, encoded and
// decoded. Media channels detect these moments and call the channel that owns
// them, which relays each one to its owner's observer on the signalling
// thread.
//
//   class Watcher : public rtcmedia::VideoFirstFrameSentCallback { ... };
//   video_channel->SetVideoFirstFrameSentObserver(&watcher);
//
// `source` is whoever reports: the media channel itself, or the channel when
// it relays. `abs_tm` is a steady-clock time in milliseconds.
#ifndef MEDIA_BASE_FIRST_FRAME_CALLBACK_H_
#define MEDIA_BASE_FIRST_FRAME_CALLBACK_H_

#include <stdint.h>

#include <vector>

namespace rtcmedia {

class AudioFirstFrameReceivedCallback {
 public:
  virtual ~AudioFirstFrameReceivedCallback() = default;
  virtual void OnAudioFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) = 0;
};

class AudioFirstFrameSentCallback {
 public:
  virtual ~AudioFirstFrameSentCallback() = default;
  virtual void OnAudioFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) = 0;
};

class VideoFirstFrameReceivedCallback {
 public:
  virtual ~VideoFirstFrameReceivedCallback() = default;
  virtual void OnVideoFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) = 0;
  virtual void OnVideoFirstKeyPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) = 0;
  virtual void OnVideoFirstKeyFrameComplete(void* source, uint32_t ssrc, int64_t abs_tm) = 0;
  virtual void OnVideoFirstFramePreDecode(void* source, int64_t abs_tm) = 0;
  virtual void OnVideoFirstFrameDecoded(void* source, int64_t abs_tm) = 0;
};

class VideoFirstFrameSentCallback {
 public:
  virtual ~VideoFirstFrameSentCallback() = default;
  virtual void OnVideoFirstFrameCapture(void* source, int64_t abs_tm) = 0;
  virtual void OnVideoFirstFramePreEncode(void* source, int64_t abs_tm) = 0;
  virtual void OnVideoFirstFrameEncoded(void* source, int64_t abs_tm) = 0;
  virtual void OnVideoFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) = 0;
  virtual void OnVideoFirstFrameSent(void* source, uint32_t ssrc, int64_t abs_tm) = 0;
};

// What a media channel asks of the channel that owns it: to watch (or stop
// watching) its send streams for their first packets, and where to report
// first-frame moments. A kind of report the owner does not relay answers
// null.
class MediaChannelOwner {
 public:
  virtual ~MediaChannelOwner() = default;
  virtual void RecordSendStreamForFirstFrame(const std::vector<uint32_t>& ssrcs, bool record) = 0;
  virtual AudioFirstFrameReceivedCallback* audio_first_frame_received() { return nullptr; }
  virtual VideoFirstFrameReceivedCallback* video_first_frame_received() { return nullptr; }
  virtual VideoFirstFrameSentCallback* video_first_frame_sent() { return nullptr; }
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_FIRST_FRAME_CALLBACK_H_
