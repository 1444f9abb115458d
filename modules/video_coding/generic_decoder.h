// vrtc::VCMGenericDecoder drives one vrtc::VideoDecoder for the receive
// stream: before each decode it records what the decoded picture must carry
// (render time, NTP time, rotation, content type, timing, packet infos, frame
// id) and when decoding started; vrtc::VCMDecodedFrameCallback receives the
// decoder's pictures, restores that record, measures the decode time, feeds
// the timing and passes each picture to the stream's receive callback.
//
//   vrtc::VCMDecodedFrameCallback callback(&timing, clock);
//   callback.SetUserReceiveCallback(&sink);
//   vrtc::VCMGenericDecoder decoder(external_decoder, /*is_external=*/true);
//   decoder.InitDecode(&codec_settings, /*number_of_cores=*/2);
//   decoder.RegisterDecodeCompleteCallback(&callback);
//   decoder.Decode(frame, clock->NowMs());
//
// Decode runs on the decode thread; a decoder may deliver on a thread of its
// own. The records travel between the two under the callback's lock.
#ifndef MODULES_VIDEO_CODING_GENERIC_DECODER_H_
#define MODULES_VIDEO_CODING_GENERIC_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <mutex>
#include <string>

#include "absl/types/optional.h"
#include "api/rtp_packet_infos.h"
#include "api/units/time_delta.h"
#include "api/video_codecs/video_decoder.h"
#include "modules/video_coding/frame_object.h"
#include "modules/video_coding/include/video_coding_defines.h"
#include "modules/video_coding/timing.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

// What a decoded picture takes over from its encoded frame.
struct DecodeFrameInfo {
  int64_t render_time_ms = 0;
  int64_t decode_start_ms = 0;
  uint16_t frame_id = 0;
  VideoRotation rotation = kVideoRotation_0;
  VideoContentType content_type = VideoContentType::UNSPECIFIED;
  EncodedImage::Timing timing;
  int64_t ntp_time_ms = 0;
  RtpPacketInfos packet_infos;
};

// The records of the frames inside a decoder, by RTP timestamp, oldest
// first. Holds the records themselves, so a reader gets a copy that a later
// frame cannot overwrite.
class DecodeTimestampMap {
 public:
  static constexpr size_t kCapacity = 10;

  // Overwrites the oldest entry when full.
  void Add(uint32_t timestamp, const DecodeFrameInfo& info);
  // The record of `timestamp`; older entries on the way are discarded, and a
  // newer one ends the search.
  absl::optional<DecodeFrameInfo> Pop(uint32_t timestamp);
  bool IsEmpty() const { return next_add_ == next_pop_; }

 private:
  struct Entry {
    uint32_t timestamp = 0;
    DecodeFrameInfo info;
  };
  // One slot stays free to tell full from empty.
  std::array<Entry, kCapacity + 1> ring_;
  size_t next_add_ = 0;
  size_t next_pop_ = 0;
};

class VCMDecodedFrameCallback : public DecodedImageCallback {
 public:
  // The extra decode time comes from the "VRTC-SlowDownDecoder" trial.
  VCMDecodedFrameCallback(VCMTiming* timing, Clock* clock);
  // `slow_down_settings`: the trial's parameter text ("t:20ms").
  VCMDecodedFrameCallback(VCMTiming* timing, Clock* clock, const std::string& slow_down_settings);
  ~VCMDecodedFrameCallback() override;

  void SetUserReceiveCallback(VCMReceiveCallback* receive_callback);
  VCMReceiveCallback* UserReceiveCallback();

  int32_t Decoded(VideoFrame& decoded_image) override;
  int32_t Decoded(VideoFrame& decoded_image, int64_t decode_time_ms) override;
  void Decoded(VideoFrame& decoded_image, absl::optional<int32_t> decode_time_ms,
               absl::optional<uint8_t> qp) override;

  // From the decode thread.
  void Map(uint32_t timestamp, const DecodeFrameInfo& info);
  // Removes the record of a frame that gave no picture; true when it was
  // still there (the frame counts as dropped).
  bool PopFailed(uint32_t timestamp);

  const absl::optional<TimeDelta>& extra_decode_time() const { return extra_decode_time_; }

 private:
  Clock* const clock_;
  VCMReceiveCallback* receive_callback_ = nullptr;
  VCMTiming* const timing_;
  std::mutex lock_;
  DecodeTimestampMap timestamp_map_;
  const int64_t ntp_offset_;
  absl::optional<TimeDelta> extra_decode_time_;
};

class VCMGenericDecoder {
 public:
  // `is_external`: the decoder is released, not deleted, with this object.
  VCMGenericDecoder(VideoDecoder* decoder, bool is_external);
  ~VCMGenericDecoder();
  VCMGenericDecoder(const VCMGenericDecoder&) = delete;
  VCMGenericDecoder& operator=(const VCMGenericDecoder&) = delete;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores);
  // The decoder's result: 0 decoded, 1 no picture, negative an error.
  int32_t Decode(const video_coding::EncodedFrame& frame, int64_t now_ms);
  int32_t RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback);
  bool External() const { return is_external_; }
  const VideoDecoder* decoder() const { return decoder_; }

 private:
  VCMDecodedFrameCallback* callback_ = nullptr;
  VideoDecoder* const decoder_;
  VideoCodecType codec_type_ = kVideoCodecGeneric;
  const bool is_external_;
  VideoContentType last_keyframe_content_type_ = VideoContentType::UNSPECIFIED;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_GENERIC_DECODER_H_
