// Turning the ICE servers of a peer connection's configuration into the port
// allocator's inputs: the STUN server addresses and the TURN server
// configurations, from URLs such as "stun:stun.example.org",
// "turn:192.0.2.7:3478?transport=tcp" or "turns:[2001:db8::1]".
//
//   vrtc::PeerConnectionInterface::IceServer server;
//   server.urls = {"stun:stun.example.org", "turns:turn.example.org"};
//   server.username = "user";
//   server.password = "secret";
//   rtcmedia::ServerAddresses stun_servers;
//   std::vector<rtcmedia::RelayServerConfig> turn_servers;
//   vrtc::RTCErrorType error = vrtc::ParseIceServerList({server}, &stun_servers, &turn_servers);
//   // NONE; one STUN address (port 3478), one TLS relay on 5349 with priority 0.
//
// The URLs come from the application or from the server that hands the
// configuration out: every malformed piece is refused with a logged warning.
#ifndef PC_ICE_SERVER_PARSING_H_
#define PC_ICE_SERVER_PARSING_H_

#include <vector>

#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "p2p/base/port_allocator.h"

namespace vrtc {

// Appends to both outputs. On failure the URLs before the failing one stay
// added and no priorities are assigned; on success every TURN entry gets a
// priority, from n - 1 for the first of the n entries down to 0.
// NONE, SYNTAX_ERROR for a malformed URL, INVALID_PARAMETER for unusable
// TURN credentials or host names.
RTCErrorType ParseIceServerList(const PeerConnectionInterface::IceServers& servers,
                                rtcmedia::ServerAddresses* stun_servers,
                                std::vector<rtcmedia::RelayServerConfig>* turn_servers);

}  // namespace vrtc

#endif  // PC_ICE_SERVER_PARSING_H_
