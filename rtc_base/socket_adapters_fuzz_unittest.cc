// Bounded random-input run of the proxy handshakes: random bytes and mutated
// well-formed proxy replies, cut into random pieces, fed to the HTTPS-proxy,
// SOCKS5 and pseudo-TLS adapters. CI runs it under AddressSanitizer and
// UndefinedBehaviorSanitizer (label "fuzz"), so a read past the buffered
// bytes fails the run. The proxy side is an in-memory socket: the point is
// the parsers, not the network.
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/internal/pseudo_tls_greeting.h"
#include "rtc_base/test/proxy_reply_fuzz_target.h"

namespace rtc {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

std::string Mutate(std::string input, std::mt19937* rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  const int edits = std::uniform_int_distribution<int>(0, 4)(*rng);
  for (int i = 0; i < edits; ++i) {
    const size_t at = input.empty() ? 0 : (*rng)() % (input.size() + 1);
    switch ((*rng)() % 4) {
      case 0:
        if (at < input.size()) input[at] = static_cast<char>(byte(*rng));
        break;
      case 1:
        input.insert(at, 1, static_cast<char>(byte(*rng)));
        break;
      case 2:
        if (at < input.size()) input.erase(at, 1 + (*rng)() % 8);
        break;
      case 3:
        input.resize(at);
        break;
    }
  }
  return input;
}

std::string RandomBytes(std::mt19937* rng, size_t max_size) {
  std::string out(std::uniform_int_distribution<size_t>(0, max_size)(*rng), '\0');
  for (char& c : out) c = static_cast<char>((*rng)() & 0xff);
  return out;
}

struct Outcomes {
  int tunnels = 0;
  int failures = 0;
};

// One reply in pieces of a random size; the rules that hold whatever the
// reply held are checked by the shared fuzzing step.
void Drive(Outcomes* outcomes, proxy_fuzz::ProxyKind kind, const std::string& input,
           std::mt19937* rng) {
  const proxy_fuzz::ProxyReplyRun run = proxy_fuzz::DriveProxyReply(kind, input, 1 + (*rng)() % 64);
  EXPECT_EQ(run.violation, "");
  outcomes->tunnels += run.connects;
  outcomes->failures += run.closes;
}

TEST(SocketAdaptersFuzzTest, HttpsProxyReplies) {
  const std::vector<std::string> seeds = {
      "HTTP/1.0 200 Connection established\r\n\r\ntunnel bytes",
      "HTTP/1.1 407 Proxy Authentication Required\r\n"
      "Proxy-Authenticate: Basic realm=\"r\"\r\nProxy-Connection: Keep-Alive\r\n"
      "Content-Length: 12\r\n\r\n<html></html>HTTP/1.1 200 OK\r\n\r\nafter",
      "HTTP/1.1 407 Proxy Authentication Required\r\n"
      "Proxy-Authenticate: Digest realm=\"r\", nonce=\"abc\", qop=\"auth\", opaque=\"x\"\r\n"
      "Proxy-Authenticate: NTLM\r\nProxy-Connection: keep-alive\r\n\r\n"
      "HTTP/1.0 407 Again\r\nProxy-Authenticate: Digest realm=\"r\", nonce=\"d\"\r\n\r\n",
      "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\nbody\r\n",
      "HTTP/1.0 503 Busy\r\nContent-Length: 99999999999999999999999\r\n\r\n",
  };
  std::mt19937 rng(20261214);
  Outcomes outcomes;
  for (int i = 0; i < 3000; ++i) {
    const std::string input = (i % 5 == 4) ? RandomBytes(&rng, 2048)
                                           : Mutate(seeds[i % seeds.size()], &rng);
    Drive(&outcomes, proxy_fuzz::ProxyKind::kHttps, input, &rng);
    if (HasFailure()) FAIL() << "input #" << i;
  }
  // The mutations reach both ends of the handshake.
  EXPECT_GT(outcomes.tunnels, 100);
  EXPECT_GT(outcomes.failures, 100);
}

TEST(SocketAdaptersFuzzTest, SocksReplies) {
  const std::vector<std::string> seeds = {
      Bytes({5, 0, 5, 0, 0, 1, 1, 2, 3, 4, 0, 80}) + "data",
      Bytes({5, 2, 1, 0, 5, 0, 0, 3, 4}) + "bind" + Bytes({1, 187}) + "data",
      Bytes({5, 0, 5, 0, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}),
      Bytes({5, 2, 1, 1}),
      Bytes({5, 0, 5, 0, 0, 3, 255}) + std::string(255, 'n') + Bytes({0, 1}),
  };
  std::mt19937 rng(1080);
  Outcomes outcomes;
  for (int i = 0; i < 3000; ++i) {
    const std::string input = (i % 5 == 4) ? RandomBytes(&rng, 1500)
                                           : Mutate(seeds[i % seeds.size()], &rng);
    Drive(&outcomes, (i % 2) ? proxy_fuzz::ProxyKind::kSocksWithUser : proxy_fuzz::ProxyKind::kSocks,
          input, &rng);
    if (HasFailure()) FAIL() << "input #" << i;
  }
  // The mutations reach both ends of the handshake.
  EXPECT_GT(outcomes.tunnels, 100);
  EXPECT_GT(outcomes.failures, 100);
}

TEST(SocketAdaptersFuzzTest, PseudoTlsReplies) {
  const std::string greeting(reinterpret_cast<const char*>(internal::kPseudoTlsServerGreeting),
                             sizeof(internal::kPseudoTlsServerGreeting));
  std::mt19937 rng(79);
  Outcomes outcomes;
  for (int i = 0; i < 1000; ++i) {
    const std::string input =
        (i % 4 == 3) ? RandomBytes(&rng, 1500) : Mutate(greeting + "after", &rng);
    Drive(&outcomes, proxy_fuzz::ProxyKind::kPseudoTls, input, &rng);
    if (HasFailure()) FAIL() << "input #" << i;
  }
  // The mutations reach both ends of the handshake.
  EXPECT_GT(outcomes.tunnels, 100);
  EXPECT_GT(outcomes.failures, 100);
}

}  // namespace
}  // namespace rtc
