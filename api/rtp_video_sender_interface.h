// vrtc::RtpVideoSenderInterface: the video RTP sender of one sent video
// stream, reached through `RtpSenderInterface::GetRtpVideoSender` once the
// stream runs. Frames that were encoded elsewhere (an application's own
// encoder) are handed to it as if the stream's encoder had produced them; it
// packetizes and sends them.
//
//   if (vrtc::RtpVideoSenderInterface* video = rtp_sender->GetRtpVideoSender()) {
//     video->OnEncodedImage(image, &codec_info, &fragments);
//   }
#ifndef API_RTP_VIDEO_SENDER_INTERFACE_H_
#define API_RTP_VIDEO_SENDER_INTERFACE_H_

#include "api/video_codecs/video_encoder.h"

namespace vrtc {

class RtpVideoSenderInterface : public EncodedImageCallback {
 public:
  ~RtpVideoSenderInterface() override = default;
};

}  // namespace vrtc

#endif  // API_RTP_VIDEO_SENDER_INTERFACE_H_
