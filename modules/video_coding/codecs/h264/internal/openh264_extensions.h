// The encoder-library controls the H.264 encoder sets beyond stock
// OpenH264's parameters: two QP controls that shrink IDR frames at low
// bitrates, and three quality switches. Debian's OpenH264 (2.3) has none of
// them, so the encoder calls them through this seam with the values and at
// the moments it would call the library; the stock implementation keeps the
// requested state, logs it, and sharpens screen content in the wrapper.
//
//   std::unique_ptr<vrtc::OpenH264Extensions> ext = vrtc::CreateStockOpenH264Extensions();
//   ext->SetQualitySwitches(/*time_filter=*/false, /*quality_opt=*/true, /*screen_enhance=*/1);
//   ext->SetIdrQpRaise(encoder, /*enable=*/true, /*level=*/3, /*layer=*/-1);
//   const uint8_t* y = ext->PrepareLuma(frame_y, stride, width, height, &y_stride);
#ifndef MODULES_VIDEO_CODING_CODECS_H264_INTERNAL_OPENH264_EXTENSIONS_H_
#define MODULES_VIDEO_CODING_CODECS_H264_INTERNAL_OPENH264_EXTENSIONS_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"

class ISVCEncoder;

namespace vrtc {

class OpenH264Extensions {
 public:
  virtual ~OpenH264Extensions() = default;

  // Raise the QP of IDR frames by `level` (clamped to at most 4).
  virtual void SetIdrQpRaise(ISVCEncoder* encoder, bool enable, int level, int layer) = 0;
  // Lower the QP of the other frames by `level` (0..4; one less for 3 and 4).
  virtual void SetPFrameQpReduction(ISVCEncoder* encoder, bool enable, int level) = 0;
  // The three parameter members, set before the encoder is initialised;
  // `screen_enhance` is empty when the library default stays.
  virtual void SetQualitySwitches(absl::optional<int> time_filter, absl::optional<int> quality_opt,
                                  absl::optional<int> screen_enhance) = 0;
  // The luma plane to encode: `y` itself, or a private sharpened copy while
  // screen-content enhancement is on.
  virtual const uint8_t* PrepareLuma(const uint8_t* y, int stride, int width, int height,
                                     int* out_stride) = 0;
};

std::unique_ptr<OpenH264Extensions> CreateStockOpenH264Extensions();

// 5x5 unsharp mask on luma: out = y + (y - box5x5(y)) / 2, clamped; border
// pixels use the nearest inside sample. Writes width x height into `out`.
void SharpenLuma5x5(const uint8_t* y, int stride, int width, int height, uint8_t* out,
                    int out_stride);

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_INTERNAL_OPENH264_EXTENSIONS_H_
