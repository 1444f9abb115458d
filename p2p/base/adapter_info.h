// What the ICE channel tells the layers above about the network it sends on:
// the adapter of the selected connection (rtc::AdapterInfo) and the quality
// of every connection that has a round-trip sample (rtc::NetWorkInfo).
//
//   void OnAdapterInfo(const rtc::AdapterInfo& info) {
//     if (info.network_type == rtc::ADAPTER_TYPE_CELLULAR) ...
//   }
#ifndef P2P_BASE_ADAPTER_INFO_H_
#define P2P_BASE_ADAPTER_INFO_H_

#include <stdint.h>

#include <string>

namespace rtcmedia {
class Port;
}  // namespace rtcmedia

namespace rtc {

struct AdapterInfo {
  // The rtc::AdapterType of the selected connection's port network.
  int32_t network_type = 0;
  // That network's IP address text.
  std::string ip;
  // The selected connection's remote candidate protocol, when the channel
  // compares connection types; else empty.
  std::string protocol;
  std::string extra;
  // True for an exit-address change, false for a switch of connection.
  bool exit_address_changed = false;
};

struct NetWorkInfo {
  int32_t adapter_type = 0;
  std::string local_ip;
  int32_t rtt = 0;
  int32_t path_rtt = 0;
  int32_t loss = 0;
  bool selected = false;
  rtcmedia::Port* port = nullptr;
};

}  // namespace rtc

#endif  // P2P_BASE_ADAPTER_INFO_H_
