/*
 * Records what the encoder delivers: OnEncodedImage copies each image's bytes, RTP timestamp,
 * capture and NTP times, key-frame flag, H264 flag and fragment offsets and lengths into a Frame.
 * It appends the Frame under the mutex, so frames() can return a consistent copy from another
 * thread.
 */
#include "test/pc/recording_rtp_video_sender.h"

#include "modules/video_coding/include/video_codec_interface.h"

namespace vrtc {
namespace test {

EncodedImageCallback::Result RecordingRtpVideoSender::OnEncodedImage(const EncodedImage& image,
                                                                     const CodecSpecificInfo* info,
                                                                     const RTPFragmentationHeader* fragmentation) {
  Frame frame;
  frame.data.assign(image.data(), image.data() + image.size());
  frame.rtp_timestamp = image.Timestamp();
  frame.capture_time_ms = image.capture_time_ms_;
  frame.ntp_time_ms = image.ntp_time_ms_;
  frame.key = image._frameType == VideoFrameType::kVideoFrameKey;
  // A null codec info counts as not H264.
  frame.h264 = info != nullptr && info->codecType == kVideoCodecH264;
  if (fragmentation != nullptr) {
    for (size_t i = 0; i < fragmentation->Size(); ++i) {
      frame.fragments.emplace_back(fragmentation->Offset(i), fragmentation->Length(i));
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.push_back(std::move(frame));
  // Every image is accepted, and the result carries the image's RTP timestamp.
  return Result(Result::OK, image.Timestamp());
}

}  // namespace test
}  // namespace vrtc
