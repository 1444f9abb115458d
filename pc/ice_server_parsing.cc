/*
 * Turns the configured ICE servers into STUN addresses and TURN relay configurations.
 * ParseIceServerList walks each server's URLs (the single uri field when the urls list is empty)
 * and passes each URL to ParseIceServerUrl. That function splits off an optional ?transport=
 * parameter, reads the scheme and host through the helpers, applies default ports and checks the
 * port. It then files the result as a STUN address, or, given credentials, as a relay
 * configuration. The first bad URL ends the whole parse with its error, and relay priorities are
 * set only after every URL is read.
 */
#include "pc/ice_server_parsing.h"

#include <stddef.h>

#include <string>

#include "p2p/base/port.h"
#include "p2p/base/port_interface.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/logging.h"
#include "rtc_base/socket_address.h"

namespace vrtc {
namespace {

// In the order the scheme words are looked up.
enum class ServiceType { kStun, kStuns, kTurn, kTurns };

// Indexed in ServiceType order; the static_cast in GetServiceTypeAndHostnameFromUri depends on the
// two matching.
constexpr const char* kServiceTypeNames[] = {"stun", "stuns", "turn", "turns"};
// Used for stun, stuns and turn URLs alike. Only turns switches to 5349.
constexpr int kDefaultStunPort = 3478;
constexpr int kDefaultStunTlsPort = 5349;
constexpr const char kTransport[] = "transport";

bool GetServiceTypeAndHostnameFromUri(const std::string& in_str, ServiceType* service_type,
                                      std::string* hostname) {
  // Splits at the first colon. For example, "turn:host:3479" gives kTurn and hostname "host:3479".
  // An unknown scheme returns false without a log.
  const size_t colonpos = in_str.find(':');
  if (colonpos == std::string::npos) {
    RTC_LOG(LS_WARNING) << "Missing ':' in ICE URI: " << in_str;
    return false;
  }
  if (colonpos + 1 == in_str.length()) {
    RTC_LOG(LS_WARNING) << "Empty hostname in ICE URI: " << in_str;
    return false;
  }
  const std::string scheme = in_str.substr(0, colonpos);
  for (size_t i = 0; i < sizeof(kServiceTypeNames) / sizeof(kServiceTypeNames[0]); ++i) {
    if (scheme == kServiceTypeNames[i]) {
      *service_type = static_cast<ServiceType>(i);
      *hostname = in_str.substr(colonpos + 1);
      return true;
    }
  }
  return false;
}

// Decimal digits only, and within an int.
bool ParsePort(const std::string& in_str, int* port) {
  if (in_str.empty()) return false;
  long long value = 0;
  for (char c : in_str) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Stops before the value can overflow. The 1-65535 range is checked by the caller, so "0"
    // passes here.
    if (value > 0x7FFFFFFF) return false;
  }
  *port = static_cast<int>(value);
  return true;
}

// "host", "host:port", "[v6]" or "[v6]:port"; `port` keeps its value when
// none is given.
bool ParseHostnameAndPortFromString(const std::string& in_str, std::string* host, int* port) {
  std::string::size_type colonpos;
  // For "[::1]:3479", closebracket is 4, so host is "::1" and the port is read from index 6. For
  // "[::1]", no colon follows, so `port` is left unchanged.
  if (!in_str.empty() && in_str[0] == '[') {
    const std::string::size_type closebracket = in_str.rfind(']');
    if (closebracket == std::string::npos) return false;
    colonpos = in_str.find(':', closebracket);
    *host = in_str.substr(1, closebracket - 1);
    if (colonpos != std::string::npos) {
      // The port follows the colon that follows the bracket.
      const std::string::size_type port_start = closebracket + 2;
      if (port_start > in_str.length() ||
          !ParsePort(in_str.substr(port_start), port)) {
        return false;
      }
    }
  } else {
    colonpos = in_str.find(':');
    if (colonpos != std::string::npos) {
      // "host:" fails because ParsePort refuses an empty string.
      if (!ParsePort(in_str.substr(colonpos + 1), port)) return false;
      *host = in_str.substr(0, colonpos);
    } else {
      *host = in_str;
    }
  }
  // An empty host, as in ":3478" or "[]", is refused even when a port parsed.
  return !host->empty();
}

RTCErrorType ParseIceServerUrl(const PeerConnectionInterface::IceServer& server,
                               const std::string& url, rtcmedia::ServerAddresses* stun_servers,
                               std::vector<rtcmedia::RelayServerConfig>* turn_servers) {
  // The URL is "scheme:host[:port][?transport=udp|tcp]"; any other number of
  // "?" than one means there is no transport parameter.
  std::vector<std::string> tokens;
  {
    size_t start = 0;
    for (;;) {
      const size_t question = url.find('?', start);
      // Never empty: a URL without '?' gives one token, so tokens[0] always exists.
      tokens.push_back(url.substr(start, question == std::string::npos ? std::string::npos
                                                                       : question - start));
      if (question == std::string::npos) break;
      start = question + 1;
    }
  }
  rtcmedia::ProtocolType turn_transport_type = rtcmedia::PROTO_UDP;
  // With two or more '?', the URL has three or more tokens, and only tokens[0] is used.
  if (tokens.size() == 2) {
    const std::string& param = tokens[1];
    const size_t equals = param.find('=');
    // Without '=', substr takes the whole parameter, so a bare "transport" passes this check and
    // fails at the next one.
    if (param.substr(0, equals) != kTransport) {
      RTC_LOG(LS_WARNING) << "Invalid transport parameter key.";
      return RTCErrorType::SYNTAX_ERROR;
    }
    if (equals == std::string::npos) {
      RTC_LOG(LS_WARNING) << "Transport parameter missing value.";
      return RTCErrorType::SYNTAX_ERROR;
    }
    const std::string value = param.substr(equals + 1);
    // A NUL would cut the name short for the lookup and let "udp\0..." pass.
    if (value.find('\0') != std::string::npos ||
        !rtcmedia::StringToProto(value.c_str(), &turn_transport_type) ||
        (turn_transport_type != rtcmedia::PROTO_UDP && turn_transport_type != rtcmedia::PROTO_TCP)) {
      RTC_LOG(LS_WARNING) << "Transport parameter should always be udp or tcp.";
      return RTCErrorType::SYNTAX_ERROR;
    }
  }
  const std::string& uri_without_transport = tokens[0];

  std::string hoststring;
  ServiceType service_type;
  if (!GetServiceTypeAndHostnameFromUri(uri_without_transport, &service_type, &hoststring)) {
    RTC_LOG(LS_WARNING) << "Invalid transport parameter in ICE URI: " << url;
    return RTCErrorType::SYNTAX_ERROR;
  }

  int port = kDefaultStunPort;
  if (service_type == ServiceType::kTurns) {
    // TLS replaces any transport parameter given on a turns URL.
    port = kDefaultStunTlsPort;
    turn_transport_type = rtcmedia::PROTO_TLS;
  }

  // Credentials come from the server's username and password fields, not from the URL.
  if (hoststring.find('@') != std::string::npos) {
    RTC_LOG(LS_WARNING) << "Invalid url: " << uri_without_transport;
    RTC_LOG(LS_WARNING) << "Note that user-info@ in turn:-urls is long-deprecated.";
    return RTCErrorType::SYNTAX_ERROR;
  }

  std::string address;
  if (!ParseHostnameAndPortFromString(hoststring, &address, &port)) {
    RTC_LOG(LS_WARNING) << "Invalid hostname format: " << uri_without_transport;
    return RTCErrorType::SYNTAX_ERROR;
  }

  // Catches 0 and values above 65535, whether given or defaulted.
  if (port <= 0 || port > 0xffff) {
    RTC_LOG(LS_WARNING) << "Invalid port: " << port;
    return RTCErrorType::SYNTAX_ERROR;
  }

  switch (service_type) {
    case ServiceType::kStun:
    case ServiceType::kStuns:
      stun_servers->insert(rtc::SocketAddress(address, port));
      break;
    case ServiceType::kTurn:
    case ServiceType::kTurns: {
      // A relay entry needs both credentials; a missing one fails the whole parse as
      // INVALID_PARAMETER.
      if (server.username.empty() || server.password.empty()) {
        RTC_LOG(LS_ERROR) << "TURN server with empty username or password";
        return RTCErrorType::INVALID_PARAMETER;
      }
      // A host name given beside the URL names the server (for TLS); the URL
      // then has to carry the address to reach it at.
      rtc::SocketAddress socket_address(address, port);
      if (!server.hostname.empty()) {
        rtc::IPAddress ip;
        if (!rtc::IPFromString(address, &ip)) {
          RTC_LOG(LS_ERROR)
              << "IceServer has hostname field set, but URI does not contain an IP address.";
          return RTCErrorType::INVALID_PARAMETER;
        }
        // The address keeps the server's host name and carries the URL's IP as already resolved.
        socket_address = rtc::SocketAddress(server.hostname, port);
        socket_address.SetResolvedIP(ip);
      }
      rtcmedia::RelayServerConfig config(socket_address, server.username, server.password,
                                         turn_transport_type);
      // Only the insecure policy is copied; any other value leaves the configuration's own
      // default.
      if (server.tls_cert_policy == rtcmedia::TLS_CERT_POLICY_INSECURE_NO_CHECK) {
        config.tls_cert_policy = rtcmedia::TLS_CERT_POLICY_INSECURE_NO_CHECK;
      }
      config.tls_alpn_protocols = server.tls_alpn_protocols;
      config.tls_elliptic_curves = server.tls_elliptic_curves;
      turn_servers->push_back(std::move(config));
      break;
    }
  }
  return RTCErrorType::NONE;
}

}  // namespace

RTCErrorType ParseIceServerList(const PeerConnectionInterface::IceServers& servers,
                                rtcmedia::ServerAddresses* stun_servers,
                                std::vector<rtcmedia::RelayServerConfig>* turn_servers) {
  for (const PeerConnectionInterface::IceServer& server : servers) {
    // Built on every pass, even when urls is used. An empty uri with empty urls is reported as
    // "Empty uri.".
    const std::vector<std::string> single_uri{server.uri};
    const std::vector<std::string>& urls = !server.urls.empty() ? server.urls : single_uri;
    for (const std::string& url : urls) {
      if (url.empty()) {
        RTC_LOG(LS_ERROR) << "Empty uri.";
        return RTCErrorType::SYNTAX_ERROR;
      }
      const RTCErrorType error = ParseIceServerUrl(server, url, stun_servers, turn_servers);
      // Entries parsed before the failing URL stay in both output containers.
      if (error != RTCErrorType::NONE) return error;
    }
  }
  // The first server listed is the most preferred.
  int priority = static_cast<int>(turn_servers->size()) - 1;
  // Counts every entry in turn_servers, including any that were there before the call. With three
  // relays, the first gets 2, then 1, then 0.
  for (rtcmedia::RelayServerConfig& turn_server : *turn_servers) turn_server.priority = priority--;
  return RTCErrorType::NONE;
}

}  // namespace vrtc
