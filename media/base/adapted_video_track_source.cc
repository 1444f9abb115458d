/*
 * Crops, scales and delivers captured frames for a video track source. AdaptFrame records the
 * input size for GetStats and then, only if some sink wants frames, asks the video adapter for an
 * output size and crop. The subclass converts the frame and passes it to OnFrame, which rotates
 * I420 buffers when sinks want rotation applied and hands the frame to the broadcaster. Each sink
 * change goes to the broadcaster first, and then the broadcaster's combined wants are pushed into
 * the adapter, so the next AdaptFrame sees them.
 */
#include "media/base/adapted_video_track_source.h"

#include "api/video/i420_buffer.h"

namespace rtc {

AdaptedVideoTrackSource::AdaptedVideoTrackSource() = default;

AdaptedVideoTrackSource::AdaptedVideoTrackSource(int required_alignment)
    : video_adapter_(required_alignment) {}

AdaptedVideoTrackSource::~AdaptedVideoTrackSource() = default;

bool AdaptedVideoTrackSource::GetStats(Stats* stats) {
  // stats_ is written by AdaptFrame on the capture thread, so reads of it take the same mutex.
  std::lock_guard<std::mutex> lock(stats_mutex_);
  if (!stats_) return false;
  *stats = *stats_;
  return true;
}

void AdaptedVideoTrackSource::OnFrame(const vrtc::VideoFrame& frame) {
  const rtc::scoped_refptr<vrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  // Only I420 buffers are rotated here; any other buffer type goes out unchanged, still carrying
  // its rotation.
  if (broadcaster_.wants().rotation_applied && frame.rotation() != vrtc::kVideoRotation_0 &&
      buffer && buffer->type() == vrtc::VideoFrameBuffer::Type::kI420) {
    vrtc::VideoFrame rotated = frame;
    rotated.set_video_frame_buffer(vrtc::I420Buffer::Rotate(*buffer->GetI420(), frame.rotation()));
    rotated.set_rotation(vrtc::kVideoRotation_0);
    broadcaster_.OnFrame(rotated);
  } else {
    broadcaster_.OnFrame(frame);
  }
}

void AdaptedVideoTrackSource::AddOrUpdateSink(VideoSinkInterface<vrtc::VideoFrame>* sink,
                                              const VideoSinkWants& wants) {
  broadcaster_.AddOrUpdateSink(sink, wants);
  // The combined wants are read after the broadcaster has applied this sink's change, so the
  // adapter's limits already include it.
  OnSinkWantsChanged(broadcaster_.wants());
}

void AdaptedVideoTrackSource::RemoveSink(VideoSinkInterface<vrtc::VideoFrame>* sink) {
  broadcaster_.RemoveSink(sink);
  OnSinkWantsChanged(broadcaster_.wants());
}

bool AdaptedVideoTrackSource::AdaptFrame(int width, int height, int64_t time_us, int* out_width,
                                         int* out_height, int* crop_width, int* crop_height,
                                         int* crop_x, int* crop_y) {
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    // The input size is recorded before the wanted check, so GetStats reports it even when no sink
    // is attached.
    stats_ = Stats{width, height};
  }
  if (!broadcaster_.frame_wanted()) return false;
  // The adapter takes time scaled by 1000, from microseconds to nanoseconds. On success the crop
  // is centred: a 1280x720 input with a 960x720 crop gives crop_x 160 and crop_y 0.
  if (!video_adapter_.AdaptFrameResolution(width, height, time_us * 1000, crop_width, crop_height,
                                           out_width, out_height)) {
    // The adapter's drop is reported to the sinks so that they can count it.
    broadcaster_.OnDiscardedFrame();
    return false;
  }
  *crop_x = (width - *crop_width) / 2;
  *crop_y = (height - *crop_height) / 2;
  return true;
}

void AdaptedVideoTrackSource::OnSinkWantsChanged(const VideoSinkWants& wants) {
  video_adapter_.OnSinkWants(wants);
}

}  // namespace rtc
