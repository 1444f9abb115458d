// Random pushed frames (format, size, strides, rotation, time, bytes) through
// the conversion pushExternalVideoFrame makes and on into the capture
// manager's camera source: a refused frame must be refused without reading
// past the pushed bytes, and every accepted picture is read whole by a sink.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "api/video/encoded_video_frame_buffer.h"
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/VEngine/external_video_frame.h"

namespace {

// Touches every byte of an accepted picture so the sanitizer sees any
// unwritten or out-of-bounds plane.
class ReadingSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame& frame) override {
    // An encoded picture is carried as its bytes; its blank picture of the
    // declared size is the renderers' concern.
    if (const auto* encoded = vrtc::EncodedVideoFrameBuffer::From(frame.video_frame_buffer().get())) {
      for (size_t i = 0; i < encoded->bitstream_size(); ++i) sum += encoded->bitstream()[i];
      return;
    }
    rtc::scoped_refptr<vrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    const int chroma_width = (i420->width() + 1) / 2;
    const int chroma_height = (i420->height() + 1) / 2;
    for (int row = 0; row < i420->height(); ++row) {
      for (int col = 0; col < i420->width(); ++col) sum += i420->DataY()[row * i420->StrideY() + col];
    }
    for (int row = 0; row < chroma_height; ++row) {
      for (int col = 0; col < chroma_width; ++col) {
        sum += i420->DataU()[row * i420->StrideU() + col] + i420->DataV()[row * i420->StrideV() + col];
      }
    }
  }
  uint64_t sum = 0;
};

template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  T value{};
  if (size >= sizeof(T)) {
    memcpy(&value, data, sizeof(T));
    data += sizeof(T);
    size -= sizeof(T);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VexoEngine::VexoVideoCaptureManager* manager = [] {
    auto* made = new VexoEngine::VexoVideoCaptureManager();
    made->getCameraVideoSource()->AddOrUpdateSink(new ReadingSink(), rtc::VideoSinkWants());
    return made;
  }();
  VexoEngine::ExternalVideoFrame frame;
  frame.format = Take<uint8_t>(data, size) % 4;
  frame.width = Take<int16_t>(data, size);
  frame.height = Take<int16_t>(data, size);
  frame.strideY = Take<int16_t>(data, size);
  frame.strideU = Take<int16_t>(data, size);
  frame.strideV = Take<int16_t>(data, size);
  frame.rotation = Take<int16_t>(data, size);
  frame.timestamp = Take<int64_t>(data, size);
  // The rest is the picture, in a buffer of exactly its size.
  std::vector<uint8_t> bytes(data, data + size);
  frame.data = bytes.empty() ? nullptr : bytes.data();
  frame.dataSize = bytes.size();
  absl::optional<vrtc::VideoFrame> made = VexoEngine::MakeExternalVideoFrame(frame);
  if (made) manager->pushExternalVideoFrame(*made);
  return 0;
}
