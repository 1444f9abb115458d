// vrtc::VideoReceiver2: the decode stage of one video receive stream. Each
// frame the frame buffer released is decoded by the decoder registered for
// its payload type; decoded pictures reach the stream's receive callback.
//
//   vrtc::VideoReceiver2 receiver(clock, &timing);
//   receiver.RegisterExternalDecoder(&vp8_decoder, /*payload_type=*/96);
//   receiver.RegisterReceiveCodec(&vp8_settings, /*number_of_cores=*/2, false);
//   receiver.decoded_frame_callback()->SetUserReceiveCallback(&sink);
//   receiver.Decode(frame.get());                           // on the decode queue
#ifndef MODULES_VIDEO_CODING_VIDEO_RECEIVER2_H_
#define MODULES_VIDEO_CODING_VIDEO_RECEIVER2_H_

#include <stdint.h>

#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_decoder.h"
#include "modules/video_coding/decoder_database.h"
#include "modules/video_coding/frame_object.h"
#include "modules/video_coding/generic_decoder.h"
#include "modules/video_coding/timing.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class VideoReceiver2 {
 public:
  // -8: no decoder for the frame's payload type.
  static constexpr int32_t kNoCodecRegistered = -8;
  static constexpr int32_t kParameterError = -4;

  VideoReceiver2(Clock* clock, VCMTiming* timing);
  ~VideoReceiver2();
  VideoReceiver2(const VideoReceiver2&) = delete;
  VideoReceiver2& operator=(const VideoReceiver2&) = delete;

  // With no decoder, deregisters the payload type's external decoder, which
  // must exist.
  void RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type);
  // 0 accepted, -1 refused, -4 without settings.
  int32_t RegisterReceiveCodec(const VideoCodec* receive_codec, int32_t number_of_cores,
                               bool require_key_frame);
  int32_t Decode(const video_coding::EncodedFrame* frame);

  VCMDecodedFrameCallback* decoded_frame_callback() { return &decoded_frame_callback_; }

 private:
  Clock* const clock_;
  VCMTiming* const timing_;
  VCMDecodedFrameCallback decoded_frame_callback_;
  VideoDecoderDatabase codecDataBase_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_VIDEO_RECEIVER2_H_
