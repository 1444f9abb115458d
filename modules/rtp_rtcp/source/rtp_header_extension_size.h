// Bytes an RTP header-extension block will take, for senders that must know
// the header size before building a packet (FEC overhead, payload limits).
//
//   const vrtc::RtpExtensionSize kFecExtensions[] = {
//       {vrtc::kRtpExtensionTransportSequenceNumber, 2},
//       {vrtc::kRtpExtensionPtpTimeStamp, 12}};
//   size_t bytes = vrtc::HeaderExtensionBlockSize(kFecExtensions, map);
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_SIZE_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_SIZE_H_

#include <stddef.h>

#include "absl/types/span.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vrtc {

struct RtpExtensionSize {
  RtpExtensionType type;
  int value_size;
};

// Only extensions with an id in `registered` count. 0 when none does;
// otherwise the 4-byte block header plus the elements, rounded up to whole
// words, all elements in the two-byte form when any of them needs it.
size_t HeaderExtensionBlockSize(absl::Span<const RtpExtensionSize> extensions,
                                const RtpHeaderExtensionMap& registered);

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_SIZE_H_
