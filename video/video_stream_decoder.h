// vrtc::VideoStreamDecoder: the receive callback of one video receive
// stream's decoding front end. Every decoded picture is counted by the
// stream's statistics and handed to its decoded-frame sink (the pre-render
// queue, or the stream itself); decoder events go to the statistics.
//
//   vrtc::VideoStreamDecoder decoder(&video_receiver, &stats_proxy, &sink);
//   video_receiver.Decode(frame.get());   // -> sink.OnFrame(picture)
//
// It takes no lock of its own (the statistics lock their state) and must be
// destroyed only after decoding has stopped.
#ifndef VIDEO_VIDEO_STREAM_DECODER_H_
#define VIDEO_VIDEO_STREAM_DECODER_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "modules/video_coding/include/video_coding_defines.h"

namespace vrtc {

class ReceiveStatisticsProxy;
class VideoReceiver2;

class VideoStreamDecoder : public VCMReceiveCallback {
 public:
  // Registers itself as `video_receiver`'s receive callback. All borrowed.
  VideoStreamDecoder(VideoReceiver2* video_receiver, ReceiveStatisticsProxy* stats_proxy,
                     rtc::VideoSinkInterface<VideoFrame>* incoming_video_stream);
  // Unregisters.
  ~VideoStreamDecoder() override;
  VideoStreamDecoder(const VideoStreamDecoder&) = delete;
  VideoStreamDecoder& operator=(const VideoStreamDecoder&) = delete;

  // Always 0.
  int32_t FrameToRender(VideoFrame& video_frame, absl::optional<uint8_t> qp,
                        int32_t decode_time_ms, VideoContentType content_type) override;
  void OnDroppedFrames(uint32_t frames_dropped, int reason) override;
  void OnIncomingPayloadType(int payload_type) override;
  void OnDecoderImplementationName(const char* implementation_name) override;

 private:
  VideoReceiver2* const video_receiver_;
  ReceiveStatisticsProxy* const stats_proxy_;
  rtc::VideoSinkInterface<VideoFrame>* const incoming_video_stream_;
};

}  // namespace vrtc

#endif  // VIDEO_VIDEO_STREAM_DECODER_H_
