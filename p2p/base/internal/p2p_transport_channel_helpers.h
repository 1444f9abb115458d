// Small helpers the parts of rtcmedia::P2PTransportChannel share: readings
// of a connection's write state and network, and the event hook.
//
//   if (channel_internal::IsUsable(connection)) ...
//   RTC_LOG(LS_INFO) << channel_internal::Describe(maybe_null_connection);
#ifndef P2P_BASE_INTERNAL_P2P_TRANSPORT_CHANNEL_HELPERS_H_
#define P2P_BASE_INTERNAL_P2P_TRANSPORT_CHANNEL_HELPERS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"

namespace rtc {
class Network;
}  // namespace rtc

namespace rtcmedia {

class Connection;

namespace channel_internal {

// Raises a channel event through the process-wide event hook.
void RaiseEvent(const char* type, int32_t code, std::vector<std::string> fields);

inline int ValueOr(const absl::optional<int>& value, int fallback) {
  return value ? *value : fallback;
}

// Writable or write-unreliable.
bool IsUsable(const Connection* connection);
bool IsTimedOut(const Connection* connection);
// Not writable, not receiving or not connected.
bool IsWeakConnection(const Connection* connection);
// The connection's text, or "Null Connection".
std::string Describe(const Connection* connection);
// The network of the connection's port; null without one.
const rtc::Network* NetworkOf(const Connection* connection);
// The adapter type of that network; 0 without one.
int AdapterTypeOf(const Connection* connection);
// The network's best IP as text; empty without one.
std::string LocalIpOf(const Connection* connection);

}  // namespace channel_internal
}  // namespace rtcmedia

#endif  // P2P_BASE_INTERNAL_P2P_TRANSPORT_CHANNEL_HELPERS_H_
