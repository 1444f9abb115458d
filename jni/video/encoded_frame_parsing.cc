#include "jni/video/encoded_frame_parsing.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common_video/h264/h264_common.h"
#include "common_video/vp8/vp8_header_parser.h"
#include "common_video/vp9/vp9_header_parser.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace jni {
namespace {

// How many leading bytes the log shows of a frame without start codes.
constexpr size_t kLoggedBytes = 6;

// H.265 NAL unit types below this one carry coded slices.
constexpr uint8_t kFirstNonVclH265NaluType = 32;

void LogMissingStartCode(const uint8_t* data, size_t size) {
  RTC_LOG(LS_ERROR) << "Start code is not found!";
  std::string bytes;
  for (size_t i = 0; i < std::min(size, kLoggedBytes); ++i) {
    bytes += " " + std::to_string(data[i]);
  }
  RTC_LOG(LS_ERROR) << "Data:" << bytes;
}

// Whether the frame holds a coded slice. The bitstream parsers keep the last
// slice's QP across frames, so a frame without a slice of its own (no start
// code, or parameter sets only) would otherwise report its predecessor's QP.
bool HasCodedSlice(VideoCodecType codec, const uint8_t* data, size_t size) {
  for (const H264::NaluIndex& nalu : H264::FindNaluIndices(data, size)) {
    if (nalu.payload_size == 0) continue;
    const uint8_t header = data[nalu.payload_start_offset];
    if (codec == kVideoCodecH264) {
      const uint8_t type = H264::ParseNaluType(header);
      if (type >= H264::kSlice && type <= H264::kIdr) return true;
    } else if (((header >> 1) & 0x3F) < kFirstNonVclH265NaluType) {
      return true;
    }
  }
  return false;
}

}  // namespace

RTPFragmentationHeader FragmentEncodedFrame(VideoCodecType codec, const uint8_t* data,
                                            size_t size) {
  RTPFragmentationHeader fragments;
  if (codec != kVideoCodecH264 && codec != kVideoCodecH265) {
    fragments.Resize(1);
    fragments.fragmentationOffset[0] = 0;
    fragments.fragmentationLength[0] = size;
    return fragments;
  }
  const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(data, size);
  // The table counts its entries in 16 bits; a frame beyond that cannot be
  // described truthfully, so it goes out with none rather than a cut list.
  if (nalus.empty() || nalus.size() > std::numeric_limits<uint16_t>::max()) {
    LogMissingStartCode(data, size);
    return fragments;
  }
  fragments.Resize(nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    fragments.fragmentationOffset[i] = nalus[i].payload_start_offset;
    fragments.fragmentationLength[i] = nalus[i].payload_size;
  }
  return fragments;
}

EncodedFrameQpParser::EncodedFrameQpParser() { ResetLayers(1); }

EncodedFrameQpParser::~EncodedFrameQpParser() = default;

void EncodedFrameQpParser::ResetLayers(size_t layer_count) {
  h264_parsers_.clear();
  for (size_t i = 0; i < std::max<size_t>(layer_count, 1); ++i) {
    h264_parsers_.push_back(std::make_unique<H264BitstreamParser>());
  }
}

int EncodedFrameQpParser::ParseQp(VideoCodecType codec, absl::optional<int> spatial_index,
                                  const uint8_t* data, size_t size) {
  int qp = -1;
  switch (codec) {
    case kVideoCodecVP8:
      if (!vp8::GetQp(data, size, &qp)) qp = -1;
      break;
    case kVideoCodecVP9:
      if (!vp9::GetQp(data, size, &qp)) qp = -1;
      break;
    case kVideoCodecH264: {
      // A layer the encoder was not set up for shares the first layer's parser.
      size_t layer = spatial_index.value_or(0) > 0 ? static_cast<size_t>(*spatial_index) : 0;
      if (layer >= h264_parsers_.size()) layer = 0;
      H264BitstreamParser& parser = *h264_parsers_[layer];
      parser.ParseBitstream(data, size);
      if (!HasCodedSlice(codec, data, size) || !parser.GetLastSliceQp(&qp)) qp = -1;
      break;
    }
    case kVideoCodecH265:
      h265_parser_.ParseBitstream(data, size);
      if (!HasCodedSlice(codec, data, size) || !h265_parser_.GetLastSliceQp(&qp)) qp = -1;
      break;
    default:
      break;
  }
  return qp;
}

}  // namespace jni
}  // namespace vrtc
