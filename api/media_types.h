// The kinds of media a track, transceiver or media section carries.
//
//   RTC_LOG(LS_INFO) << "adding " << rtcmedia::MediaTypeToString(type) << " section";
#ifndef API_MEDIA_TYPES_H_
#define API_MEDIA_TYPES_H_

#include <stdint.h>

#include <string>

namespace rtcmedia {

enum MediaType : int32_t {
  MEDIA_TYPE_AUDIO = 0,
  MEDIA_TYPE_VIDEO = 1,
  MEDIA_TYPE_DATA = 2,
};

// "audio", "video" or "data"; any other value is a fatal check.
std::string MediaTypeToString(MediaType type);

}  // namespace rtcmedia

#endif  // API_MEDIA_TYPES_H_
