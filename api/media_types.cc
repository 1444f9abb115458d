/*
 * Converts a MediaType to its lowercase name, stopping the process through RTC_FATAL for any value
 * outside the three enumerators.
 */
#include "api/media_types.h"

#include "rtc_base/checks.h"

namespace rtcmedia {

std::string MediaTypeToString(MediaType type) {
  switch (type) {
    case MEDIA_TYPE_AUDIO:
      return "audio";
    case MEDIA_TYPE_VIDEO:
      return "video";
    case MEDIA_TYPE_DATA:
      return "data";
  }
  RTC_FATAL() << "Unknown media type " << static_cast<int>(type)
              << " in api/media_types";
  return "";
}

}  // namespace rtcmedia
