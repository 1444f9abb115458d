/*
 * Out-of-line members of the send stream's records. They are the defaulted copies and destructors,
 * the constructors that bind the send transport, and printers that build text in a stack buffer of
 * kTextCapacity bytes through FixedStringBuilder. Equality of the codec specification compares its
 * fields one by one.
 */
#include "call/audio_send_stream.h"

#include "api/rtp_sender_interface.h"
#include "call/internal/text_helpers.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {

AudioSendStream::Stats::Stats() = default;
AudioSendStream::Stats::Stats(const Stats&) = default;
AudioSendStream::Stats& AudioSendStream::Stats::operator=(const Stats&) = default;
AudioSendStream::Stats::~Stats() = default;

AudioSendStream::Config::Config(Transport* send_transport,
                                const MediaTransportConfig& media_transport_config)
    : send_transport(send_transport), media_transport_config(media_transport_config) {}
// Delegates with a default-constructed MediaTransportConfig, so both constructors leave every
// other field at its default.
AudioSendStream::Config::Config(Transport* send_transport)
    : Config(send_transport, MediaTransportConfig()) {}
AudioSendStream::Config::Config(const Config&) = default;
AudioSendStream::Config& AudioSendStream::Config::operator=(const Config&) = default;
AudioSendStream::Config::~Config() = default;


std::string AudioSendStream::Config::Rtp::ToString() const {
  char buf[kTextCapacity];
  rtc::FixedStringBuilder sb(buf);
  sb << "{ssrc: " << ssrc;
  sb << ", rtx: " << rtx_ssrc;
  sb << ", extmap-allow-mixed: " << internal::TrueFalse(extmap_allow_mixed);
  sb << ", extensions: [";
  internal::AppendJoined(sb, extensions);
  sb << "]";
  sb << ", c_name: " << c_name;
  sb << "}";
  // view() points into the stack buffer, so the text is copied into a std::string before the
  // buffer goes out of scope.
  return std::string(sb.view());
}

std::string AudioSendStream::Config::ToString() const {
  char buf[kTextCapacity];
  rtc::FixedStringBuilder sb(buf);
  // The RTP text is built in its own buffer and then appended here, so the whole line must still
  // fit in this builder's kTextCapacity.
  sb << "{rtp: " << rtp.ToString();
  sb << ", rtcp_report_interval_ms: " << rtcp_report_interval_ms;
  // Prints only whether a transport is set, never its address.
  sb << ", send_transport: " << (send_transport ? "(Transport)" : "null");
  sb << ", media_transport_config: " << media_transport_config.DebugString();
  sb << ", min_bitrate_bps: " << min_bitrate_bps;
  sb << ", max_bitrate_bps: " << max_bitrate_bps;
  // An absent codec specification prints as <unset>, as an absent CNG payload type does below.
  sb << ", send_codec_spec: " << (send_codec_spec ? send_codec_spec->ToString() : "<unset>");
  sb << "}";
  return std::string(sb.view());
}

AudioSendStream::Config::SendCodecSpec::SendCodecSpec(int payload_type,
                                                      const SdpAudioFormat& format)
    : payload_type(payload_type), format(format) {}
AudioSendStream::Config::SendCodecSpec::SendCodecSpec(const SendCodecSpec&) = default;
AudioSendStream::Config::SendCodecSpec::~SendCodecSpec() = default;

std::string AudioSendStream::Config::SendCodecSpec::ToString() const {
  char buf[kTextCapacity];
  rtc::FixedStringBuilder sb(buf);
  sb << "{nack_enabled: " << internal::TrueFalse(nack_enabled);
  sb << ", transport_cc_enabled: " << internal::TrueFalse(transport_cc_enabled);
  sb << ", cng_payload_type: ";
  if (cng_payload_type) {
    sb << *cng_payload_type;
  } else {
    sb << "<unset>";
  }
  sb << ", payload_type: " << payload_type;
  sb << ", format: " << format.ToString();
  sb << "}";
  return std::string(sb.view());
}

bool AudioSendStream::Config::SendCodecSpec::operator==(const SendCodecSpec& rhs) const {
  // Also compares target_bitrate_bps, which ToString does not print, so two specs with identical
  // text can still be unequal.
  return nack_enabled == rhs.nack_enabled && transport_cc_enabled == rhs.transport_cc_enabled &&
         cng_payload_type == rhs.cng_payload_type && payload_type == rhs.payload_type &&
         format == rhs.format && target_bitrate_bps == rhs.target_bitrate_bps;
}

}  // namespace vrtc
