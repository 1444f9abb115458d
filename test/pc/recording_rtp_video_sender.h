// A video RTP sender for the peer-connection double that keeps every frame
// handed to it, with its time stamps, frame type and NAL fragments.
//
//   auto* video = static_cast<vrtc::test::RecordingRtpVideoSender*>(sender->GetRtpVideoSender());
//   std::vector<vrtc::test::RecordingRtpVideoSender::Frame> frames = video->frames();
#ifndef TEST_PC_RECORDING_RTP_VIDEO_SENDER_H_
#define TEST_PC_RECORDING_RTP_VIDEO_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <utility>
#include <vector>

#include "api/rtp_video_sender_interface.h"

namespace vrtc {
namespace test {

class RecordingRtpVideoSender : public RtpVideoSenderInterface {
 public:
  struct Frame {
    std::vector<uint8_t> data;
    uint32_t rtp_timestamp = 0;
    int64_t capture_time_ms = 0;
    int64_t ntp_time_ms = 0;
    bool key = false;
    bool h264 = false;
    // (offset, length) of each fragment.
    std::vector<std::pair<size_t, size_t>> fragments;
  };

  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RTPFragmentationHeader* fragmentation) override;

  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;
};

}  // namespace test
}  // namespace vrtc

#endif  // TEST_PC_RECORDING_RTP_VIDEO_SENDER_H_
