// Already-encoded H.264 frames that the application pushes into a published
// video stream: copied on the caller's thread, then split into NAL units,
// given the stream's parameter sets when an IDR frame lacks them, timed on
// the system clock and handed to the stream's video RTP sender on
// "RoomClientThread".
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/rtp_video_sender_interface.h"
#include "api/video/encoded_image.h"
#include "api/video/rtp_fragmentation_header.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "vexo_native/vexo/client/room/internal/room_client_publish_rules.h"
#include "vexo_native/vexo/client/room/room-client.h"

namespace vexo {
namespace client {
namespace room {
namespace {

// Largest number of NAL units one frame may carry: 65535 units pass, 65536 are dropped.
constexpr size_t kMaxFragments = 0xFFFF;

}  // namespace

// May be called from any thread; the frame is checked and copied here, and everything else happens
// in PushEncodedVideoFrame_w on the room thread.
void RoomClient::pushEncodedVideoFrame(const std::string& streamId, const VEXOEncodedVideoFrame& frame) {
  if (frame.data == nullptr || frame.size == 0) {
    RTC_LOG(LS_WARNING) << "pushEncodedVideoFrame" << " empty frame, streamId=" << streamId;
    return;
  }
  // The bytes are copied so the caller may reuse its buffer as soon as this returns; the shared
  // pointer lets the posted task capture them without a second copy.
  auto data = std::make_shared<const std::vector<uint8_t>>(frame.data, frame.data + frame.size);
  const int64_t captureTimeNs = frame.captureTimeNs;
  Post(RTC_FROM_HERE_WITH_FUNCTION("pushEncodedVideoFrame"),
       [this, streamId, data, captureTimeNs] { PushEncodedVideoFrame_w(streamId, *data, captureTimeNs); });
}

// Sends the frame through every video producer record of this stream id that has a producer with a
// video RTP sender; records lacking any of these are skipped.
void RoomClient::PushEncodedVideoFrame_w(const std::string& streamId, const std::vector<uint8_t>& data,
                                         int64_t captureTimeNs) {
  roomManager_->forEachProducerOfKind(stream::kKindVideo, [&](StreamProducerInfo* record) {
    if (record->streamId != streamId || record->wrapper() == nullptr) return;
    auto* producer = stream::SfuObjectAs<sfuclient::Producer>(record->wrapper()->producer);
    if (producer == nullptr) return;
    vrtc::RtpSenderInterface* rtpSender = producer->GetRtpSender();
    vrtc::RtpVideoSenderInterface* videoSender = rtpSender != nullptr ? rtpSender->GetRtpVideoSender() : nullptr;
    if (videoSender == nullptr) {
      RTC_LOG(LS_WARNING) << " sender is null, streamId=" << streamId;
      return;
    }
    // Per-stream state is made on the first frame of a stream and kept across frames: the last
    // parameter sets, the timestamp aligner and the last accepted capture time.
    std::unique_ptr<PushedStreamState>& state = pushedStreams_[streamId];
    if (!state) state = std::make_unique<PushedStreamState>();

    // The last SPS and PPS are passed by pointer so a later IDR frame without them can be given
    // the ones seen before.
    PushedH264Frame assembled = AssembleH264Frame(data.data(), data.size(), &state->lastSps, &state->lastPps);
    // The fragmentation header counts in 16 bits; a frame of more units is
    // no frame an encoder makes.
    if (assembled.nalus.size() > kMaxFragments) {
      RTC_LOG(LS_WARNING) << " drop frame, " << assembled.nalus.size() << " NAL units, streamId=" << streamId;
      return;
    }
    // A capture time of zero or less means none was given, and the current monotonic time is used
    // instead.
    const int64_t captureNs = captureTimeNs > 0 ? captureTimeNs : rtc::MonotonicNanos();
    // The aligner works in microseconds, so nanoseconds are divided by 1000 and its result again
    // by 1000; 5,000,000,000 ns becomes 5,000,000 µs and then about 5000 ms.
    const int64_t captureMs =
        state->timestampAligner.TranslateTimestamp(captureNs / 1000, rtc::MonotonicMicros()) / 1000;
    // Capture times must rise by at least one millisecond: two frames within the same millisecond
    // lose the second, and a dropped frame does not move lastCaptureTimeMs.
    if (captureMs <= state->lastCaptureTimeMs) {
      RTC_LOG(LS_WARNING) << " drop frame, non-monotonic capture ms: " << captureMs << " <= "
                          << state->lastCaptureTimeMs << " streamId=" << streamId;
      return;
    }
    state->lastCaptureTimeMs = captureMs;
    RTC_LOG(LS_VERBOSE) << "capture_time_ms:" << captureMs
                        << " capture_ntp_time_ms:" << captureMs + delta_ntp_internal_ms_
                        << " delta_ntp_internal_ms_:" << delta_ntp_internal_ms_;

    vrtc::EncodedImage image;
    image.SetEncodedData(vrtc::EncodedImageBuffer::Create(assembled.buffer.data(), assembled.buffer.size()));
    // The NTP time is the capture time shifted by delta_ntp_internal_ms_, as logged just above.
    image.ntp_time_ms_ = captureMs + delta_ntp_internal_ms_;
    image.capture_time_ms_ = captureMs;
    image.SetTimestamp(RtpTimestampOfCaptureMs(captureMs));
    image._frameType = assembled.key ? vrtc::VideoFrameType::kVideoFrameKey : vrtc::VideoFrameType::kVideoFrameDelta;
    vrtc::CodecSpecificInfo codecInfo;
    codecInfo.codecType = vrtc::kVideoCodecH264;
    vrtc::RTPFragmentationHeader fragments;
    // One fragment per NAL unit, each giving its payload's offset and size inside
    // assembled.buffer.
    fragments.Resize(assembled.nalus.size());
    for (size_t i = 0; i < assembled.nalus.size(); ++i) {
      fragments.fragmentationOffset[i] = assembled.nalus[i].payload_start_offset;
      fragments.fragmentationLength[i] = assembled.nalus[i].payload_size;
    }
    videoSender->OnEncodedImage(image, &codecInfo, &fragments);
  });
}

}  // namespace room
}  // namespace client
}  // namespace vexo
