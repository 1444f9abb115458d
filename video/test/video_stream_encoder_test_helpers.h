// Shared pieces of the video stream encoder tests: a recording statistics
// observer and encoder sink, a native frame buffer, frame makers and a fixed
// stream factory.
//
//   test::RecordingEncoderObserver stats;
//   test::RecordingEncoderSink sink;
//   vrtc::VideoFrame frame = test::MakeI420Frame(640, 360, /*timestamp_ms=*/1000);
#ifndef VIDEO_TEST_VIDEO_STREAM_ENCODER_TEST_HELPERS_H_
#define VIDEO_TEST_VIDEO_STREAM_ENCODER_TEST_HELPERS_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video/video_stream_encoder_observer.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/ref_counted_object.h"
#include "video/video_stream_encoder_interface.h"

namespace test {

class RecordingEncoderObserver : public vrtc::VideoStreamEncoderObserver {
 public:
  using DropReason = vrtc::VideoStreamEncoderObserver::DropReason;

  int drops(DropReason reason) const {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = drops_.find(reason);
    return it == drops_.end() ? 0 : it->second;
  }
  int incoming_frames() const { std::lock_guard<std::mutex> l(mutex_); return incoming_frames_; }
  std::vector<bool> suspend_changes() const { std::lock_guard<std::mutex> l(mutex_); return suspend_changes_; }
  std::vector<int64_t> pre_processing_costs() const {
    std::lock_guard<std::mutex> l(mutex_);
    return pre_processing_costs_;
  }
  int reconfigurations() const { std::lock_guard<std::mutex> l(mutex_); return reconfigurations_; }
  std::vector<std::string> implementations() const {
    std::lock_guard<std::mutex> l(mutex_);
    return implementations_;
  }

  void OnEncodedFrameTimeMeasured(int, int) override {}
  void OnIncomingFrame(int, int) override { std::lock_guard<std::mutex> l(mutex_); ++incoming_frames_; }
  void OnSendEncodedImage(const vrtc::EncodedImage&, const vrtc::CodecSpecificInfo*) override {}
  void OnEncoderImplementationChanged(const std::string& name) override {
    std::lock_guard<std::mutex> l(mutex_);
    implementations_.push_back(name);
  }
  void OnFrameDropped(DropReason reason) override { std::lock_guard<std::mutex> l(mutex_); ++drops_[reason]; }
  void OnEncoderReconfigured(const vrtc::VideoEncoderConfig&,
                             const std::vector<vrtc::VideoStream>&) override {
    std::lock_guard<std::mutex> l(mutex_);
    ++reconfigurations_;
  }
  // The last adaptation report: reason, CPU steps, quality steps.
  struct AdaptationReport {
    AdaptationReason reason = AdaptationReason::kNone;
    AdaptationSteps cpu;
    AdaptationSteps quality;
  };
  std::vector<AdaptationReport> adaptation_reports() const {
    std::lock_guard<std::mutex> l(mutex_);
    return adaptation_reports_;
  }
  int min_pixel_limit_reports() const { std::lock_guard<std::mutex> l(mutex_); return min_pixel_limit_reports_; }
  int initial_quality_downs() const { std::lock_guard<std::mutex> l(mutex_); return initial_quality_downs_; }
  // What GetInputFrameRate answers.
  std::atomic<int> input_frame_rate{30};

  void OnAdaptationChanged(AdaptationReason reason, const AdaptationSteps& cpu,
                           const AdaptationSteps& quality) override {
    std::lock_guard<std::mutex> l(mutex_);
    adaptation_reports_.push_back({reason, cpu, quality});
  }
  void OnMinPixelLimitReached() override { std::lock_guard<std::mutex> l(mutex_); ++min_pixel_limit_reports_; }
  void OnInitialQualityResolutionAdaptDown() override {
    std::lock_guard<std::mutex> l(mutex_);
    ++initial_quality_downs_;
  }
  void OnSuspendChange(bool suspended) override {
    std::lock_guard<std::mutex> l(mutex_);
    suspend_changes_.push_back(suspended);
  }
  void OnBitrateAllocationUpdated(const vrtc::VideoCodec&, const vrtc::VideoBitrateAllocation&) override {}
  int GetInputFrameRate() const override { return input_frame_rate.load(); }
  void OnPreProcessingCost(int64_t cost_ms) override {
    std::lock_guard<std::mutex> l(mutex_);
    pre_processing_costs_.push_back(cost_ms);
  }

 private:
  mutable std::mutex mutex_;
  std::map<DropReason, int> drops_;
  int incoming_frames_ = 0;
  int reconfigurations_ = 0;
  std::vector<bool> suspend_changes_;
  std::vector<int64_t> pre_processing_costs_;
  std::vector<std::string> implementations_;
  std::vector<AdaptationReport> adaptation_reports_;
  int min_pixel_limit_reports_ = 0;
  int initial_quality_downs_ = 0;
};

class RecordingEncoderSink : public vrtc::VideoStreamEncoderInterface::EncoderSink {
 public:
  struct Image {
    uint32_t rtp_timestamp = 0;
    uint8_t content_type = 0;
    vrtc::VideoFrameType frame_type = vrtc::VideoFrameType::kVideoFrameDelta;
    std::vector<int> frame_diffs;
    int64_t frame_id = -1;
  };

  std::vector<Image> images() const { std::lock_guard<std::mutex> l(mutex_); return images_; }
  int configuration_changes() const { std::lock_guard<std::mutex> l(mutex_); return configuration_changes_; }
  std::vector<vrtc::VideoStream> last_streams() const {
    std::lock_guard<std::mutex> l(mutex_);
    return last_streams_;
  }

  Result OnEncodedImage(const vrtc::EncodedImage& image, const vrtc::CodecSpecificInfo* info,
                        const vrtc::RTPFragmentationHeader*) override {
    std::lock_guard<std::mutex> l(mutex_);
    Image record;
    record.rtp_timestamp = image.Timestamp();
    record.content_type = static_cast<uint8_t>(image.content_type_);
    record.frame_type = image._frameType;
    if (info != nullptr && info->generic_frame_info) {
      record.frame_diffs.assign(info->generic_frame_info->frame_diffs.begin(),
                                info->generic_frame_info->frame_diffs.end());
      record.frame_id = info->generic_frame_info->frame_id;
    }
    images_.push_back(record);
    return Result(Result::OK);
  }
  void OnEncoderConfigurationChanged(std::vector<vrtc::VideoStream> streams,
                                     vrtc::VideoEncoderConfig::ContentType,
                                     int) override {
    std::lock_guard<std::mutex> l(mutex_);
    ++configuration_changes_;
    last_streams_ = std::move(streams);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Image> images_;
  int configuration_changes_ = 0;
  std::vector<vrtc::VideoStream> last_streams_;
};

// A buffer only the capturer's platform can read, as a camera texture is.
class FakeNativeBuffer : public vrtc::VideoFrameBuffer {
 public:
  FakeNativeBuffer(int width, int height) : width_(width), height_(height) {}
  Type type() const override { return Type::kNative; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  rtc::scoped_refptr<vrtc::I420BufferInterface> ToI420() override {
    return vrtc::I420Buffer::Create(width_, height_);
  }

 private:
  const int width_;
  const int height_;
};

inline vrtc::VideoFrame MakeI420Frame(int width, int height, int64_t timestamp_ms,
                                      int64_t ntp_time_ms = 0) {
  rtc::scoped_refptr<vrtc::I420Buffer> buffer = vrtc::I420Buffer::Create(width, height);
  vrtc::I420Buffer::SetBlack(buffer.get());
  return vrtc::VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_timestamp_ms(timestamp_ms)
      .set_ntp_time_ms(ntp_time_ms)
      .Build();
}

inline vrtc::VideoFrame MakeNativeFrame(int width, int height, int64_t timestamp_ms) {
  return vrtc::VideoFrame::Builder()
      .set_video_frame_buffer(new rtc::RefCountedObject<FakeNativeBuffer>(width, height))
      .set_timestamp_ms(timestamp_ms)
      .Build();
}

// Streams of fixed sizes and active flags, whatever the frame size.
class FixedStreamFactory : public vrtc::VideoEncoderConfig::VideoStreamFactoryInterface {
 public:
  explicit FixedStreamFactory(std::vector<vrtc::VideoStream> streams) : streams_(std::move(streams)) {}
  std::vector<vrtc::VideoStream> CreateEncoderStreams(int, int,
                                                      const vrtc::VideoEncoderConfig& config) override {
    std::vector<vrtc::VideoStream> streams = streams_;
    for (size_t i = 0; i < streams.size() && i < config.simulcast_layers.size(); ++i) {
      streams[i].active = config.simulcast_layers[i].active;
    }
    return streams;
  }

 private:
  const std::vector<vrtc::VideoStream> streams_;
};

inline vrtc::VideoStream MakeStream(size_t width, size_t height, int target_bps) {
  vrtc::VideoStream stream;
  stream.width = width;
  stream.height = height;
  stream.max_framerate = 30;
  stream.min_bitrate_bps = 30000;
  stream.target_bitrate_bps = target_bps;
  stream.max_bitrate_bps = target_bps * 2;
  stream.max_qp = 56;
  stream.num_temporal_layers = 1;
  return stream;
}

}  // namespace test

#endif  // VIDEO_TEST_VIDEO_STREAM_ENCODER_TEST_HELPERS_H_
