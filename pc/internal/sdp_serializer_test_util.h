// Helpers shared by the SDP serializer's tests: "\n" texts turned into
// "\r\n" SDP, and reading a text into a fresh JSEP description.
//
//   std::unique_ptr<vrtc::JsepSessionDescription> d = sdp_test::Read(sdp_test::Crlf(kOffer));
#ifndef PC_INTERNAL_SDP_SERIALIZER_TEST_UTIL_H_
#define PC_INTERNAL_SDP_SERIALIZER_TEST_UTIL_H_

#include <memory>
#include <string>

#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"

namespace vrtc {
namespace sdp_test {

// Every "\n" becomes "\r\n".
inline std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The description read from `sdp`, or null with `error` filled.
inline std::unique_ptr<JsepSessionDescription> Read(const std::string& sdp,
                                                    SdpReadError* error = nullptr) {
  auto jdesc = std::make_unique<JsepSessionDescription>(SdpType::kOffer);
  SdpReadError ignored;
  if (!SdpToSessionDescription(sdp, jdesc.get(), error ? error : &ignored)) return nullptr;
  return jdesc;
}

// The minimal session part in front of media sections.
constexpr char kSessionHead[] =
    "v=0\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\n"
    "s=-\n"
    "t=0 0\n";

}  // namespace sdp_test
}  // namespace vrtc

#endif  // PC_INTERNAL_SDP_SERIALIZER_TEST_UTIL_H_
