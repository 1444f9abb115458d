#include "modules/video_coding/codecs/h264/internal/openh264_extensions.h"

#include <algorithm>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Stock OpenH264 has no QP offsets per frame type: the requested levels are
// kept (they are what the encoder would apply) and logged; the switches are
// logged only, apart from the sharpening, which runs here.
class StockOpenH264Extensions : public OpenH264Extensions {
 public:
  void SetIdrQpRaise(ISVCEncoder* /*encoder*/, bool enable, int level, int layer) override {
    idr_qp_raise_ = enable ? std::min(level, 4) : 0;
    RTC_LOG(LS_INFO) << "openh264 idr qp raise " << idr_qp_raise_ << " layer " << layer
                     << " (not applied by this library)";
  }
  void SetPFrameQpReduction(ISVCEncoder* /*encoder*/, bool enable, int level) override {
    p_qp_reduction_ = enable ? std::max(0, std::min(level, 4)) : 0;
    RTC_LOG(LS_INFO) << "openh264 p-frame qp reduction " << p_qp_reduction_
                     << " (not applied by this library)";
  }
  void SetQualitySwitches(absl::optional<int> time_filter, absl::optional<int> quality_opt,
                          absl::optional<int> screen_enhance) override {
    RTC_LOG(LS_INFO) << "openh264 bEnableTimeFilter:" << time_filter.value_or(-1)
                     << " bEnableQualityOpt:" << quality_opt.value_or(-1)
                     << " screen enhance:" << screen_enhance.value_or(-1)
                     << " (time filter and quality optimisation not offered by this library)";
    sharpen_ = screen_enhance.value_or(0) == 1;
  }
  const uint8_t* PrepareLuma(const uint8_t* y, int stride, int width, int height,
                             int* out_stride) override {
    if (!sharpen_) {
      *out_stride = stride;
      return y;
    }
    sharpened_.resize(static_cast<size_t>(width) * height);
    SharpenLuma5x5(y, stride, width, height, sharpened_.data(), width);
    *out_stride = width;
    return sharpened_.data();
  }

 private:
  int idr_qp_raise_ = 0;
  int p_qp_reduction_ = 0;
  bool sharpen_ = false;
  std::vector<uint8_t> sharpened_;
};

}  // namespace

std::unique_ptr<OpenH264Extensions> CreateStockOpenH264Extensions() {
  return std::make_unique<StockOpenH264Extensions>();
}

void SharpenLuma5x5(const uint8_t* y, int stride, int width, int height, uint8_t* out,
                    int out_stride) {
  // Horizontal 5-tap sums per row, then vertical sums of those: a separable
  // box whose cost per pixel does not depend on the kernel size.
  std::vector<uint16_t> row_sums(static_cast<size_t>(width) * height);
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = y + static_cast<ptrdiff_t>(r) * stride;
    uint16_t* sums = row_sums.data() + static_cast<size_t>(r) * width;
    for (int c = 0; c < width; ++c) {
      int sum = 0;
      for (int k = -2; k <= 2; ++k) sum += row[std::max(0, std::min(width - 1, c + k))];
      sums[c] = static_cast<uint16_t>(sum);
    }
  }
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = y + static_cast<ptrdiff_t>(r) * stride;
    uint8_t* dst = out + static_cast<ptrdiff_t>(r) * out_stride;
    for (int c = 0; c < width; ++c) {
      int sum = 0;
      for (int k = -2; k <= 2; ++k) {
        sum += row_sums[static_cast<size_t>(std::max(0, std::min(height - 1, r + k))) * width + c];
      }
      const int blurred = (sum + 12) / 25;
      const int value = row[c] + (row[c] - blurred) / 2;
      dst[c] = static_cast<uint8_t>(std::max(0, std::min(255, value)));
    }
  }
}

}  // namespace vrtc
