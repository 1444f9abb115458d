// libFuzzer entry point for ICE server lists: the input is a list of server
// records, one field per line, the line's first byte saying which field it
// fills ('u' a URL, 'U' the older single URI, 'n' the user name, 'p' the
// password, 'h' the host name, 'c' the certificate policy, '-' a new server).
// Whatever parses must yield usable ports and descending TURN priorities.
// Built in the fuzzing configuration (NORVANE_FUZZERS):
//   build-asan/pc/ice_server_parsing_fuzzer -max_total_time=60 corpus/ pc/ice_server_parsing_fuzzer_seeds
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pc/ice_server_parsing.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  vrtc::PeerConnectionInterface::IceServers servers(1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::string value = line.substr(1);
    vrtc::PeerConnectionInterface::IceServer& server = servers.back();
    switch (line[0]) {
      case 'u': server.urls.push_back(value); break;
      case 'U': server.uri = value; break;
      case 'n': server.username = value; break;
      case 'p': server.password = value; break;
      case 'h': server.hostname = value; break;
      case 'c': server.tls_cert_policy = value.empty() ? 0 : value[0] - '0'; break;
      case '-': servers.emplace_back(); break;
      default: break;
    }
  }
  rtcmedia::ServerAddresses stun;
  std::vector<rtcmedia::RelayServerConfig> turn;
  if (vrtc::ParseIceServerList(servers, &stun, &turn) != vrtc::RTCErrorType::NONE) return 0;
  for (const rtc::SocketAddress& address : stun) {
    if (address.port() == 0 || address.hostname().empty()) abort();
  }
  int expected_priority = static_cast<int>(turn.size());
  for (const rtcmedia::RelayServerConfig& config : turn) {
    if (config.priority != --expected_priority) abort();
    if (config.ports.size() != 1 || config.ports[0].address.port() == 0) abort();
    if (config.credentials.username.empty() || config.credentials.password.empty()) abort();
  }
  return 0;
}
