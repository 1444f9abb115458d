/*
 * Tests of ParseIceServerList. Each test builds IceServer records, mostly through Server(), which
 * fills in credentials. Parse() or ParseUrl() then collects the returned error and both outputs
 * into a Parsed value, and the test checks hosts, ports, protocols, credentials, priorities and
 * logged messages. Refusal tests capture the log with ScopedLogCapture and look for a substring.
 * One test calls ParseIceServerList twice into the same outputs, to show that priorities are
 * renumbered over entries already present and that a failing call leaves what it had added.
 */
#include "pc/ice_server_parsing.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "p2p/base/port_interface.h"
#include "rtc_base/socket_address.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using IceServer = PeerConnectionInterface::IceServer;

// Credentials are filled so that TURN URLs pass the credential check; tests that need one missing
// clear it afterwards.
IceServer Server(std::vector<std::string> urls) {
  IceServer server;
  server.urls = std::move(urls);
  server.username = "user";
  server.password = "secret";
  return server;
}

// Built fresh by each Parse call, so both outputs start empty and hold only what that call
// appended.
struct Parsed {
  RTCErrorType error;
  rtcmedia::ServerAddresses stun;
  std::vector<rtcmedia::RelayServerConfig> turn;
};

Parsed Parse(const PeerConnectionInterface::IceServers& servers) {
  Parsed parsed;
  parsed.error = ParseIceServerList(servers, &parsed.stun, &parsed.turn);
  return parsed;
}

// One server with one URL, so an accepted URL yields exactly one entry of one kind. A TURN entry
// then gets priority 0, since n - 1 is 0 for n = 1.
Parsed ParseUrl(const std::string& url) { return Parse({Server({url})}); }

struct UrlCase {
  const char* url;
  // For a TURN entry, or a STUN entry when `proto` is empty.
  const char* host;
  // The expected port: where the URL names none, 3478 for stun, stuns and turn, and 5349 for
  // turns.
  int port;
  const char* proto;  // "udp", "tcp", "tls"; null for STUN
};

// The cases show that turns always gives TLS whatever its transport parameter, that the transport
// value is matched without regard to case ("TCP"), and that IPv6 hosts are stored without their
// brackets.
TEST(IceServerParsingTest, AcceptedUrls) {
  const UrlCase cases[] = {
      {"stun:stun.example.org", "stun.example.org", 3478, nullptr},
      {"stuns:stun.example.org", "stun.example.org", 3478, nullptr},
      {"stun:192.0.2.1:19302", "192.0.2.1", 19302, nullptr},
      {"stun:[::1]:3478", "::1", 3478, nullptr},
      {"stun:[2001:db8::5]", "2001:db8::5", 3478, nullptr},
      {"stun:host:1", "host", 1, nullptr},
      {"stun:host:65535", "host", 65535, nullptr},
      {"turn:turn.example.org", "turn.example.org", 3478, "udp"},
      {"turn:turn.example.org?transport=tcp", "turn.example.org", 3478, "tcp"},
      {"turn:turn.example.org:80?transport=TCP", "turn.example.org", 80, "tcp"},
      {"turn:192.0.2.7?transport=udp", "192.0.2.7", 3478, "udp"},
      {"turns:turn.example.org", "turn.example.org", 5349, "tls"},
      {"turns:turn.example.org?transport=udp", "turn.example.org", 5349, "tls"},
      {"turns:turn.example.org:443?transport=tcp", "turn.example.org", 443, "tls"},
      // More than one "?": no transport parameter is taken.
      {"turn:host?transport=tcp?x", "host", 3478, "udp"},
  };
  // Parallel to proto_names: index i maps a name in the cases to its ProtocolType.
  const rtcmedia::ProtocolType protos[] = {rtcmedia::PROTO_UDP, rtcmedia::PROTO_TCP,
                                           rtcmedia::PROTO_TLS};
  const char* proto_names[] = {"udp", "tcp", "tls"};
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    Parsed parsed = ParseUrl(c.url);
    ASSERT_EQ(parsed.error, RTCErrorType::NONE);
    if (c.proto == nullptr) {
      ASSERT_EQ(parsed.stun.size(), 1u);
      EXPECT_THAT(parsed.turn, IsEmpty());
      EXPECT_EQ(parsed.stun.begin()->hostname(), c.host);
      EXPECT_EQ(parsed.stun.begin()->port(), c.port);
      continue;
    }
    ASSERT_EQ(parsed.turn.size(), 1u);
    EXPECT_THAT(parsed.stun, IsEmpty());
    const rtcmedia::RelayServerConfig& turn = parsed.turn[0];
    ASSERT_EQ(turn.ports.size(), 1u);
    EXPECT_EQ(turn.ports[0].address.hostname(), c.host);
    EXPECT_EQ(turn.ports[0].address.port(), c.port);
    // Only a name found in proto_names is checked; an unknown name would leave the protocol
    // untested.
    for (int i = 0; i < 3; ++i) {
      if (std::string(c.proto) == proto_names[i]) {
        EXPECT_EQ(turn.ports[0].proto, protos[i]);
      }
    }
    EXPECT_EQ(turn.credentials.username, "user");
    EXPECT_EQ(turn.credentials.password, "secret");
    EXPECT_EQ(turn.priority, 0);
  }
}

struct RefusedCase {
  const char* url;
  RTCErrorType error;
  const char* warning;
};

// Warnings are matched as substrings, so an expected text that ends in ": " checks only the
// message, not the echoed URL.
TEST(IceServerParsingTest, RefusedUrls) {
  const RefusedCase cases[] = {
      {"turn:host?transport=tls", RTCErrorType::SYNTAX_ERROR,
       "Transport parameter should always be udp or tcp."},
      {"turn:host?transport=", RTCErrorType::SYNTAX_ERROR,
       "Transport parameter should always be udp or tcp."},
      {"turn:host?transport", RTCErrorType::SYNTAX_ERROR, "Transport parameter missing value."},
      {"turn:host?proto=udp", RTCErrorType::SYNTAX_ERROR, "Invalid transport parameter key."},
      {"turn:host?", RTCErrorType::SYNTAX_ERROR, "Invalid transport parameter key."},
      {"stun:[::1:3478", RTCErrorType::SYNTAX_ERROR, "Invalid hostname format: stun:[::1:3478"},
      {"stun:[]:3478", RTCErrorType::SYNTAX_ERROR, "Invalid hostname format: "},
      {"stun:host:0", RTCErrorType::SYNTAX_ERROR, "Invalid port: 0"},
      {"stun:host:65536", RTCErrorType::SYNTAX_ERROR, "Invalid port: 65536"},
      {"stun:[::1]:65536", RTCErrorType::SYNTAX_ERROR, "Invalid port: 65536"},
      {"stun:host:+3478", RTCErrorType::SYNTAX_ERROR, "Invalid hostname format: "},
      {"stun:host:-1", RTCErrorType::SYNTAX_ERROR, "Invalid hostname format: "},
      {"stun:host: 3478", RTCErrorType::SYNTAX_ERROR, "Invalid hostname format: "},
      {"stun:host:", RTCErrorType::SYNTAX_ERROR, "Invalid hostname format: "},
      {"stun:host:99999999999", RTCErrorType::SYNTAX_ERROR, "Invalid hostname format: "},
      {"stun::3478", RTCErrorType::SYNTAX_ERROR, "Invalid hostname format: "},
      {"stun:[::1]:", RTCErrorType::SYNTAX_ERROR, "Invalid hostname format: "},
      {"STUN:host", RTCErrorType::SYNTAX_ERROR, "Invalid transport parameter in ICE URI: STUN:host"},
      {"Turn:host", RTCErrorType::SYNTAX_ERROR, "Invalid transport parameter in ICE URI: "},
      {"stunhost", RTCErrorType::SYNTAX_ERROR, "Missing ':' in ICE URI: stunhost"},
      {"stun:", RTCErrorType::SYNTAX_ERROR, "Empty hostname in ICE URI: stun:"},
      {"http:host", RTCErrorType::SYNTAX_ERROR, "Invalid transport parameter in ICE URI: "},
      {"turn:user@host", RTCErrorType::SYNTAX_ERROR,
       "Note that user-info@ in turn:-urls is long-deprecated."},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.url);
    // Created inside the loop, so each case sees only the log lines of its own parse.
    test::ScopedLogCapture log(rtc::LS_WARNING);
    Parsed parsed = ParseUrl(c.url);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_TRUE(log.Contains(c.warning)) << log.text();
    EXPECT_THAT(parsed.stun, IsEmpty());
    EXPECT_THAT(parsed.turn, IsEmpty());
  }
}

TEST(IceServerParsingTest, TurnNeedsCredentials) {
  // Clears one field at a time: the conditional expression picks which member of the copy is
  // emptied.
  for (const char* missing : {"username", "password"}) {
    IceServer server = Server({"turn:host"});
    (std::string(missing) == "username" ? server.username : server.password).clear();
    test::ScopedLogCapture log(rtc::LS_ERROR);
    EXPECT_EQ(Parse({server}).error, RTCErrorType::INVALID_PARAMETER);
    EXPECT_TRUE(log.Contains("TURN server with empty username or password"));
  }
  // STUN needs none.
  IceServer stun;
  // No username or password here, and a STUN URL still parses with NONE.
  stun.urls = {"stun:host"};
  EXPECT_EQ(Parse({stun}).error, RTCErrorType::NONE);
}

// With an IP in the URL, the hostname field supplies the address's host name while the IP comes
// from the URL. The TLS policy, ALPN protocols and curves are copied into the relay config. With a
// host name in the URL, a set hostname field is refused with INVALID_PARAMETER.
TEST(IceServerParsingTest, HostnameFieldNeedsAnIpInTheUrl) {
  IceServer server = Server({"turns:192.0.2.9:443"});
  server.hostname = "turn.example.org";
  server.tls_cert_policy = rtcmedia::TLS_CERT_POLICY_INSECURE_NO_CHECK;
  server.tls_alpn_protocols = {"h2"};
  server.tls_elliptic_curves = {"X25519"};
  Parsed parsed = Parse({server});
  ASSERT_EQ(parsed.error, RTCErrorType::NONE);
  const rtcmedia::RelayServerConfig& turn = parsed.turn[0];
  EXPECT_EQ(turn.ports[0].address.hostname(), "turn.example.org");
  EXPECT_EQ(turn.ports[0].address.ipaddr().ToString(), "192.0.2.9");
  EXPECT_EQ(turn.ports[0].address.port(), 443);
  EXPECT_EQ(turn.tls_cert_policy, rtcmedia::TLS_CERT_POLICY_INSECURE_NO_CHECK);
  EXPECT_THAT(turn.tls_alpn_protocols, ElementsAre("h2"));
  EXPECT_THAT(turn.tls_elliptic_curves, ElementsAre("X25519"));

  server.urls = {"turn:turn.example.org"};
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_EQ(Parse({server}).error, RTCErrorType::INVALID_PARAMETER);
  EXPECT_TRUE(log.Contains("IceServer has hostname field set, but URI does not contain an IP address."));

  // Any other policy value stays secure.
  IceServer secure = Server({"turn:host"});
  // 7 is not the insecure value, so the entry gets TLS_CERT_POLICY_SECURE.
  secure.tls_cert_policy = 7;
  EXPECT_EQ(Parse({secure}).turn[0].tls_cert_policy, rtcmedia::TLS_CERT_POLICY_SECURE);
}

// "stun:host" takes the default 3478, the same address as "stun:host:3478", so the set keeps one
// entry. The three TURN URLs across both servers keep their order and get 2, 1, 0.
TEST(IceServerParsingTest, RepeatedStunAddressIsOneEntryAndTurnPrioritiesDescend) {
  Parsed parsed = Parse({Server({"stun:host", "turn:a", "turn:b?transport=tcp"}),
                         Server({"stun:host:3478", "turns:c"})});
  ASSERT_EQ(parsed.error, RTCErrorType::NONE);
  EXPECT_EQ(parsed.stun.size(), 1u);
  ASSERT_EQ(parsed.turn.size(), 3u);
  EXPECT_EQ(parsed.turn[0].ports[0].address.hostname(), "a");
  EXPECT_EQ(parsed.turn[0].priority, 2);
  EXPECT_EQ(parsed.turn[1].priority, 1);
  EXPECT_EQ(parsed.turn[2].priority, 0);
}

TEST(IceServerParsingTest, PrioritiesCoverEntriesAlreadyInTheListAndFailureAssignsNone) {
  rtcmedia::ServerAddresses stun;
  std::vector<rtcmedia::RelayServerConfig> turn;
  ASSERT_EQ(ParseIceServerList({Server({"turn:a"})}, &stun, &turn), RTCErrorType::NONE);
  // The second call sees two entries (n = 2), so the earlier "a" is renumbered to 1 and "b" gets
  // 0.
  ASSERT_EQ(ParseIceServerList({Server({"turn:b"})}, &stun, &turn), RTCErrorType::NONE);
  EXPECT_EQ(turn[0].priority, 1);
  EXPECT_EQ(turn[1].priority, 0);

  // The URLs before the failing one stay added, without new priorities.
  EXPECT_EQ(ParseIceServerList({Server({"turn:c", "stun:d", "turn:e:0"})}, &stun, &turn),
            RTCErrorType::SYNTAX_ERROR);
  // "turn:c" and "stun:d" were appended before "turn:e:0" failed on port 0. Since no renumbering
  // happens, c keeps the 0 it was read with and turn[0] keeps 1.
  ASSERT_EQ(turn.size(), 3u);
  EXPECT_EQ(turn[2].priority, 0);
  EXPECT_EQ(turn[0].priority, 1);
  EXPECT_EQ(stun.size(), 1u);
}

TEST(IceServerParsingTest, EmptyServersAndUrlsAreSyntaxErrors) {
  IceServer empty;
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // A server with neither urls nor uri set is refused with SYNTAX_ERROR and logs "Empty uri.".
  EXPECT_EQ(Parse({empty}).error, RTCErrorType::SYNTAX_ERROR);
  EXPECT_TRUE(log.Contains("Empty uri."));
  // An empty string in the list fails the call even after a good URL.
  EXPECT_EQ(Parse({Server({"stun:a", ""})}).error, RTCErrorType::SYNTAX_ERROR);

  // The older single-URI field is used when the list is empty.
  IceServer single;
  single.uri = "stun:single";
  Parsed parsed = Parse({single});
  ASSERT_EQ(parsed.error, RTCErrorType::NONE);
  EXPECT_EQ(parsed.stun.begin()->hostname(), "single");
  // A list with no servers is not an error.
  EXPECT_EQ(Parse({}).error, RTCErrorType::NONE);
}

}  // namespace
}  // namespace vrtc
