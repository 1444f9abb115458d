// The video content-type byte that travels with key frames: bit 0 marks
// screen content, bits 1-3 hold the simulcast id and bits 3-5 the experiment
// id (two 3-bit fields that share bit 3, as senders write them). Statistics
// split their figures by this byte.
//
//   uint8_t content_type = frame.content_type;
//   if (vrtc::videocontenttype::IsScreenshare(content_type)) prefix = "...Screenshare";
//   int simulcast_id = vrtc::videocontenttype::GetSimulcastId(content_type);
#ifndef API_VIDEO_VIDEO_CONTENT_TYPE_H_
#define API_VIDEO_VIDEO_CONTENT_TYPE_H_

#include <stdint.h>

namespace vrtc {
namespace videocontenttype {

constexpr uint8_t kScreenshareBit = 0x01;
constexpr uint8_t kSimulcastShift = 1;
constexpr uint8_t kExperimentShift = 3;
constexpr uint8_t kThreeBits = 0x07;

inline bool IsScreenshare(uint8_t content_type) { return (content_type & kScreenshareBit) != 0; }
inline int GetSimulcastId(uint8_t content_type) {
  return (content_type >> kSimulcastShift) & kThreeBits;
}
inline int GetExperimentId(uint8_t content_type) {
  return (content_type >> kExperimentShift) & kThreeBits;
}

}  // namespace videocontenttype
}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_CONTENT_TYPE_H_
