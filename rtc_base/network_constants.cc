/*
 * Maps each single AdapterType value to the fixed readable name used in logs.
 */
#include "rtc_base/network_constants.h"

namespace rtc {

std::string AdapterTypeToString(AdapterType type) {
  switch (type) {
    case ADAPTER_TYPE_UNKNOWN:
      return "Unknown";
    case ADAPTER_TYPE_ETHERNET:
      return "Ethernet";
    case ADAPTER_TYPE_WIFI:
      return "Wifi";
    case ADAPTER_TYPE_CELLULAR:
      return "Cellular";
    case ADAPTER_TYPE_VPN:
      return "VPN";
    case ADAPTER_TYPE_LOOPBACK:
      return "Loopback";
    case ADAPTER_TYPE_ANY:
      return "Wildcard";
  }
  // Reached for combined masks or values outside the enum, e.g. ADAPTER_TYPE_WIFI |
  // ADAPTER_TYPE_VPN (10).
  return "";
}

}  // namespace rtc
