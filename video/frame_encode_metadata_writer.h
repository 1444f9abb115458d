// vrtc::FrameEncodeMetadataWriter: remembers, for each frame handed to an
// encoder, what its encoded image needs later (encode start, capture and NTP
// times, rotation, colour space, packet infos) and writes it into the image
// when the encoder returns it. It also picks the images that carry timing
// information, reports frames the encoder silently dropped, and rewrites the
// SPS VUI of H.264 key frames.
//
//   vrtc::FrameEncodeMetadataWriter writer(&drop_callback);
//   writer.OnEncoderInit(codec_settings, /*internal_source=*/false);
//   writer.OnSetRates(allocation, /*framerate_fps=*/30);
//   writer.OnEncodeStarted(frame);                     // encoder queue
//   ...
//   writer.FillTimingInfo(spatial_index, &image);      // encoder output thread
//   auto fragments = writer.UpdateBitstream(info, fragmentation, &image);
//
// Every operation takes the writer's lock, so input and output may run on
// different threads.
#ifndef VIDEO_FRAME_ENCODE_METADATA_WRITER_H_
#define VIDEO_FRAME_ENCODE_METADATA_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_packet_infos.h"
#include "api/video/color_space.h"
#include "api/video/encoded_image.h"
#include "api/video/rtp_fragmentation_header.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {

class FrameEncodeMetadataWriter {
 public:
  // At most this many frames wait for their image per layer; an older one is
  // then taken as dropped by the encoder.
  static constexpr size_t kMaxEncodeStartTimeListSize = 150;

  // `frame_drop_callback` is told of frames the encoder dropped without a
  // word; `clock` gives the encode start and finish times (null: the
  // process's monotonic clock).
  explicit FrameEncodeMetadataWriter(EncodedImageCallback* frame_drop_callback,
                                     const rtc::MonotonicClock* clock = nullptr);
  ~FrameEncodeMetadataWriter();

  FrameEncodeMetadataWriter(const FrameEncodeMetadataWriter&) = delete;
  FrameEncodeMetadataWriter& operator=(const FrameEncodeMetadataWriter&) = delete;

  void OnEncoderInit(const VideoCodec& codec, bool internal_source);
  void OnSetRates(const VideoBitrateAllocation& bitrate_allocation, uint32_t framerate_fps);
  void OnEncodeStarted(const VideoFrame& frame);
  void FillTimingInfo(size_t simulcast_svc_idx, EncodedImage* encoded_image);
  // A new fragmentation for an H.264 key frame whose SPS was rewritten (the
  // image then owns the new bytes); none otherwise.
  std::unique_ptr<RTPFragmentationHeader> UpdateBitstream(
      const CodecSpecificInfo* codec_specific_info, const RTPFragmentationHeader* fragmentation,
      EncodedImage* encoded_image);
  void Reset();

 private:
  struct FrameMetadata {
    uint32_t rtp_timestamp = 0;
    int64_t encode_start_time_ms = 0;
    int64_t ntp_time_ms = 0;
    int64_t timestamp_us = 0;
    VideoRotation rotation = kVideoRotation_0;
    absl::optional<ColorSpace> color_space;
    RtpPacketInfos packet_infos;
  };
  struct TimingFramesLayerInfo {
    size_t target_bitrate_bytes_per_sec = 0;
    std::list<FrameMetadata> encode_start_list;
  };

  size_t NumSpatialLayers() const;
  absl::optional<int64_t> ExtractEncodeStartTimeAndFillMetadata(size_t simulcast_svc_idx,
                                                                EncodedImage* encoded_image);

  EncodedImageCallback* const frame_drop_callback_;
  const rtc::MonotonicClock* const clock_;

  std::mutex lock_;
  VideoCodec codec_settings_;
  bool internal_source_ = false;
  uint32_t framerate_fps_ = 0;
  std::vector<TimingFramesLayerInfo> timing_frames_info_;
  int64_t last_timing_frame_time_ms_ = -1;
  size_t reordered_frames_logged_messages_ = 0;
  size_t stalled_encoder_logged_messages_ = 0;
};

}  // namespace vrtc

#endif  // VIDEO_FRAME_ENCODE_METADATA_WRITER_H_
