#include "common_video/h264/h264_parameter_set_ids.h"

namespace vrtc {

// No bitstream parser yet: every answer is "not parsed" (see the header).

bool H264PpsAndSpsIds(const uint8_t* /*data*/, size_t /*length*/, uint32_t* /*pps_id*/,
                      uint32_t* /*sps_id*/) {
  return false;
}

absl::optional<uint32_t> H264PpsIdFromSlice(const uint8_t* /*data*/, size_t /*length*/) {
  return absl::nullopt;
}

H264SpsVuiRewrite H264RewriteSpsVui(const uint8_t* /*data*/, size_t /*length*/,
                                    absl::optional<H264SpsInfo>* sps,
                                    rtc::Buffer* /*destination*/) {
  if (sps) sps->reset();
  return H264SpsVuiRewrite::kVuiOk;
}

}  // namespace vrtc
