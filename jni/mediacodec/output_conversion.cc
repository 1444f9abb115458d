/*
 * Checks a decoder output layout reported by the device against the buffer it describes, then
 * copies the picture into I420 planes. CheckMediaCodecOutput reads nothing, works in 64-bit
 * arithmetic and may replace the stride. ConvertMediaCodecOutputToI420 must be passed that same
 * check: it reads with check.stride and recomputes the plane starts with the formulas the check
 * bounded. Planar output is copied plane by plane, and any other colour format is read as NV12.
 */
#include "jni/mediacodec/output_conversion.h"

#include <algorithm>
#include <cstring>

#include <libyuv.h>

namespace vrtc {
namespace jni {
namespace {

// The last byte a plane read touches, plus one: rows of `row_bytes` at
// `stride`, starting at `start`.
int64_t PlaneEnd(int64_t start, int64_t stride, int64_t rows, int64_t row_bytes) {
  // Zero rows touch nothing. Otherwise, for example, 3 rows of 8 bytes at stride 10 from 0 end at
  // 2 * 10 + 8 = 28.
  return rows <= 0 ? start : start + (rows - 1) * stride + row_bytes;
}

bool IsPlanar(const MediaCodecOutputLayout& layout) {
  return layout.color_format == kMediaCodecColorFormatYuv420Planar;
}

// Rows of U and V the planar output holds: one fewer than the picture needs
// when the slice height is odd.
int PlanarChromaRows(const MediaCodecOutputLayout& layout) {
  // For example, height 5 with slice height 5 gives 2 rows where the picture needs 3. An even
  // slice height gives the full (height + 1) / 2.
  return layout.slice_height % 2 == 0 ? (layout.height + 1) / 2 : layout.height / 2;
}

}  // namespace

MediaCodecOutputCheck CheckMediaCodecOutput(const MediaCodecOutputLayout& layout) {
  MediaCodecOutputCheck check;
  // Starts as the reported stride; it is overwritten below once a correction may apply.
  check.stride = layout.stride;
  auto fail = [&check](MediaCodecOutputError error) {
    check.error = error;
    return check;
  };
  if (layout.width <= 0 || layout.height <= 0) return fail(MediaCodecOutputError::kBadSize);
  if (layout.stride <= 0 || layout.slice_height <= 0 || layout.offset < 0 || layout.size < 0 ||
      layout.capacity < 0) {
    return fail(MediaCodecOutputError::kBadLayout);
  }
  if (layout.slice_height < layout.height) {
    return fail(MediaCodecOutputError::kSliceHeightBelowHeight);
  }
  const int64_t width = layout.width;
  const int64_t height = layout.height;
  const int64_t size = layout.size;
  // The int fields are widened first, so products such as stride x height cannot overflow int.
  if (size < width * height * 3 / 2) return fail(MediaCodecOutputError::kInsufficientSize);
  // Some devices report a padded stride the buffer is too small for: the
  // stride the size allows is the one the picture was written with.
  int64_t stride = layout.stride;
  // Example: 640x480 with size 460800 and reported stride 704 needs 506880 bytes, so the stride
  // becomes 460800 * 2 / 1440 = 640. Since size is at least width x height x 3 / 2, the result is
  // never below width.
  if (size < stride * height * 3 / 2 && layout.slice_height == layout.height && stride > width) {
    stride = size * 2 / (height * 3);
  }
  check.stride = static_cast<int>(stride);
  const int64_t slice = layout.slice_height;
  const int64_t chroma_width = (width + 1) / 2;
  int64_t end = 0;
  if (IsPlanar(layout)) {
    // The chroma stride is stride / 2, and an odd stride would lose a byte per row.
    if (stride % 2 != 0) return fail(MediaCodecOutputError::kOddPlanarStride);
    if (slice % 2 != 0 && slice != height) {
      return fail(MediaCodecOutputError::kOddSliceHeightNotHeight);
    }
    const int64_t chroma_rows = PlanarChromaRows(layout);
    // Nothing to duplicate from: a one-row picture with an odd slice.
    if (chroma_rows == 0) return fail(MediaCodecOutputError::kOddSliceHeightNotHeight);
    const int64_t chroma_stride = stride / 2;
    const int64_t u_start = stride * slice;
    // Integer division here must match the V start in the conversion, or the bound would not cover
    // the read.
    const int64_t v_start = u_start + chroma_stride * slice / 2;
    end = std::max({PlaneEnd(0, stride, height, width),
                    PlaneEnd(u_start, chroma_stride, chroma_rows, chroma_width),
                    PlaneEnd(v_start, chroma_stride, chroma_rows, chroma_width)});
  } else {
    const int64_t uv_start = stride * slice;
    end = std::max(PlaneEnd(0, stride, height, width),
                   PlaneEnd(uv_start, stride, (height + 1) / 2, 2 * chroma_width));
  }
  // Negative when offset exceeds capacity, which is then refused.
  const int64_t readable = std::min<int64_t>(size, layout.capacity - layout.offset);
  if (readable < 0 || end > readable) return fail(MediaCodecOutputError::kOutsideBuffer);
  return check;
}

void ConvertMediaCodecOutputToI420(const uint8_t* buffer, const MediaCodecOutputLayout& layout,
                                   const MediaCodecOutputCheck& check, uint8_t* dst_y,
                                   int dst_stride_y, uint8_t* dst_u, int dst_stride_u,
                                   uint8_t* dst_v, int dst_stride_v) {
  const uint8_t* payload = buffer + layout.offset;
  const int width = layout.width;
  const int height = layout.height;
  // The possibly corrected stride, never layout.stride.
  const int stride = check.stride;
  const size_t slice = static_cast<size_t>(layout.slice_height);
  if (!IsPlanar(layout)) {
    // Interleaved UV starts after slice_height luma rows, not after height rows.
    libyuv::NV12ToI420(payload, stride, payload + static_cast<size_t>(stride) * slice, stride,
                       dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v, width,
                       height);
    return;
  }
  const int chroma_stride = stride / 2;
  const int chroma_width = (width + 1) / 2;
  const int chroma_rows = PlanarChromaRows(layout);
  const uint8_t* u = payload + static_cast<size_t>(stride) * slice;
  const uint8_t* v = u + static_cast<size_t>(chroma_stride) * slice / 2;
  libyuv::CopyPlane(payload, stride, dst_y, dst_stride_y, width, height);
  libyuv::CopyPlane(u, chroma_stride, dst_u, dst_stride_u, chroma_width, chroma_rows);
  libyuv::CopyPlane(v, chroma_stride, dst_v, dst_stride_v, chroma_width, chroma_rows);
  // chroma_rows is at least 1 here because the check refuses 0, so the row above always exists to
  // copy.
  if (chroma_rows < (height + 1) / 2) {
    std::memcpy(dst_u + static_cast<size_t>(dst_stride_u) * chroma_rows,
                dst_u + static_cast<size_t>(dst_stride_u) * (chroma_rows - 1), chroma_width);
    std::memcpy(dst_v + static_cast<size_t>(dst_stride_v) * chroma_rows,
                dst_v + static_cast<size_t>(dst_stride_v) * (chroma_rows - 1), chroma_width);
  }
}

}  // namespace jni
}  // namespace vrtc
