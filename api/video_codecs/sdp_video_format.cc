/*
 * Constructors, equality and text form of SdpVideoFormat. Equality compares the name, the
 * parameters and the screencast flag, so two formats that differ only in is_screencast are
 * unequal.
 */
#include "api/video_codecs/sdp_video_format.h"

#include "rtc_base/strings/string_builder.h"

namespace vrtc {

SdpVideoFormat::SdpVideoFormat(const std::string& name) : name(name) {}
SdpVideoFormat::SdpVideoFormat(const std::string& name, const Parameters& parameters)
    : name(name), parameters(parameters) {}
SdpVideoFormat::SdpVideoFormat(const SdpVideoFormat&) = default;
SdpVideoFormat::SdpVideoFormat(SdpVideoFormat&&) = default;
SdpVideoFormat& SdpVideoFormat::operator=(const SdpVideoFormat&) = default;
SdpVideoFormat& SdpVideoFormat::operator=(SdpVideoFormat&&) = default;
SdpVideoFormat::~SdpVideoFormat() = default;

bool operator==(const SdpVideoFormat& a, const SdpVideoFormat& b) {
  return a.name == b.name && a.parameters == b.parameters && a.is_screencast == b.is_screencast;
}

std::string SdpVideoFormat::ToString() const {
  rtc::StringBuilder text;
  text << "Codec name: " << name << ", parameters: {";
  // Parameters are printed in std::map key order, each preceded by a space.
  for (const auto& kv : parameters) text << " " << kv.first << "=" << kv.second;
  text << " is_screencast=" << (is_screencast ? 1 : 0) << " }";
  return text.Release();
}

}  // namespace vrtc
