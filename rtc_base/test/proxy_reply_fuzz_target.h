// One fuzzing step for the proxy handshakes, shared by the libFuzzer entry
// point (rtc_base/socket_adapters_fuzzer.cc) and the bounded random-input
// test (rtc_base/socket_adapters_fuzz_unittest.cc).
//
// Reply bytes from a "proxy" go through the HTTPS-proxy (CONNECT), SOCKS5 or
// pseudo-TLS adapter over an in-memory socket that hands them out in pieces
// of a chosen size and accepts every (re)connect at once: the point is the
// reply parsers, not the network.
//
//   rtc::proxy_fuzz::ProxyReplyRun run =
//       rtc::proxy_fuzz::DriveProxyReply(rtc::proxy_fuzz::ProxyKind::kSocks, reply, 7);
//   if (!run.violation.empty()) abort();
#ifndef RTC_BASE_TEST_PROXY_REPLY_FUZZ_TARGET_H_
#define RTC_BASE_TEST_PROXY_REPLY_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace rtc {
namespace proxy_fuzz {

enum class ProxyKind {
  kHttps,           // CONNECT with a user name (answers challenges)
  kSocks,           // SOCKS5 without credentials
  kSocksWithUser,   // SOCKS5 offering user name and password
  kPseudoTls,       // the pseudo-TLS greeting
};

struct ProxyReplyRun {
  int connects = 0;  // tunnels reported to the owner
  int closes = 0;    // failures reported to the owner
  // What the owner read through the tunnel.
  std::string tunnel;
  // Empty when every rule that holds whatever the reply held; otherwise
  // which one broke.
  std::string violation;
};

// Connects the adapter of `kind` and feeds it `reply` in pieces of at most
// `chunk` bytes (at least 1).
ProxyReplyRun DriveProxyReply(ProxyKind kind, const std::string& reply, size_t chunk);

// The libFuzzer step: the first byte picks the kind, the second the piece
// size, the rest is the reply. Aborts on a broken rule.
void FuzzProxyReplyOnce(const uint8_t* data, size_t size);

}  // namespace proxy_fuzz
}  // namespace rtc

#endif  // RTC_BASE_TEST_PROXY_REPLY_FUZZ_TARGET_H_
