// What the RTP video stream receiver offers the stream and its RTCP user
// module for the system's own RTCP messages to the media server: layer-change
// and pause-or-resume requests (each carrying the request's sequence number,
// so the server can acknowledge it) and the recent receive quality.
//
//   class Receiver : public vrtc::RtcpUserRequestSender { ... };
//   sender->SendUserRequestLayer(/*layer=*/2, /*sequence_number=*/7);
#ifndef VIDEO_RTCP_USER_REQUEST_SENDER_H_
#define VIDEO_RTCP_USER_REQUEST_SENDER_H_

#include <stdint.h>

namespace vrtc {

class RtcpUserRequestSender {
 public:
  // Only schedule the message; the RTCP sender builds and sends it and
  // never calls back into the caller.
  virtual void SendUserRequestLayer(int32_t layer, uint16_t sequence_number) = 0;
  virtual void SendUserPauseOrResume(bool flag, uint16_t sequence_number) = 0;
  // Low 32 bits: the SSRC; top 16 bits: the reported quantity.
  virtual void SendRemoteRecentRtpQualityStats(uint64_t value) = 0;

 protected:
  virtual ~RtcpUserRequestSender() = default;
};

// Told the first CSRC of received video packets (the sending peer's id) and
// asked for the last one, for the jitter-buffer size report.
class VideoCSrcObserver {
 public:
  virtual void OnCsrcPeer(uint32_t peer_id) = 0;
  virtual uint32_t GetPeerId() const = 0;

 protected:
  virtual ~VideoCSrcObserver() = default;
};

}  // namespace vrtc

#endif  // VIDEO_RTCP_USER_REQUEST_SENDER_H_
