/*
 * Turns the codec and header extension lists of one media kind into RtpCapabilities. Each codec
 * becomes a capability through ToCodecCapability, which maps its RTCP feedback parameters with
 * FeedbackParamToRtcpFeedback and drops the ones it cannot map. BuildCapabilities keeps only the
 * first rtx entry and derives the FEC mechanisms from which codec names appear. The two public
 * overloads differ only in codec type.
 */
#include "pc/rtp_capabilities.h"

#include <string>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Overload chosen at compile time by codec type: audio copies the channel count, video adds
// nothing.
void FillAudioSpecifics(const rtcmedia::AudioCodec& codec, RtpCodecCapability* capability) {
  capability->num_channels = static_cast<int>(codec.channels);
}

void FillAudioSpecifics(const rtcmedia::VideoCodec& /*codec*/, RtpCodecCapability* /*capability*/) {}

// Declared for all types but defined only for the two codec types, so any other type fails to
// link.
template <typename C>
rtcmedia::MediaType KindOf();
template <>
rtcmedia::MediaType KindOf<rtcmedia::AudioCodec>() {
  return rtcmedia::MEDIA_TYPE_AUDIO;
}
template <>
rtcmedia::MediaType KindOf<rtcmedia::VideoCodec>() {
  return rtcmedia::MEDIA_TYPE_VIDEO;
}

template <typename C>
RtpCodecCapability ToCodecCapability(const C& codec) {
  RtpCodecCapability capability;
  capability.name = codec.name;
  capability.kind = KindOf<C>();
  capability.clock_rate = codec.clockrate;
  capability.preferred_payload_type = codec.id;
  FillAudioSpecifics(codec, &capability);
  // Parameters that FeedbackParamToRtcpFeedback rejects are left out, so the list may be shorter
  // than the codec's.
  for (const rtcmedia::FeedbackParam& param : codec.feedback_params.params()) {
    absl::optional<RtcpFeedback> feedback = FeedbackParamToRtcpFeedback(param);
    if (feedback) capability.rtcp_feedback.push_back(*feedback);
  }
  capability.parameters.insert(codec.params.begin(), codec.params.end());
  // RTX stands for every codec it repeats; its "apt" names one of them.
  if (codec.name == "rtx") capability.parameters.clear();
  return capability;
}

template <typename C>
RtpCapabilities BuildCapabilities(const std::vector<C>& codecs,
                                  const std::vector<RtpHeaderExtensionCapability>& extensions) {
  RtpCapabilities capabilities;
  bool have_red = false;
  bool have_ulpfec = false;
  bool have_flexfec = false;
  bool have_rs_fec = false;
  bool have_rq_fec = false;
  bool have_rtx = false;
  // Names must match exactly. Repeated FEC codec entries are all kept; they just set the same flag
  // again.
  for (const C& codec : codecs) {
    if (codec.name == "red") {
      have_red = true;
    } else if (codec.name == "ulpfec") {
      have_ulpfec = true;
    } else if (codec.name == "flexfec-03") {
      have_flexfec = true;
    } else if (codec.name == "rs-fec") {
      have_rs_fec = true;
    } else if (codec.name == "rq-fec") {
      have_rq_fec = true;
    } else if (codec.name == "rtx") {
      // Later rtx entries are skipped outright, so only the first one's payload type is offered.
      if (have_rtx) continue;
      have_rtx = true;
    }
    capabilities.codecs.push_back(ToCodecCapability(codec));
  }
  for (const RtpHeaderExtensionCapability& extension : extensions) {
    // Only the URI and preferred id are carried over.
    RtpHeaderExtensionCapability capability(extension.uri);
    capability.preferred_id = extension.preferred_id;
    capabilities.header_extensions.push_back(capability);
  }
  // Order is fixed: RED, RED_AND_ULPFEC, FLEXFEC, RS_FEC, RQ_FEC. ulpfec counts only beside red;
  // for example codecs VP8, red, ulpfec, rtx, rtx give four codecs and fec RED, RED_AND_ULPFEC.
  if (have_red) capabilities.fec.push_back(FecMechanism::RED);
  if (have_red && have_ulpfec) capabilities.fec.push_back(FecMechanism::RED_AND_ULPFEC);
  if (have_flexfec) capabilities.fec.push_back(FecMechanism::FLEXFEC);
  if (have_rs_fec) capabilities.fec.push_back(FecMechanism::RS_FEC);
  if (have_rq_fec) capabilities.fec.push_back(FecMechanism::RQ_FEC);
  return capabilities;
}

}  // namespace

// Accepts only known id and parameter pairs: "ccm" with "fir", "nack" with no parameter or "pli",
// and "vrtc-lntf", "vrtc-remb" and "transport-cc" with none. Anything else is logged and gives
// nullopt; for example "ccm" with an empty parameter gives nullopt, while "nack" with "pli" gives
// NACK with PLI.
absl::optional<RtcpFeedback> FeedbackParamToRtcpFeedback(const rtcmedia::FeedbackParam& param) {
  const std::string& id = param.id();
  const std::string& parameter = param.param();
  if (id == "ccm") {
    if (parameter == "fir") return RtcpFeedback(RtcpFeedbackType::CCM, RtcpFeedbackMessageType::FIR);
    RTC_LOG(LS_WARNING) << "Unsupported parameter for CCM RTCP feedback: " << parameter;
    return absl::nullopt;
  }
  if (id == "vrtc-lntf") {
    if (parameter.empty()) return RtcpFeedback(RtcpFeedbackType::LNTF);
    RTC_LOG(LS_WARNING) << "Unsupported parameter for LNTF RTCP feedback: " << parameter;
    return absl::nullopt;
  }
  if (id == "nack") {
    if (parameter.empty()) {
      return RtcpFeedback(RtcpFeedbackType::NACK, RtcpFeedbackMessageType::GENERIC_NACK);
    }
    if (parameter == "pli") return RtcpFeedback(RtcpFeedbackType::NACK, RtcpFeedbackMessageType::PLI);
    RTC_LOG(LS_WARNING) << "Unsupported parameter for NACK RTCP feedback: " << parameter;
    return absl::nullopt;
  }
  if (id == "vrtc-remb") {
    if (parameter.empty()) return RtcpFeedback(RtcpFeedbackType::REMB);
    RTC_LOG(LS_WARNING) << "Unsupported parameter for REMB RTCP feedback: " << parameter;
    return absl::nullopt;
  }
  if (id == "transport-cc") {
    if (parameter.empty()) return RtcpFeedback(RtcpFeedbackType::TRANSPORT_CC);
    RTC_LOG(LS_WARNING) << "Unsupported parameter for transport-cc RTCP feedback: " << parameter;
    return absl::nullopt;
  }
  RTC_LOG(LS_WARNING) << "Unsupported RTCP feedback type: " << id;
  return absl::nullopt;
}

RtpCapabilities BuildRtpCapabilities(const std::vector<rtcmedia::AudioCodec>& codecs,
                                     const std::vector<RtpHeaderExtensionCapability>& extensions) {
  return BuildCapabilities(codecs, extensions);
}

RtpCapabilities BuildRtpCapabilities(const std::vector<rtcmedia::VideoCodec>& codecs,
                                     const std::vector<RtpHeaderExtensionCapability>& extensions) {
  return BuildCapabilities(codecs, extensions);
}

}  // namespace vrtc
