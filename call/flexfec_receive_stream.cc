/*
 * Gives the shared FEC receive configuration its text form for logs and its completeness check.
 */
#include "call/flexfec_receive_stream.h"

#include "rtc_base/strings/string_builder.h"

namespace vrtc {

FlexfecReceiveStream::Config::Config(Transport* rtcp_send_transport)
    : rtcp_send_transport(rtcp_send_transport) {}
FlexfecReceiveStream::Config::Config(const Config&) = default;
FlexfecReceiveStream::Config::~Config() = default;

std::string FlexfecReceiveStream::Config::ToString() const {
  rtc::StringBuilder out;
  out << "{payload_type: " << payload_type << ", remote_ssrc: " << remote_ssrc
      << ", local_ssrc: " << local_ssrc << ", protected_media_ssrcs: [";
  // Items are joined with ", " and an empty list prints as [].
  for (size_t i = 0; i < protected_media_ssrcs.size(); ++i) {
    out << (i == 0 ? "" : ", ") << protected_media_ssrcs[i];
  }
  out << "], transport_cc: " << (transport_cc ? "on" : "off") << ", rtp_header_extensions: [";
  for (size_t i = 0; i < rtp_header_extensions.size(); ++i) {
    out << (i == 0 ? "" : ", ") << rtp_header_extensions[i].ToString();
  }
  out << "]}";
  return out.Release();
}

// Payload type 0 counts as set and remote SSRC 0 as unset; an empty list and two SSRCs both fail;
// local_ssrc is not checked.
bool FlexfecReceiveStream::Config::IsCompleteAndEnabled() const {
  return payload_type >= 0 && remote_ssrc != 0 && protected_media_ssrcs.size() == 1;
}

}  // namespace vrtc
