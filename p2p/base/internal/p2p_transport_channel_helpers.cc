/*
 * Holds the out-of-line bodies of the channel helpers, so the header needs only forward
 * declarations of Connection and rtc::Network.
 */
#include "p2p/base/internal/p2p_transport_channel_helpers.h"

#include "p2p/base/connection.h"
#include "p2p/base/port.h"
#include "rtc_base/network.h"
#include "rtc_base/process_hooks.h"

namespace rtcmedia {
namespace channel_internal {

void RaiseEvent(const char* type, int32_t code, std::vector<std::string> fields) {
  PostRtcEvent(type, code, fields);
}

bool IsUsable(const Connection* connection) {
  return connection->write_state() == Connection::STATE_WRITABLE ||
         connection->write_state() == Connection::STATE_WRITE_UNRELIABLE;
}

bool IsTimedOut(const Connection* connection) {
  return connection->write_state() == Connection::STATE_WRITE_TIMEOUT;
}

// True if any one of the three states is missing, so a writable connection that has stopped
// receiving already counts as weak.
bool IsWeakConnection(const Connection* connection) {
  return !connection->writable() || !connection->receiving() || !connection->connected();
}

std::string Describe(const Connection* connection) {
  return connection != nullptr ? connection->ToString() : std::string("Null Connection");
}

// Guards against both a null connection and a connection without a port. AdapterTypeOf and
// LocalIpOf build on this and fall back to 0 and to an empty string.
const rtc::Network* NetworkOf(const Connection* connection) {
  return connection != nullptr && connection->port() != nullptr ? connection->port()->Network()
                                                                : nullptr;
}

int AdapterTypeOf(const Connection* connection) {
  const rtc::Network* network = NetworkOf(connection);
  return network != nullptr ? network->type() : 0;
}

std::string LocalIpOf(const Connection* connection) {
  const rtc::Network* network = NetworkOf(connection);
  return network != nullptr ? network->GetBestIP().ToString() : std::string();
}

}  // namespace channel_internal
}  // namespace rtcmedia
