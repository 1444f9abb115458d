// Small definitions shared by the RTP and RTCP code: the header-extension
// types and the fixed sizes of the RTP wire format.
//
//   if (map.GetId(vrtc::kRtpExtensionTransportSequenceNumber) != 0) ...
#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {

// The default (and usual) capacity of an RTP packet's buffer.
constexpr size_t kIpPacketSize = 1500;
// Fixed RTP header: flags, payload type, sequence number, timestamp, SSRC.
constexpr size_t kRtpHeaderSize = 12;

// The header extensions this stack knows. The numbering is fixed: a
// header-extension map keeps one id per type in an array indexed by it.
enum RtpExtensionType : uint8_t {
  kRtpExtensionNone = 0,
  kRtpExtensionTransmissionTimeOffset = 1,
  kRtpExtensionAudioLevel = 2,
  kRtpExtensionAbsoluteSendTime = 3,
  kRtpExtensionAbsoluteCaptureTime = 4,
  kRtpExtensionVideoRotation = 5,
  kRtpExtensionTransportSequenceNumber = 6,
  kRtpExtensionTransportSequenceNumber02 = 7,
  kRtpExtensionPlayoutDelay = 8,
  kRtpExtensionVideoContentType = 9,
  kRtpExtensionVideoTiming = 10,
  kRtpExtensionFrameMarking = 11,
  kRtpExtensionRtpStreamId = 12,
  kRtpExtensionRepairedRtpStreamId = 13,
  kRtpExtensionMid = 14,
  kRtpExtensionGenericFrameDescriptor00 = 15,
  kRtpExtensionGenericFrameDescriptor01 = 16,
  kRtpExtensionGenericFrameDescriptor02 = 17,
  kRtpExtensionColorSpace = 18,
  kRtpExtensionPtpTimeStamp = 19,
  kRtpExtensionVideoLayerIndicator = 20,
  kRtpExtensionFecInfo = 21,
  kRtpExtensionNumberOfExtensions = 22,  // array size, not a type
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
