// One fuzz input through every checked plane operation: the first bytes pick
// sizes, strides, capacities, crops and rotation (small, signed, often
// inconsistent); every plane is a heap block of exactly its stated capacity,
// so a read or write past a check is caught by AddressSanitizer. Shared by
// the libFuzzer target and its regression test.
#ifndef JNI_VIDEO_INTERNAL_YUV_PLANES_FUZZ_H_
#define JNI_VIDEO_INTERNAL_YUV_PLANES_FUZZ_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "jni/video/yuv_planes.h"

namespace vrtc {
namespace jni {
namespace internal {

class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // A small signed value, mostly in -2..61.
  int Small() { return Next() % 64 - 2; }
  uint8_t Next() { return position_ < size_ ? data_[position_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// A plane block of exactly `capacity` bytes (none when 0).
struct FuzzPlane {
  explicit FuzzPlane(FuzzReader& reader)
      : capacity(reader.Next() * 8 % 1500), stride(reader.Small()),
        bytes(capacity > 0 ? new uint8_t[capacity]() : nullptr) {}
  ConstPlane In() const { return {bytes.get(), capacity, stride}; }
  MutablePlane Out() const { return {bytes.get(), capacity, stride}; }
  int64_t capacity;
  int stride;
  std::unique_ptr<uint8_t[]> bytes;
};

inline void FuzzEveryYuvOperation(const uint8_t* data, size_t size) {
  FuzzReader reader(data, size);
  const FuzzPlane sy(reader), su(reader), sv(reader), dy(reader), du(reader), dv(reader);
  const CropRect crop{reader.Small(), reader.Small(), reader.Small(), reader.Small()};
  const int width = reader.Small(), height = reader.Small();
  const int scaled_width = reader.Small(), scaled_height = reader.Small();
  const int slice_height = reader.Small();
  const int rotation = (reader.Next() % 5) * 90 - (reader.Next() % 2);
  CropAndScaleI420(sy.In(), su.In(), sv.In(), crop, dy.Out(), du.Out(), dv.Out(), scaled_width,
                   scaled_height);
  CropAndScaleNV12(sy.In(), width, height, slice_height, crop, dy.Out(), du.Out(), dv.Out(),
                   scaled_width, scaled_height);
  CropAndScaleNV21(sy.bytes.get(), sy.capacity, width, height, crop, dy.Out(), du.Out(), dv.Out(),
                   scaled_width, scaled_height);
  CopyPlane(sy.In(), dy.Out(), width, height);
  CopyI420(sy.In(), su.In(), sv.In(), dy.Out(), du.Out(), dv.Out(), width, height);
  ConvertI420ToNV12(sy.In(), su.In(), sv.In(), dy.Out(), du.Out(), width, height);
  RotateI420(sy.In(), su.In(), sv.In(), dy.Out(), du.Out(), dv.Out(), width, height, rotation);
}

}  // namespace internal
}  // namespace jni
}  // namespace vrtc

#endif  // JNI_VIDEO_INTERNAL_YUV_PLANES_FUZZ_H_
