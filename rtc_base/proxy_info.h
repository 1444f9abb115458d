// The proxy settings a TCP connection may go through, and how the socket
// factory picks the adapter for them.
//
//   rtc::ProxyInfo proxy;
//   proxy.type = rtc::PROXY_SOCKS5;
//   proxy.address = rtc::SocketAddress("proxy.example.com", 1080);
//   proxy.username = "alice";
//   proxy.password = password_holder;   // an rtc::CryptString
#ifndef RTC_BASE_PROXY_INFO_H_
#define RTC_BASE_PROXY_INFO_H_

#include <string>

#include "rtc_base/crypt_string.h"
#include "rtc_base/socket_address.h"

namespace rtc {

enum ProxyType { PROXY_NONE = 0, PROXY_HTTPS = 1, PROXY_SOCKS5 = 2 };

struct ProxyInfo {
  ProxyType type = PROXY_NONE;
  SocketAddress address;
  // Kept for the settings' shape; nothing reads them.
  std::string autoconfig_url;
  bool autodetect = false;
  std::string bypass_list;
  std::string username;
  CryptString password;
};

}  // namespace rtc

#endif  // RTC_BASE_PROXY_INFO_H_
