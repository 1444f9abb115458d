// The colour-space record carried by RTP's colour-space header extension and
// copied whole by frames and encoded images.
//
// The numeric codes are those of ITU-T H.273, which the extension puts on the
// wire byte for byte.
//
//   vrtc::ColorSpace cs;
//   cs.primaries = vrtc::ColorSpace::PrimaryID::kBT709;
//   cs.range = vrtc::ColorSpace::RangeID::kFull;
//   if (header.extension.color_space) ...
#ifndef API_VIDEO_COLOR_SPACE_H_
#define API_VIDEO_COLOR_SPACE_H_

#include <stdint.h>

#include "absl/types/optional.h"

namespace vrtc {

// High-dynamic-range metadata: mastering display and light levels.
struct HdrMetadata {
  // An x,y chromaticity pair, compared by exact float equality.
  struct Chromaticity {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Chromaticity& o) const { return x == o.x && y == o.y; }
  };
  Chromaticity primary_r;
  Chromaticity primary_g;
  Chromaticity primary_b;
  Chromaticity white_point;
  float luminance_max = 0.0f;  // nits
  float luminance_min = 0.0f;  // nits
  // Both light levels are 16-bit, so they range from 0 to 65535.
  uint16_t max_content_light_level = 0;
  uint16_t max_frame_average_light_level = 0;

  // Compares field by field and exactly, so a NaN in any float field makes a record unequal even
  // to itself.
  bool operator==(const HdrMetadata& o) const {
    return primary_r == o.primary_r && primary_g == o.primary_g &&
           primary_b == o.primary_b && white_point == o.white_point &&
           luminance_max == o.luminance_max && luminance_min == o.luminance_min &&
           max_content_light_level == o.max_content_light_level &&
           max_frame_average_light_level == o.max_frame_average_light_level;
  }
  bool operator!=(const HdrMetadata& o) const { return !(*this == o); }
};

struct ColorSpace {
  // Codes are not contiguous: 0, 3 and 13 to 21 have no enumerator, so a byte cast from elsewhere
  // may hold an unnamed value.
  enum class PrimaryID : uint8_t {
    kBT709 = 1,
    kUnspecified = 2,
    kBT470M = 4,
    kBT470BG = 5,
    kSMPTE170M = 6,
    kSMPTE240M = 7,
    kFILM = 8,
    kBT2020 = 9,
    kSMPTEST428 = 10,
    kSMPTEST431 = 11,
    kSMPTEST432 = 12,
    kJEDECP22 = 22,
  };
  // Code 3 has no enumerator here.
  enum class TransferID : uint8_t {
    kBT709 = 1,
    kUnspecified = 2,
    kGAMMA22 = 4,
    kGAMMA28 = 5,
    kSMPTE170M = 6,
    kSMPTE240M = 7,
    kLINEAR = 8,
    kLOG = 9,
    kLOG_SQRT = 10,
    kIEC61966_2_4 = 11,
    kBT1361_ECG = 12,
    kIEC61966_2_1 = 13,
    kBT2020_10 = 14,
    kBT2020_12 = 15,
    kSMPTEST2084 = 16,
    kSMPTEST428 = 17,
    kARIB_STD_B67 = 18,
  };
  // Code 3 has no enumerator, and unlike the two enums above, 0 is named (kRGB).
  enum class MatrixID : uint8_t {
    kRGB = 0,
    kBT709 = 1,
    kUnspecified = 2,
    kFCC = 4,
    kBT470BG = 5,
    kSMPTE170M = 6,
    kSMPTE240M = 7,
    kYCOCG = 8,
    kBT2020_NCL = 9,
    kBT2020_CL = 10,
    kSMPTE2085 = 11,
    kCDNCLS = 12,
    kCDCLS = 13,
    kBT2100_ICTCP = 14,
  };
  enum class RangeID : uint8_t {
    kInvalid = 0,
    kLimited = 1,
    kFull = 2,
    kDerived = 3,
  };
  enum class ChromaSiting : uint8_t {
    kUnspecified = 0,
    kCollocated = 1,
    kHalf = 2,
  };

  // Primaries, transfer and matrix all default to code 2, the unspecified value.
  PrimaryID primaries = PrimaryID::kUnspecified;
  TransferID transfer = TransferID::kUnspecified;
  MatrixID matrix = MatrixID::kUnspecified;
  // The default range is kInvalid (0), not an unspecified value like the three fields above.
  RangeID range = RangeID::kInvalid;
  ChromaSiting chroma_siting_horizontal = ChromaSiting::kUnspecified;
  ChromaSiting chroma_siting_vertical = ChromaSiting::kUnspecified;
  // Absent by default. In comparisons two absent values are equal, and absent never equals
  // present.
  absl::optional<HdrMetadata> hdr_metadata;

  // Every field counts, HDR metadata included, so records that differ only there are unequal.
  bool operator==(const ColorSpace& o) const {
    return primaries == o.primaries && transfer == o.transfer && matrix == o.matrix &&
           range == o.range && chroma_siting_horizontal == o.chroma_siting_horizontal &&
           chroma_siting_vertical == o.chroma_siting_vertical &&
           hdr_metadata == o.hdr_metadata;
  }
  bool operator!=(const ColorSpace& o) const { return !(*this == o); }
};

}  // namespace vrtc

#endif  // API_VIDEO_COLOR_SPACE_H_
