/*
 * Keeps per-layer queues of metadata for frames handed to the encoder and matches each encoded
 * image against its layer's queue by RTP timestamp. OnEncoderInit and OnSetRates set the codec,
 * the frame rate and the per-layer byte targets. OnEncodeStarted queues metadata, and
 * FillTimingInfo later pops it into the image and decides the timing flags. Queued frames that the
 * output skips past, or that overflow a full queue, go to the drop callback. All public calls
 * share one mutex, and the private helpers expect it to be held already.
 */
#include "video/frame_encode_metadata_writer.h"

#include <algorithm>
#include <utility>

#include "api/video/video_timing.h"
#include "common_video/h264/sps_vui_rewriter.h"
#include "rtc_base/buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

// Warnings of one kind are written for the first two cases and then once in
// this many.
constexpr size_t kMessagesThrottlingThreshold = 2;
// With the threshold of 2, counts 1, 2, 100000, 200000 and so on are logged.
constexpr size_t kThrottleRatio = 100000;

bool ShouldLogThrottled(size_t count) {
  return count % kThrottleRatio == 0 || count <= kMessagesThrottlingThreshold;
}

// Whether RTP timestamp `a` is newer than `b` in wrap-around order; exactly
// half the range apart, the larger value counts as newer.
bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  // Unsigned subtraction wraps, so a=5 and b=0xFFFFFFF0 give diff 21, which makes `a` newer. At
  // exactly half the range, a=0x80000000 and b=0 count as newer, and the reverse pair does not.
  const uint32_t diff = a - b;
  if (diff == 0x80000000u) return a > b;
  return diff != 0 && diff < 0x80000000u;
}

// Encoded bytes owned by a buffer the writer filled; the image must never
// grow them in place.
class EncodedImageBufferWrapper : public EncodedImageBufferInterface {
 public:
  explicit EncodedImageBufferWrapper(rtc::Buffer&& buffer) : buffer_(std::move(buffer)) {}
  const uint8_t* data() const override { return buffer_.data(); }
  uint8_t* data() override { return buffer_.data(); }
  size_t size() const override { return buffer_.size(); }
  // The check aborts, so any code that grows a rewritten image's data ends the process.
  void Realloc(size_t /*new_size*/) override {
    RTC_CHECK(false) << "a rewritten bitstream cannot be resized";
  }

 private:
  rtc::Buffer buffer_;
};

}  // namespace

FrameEncodeMetadataWriter::FrameEncodeMetadataWriter(EncodedImageCallback* frame_drop_callback,
                                                     const rtc::MonotonicClock* clock)
    : frame_drop_callback_(frame_drop_callback),
      clock_(clock != nullptr ? clock : rtc::MonotonicClock::System()) {
  // Until OnEncoderInit, the delay is -1 and the outlier ratio is 0 (the delay comes first, as the
  // tests' brace order shows). So every image passes both the timer check and the size check.
  codec_settings_.timing_frame_thresholds = {-1, 0};
}

FrameEncodeMetadataWriter::~FrameEncodeMetadataWriter() = default;

void FrameEncodeMetadataWriter::OnEncoderInit(const VideoCodec& codec, bool internal_source) {
  std::lock_guard<std::mutex> lock(lock_);
  codec_settings_ = codec;
  internal_source_ = internal_source;
}

// Caller holds `lock_`. It returns the simulcast count, or the VP9 spatial-layer count if that is
// larger, and never less than 1. For example, zero simulcast streams on a non-VP9 codec gives 1.
size_t FrameEncodeMetadataWriter::NumSpatialLayers() const {
  size_t num = codec_settings_.numberOfSimulcastStreams;
  if (codec_settings_.codecType == kVideoCodecVP9) {
    num = std::max<size_t>(num, codec_settings_.VP9().numberOfSpatialLayers);
  }
  return std::max<size_t>(num, 1);
}

void FrameEncodeMetadataWriter::OnSetRates(const VideoBitrateAllocation& bitrate_allocation,
                                           uint32_t framerate_fps) {
  std::lock_guard<std::mutex> lock(lock_);
  framerate_fps_ = framerate_fps;
  const size_t num_spatial_layers = NumSpatialLayers();
  // This only grows the vector, so layers beyond the current count keep their old targets and
  // queues.
  if (timing_frames_info_.size() < num_spatial_layers) {
    timing_frames_info_.resize(num_spatial_layers);
  }
  for (size_t i = 0; i < num_spatial_layers; ++i) {
    // The allocation is in bits per second, so dividing by 8 gives bytes; for example, 1000000
    // becomes 125000.
    timing_frames_info_[i].target_bitrate_bytes_per_sec =
        bitrate_allocation.GetSpatialLayerSum(i) / 8;
  }
}

void FrameEncodeMetadataWriter::OnEncodeStarted(const VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(lock_);
  // With an internal source, the encoder stamps its own times, so nothing is queued here.
  if (internal_source_) return;

  // This may also shrink the vector, which discards the queues of layers that no longer exist.
  timing_frames_info_.resize(NumSpatialLayers());
  FrameMetadata metadata;
  metadata.rtp_timestamp = frame.timestamp();
  metadata.encode_start_time_ms = clock_->NowMillis();
  metadata.ntp_time_ms = frame.ntp_time_ms();
  metadata.timestamp_us = frame.timestamp_us();
  metadata.rotation = frame.rotation();
  metadata.color_space = frame.color_space();
  metadata.packet_infos = frame.packet_infos();
  for (TimingFramesLayerInfo& layer : timing_frames_info_) {
    // A layer that is not sent produces no images to wait for.
    if (layer.target_bitrate_bytes_per_sec == 0) continue;
    // When the queue is full at 150 entries, the oldest frame is reported as dropped and popped
    // before the push, so the size never goes past the limit.
    if (layer.encode_start_list.size() == kMaxEncodeStartTimeListSize) {
      ++stalled_encoder_logged_messages_;
      if (ShouldLogThrottled(stalled_encoder_logged_messages_)) {
        RTC_LOG(LS_WARNING) << "Too many frames in the encode_start_list. Did encoder stall?";
        if (stalled_encoder_logged_messages_ == kMessagesThrottlingThreshold) {
          RTC_LOG(LS_WARNING) << "Too many log messages. Further stalled encoder"
                                 "warnings will be throttled.";
        }
      }
      frame_drop_callback_->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByEncoder);
      layer.encode_start_list.pop_front();
    }
    layer.encode_start_list.push_back(metadata);
  }
}

absl::optional<int64_t> FrameEncodeMetadataWriter::ExtractEncodeStartTimeAndFillMetadata(
    size_t simulcast_svc_idx, EncodedImage* encoded_image) {
  absl::optional<int64_t> result;
  // Caller holds `lock_`. An index beyond the known layers yields no start time, so the image
  // later gets kInvalid.
  if (simulcast_svc_idx >= timing_frames_info_.size()) return result;
  std::list<FrameMetadata>* list = &timing_frames_info_[simulcast_svc_idx].encode_start_list;
  // Frames older than this image never came out: the encoder dropped them.
  while (!list->empty() && IsNewerTimestamp(encoded_image->Timestamp(), list->front().rtp_timestamp)) {
    frame_drop_callback_->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByEncoder);
    list->pop_front();
  }
  // The content type is set even when no queued frame matches.
  encoded_image->content_type_ = codec_settings_.mode == VideoCodecMode::kScreensharing
                                     ? VideoContentType::SCREENSHARE
                                     : VideoContentType::UNSPECIFIED;
  if (!list->empty() && list->front().rtp_timestamp == encoded_image->Timestamp()) {
    const FrameMetadata& front = list->front();
    result.emplace(front.encode_start_time_ms);
    // The capture time comes from the frame's microsecond timestamp, for example 1000000 us
    // becomes 1000 ms.
    encoded_image->capture_time_ms_ = front.timestamp_us / 1000;
    encoded_image->ntp_time_ms_ = front.ntp_time_ms;
    encoded_image->rotation_ = front.rotation;
    encoded_image->SetColorSpace(front.color_space);
    encoded_image->SetPacketInfos(front.packet_infos);
    list->pop_front();
  } else {
    ++reordered_frames_logged_messages_;
    if (ShouldLogThrottled(reordered_frames_logged_messages_)) {
      RTC_LOG(LS_WARNING) << "Frame with no encode started time recordings. "
                             "Encoder may be reordering frames "
                             "or not preserving RTP timestamps.";
      if (reordered_frames_logged_messages_ == kMessagesThrottlingThreshold) {
        RTC_LOG(LS_WARNING) << "Too many log messages. Further frames reordering "
                               "warnings will be throttled.";
      }
    }
  }
  return result;
}

void FrameEncodeMetadataWriter::FillTimingInfo(size_t simulcast_svc_idx,
                                               EncodedImage* encoded_image) {
  std::lock_guard<std::mutex> lock(lock_);
  const int64_t now_ms = clock_->NowMillis();
  absl::optional<int64_t> encode_start_ms;
  if (!internal_source_) {
    // This must run before the timer check, because it fills `capture_time_ms_`, which that check
    // reads.
    encode_start_ms = ExtractEncodeStartTimeAndFillMetadata(simulcast_svc_idx, encoded_image);
  }

  uint8_t timing_flags = VideoTimingFlags::kNotTriggered;
  // A zero frame rate or a zero layer target skips the size trigger, which also avoids dividing by
  // zero.
  if (simulcast_svc_idx < timing_frames_info_.size() && framerate_fps_ != 0) {
    const size_t target_bytes_per_sec =
        timing_frames_info_[simulcast_svc_idx].target_bitrate_bytes_per_sec;
    if (target_bytes_per_sec != 0) {
      // Integer arithmetic in this order, as the threshold is defined.
      const size_t outlier_threshold = target_bytes_per_sec / framerate_fps_ *
                                       codec_settings_.timing_frame_thresholds.outlier_ratio_percent /
                                       100;
      // For example, 125000 bytes/s at 25 fps with a ratio of 500 gives 5000 * 500 / 100 = 25000,
      // so a 25000-byte image triggers and a 24999-byte one does not. A target below the frame
      // rate gives a threshold of 0, so every image triggers.
      if (encoded_image->size() >= outlier_threshold) {
        timing_flags |= VideoTimingFlags::kTriggeredBySize;
      }
    }
  }
  // An image with the same capture time as the last timing frame also triggers, so each layer of
  // that frame is flagged. With a 200 ms delay and captures at 100, 200 and 300 ms, only 100 and
  // 300 trigger.
  if (last_timing_frame_time_ms_ == -1 ||
      last_timing_frame_time_ms_ == encoded_image->capture_time_ms_ ||
      encoded_image->capture_time_ms_ - last_timing_frame_time_ms_ >=
          codec_settings_.timing_frame_thresholds.delay_ms) {
    last_timing_frame_time_ms_ = encoded_image->capture_time_ms_;
    timing_flags |= VideoTimingFlags::kTriggeredByTimer;
  }

  if (internal_source_ && encoded_image->timing_.encode_finish_ms > 0 &&
      encoded_image->timing_.encode_start_ms > 0) {
    // The encoder stamped its own times: move them onto this clock.
    const int64_t clock_offset_ms = now_ms - encoded_image->timing_.encode_finish_ms;
    encoded_image->capture_time_ms_ += clock_offset_ms;
    // RTP video counts 90 ticks per millisecond, so the shifted capture time also sets a new RTP
    // timestamp.
    encoded_image->SetTimestamp(static_cast<uint32_t>(encoded_image->capture_time_ms_ * 90));
    encode_start_ms.emplace(encoded_image->timing_.encode_start_ms + clock_offset_ms);
  }

  if (!encode_start_ms) {
    // Without a start time, the image is marked kInvalid whatever flags were computed above.
    encoded_image->timing_.flags = VideoTimingFlags::kInvalid;
    return;
  }
  encoded_image->timing_.encode_start_ms = *encode_start_ms;
  encoded_image->timing_.encode_finish_ms = now_ms;
  encoded_image->timing_.flags = timing_flags;
}

std::unique_ptr<RTPFragmentationHeader> FrameEncodeMetadataWriter::UpdateBitstream(
    const CodecSpecificInfo* codec_specific_info, const RTPFragmentationHeader* fragmentation,
    EncodedImage* encoded_image) {
  std::lock_guard<std::mutex> lock(lock_);
  // Only H.264 key frames that come with a fragmentation are rewritten; in every other case the
  // image is left untouched and null is returned.
  if (codec_specific_info == nullptr || codec_specific_info->codecType != kVideoCodecH264 ||
      fragmentation == nullptr ||
      encoded_image->_frameType != VideoFrameType::kVideoFrameKey) {
    return nullptr;
  }
  const size_t num_nalus = fragmentation->Size();
  rtc::Buffer modified_buffer;
  auto modified_fragmentation = std::make_unique<RTPFragmentationHeader>();
  // The new header has the same NAL unit count, and the rewriter fills its offsets and lengths to
  // match the rewritten bytes.
  modified_fragmentation->Resize(num_nalus);
  const ColorSpace* color_space =
      encoded_image->ColorSpaceInfo() ? &*encoded_image->ColorSpaceInfo() : nullptr;
  SpsVuiRewriter::RewriteOutgoingBitstream(
      encoded_image->data(), encoded_image->size(), num_nalus,
      fragmentation->fragmentationOffset, fragmentation->fragmentationLength, color_space,
      &modified_buffer, modified_fragmentation->fragmentationOffset,
      modified_fragmentation->fragmentationLength);
  // The image now owns the rewritten buffer through the wrapper, which refuses any reallocation.
  encoded_image->SetEncodedData(
      new rtc::RefCountedObject<EncodedImageBufferWrapper>(std::move(modified_buffer)));
  return modified_fragmentation;
}

void FrameEncodeMetadataWriter::Reset() {
  std::lock_guard<std::mutex> lock(lock_);
  // Pending frames are cleared without being reported as drops. The timer resets so the next image
  // triggers, and each kind of warning again logs its first two cases. Codec settings and layer
  // targets are kept.
  for (TimingFramesLayerInfo& info : timing_frames_info_) info.encode_start_list.clear();
  last_timing_frame_time_ms_ = -1;
  reordered_frames_logged_messages_ = 0;
  stalled_encoder_logged_messages_ = 0;
}

}  // namespace vrtc
