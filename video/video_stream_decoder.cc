/*
 * Forwards a video receiver's decode callbacks. Each decoded frame updates the statistics proxy
 * and then goes to the incoming-stream sink; drops, payload types and decoder names only update
 * the statistics. The constructor hooks this object into the receiver's decoded-frame callback and
 * the destructor unhooks it.
 */
#include "video/video_stream_decoder.h"

#include <string>

#include "modules/video_coding/video_receiver2.h"
#include "video/receive_statistics_proxy.h"

namespace vrtc {

VideoStreamDecoder::VideoStreamDecoder(VideoReceiver2* video_receiver,
                                       ReceiveStatisticsProxy* stats_proxy,
                                       rtc::VideoSinkInterface<VideoFrame>* incoming_video_stream)
    : video_receiver_(video_receiver),
      stats_proxy_(stats_proxy),
      incoming_video_stream_(incoming_video_stream) {
  video_receiver_->decoded_frame_callback()->SetUserReceiveCallback(this);
}

VideoStreamDecoder::~VideoStreamDecoder() {
  // Clearing the callback keeps the receiver from calling into this object after it is destroyed.
  video_receiver_->decoded_frame_callback()->SetUserReceiveCallback(nullptr);
}

int32_t VideoStreamDecoder::FrameToRender(VideoFrame& video_frame, absl::optional<uint8_t> qp,
                                          int32_t decode_time_ms, VideoContentType content_type) {
  // Statistics are updated before the sink gets the frame, so they already count it when the sink
  // sees it.
  stats_proxy_->OnDecodedFrame(video_frame, qp, decode_time_ms,
                               static_cast<uint8_t>(content_type));
  stats_proxy_->AddDecodeToRenderSample();
  incoming_video_stream_->OnFrame(video_frame);
  return 0;
}

void VideoStreamDecoder::OnDroppedFrames(uint32_t frames_dropped, int reason) {
  stats_proxy_->OnDroppedFrames(frames_dropped, reason);
}

void VideoStreamDecoder::OnIncomingPayloadType(int payload_type) {
  stats_proxy_->OnIncomingPayloadType(payload_type);
}

void VideoStreamDecoder::OnDecoderImplementationName(const char* implementation_name) {
  stats_proxy_->OnDecoderImplementationName(implementation_name);
}

}  // namespace vrtc
