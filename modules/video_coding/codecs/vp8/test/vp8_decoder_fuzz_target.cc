/*
 * Writes test records in the fuzz input format and replays such input against a fresh libvpx VP8
 * decoder. RunVp8DecoderOps parses one record at a time, re-initialising the decoder when a record
 * asks for it, and decodes each frame with its frame type, completeness and missing-frames flag
 * taken from the record's flag bits. A Decode code other than OK, ERROR or NO_OUTPUT stops the run
 * with false. CheckingSink, registered as the decode callback, marks any picture whose size is
 * non-positive or too large, and that mark also makes the final result false.
 */
#include "modules/video_coding/codecs/vp8/test/vp8_decoder_fuzz_target.h"

#include <algorithm>
#include <memory>

#include "api/video/encoded_image.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"

namespace test {
namespace {

class CheckingSink : public vrtc::DecodedImageCallback {
 public:
  int32_t Decoded(vrtc::VideoFrame& frame) override {
    // The product is taken in 64 bits so that two large int dimensions cannot overflow before the
    // comparison.
    const int64_t pixels = int64_t{frame.width()} * frame.height();
    if (frame.width() <= 0 || frame.height() <= 0 ||
        pixels > vrtc::LibvpxVp8Decoder::kMaxPicturePixels) {
      bad = true;
    }
    return 0;
  }
  bool bad = false;
};

}  // namespace

std::vector<uint8_t> Vp8FuzzInput(const std::vector<Vp8FuzzRecord>& records) {
  std::vector<uint8_t> out;
  for (const Vp8FuzzRecord& record : records) {
    // The length field has two bytes, so a longer frame is cut: a 70000-byte frame is written as
    // 65535 bytes and the rest is dropped.
    const size_t length = std::min<size_t>(record.frame.size(), 0xFFFF);
    out.push_back(record.flags);
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.insert(out.end(), record.frame.begin(), record.frame.begin() + length);
  }
  return out;
}

bool RunVp8DecoderOps(const uint8_t* data, size_t size) {
  std::unique_ptr<vrtc::VideoDecoder> decoder = vrtc::CreateLibvpxVp8Decoder();
  CheckingSink sink;
  if (decoder->InitDecode(nullptr, 1) != VRTC_VIDEO_CODEC_OK) return false;
  decoder->RegisterDecodeCompleteCallback(&sink);
  size_t offset = 0;
  uint32_t timestamp = 0;
  while (offset < size) {
    const uint8_t flags = data[offset++];
    // With fewer than two bytes left after the flags there is no length field, and the frame is
    // the 0 or 1 remaining bytes. Otherwise the declared length is clamped to what follows the
    // field: with 3 bytes left and a field of 500, the length becomes 1.
    size_t length = size - offset;
    if (length >= 2) {
      length = std::min<size_t>(data[offset] | (data[offset + 1] << 8), length - 2);
      offset += 2;
    }
    if (flags & 8) {
      if (decoder->InitDecode(nullptr, 1) != VRTC_VIDEO_CODEC_OK) return false;
    }
    vrtc::EncodedImage image;
    image.SetEncodedData(vrtc::EncodedImageBuffer::Create(data + offset, length));
    image._frameType =
        (flags & 1) ? vrtc::VideoFrameType::kVideoFrameKey : vrtc::VideoFrameType::kVideoFrameDelta;
    image._completeFrame = (flags & 2) != 0;
    image.SetTimestamp(timestamp);
    // 3000 ticks of a 90 kHz clock is one frame at 30 fps.
    timestamp += 3000;
    const int result = decoder->Decode(image, (flags & 4) != 0, 0);
    // Malformed peer bytes may legitimately produce ERROR or NO_OUTPUT, so only other codes count
    // as failure.
    if (result != VRTC_VIDEO_CODEC_OK && result != VRTC_VIDEO_CODEC_ERROR &&
        result != VRTC_VIDEO_CODEC_NO_OUTPUT) {
      return false;
    }
    offset += length;
  }
  return !sink.bad;
}

}  // namespace test
