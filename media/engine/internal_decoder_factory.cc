/*
 * Creates VP8 decoders over libvpx and H.264 and H.265 decoders through their codec modules, after
 * checking the requested format against the supported list. CreateVideoDecoder calls
 * GetSupportedFormats and matches with rtcmedia::IsSameCodec, so that list is both what is
 * advertised and what gates creation.
 */
#include "media/engine/internal_decoder_factory.h"

#include "absl/strings/match.h"
#include "media/base/codec.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/h265/include/h265.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"
#include "rtc_base/logging.h"

namespace vrtc {

std::vector<SdpVideoFormat> InternalDecoderFactory::GetSupportedFormats() const {
  // VP8 first, then the H.264 and H.265 lists in their own order; the tests check this order.
  std::vector<SdpVideoFormat> formats = {SdpVideoFormat("VP8")};
  for (const SdpVideoFormat& format : SupportedH264Codecs()) formats.push_back(format);
  for (const SdpVideoFormat& format : SupportedH265Codecs()) formats.push_back(format);
  return formats;
}

std::unique_ptr<VideoDecoder> InternalDecoderFactory::CreateVideoDecoder(
    const SdpVideoFormat& format) {
  bool supported = false;
  // IsSameCodec compares parameters as well, so an H.264 format with an unlisted profile is
  // refused even though its name is supported.
  for (const SdpVideoFormat& candidate : GetSupportedFormats()) {
    if (rtcmedia::IsSameCodec(format.name, format.parameters, candidate.name,
                              candidate.parameters)) {
      supported = true;
      break;
    }
  }
  if (!supported) {
    RTC_LOG(LS_ERROR) << "Trying to create decoder for unsupported format";
    return nullptr;
  }
  if (absl::EqualsIgnoreCase(format.name, "VP8")) return CreateLibvpxVp8Decoder();
  if (absl::EqualsIgnoreCase(format.name, "H264")) return H264Decoder::Create();
  if (absl::EqualsIgnoreCase(format.name, "H265")) return H265Decoder::Create();
  // Reached only by a format that matched the list but whose name is none of the three.
  return nullptr;
}

}  // namespace vrtc
