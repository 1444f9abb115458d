/*
 * Converts a pushed ExternalVideoFrame into a vrtc::VideoFrame, choosing the path by format: 0
 * goes to MakeI420Frame, 1 and 2 go to MakeEncodedFrame, and any other format yields nullopt. The
 * I420 path checks the size against the packed 3/2 length and then against ExternalI420ReadExtent,
 * which accounts for the caller's strides. Only then does it allocate a buffer and copy each plane
 * with libyuv. The encoded path copies the bytes unchanged, and every refusal logs one error line
 * and returns nullopt.
 */
#include "vexo_native/VexoEngine/VEngine/external_video_frame.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "api/video/encoded_video_frame_buffer.h"
#include "api/video/i420_buffer.h"
#include "libyuv/planar_functions.h"
#include "rtc_base/logging.h"

namespace VexoEngine {
namespace {

// Values of ExternalVideoFrame::format; both 1 and 2 select the encoded path.
constexpr int32_t kFormatI420 = 0;
constexpr int32_t kFormatEncodedFirst = 1;
constexpr int32_t kFormatEncodedLast = 2;

// A stride of zero or below means packed rows, so the plane's own width is used; e.g. strideV -5
// on a 640-wide frame steps 320.
int64_t RowStep(int32_t stride, int64_t fallback) { return stride > 0 ? stride : fallback; }

// Only the exact values 90, 180 and 270 map to a rotation; any other number, negative or 360
// included, gives no rotation.
vrtc::VideoRotation RotationOf(int32_t rotation) {
  switch (rotation) {
    case 90:
      return vrtc::kVideoRotation_90;
    case 180:
      return vrtc::kVideoRotation_180;
    case 270:
      return vrtc::kVideoRotation_270;
    default:
      return vrtc::kVideoRotation_0;
  }
}

// The bitstream is copied, so the caller's buffer may be reused once this returns. The timestamp
// is divided by 1,000,000 with truncation toward zero (1,500,000,000 gives 1500 ms, -1,999,999
// gives -1), and the caller's rotation is not used.
absl::optional<vrtc::VideoFrame> MakeEncodedFrame(const ExternalVideoFrame& frame) {
  if (frame.data == nullptr || frame.dataSize == 0) return absl::nullopt;
  // The encoded-frame buffer reports its length as an int stride and needs a
  // picture size.
  if (frame.width < 1 || frame.height < 1 ||
      frame.dataSize > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
    RTC_LOG(LS_ERROR) << "pushExternalVideoFrame: invalid encoded frame, width=" << frame.width
                      << " height=" << frame.height << " dataSize=" << frame.dataSize;
    return absl::nullopt;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(frame.data);
  std::vector<uint8_t> bitstream(bytes, bytes + frame.dataSize);
  return vrtc::VideoFrame::Builder()
      .set_video_frame_buffer(
          vrtc::EncodedVideoFrameBuffer::Create(std::move(bitstream), frame.width, frame.height))
      .set_timestamp_rtp(0)
      .set_timestamp_ms(frame.timestamp / 1000000)
      .set_rotation(vrtc::kVideoRotation_0)
      .Build();
}

absl::optional<vrtc::VideoFrame> MakeI420Frame(const ExternalVideoFrame& frame) {
  if (frame.width < 1 || frame.height < 1) {
    RTC_LOG(LS_ERROR) << "pushExternalVideoFrame: invalid size, width=" << frame.width
                      << " height=" << frame.height;
    return absl::nullopt;
  }
  const int64_t width = frame.width;
  const int64_t height = frame.height;
  // Packed I420 length: 640×480 gives 460,800 and 7×5 gives 52.
  const uint64_t required = static_cast<uint64_t>(width * height * 3 / 2);
  if (frame.data == nullptr || frame.dataSize < required) {
    RTC_LOG(LS_ERROR) << "pushExternalVideoFrame: YUV420P data too small, "
                      << "dataSize=" << frame.dataSize << " required=" << required;
    return absl::nullopt;
  }
  // Catches strides that read further than the packed size: with 64×48 and strideY 128 the extent
  // is 6080, against 4608 bytes.
  const uint64_t extent = ExternalI420ReadExtent(frame);
  if (frame.dataSize < extent) {
    RTC_LOG(LS_ERROR) << "pushExternalVideoFrame: YUV420P data too small, "
                      << "dataSize=" << frame.dataSize << " required=" << extent;
    return absl::nullopt;
  }
  // The allocation size is checked against int before Create, using a chroma stride of half the
  // width rounded up.
  const int chroma_stride = (frame.width + 1) / 2;
  if (vrtc::I420Buffer::BlockSize(frame.height, frame.width, chroma_stride, chroma_stride) >
      static_cast<size_t>(std::numeric_limits<int>::max())) {
    RTC_LOG(LS_ERROR) << "pushExternalVideoFrame: frame too large, width=" << frame.width
                      << " height=" << frame.height;
    return absl::nullopt;
  }

  rtc::scoped_refptr<vrtc::I420Buffer> buffer = vrtc::I420Buffer::Create(frame.width, frame.height);
  // The copy fills width / 2 columns and height / 2 rows of chroma: with an
  // odd size the buffer's last chroma column or row would stay unwritten.
  if ((frame.width | frame.height) & 1) buffer->InitializeData();

  const uint8_t* data = static_cast<const uint8_t*>(frame.data);
  libyuv::CopyPlane(data, static_cast<int>(RowStep(frame.strideY, width)), buffer->MutableDataY(),
                    buffer->StrideY(), frame.width, frame.height);
  // Chroma is read at its packed offsets whatever the strides, as ExternalI420ReadExtent assumes;
  // a frame one row high or one column wide copies no chroma.
  if (frame.height > 1) {
    const int chroma_width = frame.width / 2;
    const int chroma_height = frame.height / 2;
    const uint8_t* u = data + width * height;
    const uint8_t* v = data + width * height + (width * height) / 4;
    if (chroma_width > 0) {
      libyuv::CopyPlane(u, static_cast<int>(RowStep(frame.strideU, width / 2)),
                        buffer->MutableDataU(), buffer->StrideU(), chroma_width, chroma_height);
      libyuv::CopyPlane(v, static_cast<int>(RowStep(frame.strideV, width / 2)),
                        buffer->MutableDataV(), buffer->StrideV(), chroma_width, chroma_height);
    }
  }
  // Unlike the encoded path, this one passes the timestamp through as microseconds and keeps the
  // caller's rotation.
  return vrtc::VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_timestamp_rtp(0)
      .set_timestamp_us(frame.timestamp)
      .set_rotation(RotationOf(frame.rotation))
      .Build();
}

}  // namespace

// Returns the furthest end among the last Y, U and V rows. For a packed 640×480 frame, Y ends at
// 479×640+640 = 307,200, U at 307,200+239×320+320 = 384,000 and V at 384,000+239×320+320 =
// 460,800, equal to the packed size.
uint64_t ExternalI420ReadExtent(const ExternalVideoFrame& frame) {
  const int64_t width = frame.width;
  const int64_t height = frame.height;
  uint64_t extent = static_cast<uint64_t>((height - 1) * RowStep(frame.strideY, width) + width);
  const int64_t chroma_width = width / 2;
  const int64_t chroma_height = height / 2;
  // Chroma counts only when the copy reads it, so a frame one row high or one column wide has the
  // Y extent alone.
  if (height > 1 && chroma_width > 0) {
    const int64_t u_end =
        width * height + (chroma_height - 1) * RowStep(frame.strideU, width / 2) + chroma_width;
    const int64_t v_end = width * height + (width * height) / 4 +
                          (chroma_height - 1) * RowStep(frame.strideV, width / 2) + chroma_width;
    extent = std::max<uint64_t>(extent, static_cast<uint64_t>(std::max(u_end, v_end)));
  }
  return extent;
}

// Format is checked first, so an unknown format returns nullopt without a log line.
absl::optional<vrtc::VideoFrame> MakeExternalVideoFrame(const ExternalVideoFrame& frame) {
  if (frame.format == kFormatI420) return MakeI420Frame(frame);
  if (frame.format >= kFormatEncodedFirst && frame.format <= kFormatEncodedLast) {
    return MakeEncodedFrame(frame);
  }
  return absl::nullopt;
}

}  // namespace VexoEngine
