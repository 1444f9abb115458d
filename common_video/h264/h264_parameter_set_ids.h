// What the RTP layer reads from H.264 parameter sets and slice headers: the
// SPS and PPS ids that tie a slice to its parameter sets, the picture size of
// an SPS, and the SPS rewrite that fixes a VUI the decoder side wants changed.
//
//   uint32_t pps_id, sps_id;
//   if (vrtc::H264PpsAndSpsIds(pps + 1, pps_size - 1, &pps_id, &sps_id)) ...
//   absl::optional<uint32_t> id = vrtc::H264PpsIdFromSlice(slice + 1, slice_size - 1);
//
// They are the depacketizer's narrow view of the SPS and PPS readers
// (sps_parser.h, pps_parser.h) and the VUI rewriter (sps_vui_rewriter.h).
// All inputs start after the 1-byte NAL unit header and are escaped RBSP
// (with emulation-prevention bytes) as carried in RTP.
#ifndef COMMON_VIDEO_H264_H264_PARAMETER_SET_IDS_H_
#define COMMON_VIDEO_H264_H264_PARAMETER_SET_IDS_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "rtc_base/buffer.h"

namespace vrtc {

// The fields of a parsed SPS the RTP layer uses.
struct H264SpsInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t id = 0;
};

enum class H264SpsVuiRewrite {
  kFailure,       // the SPS could not be read; nothing appended
  kVuiOk,         // nothing to change; nothing appended
  kVuiRewritten,  // the rewritten SPS was appended to the destination
};

// True with both ids when the PPS could be read.
bool H264PpsAndSpsIds(const uint8_t* data, size_t length, uint32_t* pps_id, uint32_t* sps_id);

// The PPS id of a slice, or nothing when its header cannot be read.
absl::optional<uint32_t> H264PpsIdFromSlice(const uint8_t* data, size_t length);

// For received SPS units: `sps` receives the parsed fields when the SPS could
// be read; on kVuiRewritten the rewritten SPS is appended to `destination`,
// which already holds the bytes that go before it.
H264SpsVuiRewrite H264RewriteSpsVui(const uint8_t* data, size_t length,
                                    absl::optional<H264SpsInfo>* sps, rtc::Buffer* destination);

}  // namespace vrtc

#endif  // COMMON_VIDEO_H264_H264_PARAMETER_SET_IDS_H_
