/*
 * Runs a length-prefixed byte run through one H.264 or H.265 decoder and reports whether the
 * decoder stayed within bounds. Each entry point builds a fresh decoder on the stack and hands it
 * to RunDecoder. RunDecoder registers a CheckingSink, initialises the decoder without codec
 * settings, cuts the input into records and passes each record to one Decode call. The sink's ok
 * flag is the second half of the verdict. FramesToFuzzInput writes the framing that RunDecoder
 * reads.
 */
#include "modules/video_coding/codecs/test/decoder_fuzz_targets.h"

#include <memory>

#include "api/video/encoded_image.h"
#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "modules/video_coding/codecs/h265/h265_decoder_impl.h"
#include "rtc_base/logging.h"

namespace test {
namespace {

// Pictures are checked and not kept; ok only goes from true to false, so one bad picture fails the
// whole run.
class CheckingSink : public vrtc::DecodedImageCallback {
 public:
  int32_t Decoded(vrtc::VideoFrame& frame) override {
    Check(frame);
    return 0;
  }
  void Decoded(vrtc::VideoFrame& frame, absl::optional<int32_t>, absl::optional<uint8_t>) override {
    Check(frame);
  }
  bool ok = true;

 private:
  void Check(const vrtc::VideoFrame& frame) {
    const auto type = frame.video_frame_buffer()->type();
    if (frame.width() <= 0 || frame.height() <= 0 ||
        (type != vrtc::VideoFrameBuffer::Type::kI420 &&
         type != vrtc::VideoFrameBuffer::Type::kI010)) {
      ok = false;
    }
  }
};

bool RunDecoder(vrtc::VideoDecoder* decoder, const uint8_t* data, size_t size) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  CheckingSink sink;
  decoder->RegisterDecodeCompleteCallback(&sink);
  if (decoder->InitDecode(nullptr, 1) != VRTC_VIDEO_CODEC_OK) return false;
  size_t offset = 0;
  uint32_t timestamp = 0;
  while (offset < size) {
    size_t length = size - offset;
    if (length >= 2) {
      // The declared length is capped by what follows the prefix: with 10 bytes left and a prefix
      // of 0x01 0x00 (256), the frame is the 8 bytes after the prefix.
      length = std::min<size_t>(size - offset - 2, (data[offset] << 8) | data[offset + 1]);
      offset += 2;
    } else {
      // A lone trailing byte has no room for a prefix, so offset stays put and that byte becomes a
      // one-byte frame.
      offset = size - length;
    }
    vrtc::EncodedImage image;
    image.SetEncodedData(vrtc::EncodedImageBuffer::Create(data + offset, length));
    image.SetTimestamp(timestamp += 3000);
    offset += length;
    const int32_t result = decoder->Decode(image, false, 0);
    // Documented failure codes are tolerated; any other code ends the run with false.
    if (result != VRTC_VIDEO_CODEC_OK && result != VRTC_VIDEO_CODEC_NO_OUTPUT &&
        result != VRTC_VIDEO_CODEC_ERROR && result != VRTC_VIDEO_CODEC_ERR_PARAMETER) {
      return false;
    }
  }
  return sink.ok;
}

}  // namespace

bool FuzzH264Decoder(const uint8_t* data, size_t size) {
  vrtc::H264DecoderImpl decoder;
  return RunDecoder(&decoder, data, size);
}

bool FuzzH265Decoder(const uint8_t* data, size_t size) {
  vrtc::H265DecoderImpl decoder;
  return RunDecoder(&decoder, data, size);
}

std::vector<uint8_t> FramesToFuzzInput(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& frame : frames) {
    // Frames above 65535 bytes are truncated to fit the prefix; a 5000-byte frame gets the prefix
    // 0x13 0x88.
    const size_t length = std::min<size_t>(frame.size(), 0xFFFF);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.insert(out.end(), frame.begin(), frame.begin() + length);
  }
  return out;
}

}  // namespace test
