// Kinds of network adapter and what sending over each one costs.
//
//   rtc::AdapterType type = network->type();
//   RTC_LOG(LS_INFO) << rtc::AdapterTypeToString(type);  // "Wifi"
//
// The values are bits, so a set of kinds fits in one mask.
#ifndef RTC_BASE_NETWORK_CONSTANTS_H_
#define RTC_BASE_NETWORK_CONSTANTS_H_

#include <stdint.h>

#include <string>

namespace rtc {

enum AdapterType {
  ADAPTER_TYPE_UNKNOWN = 0,
  ADAPTER_TYPE_ETHERNET = 1 << 0,
  ADAPTER_TYPE_WIFI = 1 << 1,
  ADAPTER_TYPE_CELLULAR = 1 << 2,
  ADAPTER_TYPE_VPN = 1 << 3,
  ADAPTER_TYPE_LOOPBACK = 1 << 4,
  // The wildcard networks of rtc::NetworkManagerBase::GetAnyAddressNetworks.
  ADAPTER_TYPE_ANY = 1 << 5,
};

// Network cost by adapter type (rtc::Network::GetCost).
constexpr uint16_t kNetworkCostMax = 999;
constexpr uint16_t kNetworkCostHigh = 900;
constexpr uint16_t kNetworkCostUnknown = 50;
constexpr uint16_t kNetworkCostLow = 10;
constexpr uint16_t kNetworkCostMin = 0;

// "Unknown", "Ethernet", "Wifi", "Cellular", "VPN", "Loopback", "Wildcard";
// "" for values that are not one adapter type.
std::string AdapterTypeToString(AdapterType type);

}  // namespace rtc

#endif  // RTC_BASE_NETWORK_CONSTANTS_H_
