// The hook that binds new sockets to a chosen network.
//
// On a device with several networks (Wi-Fi and cellular at once), the
// platform's network monitor installs itself as the binder of the network
// thread's socket server; from then on every socket bound to a specific local
// address is first tied to the network owning that address:
//
//   class PlatformNetworkBinder : public rtc::NetworkBinderInterface {
//    public:
//     int BindSocketToNetwork(int socket_fd, const rtc::IPAddress& address,
//                             const std::string& interface_name) override {
//       ...  // ask the platform; return a NetworkBindingResult
//     }
//   };
//   network_thread->socketserver()->set_network_binder(&binder);
//
// No binder is installed by default, and sockets then bind the ordinary way.
#ifndef RTC_BASE_NETWORK_BINDER_INTERFACE_H_
#define RTC_BASE_NETWORK_BINDER_INTERFACE_H_

#include <string>

#include "rtc_base/ip_address.h"

namespace rtc {

// What BindSocketToNetwork returns. A socket only distinguishes success, "not
// implemented" (bind as usual) and every other value (failure).
enum NetworkBindingResult : int {
  NETWORK_BIND_SUCCESS = 0,
  NETWORK_BIND_FAILURE = -1,
  NETWORK_BIND_NOT_IMPLEMENTED = -2,
  NETWORK_BIND_ADDRESS_NOT_FOUND = -3,
  NETWORK_BIND_NETWORK_CHANGED = -4,
};

class NetworkBinderInterface {
 public:
  // Ties `socket_fd` to the network that owns `address` (named
  // `interface_name`, empty when unknown). Returns a NetworkBindingResult or
  // the platform's own non-zero failure code.
  virtual int BindSocketToNetwork(int socket_fd,
                                  const IPAddress& address,
                                  const std::string& interface_name) = 0;

 protected:
  virtual ~NetworkBinderInterface() = default;
};

}  // namespace rtc

#endif  // RTC_BASE_NETWORK_BINDER_INTERFACE_H_
