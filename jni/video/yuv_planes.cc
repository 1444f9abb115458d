/*
 * Checks every plane argument against the byte capacity it claims before giving pointers to
 * libyuv, and returns either an empty string or a message saying why the call was refused. Each
 * public operation runs its checks in a fixed order and stops at the first failure, so a refused
 * call writes nothing. Only a fully checked call reaches libyuv, and a nonzero libyuv result is
 * turned into a message too. CheckRegion holds the core rule: a rectangle at a byte offset must
 * fit within the stride and the capacity, and the last row needs only its own bytes. Chroma sizes
 * use Half, so odd dimensions round up.
 */
#include "jni/video/yuv_planes.h"

#include <vector>

#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "libyuv/planar_functions.h"
#include "libyuv/rotate.h"
#include "libyuv/scale.h"
#include "common_video/libyuv/nv12_scale.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {
namespace jni {
namespace {

// Rounds up, as the chroma of an odd-sized picture needs: 5 gives 3 and 4 gives 2.
int64_t Half(int64_t value) { return (value + 1) / 2; }

// Empty when the rectangle of `width` bytes × `height` rows at byte column
// `x`, row `y` lies inside a plane of `capacity` bytes with rows `stride`
// apart; otherwise why not, naming the plane.
std::string CheckRegion(const char* name, const void* data, int64_t capacity, int64_t stride,
                        int64_t x, int64_t y, int64_t width, int64_t height) {
  // The branches are tested in order, so only the first problem is named and the later arithmetic
  // never runs on a null or empty region.
  rtc::StringBuilder error;
  if (data == nullptr) {
    error << name << " is not a direct buffer";
  } else if (width <= 0 || height <= 0) {
    error << name << " region " << width << "x" << height << " is empty";
  } else if (x < 0 || y < 0) {
    error << name << " region starts at (" << x << ", " << y << ")";
  } else if (stride < x + width) {
    error << name << " stride " << stride << " is shorter than a row of " << x + width
          << " bytes";
  } else if (capacity < (y + height - 1) * stride + x + width) {
    error << name << " holds " << capacity << " bytes, needs "
          << (y + height - 1) * stride + x + width;
  }
  return error.Release();
}

std::string CheckSize(const char* what, int width, int height) {
  if (width > 0 && height > 0) return "";
  rtc::StringBuilder error;
  error << what << " " << width << "x" << height << " is not positive";
  return error.Release();
}

std::string CheckCropInside(const CropRect& crop, int width, int height) {
  // The sums are widened to 64 bits so that a large x plus width cannot wrap around int and slip
  // past the bound.
  if (crop.x >= 0 && crop.y >= 0 && crop.width > 0 && crop.height > 0 &&
      static_cast<int64_t>(crop.x) + crop.width <= width &&
      static_cast<int64_t>(crop.y) + crop.height <= height) {
    return "";
  }
  rtc::StringBuilder error;
  error << "crop " << crop.width << "x" << crop.height << " at (" << crop.x << ", " << crop.y
        << ") is not inside " << width << "x" << height;
  return error.Release();
}

// The three destination planes of an I420 picture of width × height.
std::string CheckI420Destination(const MutablePlane& y, const MutablePlane& u,
                                 const MutablePlane& v, int width, int height) {
  // A 5×3 picture needs a Y plane of 5×3 bytes and U and V planes of 3×2 bytes each.
  std::string error = CheckSize("destination", width, height);
  if (error.empty()) error = CheckRegion("destination Y", y.data, y.capacity, y.stride, 0, 0, width, height);
  if (error.empty())
    error = CheckRegion("destination U", u.data, u.capacity, u.stride, 0, 0, Half(width), Half(height));
  if (error.empty())
    error = CheckRegion("destination V", v.data, v.capacity, v.stride, 0, 0, Half(width), Half(height));
  return error;
}

std::string CheckI420Source(const ConstPlane& y, const ConstPlane& u, const ConstPlane& v,
                            int width, int height) {
  std::string error = CheckSize("source", width, height);
  if (error.empty()) error = CheckRegion("source Y", y.data, y.capacity, y.stride, 0, 0, width, height);
  if (error.empty())
    error = CheckRegion("source U", u.data, u.capacity, u.stride, 0, 0, Half(width), Half(height));
  if (error.empty())
    error = CheckRegion("source V", v.data, v.capacity, v.stride, 0, 0, Half(width), Half(height));
  return error;
}

std::string LibyuvFailed(const char* what, int result) {
  // libyuv returns 0 on success. Any other value, such as -1, becomes "I420Scale failed (-1)".
  if (result == 0) return "";
  rtc::StringBuilder error;
  error << what << " failed (" << result << ")";
  return error.Release();
}

}  // namespace

std::string CheckI420Planes(const ConstPlane& y, const ConstPlane& u, const ConstPlane& v,
                            int width, int height) {
  // The public form of the source check, which AndroidVideoI420Buffer runs on the planes Java
  // returns.
  return CheckI420Source(y, u, v, width, height);
}

std::string CropAndScaleI420(const ConstPlane& src_y, const ConstPlane& src_u,
                             const ConstPlane& src_v, const CropRect& crop,
                             const MutablePlane& dst_y, const MutablePlane& dst_u,
                             const MutablePlane& dst_v, int scaled_width, int scaled_height) {
  // The source size is not passed: the crop must lie inside what the planes
  // hold. Chroma starts at the sample covering the crop's top-left corner.
  std::string error = CheckSize("crop", crop.width, crop.height);
  if (error.empty())
    error = CheckRegion("source Y", src_y.data, src_y.capacity, src_y.stride, crop.x, crop.y,
                        crop.width, crop.height);
  // The chroma start is the crop corner halved and rounded down, so a crop at (3, 5) reads chroma
  // from (1, 2). It is computed before the checks but used only once they pass.
  const int64_t chroma_x = crop.x / 2, chroma_y = crop.y / 2;
  if (error.empty())
    error = CheckRegion("source U", src_u.data, src_u.capacity, src_u.stride, chroma_x, chroma_y,
                        Half(crop.width), Half(crop.height));
  if (error.empty())
    error = CheckRegion("source V", src_v.data, src_v.capacity, src_v.stride, chroma_x, chroma_y,
                        Half(crop.width), Half(crop.height));
  if (error.empty()) error = CheckI420Destination(dst_y, dst_u, dst_v, scaled_width, scaled_height);
  if (!error.empty()) return error;
  // The row offset is taken in 64 bits, matching the capacity check that cleared it.
  const uint8_t* y = src_y.data + crop.x + static_cast<int64_t>(crop.y) * src_y.stride;
  const uint8_t* u = src_u.data + chroma_x + chroma_y * src_u.stride;
  const uint8_t* v = src_v.data + chroma_x + chroma_y * src_v.stride;
  return LibyuvFailed(
      "I420Scale",
      libyuv::I420Scale(y, src_y.stride, u, src_u.stride, v, src_v.stride, crop.width,
                        crop.height, dst_y.data, dst_y.stride, dst_u.data, dst_u.stride,
                        dst_v.data, dst_v.stride, scaled_width, scaled_height,
                        libyuv::kFilterBox));
}

std::string CropAndScaleNV12(const ConstPlane& src, int src_width, int src_height,
                             int slice_height, const CropRect& crop, const MutablePlane& dst_y,
                             const MutablePlane& dst_u, const MutablePlane& dst_v,
                             int scaled_width, int scaled_height) {
  std::string error = CheckSize("source", src_width, src_height);
  // slice_height counts the Y rows stored in the buffer, which may include padding rows; UV begins
  // right after them.
  if (error.empty() && slice_height < src_height) {
    rtc::StringBuilder text;
    text << "slice height " << slice_height << " is below the height " << src_height;
    error = text.Release();
  }
  if (error.empty()) error = CheckCropInside(crop, src_width, src_height);
  if (error.empty())
    error = CheckRegion("source Y", src.data, src.capacity, src.stride, crop.x, crop.y,
                        crop.width, crop.height);
  // UV begins slice_height full rows into the buffer, so a slice of 496 rows with stride 640 puts
  // UV at byte 317440.
  const int64_t uv_offset = static_cast<int64_t>(slice_height) * src.stride;
  const int64_t chroma_width = Half(crop.width), chroma_height = Half(crop.height);
  // U and V alternate byte by byte, so the start column is the crop's x rounded down to even. For
  // example, x = 5 starts at byte 4, and the region is twice the chroma width.
  const int64_t uv_x = 2 * (crop.x / 2), uv_y = crop.y / 2;
  if (error.empty())
    error = CheckRegion("source UV", src.data, src.capacity - uv_offset, src.stride, uv_x, uv_y,
                        2 * chroma_width, chroma_height);
  if (error.empty()) error = CheckI420Destination(dst_y, dst_u, dst_v, scaled_width, scaled_height);
  if (!error.empty()) return error;

  const uint8_t* y = src.data + crop.x + static_cast<int64_t>(crop.y) * src.stride;
  const uint8_t* uv = src.data + uv_offset + uv_x + uv_y * src.stride;
  // The interleaved UV is split into a temporary planar pair. A 5×3 crop gives 3×2 chroma: a
  // 12-byte vector with U at 0 and V at 6, each with stride 3.
  std::vector<uint8_t> chroma(static_cast<size_t>(2 * chroma_width * chroma_height));
  uint8_t* u = chroma.data();
  uint8_t* v = chroma.data() + chroma_width * chroma_height;
  const int chroma_stride = static_cast<int>(chroma_width);
  // The width here counts UV pairs, that is, chroma samples per row.
  libyuv::SplitUVPlane(uv, src.stride, u, chroma_stride, v, chroma_stride, chroma_stride,
                       static_cast<int>(chroma_height));
  return LibyuvFailed(
      "I420Scale",
      libyuv::I420Scale(y, src.stride, u, chroma_stride, v, chroma_stride, crop.width,
                        crop.height, dst_y.data, dst_y.stride, dst_u.data, dst_u.stride,
                        dst_v.data, dst_v.stride, scaled_width, scaled_height,
                        libyuv::kFilterBox));
}

std::string CropAndScaleNV21(const uint8_t* src, int64_t src_length, int src_width,
                             int src_height, const CropRect& crop, const MutablePlane& dst_y,
                             const MutablePlane& dst_u, const MutablePlane& dst_v,
                             int scaled_width, int scaled_height) {
  std::string error = CheckSize("source", src_width, src_height);
  if (error.empty()) error = CheckCropInside(crop, src_width, src_height);
  // NV21 here is tightly packed: the stride is src_width and VU starts right after the Y rows, so
  // a 640×480 source puts VU at byte 307200.
  const int64_t vu_offset = static_cast<int64_t>(src_height) * src_width;
  const int64_t vu_x = 2 * (crop.x / 2), vu_y = crop.y / 2;
  if (error.empty())
    error = CheckRegion("source Y", src, src_length, src_width, crop.x, crop.y, crop.width,
                        crop.height);
  if (error.empty())
    error = CheckRegion("source VU", src, src_length - vu_offset, src_width, vu_x, vu_y,
                        2 * Half(crop.width), Half(crop.height));
  if (error.empty()) error = CheckI420Destination(dst_y, dst_u, dst_v, scaled_width, scaled_height);
  if (!error.empty()) return error;

  const uint8_t* y = src + crop.x + static_cast<int64_t>(crop.y) * src_width;
  const uint8_t* vu = src + vu_offset + vu_x + vu_y * src_width;
  // NV21 stores V first: the scaler's "U" output is our V plane.
  return NV12ScaleToI420(y, src_width, vu, src_width, crop.width, crop.height, dst_y.data,
                         dst_y.stride, dst_v.data, dst_v.stride, dst_u.data, dst_u.stride,
                         scaled_width, scaled_height)
             ? ""
             : "NV12ScaleToI420 failed";
}

std::string CopyPlane(const ConstPlane& src, const MutablePlane& dst, int width, int height) {
  std::string error = CheckSize("plane", width, height);
  if (error.empty()) error = CheckRegion("source", src.data, src.capacity, src.stride, 0, 0, width, height);
  if (error.empty()) error = CheckRegion("destination", dst.data, dst.capacity, dst.stride, 0, 0, width, height);
  if (!error.empty()) return error;
  // libyuv::CopyPlane returns nothing, so reaching it counts as success.
  libyuv::CopyPlane(src.data, src.stride, dst.data, dst.stride, width, height);
  return "";
}

std::string CopyI420(const ConstPlane& src_y, const ConstPlane& src_u, const ConstPlane& src_v,
                     const MutablePlane& dst_y, const MutablePlane& dst_u,
                     const MutablePlane& dst_v, int width, int height) {
  std::string error = CheckI420Source(src_y, src_u, src_v, width, height);
  if (error.empty()) error = CheckI420Destination(dst_y, dst_u, dst_v, width, height);
  if (!error.empty()) return error;
  return LibyuvFailed("I420Copy",
                      libyuv::I420Copy(src_y.data, src_y.stride, src_u.data, src_u.stride,
                                       src_v.data, src_v.stride, dst_y.data, dst_y.stride,
                                       dst_u.data, dst_u.stride, dst_v.data, dst_v.stride,
                                       width, height));
}

std::string ConvertI420ToNV12(const ConstPlane& src_y, const ConstPlane& src_u,
                              const ConstPlane& src_v, const MutablePlane& dst_y,
                              const MutablePlane& dst_uv, int width, int height) {
  std::string error = CheckI420Source(src_y, src_u, src_v, width, height);
  if (error.empty())
    error = CheckRegion("destination Y", dst_y.data, dst_y.capacity, dst_y.stride, 0, 0, width, height);
  if (error.empty())
    error = CheckRegion("destination UV", dst_uv.data, dst_uv.capacity, dst_uv.stride, 0, 0,
                        2 * Half(width), Half(height));
  if (!error.empty()) return error;
  return LibyuvFailed("I420ToNV12",
                      libyuv::I420ToNV12(src_y.data, src_y.stride, src_u.data, src_u.stride,
                                         src_v.data, src_v.stride, dst_y.data, dst_y.stride,
                                         dst_uv.data, dst_uv.stride, width, height));
}

std::string RotateI420(const ConstPlane& src_y, const ConstPlane& src_u,
                       const ConstPlane& src_v, const MutablePlane& dst_y,
                       const MutablePlane& dst_u, const MutablePlane& dst_v, int src_width,
                       int src_height, int rotation_degrees) {
  // An unknown angle is refused before any plane is looked at.
  if (rotation_degrees != 0 && rotation_degrees != 90 && rotation_degrees != 180 &&
      rotation_degrees != 270) {
    rtc::StringBuilder error;
    error << "rotation " << rotation_degrees << " is not 0, 90, 180 or 270";
    return error.Release();
  }
  // For quarter turns the destination's width and height trade places, so 640×480 rotated by 90
  // needs 480×640 planes.
  const bool swapped = rotation_degrees == 90 || rotation_degrees == 270;
  std::string error = CheckI420Source(src_y, src_u, src_v, src_width, src_height);
  if (error.empty())
    error = CheckI420Destination(dst_y, dst_u, dst_v, swapped ? src_height : src_width,
                                 swapped ? src_width : src_height);
  if (!error.empty()) return error;
  // libyuv's RotationMode values equal the degrees, so the cast below passes the angle through
  // directly.
  return LibyuvFailed(
      "I420Rotate",
      libyuv::I420Rotate(src_y.data, src_y.stride, src_u.data, src_u.stride, src_v.data,
                         src_v.stride, dst_y.data, dst_y.stride, dst_u.data, dst_u.stride,
                         dst_v.data, dst_v.stride, src_width, src_height,
                         static_cast<libyuv::RotationMode>(rotation_degrees)));
}

}  // namespace jni
}  // namespace vrtc
