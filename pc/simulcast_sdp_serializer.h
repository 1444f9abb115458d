// Reads and writes the values of the "simulcast" and "rid" media attributes
// (the text after "a=simulcast:" and "a=rid:").
//
//   vrtc::SimulcastSdpSerializer serializer;
//   vrtc::RTCErrorOr<rtcmedia::SimulcastDescription> simulcast =
//       serializer.ReadSimulcast("send f;h,~q recv r");
//   if (!simulcast.ok()) return simulcast.error();   // SYNTAX_ERROR
//   std::string value = serializer.WriteRid(rid);    // "f send pt=96;max-width=1280"
#ifndef PC_SIMULCAST_SDP_SERIALIZER_H_
#define PC_SIMULCAST_SDP_SERIALIZER_H_

#include <string>

#include "absl/strings/string_view.h"
#include "api/rtc_error.h"
#include "media/base/stream_params.h"
#include "pc/simulcast_description.h"

namespace vrtc {

class SimulcastSdpSerializer {
 public:
  std::string WriteSimulcast(const rtcmedia::SimulcastDescription& simulcast) const;
  RTCErrorOr<rtcmedia::SimulcastDescription> ReadSimulcast(absl::string_view text) const;

  std::string WriteRid(const rtcmedia::RidDescription& rid) const;
  RTCErrorOr<rtcmedia::RidDescription> ReadRid(absl::string_view text) const;
};

}  // namespace vrtc

#endif  // PC_SIMULCAST_SDP_SERIALIZER_H_
