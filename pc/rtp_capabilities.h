// The media engine's codecs and header extensions as the public capability
// record the peer-connection factory hands out for senders and receivers.
//
//   std::vector<rtcmedia::VideoCodec> codecs = engine->video().codecs();
//   vrtc::RtpCapabilities caps =
//       vrtc::BuildRtpCapabilities(codecs, engine->video().GetRtpHeaderExtensions());
//   // caps.fec lists RED, RED_AND_ULPFEC, ... for the FEC codecs present.
#ifndef PC_RTP_CAPABILITIES_H_
#define PC_RTP_CAPABILITIES_H_

#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_parameters.h"
#include "media/base/codec.h"

namespace vrtc {

// Nothing, with a warning, for a feedback type or parameter the
// capabilities cannot express.
absl::optional<RtcpFeedback> FeedbackParamToRtcpFeedback(const rtcmedia::FeedbackParam& param);

// One capability per codec in order (one "rtx" only, without parameters),
// the extensions in order, and the FEC mechanisms the FEC codecs allow.
RtpCapabilities BuildRtpCapabilities(const std::vector<rtcmedia::AudioCodec>& codecs,
                                     const std::vector<RtpHeaderExtensionCapability>& extensions);
RtpCapabilities BuildRtpCapabilities(const std::vector<rtcmedia::VideoCodec>& codecs,
                                     const std::vector<RtpHeaderExtensionCapability>& extensions);

}  // namespace vrtc

#endif  // PC_RTP_CAPABILITIES_H_
