/*
 * Builds the log texts of NackConfig and RtpConfig and says when a FEC record is usable.
 * RtpConfig::ToString writes every part, in a fixed order, into a stack buffer of kTextCapacity
 * through a FixedStringBuilder; AppendFec renders the three FEC records alike.
 */
#include "call/rtp_config.h"

#include <utility>

#include "call/internal/text_helpers.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {
namespace {

// The braces are the log vocabulary's: each part closes one after its FEC
// SSRCs and one after its protected SSRCs.
void AppendFec(rtc::FixedStringBuilder& sb, const char* name, const RtpConfig::Flexfec& fec) {
  sb << ", " << name << ": {payload_type: " << fec.payload_type;
  sb << ", ssrc: [";
  internal::AppendJoined(sb, fec.ssrcs);
  sb << "]}, protected_media_ssrcs: [";
  internal::AppendJoined(sb, fec.protected_media_ssrcs);
  sb << "]}";
}

}  // namespace

// The 1024-byte buffer suits this one short field.
std::string NackConfig::ToString() const {
  char buf[1024];
  rtc::FixedStringBuilder sb(buf);
  sb << "{rtp_history_ms: " << rtp_history_ms << "}";
  return std::string(sb.view());
}

// Defined here rather than inline in the header.
RtpConfig::RtpConfig() = default;
RtpConfig::RtpConfig(const RtpConfig&) = default;
RtpConfig::RtpConfig(RtpConfig&&) = default;
RtpConfig& RtpConfig::operator=(const RtpConfig&) = default;
RtpConfig& RtpConfig::operator=(RtpConfig&&) = default;
RtpConfig::~RtpConfig() = default;


// Requires a set payload type, at least one FEC SSRC, and exactly one protected media SSRC per FEC
// SSRC.
bool RtpConfig::Flexfec::IsCompleteAndEnabled() const {
  return payload_type != -1 && !ssrcs.empty() && ssrcs.size() == protected_media_ssrcs.size();
}


std::string RtpConfig::ToString() const {
  // On the stack; the builder stops at its capacity, and the string is copied out of the view
  // before the buffer goes away.
  char buf[kTextCapacity];
  rtc::FixedStringBuilder sb(buf);
  sb << "{ssrcs: [";
  internal::AppendJoined(sb, ssrcs);
  sb << "]";
  sb << ", rtcp_mode: "
     << (rtcp_mode == RtcpMode::kCompound ? "RtcpMode::kCompound" : "RtcpMode::kReducedSize");
  // Cast so the size_t value is streamed as an unsigned long.
  sb << ", max_packet_size: " << static_cast<unsigned long>(max_packet_size);
  sb << ", extmap-allow-mixed: " << internal::TrueFalse(extmap_allow_mixed);
  sb << ", extensions: [";
  internal::AppendJoined(sb, extensions);
  sb << "]";
  sb << ", lntf: " << (lntf.enabled ? "{enabled: true}" : "{enabled: false}");
  // The same text NackConfig::ToString gives, written straight into this buffer.
  sb << ", nack: {rtp_history_ms: " << nack.rtp_history_ms << "}";
  sb << ", ulpfec: {ulpfec_payload_type: " << ulpfec.ulpfec_payload_type
     << ", red_payload_type: " << ulpfec.red_payload_type
     << ", red_rtx_payload_type: " << ulpfec.red_rtx_payload_type << "}";
  sb << ", payload_name: " << payload_name;
  sb << ", payload_type: " << payload_type;
  sb << ", raw_payload: " << internal::TrueFalse(raw_payload);
  // Label strings as given; each record renders with the same format.
  AppendFec(sb, "Flexfec", flexfec);
  AppendFec(sb, "RSfec", RSfec);
  AppendFec(sb, "rqfec", rqfec);
  sb << ", rtx: {ssrcs: [";
  internal::AppendJoined(sb, rtx.ssrcs);
  sb << "], payload_type: " << rtx.payload_type << "}";
  sb << ", c_name: " << c_name;
  // Placed after the c_name with a space, not a comma.
  sb << " rids:{";
  internal::AppendJoined(sb, rids);
  sb << " }}";
  return std::string(sb.view());
}

}  // namespace vrtc
