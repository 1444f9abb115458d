// Test helpers shared by the software codec tests: recording sinks for
// encoded and decoded frames, synthetic and ffmpeg-made pictures, and clips
// encoded by ffmpeg (libx264, libx265) cut into the packets ffprobe sees.
//
//   test::EncodedSink sink;
//   encoder.RegisterEncodeCompleteCallback(&sink);
//   encoder.Encode(test::MakeFrame(640, 360, 0), nullptr);
//   std::vector<test::ClipPacket> packets = test::ProbePackets(clip_path);
#ifndef MODULES_VIDEO_CODING_CODECS_TEST_CODEC_TEST_HELPERS_H_
#define MODULES_VIDEO_CODING_CODECS_TEST_CODEC_TEST_HELPERS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/video/encoded_image.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace test {

struct RecordedImage {
  std::vector<uint8_t> bytes;
  vrtc::EncodedImage image;  // metadata; its data is not kept
  vrtc::CodecSpecificInfo info;
  std::vector<size_t> fragment_offsets;
  std::vector<size_t> fragment_lengths;
};

class EncodedSink : public vrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const vrtc::EncodedImage& image, const vrtc::CodecSpecificInfo* info,
                        const vrtc::RTPFragmentationHeader* fragmentation) override;
  std::vector<RecordedImage> images;
};

struct DecodedPicture {
  vrtc::VideoFrame frame;
  absl::optional<uint8_t> qp;
};

class DecodedSink : public vrtc::DecodedImageCallback {
 public:
  int32_t Decoded(vrtc::VideoFrame& frame) override;
  void Decoded(vrtc::VideoFrame& frame, absl::optional<int32_t> decode_time_ms,
               absl::optional<uint8_t> qp) override;
  std::vector<DecodedPicture> pictures;
};

// A picture whose content moves with `index`: gradients and a moving block.
rtc::scoped_refptr<vrtc::I420Buffer> MakePicture(int width, int height, int index);
vrtc::VideoFrame MakeFrame(int width, int height, int index);
vrtc::VideoFrame FrameFromBuffer(rtc::scoped_refptr<vrtc::VideoFrameBuffer> buffer,
                                 uint32_t rtp_timestamp);

// The planes packed without padding, as ffmpeg's rawvideo yuv420p writes them.
std::vector<uint8_t> PackI420(const vrtc::I420BufferInterface& buffer);

std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// ffmpeg and ffprobe paths, empty when not installed.
std::string FfmpegPath();
std::string FfprobePath();

// Runs `ffmpeg -f lavfi -i <source> -frames:v <frames> <options> <path>`.
bool FfmpegEncode(const std::string& source, int frames, const std::string& options,
                  const std::string& path, std::string* error);

struct ClipPacket {
  std::vector<uint8_t> bytes;
  bool key = false;
};
// The packets ffprobe's parser cuts an Annex B file into, in file order.
std::vector<ClipPacket> ProbePackets(const std::string& path);

// ffmpeg's own decode of `path` as packed yuv420p frames of `width` x `height`.
std::vector<std::vector<uint8_t>> FfmpegDecodeFrames(const std::string& path, int width,
                                                     int height);

// An encoded image over `bytes` (copied) with `rtp_timestamp`.
vrtc::EncodedImage MakeEncodedImage(const std::vector<uint8_t>& bytes, uint32_t rtp_timestamp);

}  // namespace test

#endif  // MODULES_VIDEO_CODING_CODECS_TEST_CODEC_TEST_HELPERS_H_
