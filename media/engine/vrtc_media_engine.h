// The header-extension rules both media channels follow, the SDP bitrate
// limits of a codec, and the buffer of RTP packets whose SSRC no receive
// stream claimed yet.
//
//   if (!rtcmedia::ValidateRtpExtensions(params.extensions)) return false;
//   std::vector<vrtc::RtpExtension> send_extensions = rtcmedia::FilterRtpExtensions(
//       params.extensions, vrtc::RtpExtension::IsSupportedForVideo, /*filter_redundant=*/true);
//   rtcmedia::BitrateConstraints limits = rtcmedia::GetBitrateConfigForCodec(codec);
//
// Worker thread only.
#ifndef MEDIA_ENGINE_VRTC_MEDIA_ENGINE_H_
#define MEDIA_ENGINE_VRTC_MEDIA_ENGINE_H_

#include <vector>

#include "absl/strings/string_view.h"
#include "api/rtp_parameters.h"
#include "media/base/codec.h"

namespace rtcmedia {

// Ids outside 1..255 or used twice make the list invalid (logged as errors).
bool ValidateRtpExtensions(const std::vector<vrtc::RtpExtension>& extensions);

// The supported extensions, encrypted ones first, then by URI. With
// `filter_redundant` (the send side), repeated entries go and only one
// send-time extension for bandwidth estimation stays: transport-wide
// congestion control before absolute send time before the transmission
// time offset (absolute send time first under the field trial
// "VRTC-KeepAbsSendTimeExtension", and then transport-wide congestion
// control is kept beside it).
std::vector<vrtc::RtpExtension> FilterRtpExtensions(
    const std::vector<vrtc::RtpExtension>& extensions, bool (*supported)(absl::string_view),
    bool filter_redundant);

// Bitrate limits from SDP, in bps: -1 start and maximum mean unset.
struct BitrateConstraints {
  int min_bitrate_bps = 0;
  int start_bitrate_bps = -1;
  int max_bitrate_bps = -1;
};

// From the codec's "x-vrtc-min-bitrate", "x-vrtc-start-bitrate" and
// "x-vrtc-max-bitrate" (kbps); absent or non-positive values stay unset.
BitrateConstraints GetBitrateConfigForCodec(const Codec& codec);

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VRTC_MEDIA_ENGINE_H_
