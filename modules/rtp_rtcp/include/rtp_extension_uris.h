// The URIs that name RTP header extensions in SDP ("a=extmap:<id> <uri>").
//
// The URI text is an extension's identity on the wire and in negotiation, so
// these strings must match the far end's byte for byte.
//
//   map.RegisterByUri(3, vrtc::RtpExtensionUris::kTransportSequenceNumberUri);
//
// Kept here only until the media API's header-extension record carries the
// same constants; the extension table then refers to those and this header
// goes away.
#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_EXTENSION_URIS_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_EXTENSION_URIS_H_

namespace vrtc {

struct RtpExtensionUris {
  static constexpr char kTimestampOffsetUri[] = "urn:ietf:params:rtp-hdrext:toffset";
  static constexpr char kAudioLevelUri[] = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
  static constexpr char kAbsSendTimeUri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/abs-send-time";
  static constexpr char kAbsoluteCaptureTimeUri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/abs-capture-time";
  static constexpr char kVideoRotationUri[] = "urn:3gpp:video-orientation";
  static constexpr char kTransportSequenceNumberUri[] =
      "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
  static constexpr char kTransportSequenceNumberV2Uri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/transport-wide-cc-02";
  static constexpr char kPlayoutDelayUri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/playout-delay";
  static constexpr char kVideoContentTypeUri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/video-content-type";
  static constexpr char kVideoTimingUri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/video-timing";
  static constexpr char kFrameMarkingUri[] =
      "http://tools.ietf.org/html/draft-ietf-avtext-framemarking-07";
  static constexpr char kRidUri[] = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
  static constexpr char kRepairedRidUri[] =
      "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
  static constexpr char kMidUri[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
  static constexpr char kGenericFrameDescriptorUri00[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/generic-frame-descriptor-00";
  static constexpr char kGenericFrameDescriptorUri01[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/generic-frame-descriptor-01";
  static constexpr char kGenericFrameDescriptorUri02[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/generic-frame-descriptor-02";
  static constexpr char kColorSpaceUri[] = "http://www.vrtc.org/experiments/rtp-hdrext/color-space";
  static constexpr char kPtpTimeStampUri[] = "urn:norvane:rtp-header-ext:ptp-time-stamp";
  static constexpr char kVideoLayerIndicatorUri[] =
      "urn:norvane:rtp-header-ext:video-layer-indicator";
  static constexpr char kFecInfoUri[] = "urn:norvane:rtp-header-ext:fec-info";
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_EXTENSION_URIS_H_
