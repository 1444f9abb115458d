/*
 * Defines equality for the codec-specific settings structs, the VideoCodec defaults, the accessors
 * into its codec-specific union and the mapping between codec types and payload names. Each
 * accessor checks codecType before handing out the matching union member, so callers must set
 * codecType first. The constructor zeroes the whole union, so whichever member is read later
 * starts from zero. Name lookup ignores case and falls back to the generic type.
 */
#include "api/video_codecs/video_codec.h"

#include <string.h>

#include "absl/strings/match.h"
#include "rtc_base/checks.h"

namespace vrtc {

namespace {

constexpr char kPayloadNameVp8[] = "VP8";
constexpr char kPayloadNameVp9[] = "VP9";
constexpr char kPayloadNameH264[] = "H264";
constexpr char kPayloadNameH265[] = "H265";
constexpr char kPayloadNameGeneric[] = "Generic";
constexpr char kPayloadNameMultiplex[] = "Multiplex";

// Compares byte ranges by content: different lengths differ, and two empty ranges are equal
// whatever their pointers. With a nonzero length, a null pointer equals only another null.
bool SameBytes(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  if (a_len != b_len) return false;
  if (a_len == 0) return true;
  if (a == nullptr || b == nullptr) return a == b;
  return memcmp(a, b, a_len) == 0;
}

}  // namespace

bool VideoCodecVP8::operator==(const VideoCodecVP8& o) const {
  return complexity == o.complexity && numberOfTemporalLayers == o.numberOfTemporalLayers &&
         denoisingOn == o.denoisingOn && automaticResizeOn == o.automaticResizeOn &&
         frameDroppingOn == o.frameDroppingOn && keyFrameInterval == o.keyFrameInterval;
}

bool VideoCodecVP9::operator==(const VideoCodecVP9& o) const {
  return complexity == o.complexity && numberOfTemporalLayers == o.numberOfTemporalLayers &&
         denoisingOn == o.denoisingOn && frameDroppingOn == o.frameDroppingOn &&
         keyFrameInterval == o.keyFrameInterval && adaptiveQpMode == o.adaptiveQpMode &&
         automaticResizeOn == o.automaticResizeOn &&
         numberOfSpatialLayers == o.numberOfSpatialLayers && flexibleMode == o.flexibleMode &&
         interLayerPred == o.interLayerPred;
}

bool VideoCodecH264::operator==(const VideoCodecH264& o) const {
  // SPS and PPS are compared by their bytes, so two settings pointing at separate copies of the
  // same data are equal.
  return frameDroppingOn == o.frameDroppingOn && keyFrameInterval == o.keyFrameInterval &&
         SameBytes(spsData, spsLen, o.spsData, o.spsLen) &&
         SameBytes(ppsData, ppsLen, o.ppsData, o.ppsLen) &&
         numberOfTemporalLayers == o.numberOfTemporalLayers;
}

bool SpatialLayer::operator==(const SpatialLayer& o) const {
  return width == o.width && height == o.height && maxFramerate == o.maxFramerate &&
         numberOfTemporalLayers == o.numberOfTemporalLayers && maxBitrate == o.maxBitrate &&
         targetBitrate == o.targetBitrate && minBitrate == o.minBitrate && qpMax == o.qpMax &&
         active == o.active;
}

VideoCodec::VideoCodec()
    : codecType(kVideoCodecGeneric),
      plType(0),
      width(0),
      height(0),
      startBitrate(0),
      maxBitrate(0),
      minBitrate(0),
      maxFramerate(0),
      active(true),
      qpMax(0),
      numberOfSimulcastStreams(0),
      simulcastStream(),
      spatialLayers(),
      timing_frame_thresholds({0, 0}),
      mode(VideoCodecMode::kRealtimeVideo),
      expect_encode_from_texture(false),
      legacy_conference_mode(false),
      carried_flag_1(false),
      carried_value(0),
      carried_flag_2(false) {
  // Value-initialising a union zeroes only its first member; the settings
  // of every codec start at zero.
  memset(static_cast<void*>(&codec_specific_), 0, sizeof(codec_specific_));
}

VideoCodecVP8* VideoCodec::VP8() {
  // Aborts through RTC_CHECK when the codec is not VP8, rather than returning another codec's
  // bytes from the union; the other accessors below do the same for their own types.
  RTC_CHECK_EQ(codecType, kVideoCodecVP8);
  return &codec_specific_.VP8;
}
const VideoCodecVP8& VideoCodec::VP8() const {
  RTC_CHECK_EQ(codecType, kVideoCodecVP8);
  return codec_specific_.VP8;
}
VideoCodecVP9* VideoCodec::VP9() {
  RTC_CHECK_EQ(codecType, kVideoCodecVP9);
  return &codec_specific_.VP9;
}
const VideoCodecVP9& VideoCodec::VP9() const {
  RTC_CHECK_EQ(codecType, kVideoCodecVP9);
  return codec_specific_.VP9;
}
VideoCodecH264* VideoCodec::H264() {
  RTC_CHECK_EQ(codecType, kVideoCodecH264);
  return &codec_specific_.H264;
}
const VideoCodecH264& VideoCodec::H264() const {
  RTC_CHECK_EQ(codecType, kVideoCodecH264);
  return codec_specific_.H264;
}
VideoCodecH265* VideoCodec::H265() {
  RTC_CHECK_EQ(codecType, kVideoCodecH265);
  return &codec_specific_.H265;
}
const VideoCodecH265& VideoCodec::H265() const {
  RTC_CHECK_EQ(codecType, kVideoCodecH265);
  return codec_specific_.H265;
}

// Multiplex and every other unlisted type map to Generic, so
// CodecTypeFromName(CodecTypeToName(kVideoCodecMultiplex)) gives kVideoCodecGeneric.
const char* CodecTypeToName(VideoCodecType type) {
  switch (type) {
    case kVideoCodecVP8:
      return kPayloadNameVp8;
    case kVideoCodecVP9:
      return kPayloadNameVp9;
    case kVideoCodecH264:
      return kPayloadNameH264;
    case kVideoCodecH265:
      return kPayloadNameH265;
    default:
      return kPayloadNameGeneric;
  }
}

// Matching ignores case, so "h264" gives kVideoCodecH264; any name not listed gives
// kVideoCodecGeneric.
VideoCodecType CodecTypeFromName(absl::string_view name) {
  if (absl::EqualsIgnoreCase(name, kPayloadNameVp8)) return kVideoCodecVP8;
  if (absl::EqualsIgnoreCase(name, kPayloadNameVp9)) return kVideoCodecVP9;
  if (absl::EqualsIgnoreCase(name, kPayloadNameH264)) return kVideoCodecH264;
  if (absl::EqualsIgnoreCase(name, kPayloadNameH265)) return kVideoCodecH265;
  if (absl::EqualsIgnoreCase(name, kPayloadNameMultiplex)) return kVideoCodecMultiplex;
  return kVideoCodecGeneric;
}

}  // namespace vrtc
