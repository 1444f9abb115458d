// vrtc::SdpVideoFormat: a video codec as negotiated in SDP (its name and
// format parameters), plus whether it is meant for screen content.
//
//   vrtc::SdpVideoFormat h264("H264", {{"packetization-mode", "1"},
//                                      {"profile-level-id", "42e01f"}});
//   h264.is_screencast = true;
//   RTC_LOG(LS_INFO) << h264.ToString();
//   // "Codec name: H264, parameters: { packetization-mode=1 profile-level-id=42e01f is_screencast=1 }"
#ifndef API_VIDEO_CODECS_SDP_VIDEO_FORMAT_H_
#define API_VIDEO_CODECS_SDP_VIDEO_FORMAT_H_

#include <map>
#include <string>

namespace vrtc {

struct SdpVideoFormat {
  using Parameters = std::map<std::string, std::string>;

  explicit SdpVideoFormat(const std::string& name);
  SdpVideoFormat(const std::string& name, const Parameters& parameters);
  SdpVideoFormat(const SdpVideoFormat&);
  SdpVideoFormat(SdpVideoFormat&&);
  SdpVideoFormat& operator=(const SdpVideoFormat&);
  SdpVideoFormat& operator=(SdpVideoFormat&&);
  ~SdpVideoFormat();

  // Names, parameters and the screencast flag all equal.
  friend bool operator==(const SdpVideoFormat& a, const SdpVideoFormat& b);
  friend bool operator!=(const SdpVideoFormat& a, const SdpVideoFormat& b) { return !(a == b); }

  std::string ToString() const;

  std::string name;
  Parameters parameters;
  bool is_screencast = false;
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_SDP_VIDEO_FORMAT_H_
