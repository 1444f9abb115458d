/*
 * Exercises SocketAddress through its text forms, its changes between host name and IP state,
 * loopback detection, equality and ordering, and the rule that copies do not carry the interface
 * name. It also round-trips addresses through sockaddr_storage and binds a real socket on the IPv6
 * loopback. Tests build IPs with ParsedIp, so a mistyped literal fails the test instead of quietly
 * giving a nil IP. The expected sensitive strings follow IPAddress's masking.
 */
#include "rtc_base/socket_address.h"

#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

IPAddress ParsedIp(const std::string& text) {
  IPAddress ip;
  // EXPECT rather than ASSERT lets the test continue with a nil IP while still reporting the bad
  // text.
  EXPECT_TRUE(IPFromString(text, &ip)) << text;
  return ip;
}

TEST(SocketAddressTest, DefaultIsNil) {
  SocketAddress addr;
  EXPECT_TRUE(addr.IsNil());
  EXPECT_FALSE(addr.IsUnresolvedIP());
  EXPECT_EQ(addr.family(), AF_UNSPEC);
  EXPECT_EQ(addr.port(), 0);
  // A nil IP has empty text, so only the separator and the port remain.
  EXPECT_EQ(addr.ToString(), ":0");
}

TEST(SocketAddressTest, TextForms) {
  struct Case {
    const char* host;
    int port;
    bool literal;
    const char* uri;
    const char* text;
    const char* sensitive;
  };
  // Each row gives the host text, the port, whether SetIP parses the text as a literal, and the
  // expected URI host, ToString and ToSensitiveString results; names are never masked, while IPs
  // keep only a leading part.
  const Case kCases[] = {
      {"localhost", 80, false, "localhost", "localhost:80", "localhost:80"},
      {"::1", 5, true, "[::1]", "[::1]:5", "[0:0:0:x:x:x:x:x]:5"},
      {"192.168.1.7", 3478, true, "192.168.1.7", "192.168.1.7:3478", "192.168.1.x:3478"},
      {"2001:db8::1", 65535, true, "[2001:db8::1]", "[2001:db8::1]:65535",
       "[2001:db8:0:x:x:x:x:x]:65535"},
      {"stun.example.org", 0, false, "stun.example.org", "stun.example.org:0",
       "stun.example.org:0"},
  };
  for (const Case& c : kCases) {
    SocketAddress addr(c.host, c.port);
    EXPECT_EQ(addr.literal(), c.literal) << c.host;
    // Nothing calls SetResolvedIP here, so every non-literal name is still unresolved.
    EXPECT_EQ(addr.IsUnresolvedIP(), !c.literal) << c.host;
    EXPECT_EQ(addr.hostname(), c.host);
    EXPECT_EQ(addr.HostAsURIString(), c.uri);
    EXPECT_EQ(addr.ToString(), c.text);
    EXPECT_EQ(addr.ToSensitiveString(), c.sensitive);
    EXPECT_EQ(addr.PortAsString(), std::to_string(c.port));
  }

  // Built from an IP, the host name is empty and the IP text is used.
  SocketAddress from_ip(ParsedIp("fe80::1"), 9);
  EXPECT_EQ(from_ip.hostname(), "");
  EXPECT_EQ(from_ip.ToString(), "[fe80::1]:9");
  EXPECT_EQ(SocketAddress(ParsedIp("10.0.0.1"), 1).ToSensitiveString(), "10.0.0.x:1");
}

TEST(SocketAddressTest, SetIpFromTextClearsAPreviousIp) {
  SocketAddress addr(ParsedIp("1.2.3.4"), 80);
  addr.SetIP("not.an.ip");
  EXPECT_TRUE(addr.ipaddr().IsNil());
  EXPECT_TRUE(addr.IsUnresolvedIP());
  EXPECT_EQ(addr.port(), 80);

  // A resolver fills in the IP and keeps the name.
  addr.SetResolvedIP(ParsedIp("5.6.7.8"));
  EXPECT_EQ(addr.hostname(), "not.an.ip");
  EXPECT_FALSE(addr.IsUnresolvedIP());
  // Even after resolution, the name is shown rather than 5.6.7.8.
  EXPECT_EQ(addr.ToString(), "not.an.ip:80");

  addr.SetScopeID(3);
  // SetIP with an IPAddress clears the name and literal flag and drops the scope 3.
  addr.SetIP(ParsedIp("::2"));
  EXPECT_EQ(addr.hostname(), "");
  EXPECT_FALSE(addr.literal());
  EXPECT_EQ(addr.scope_id(), 0);
  EXPECT_EQ(addr.ToString(), "[::2]:80");
}

TEST(SocketAddressTest, Loopback) {
  EXPECT_TRUE(SocketAddress("127.0.0.1", 1).IsLoopbackIP());
  EXPECT_TRUE(SocketAddress("127.9.9.9", 1).IsLoopbackIP());
  EXPECT_TRUE(SocketAddress("::1", 1).IsLoopbackIP());
  // An IPv4-mapped IPv6 loopback is expected not to count as loopback.
  EXPECT_FALSE(SocketAddress("::ffff:127.0.0.1", 1).IsLoopbackIP());
  // An unresolved "localhost" has no IP yet; once resolved to a wildcard it
  // counts as loopback by its name.
  SocketAddress localhost("localhost", 1);
  EXPECT_FALSE(localhost.IsLoopbackIP());
  localhost.SetResolvedIP(GetAnyIP(AF_INET));
  EXPECT_TRUE(localhost.IsLoopbackIP());
  SocketAddress other("example", 1);
  other.SetResolvedIP(GetAnyIP(AF_INET));
  EXPECT_FALSE(other.IsLoopbackIP());
}

TEST(SocketAddressTest, EqualityUsesHostNamesOnlyForWildcardOrUnsetIps) {
  SocketAddress a("a.example", 5);
  SocketAddress b("b.example", 5);
  a.SetResolvedIP(GetAnyIP(AF_INET));
  b.SetResolvedIP(GetAnyIP(AF_INET));
  EXPECT_NE(a, b);  // same wildcard IP and port, different names

  a.SetResolvedIP(ParsedIp("1.2.3.4"));
  b.SetResolvedIP(ParsedIp("1.2.3.4"));
  EXPECT_EQ(a, b);  // a concrete IP decides
  // Same IP, but the ports differ: 5 versus 6.
  EXPECT_NE(a, SocketAddress(ParsedIp("1.2.3.4"), 6));

  // Both IPs are nil, so the names decide.
  EXPECT_NE(SocketAddress("x", 1), SocketAddress("y", 1));
  EXPECT_EQ(SocketAddress("x", 1), SocketAddress("x", 1));
}

TEST(SocketAddressTest, Ordering) {
  // Unresolved names order by text only when their IPs are equal (both
  // unset).
  EXPECT_TRUE(SocketAddress("a", 9) < SocketAddress("b", 1));
  EXPECT_FALSE(SocketAddress("b", 1) < SocketAddress("a", 9));
  // Different IPs order by IP, whatever the names and ports.
  SocketAddress named("zzz", 1);
  named.SetResolvedIP(ParsedIp("1.1.1.1"));
  EXPECT_TRUE(named < SocketAddress(ParsedIp("2.2.2.2"), 0));
  EXPECT_TRUE(SocketAddress("zzz", 1) < SocketAddress(ParsedIp("0.0.0.1"), 0));  // unset first
  // Equal concrete IPs order by port.
  EXPECT_TRUE(SocketAddress(ParsedIp("1.1.1.1"), 1) < SocketAddress(ParsedIp("1.1.1.1"), 2));

  std::vector<SocketAddress> addrs = {SocketAddress(ParsedIp("::1"), 1), SocketAddress("b", 1),
                                      SocketAddress(ParsedIp("10.0.0.1"), 2), SocketAddress("a", 1),
                                      SocketAddress(ParsedIp("10.0.0.1"), 1)};
  std::sort(addrs.begin(), addrs.end());
  std::vector<std::string> texts;
  for (const SocketAddress& addr : addrs) texts.push_back(addr.ToString());
  EXPECT_EQ(texts, (std::vector<std::string>{"a:1", "b:1", "10.0.0.1:1", "10.0.0.1:2",
                                             "[::1]:1"}));
}

TEST(SocketAddressTest, InterfaceNameIsNotCopied) {
  SocketAddress bound(ParsedIp("192.168.0.2"), 0, "wlan0");
  EXPECT_EQ(bound.if_name(), "wlan0");
  SocketAddress copy(bound);
  EXPECT_EQ(copy.if_name(), "");
  // Equality ignores the interface name.
  EXPECT_EQ(copy, bound);

  SocketAddress target(ParsedIp("10.0.0.1"), 0, "rmnet0");
  target = bound;
  EXPECT_EQ(target.if_name(), "rmnet0");  // assignment leaves it alone
  // Clear makes the address nil but keeps "wlan0".
  bound.Clear();
  EXPECT_TRUE(bound.IsNil());
  EXPECT_EQ(bound.if_name(), "wlan0");
}

TEST(SocketAddressTest, SockAddrConversions) {
  sockaddr_storage storage;
  // Filling with 0xAB makes it visible whether ToSockAddrStorage zeroed the bytes it does not set.
  memset(&storage, 0xAB, sizeof(storage));
  SocketAddress v4("192.0.2.33", 3478);
  ASSERT_EQ(v4.ToSockAddrStorage(&storage), sizeof(sockaddr_in));
  EXPECT_EQ(sizeof(sockaddr_in), 16u);
  const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(&storage);
  EXPECT_EQ(sin->sin_family, AF_INET);
  EXPECT_EQ(sin->sin_port, htons(3478));
  EXPECT_EQ(sin->sin_addr.s_addr, inet_addr("192.0.2.33"));
  // The rest of the structure is zeroed.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&storage);
  // Checks every byte past the 16-byte IPv4 structure.
  for (size_t i = sizeof(sockaddr_in); i < sizeof(storage); ++i) ASSERT_EQ(bytes[i], 0) << i;

  SocketAddress back;
  ASSERT_TRUE(SocketAddressFromSockAddrStorage(storage, &back));
  // back has no host name and no literal flag, yet it equals v4 because a concrete IP decides
  // equality.
  EXPECT_EQ(back, v4);
  EXPECT_EQ(back.ToString(), "192.0.2.33:3478");

  SocketAddress v6("fe80::1", 443);
  // The scope is set after construction because the constructor's SetIP zeroes it.
  v6.SetScopeID(7);
  ASSERT_EQ(v6.ToSockAddrStorage(&storage), sizeof(sockaddr_in6));
  EXPECT_EQ(sizeof(sockaddr_in6), 28u);
  const sockaddr_in6* sin6 = reinterpret_cast<const sockaddr_in6*>(&storage);
  EXPECT_EQ(sin6->sin6_family, AF_INET6);
  EXPECT_EQ(sin6->sin6_port, htons(443));
  EXPECT_EQ(sin6->sin6_scope_id, 7u);
  ASSERT_TRUE(SocketAddressFromSockAddrStorage(storage, &back));
  EXPECT_EQ(back.ToString(), "[fe80::1]:443");
  EXPECT_EQ(back.scope_id(), 7);

  // IPv4 is never mapped into IPv6 form.
  EXPECT_EQ(SocketAddress("::ffff:1.2.3.4", 1).ToSockAddrStorage(&storage),
            sizeof(sockaddr_in6));
  // A plain IPv4 literal fills the 16-byte form.
  EXPECT_EQ(SocketAddress("1.2.3.4", 1).ToSockAddrStorage(&storage), sizeof(sockaddr_in));

  // Nil and unresolved addresses fill nothing but the family.
  EXPECT_EQ(SocketAddress().ToSockAddrStorage(&storage), 0u);
  // A nil IP's family is AF_UNSPEC, which is written even though 0 is returned.
  EXPECT_EQ(storage.ss_family, AF_UNSPEC);
  // An unresolved name has a nil IP too, so nothing usable is filled.
  EXPECT_EQ(SocketAddress("host", 1).ToSockAddrStorage(&storage), 0u);

  // Other families and a null output are refused, leaving the output alone.
  storage.ss_family = AF_UNIX;
  // Presetting back to v4 shows whether a refused conversion left it untouched.
  back = v4;
  EXPECT_FALSE(SocketAddressFromSockAddrStorage(storage, &back));
  EXPECT_EQ(back, v4);
  EXPECT_FALSE(SocketAddressFromSockAddrStorage(storage, nullptr));
}

TEST(SocketAddressTest, WorksWithRealSockets) {
  // Bind to an ephemeral loopback port and read the address back.
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  // Port 0 asks the kernel for an ephemeral port, which getsockname then reports.
  SocketAddress loopback("::1", 0);
  sockaddr_storage storage;
  const size_t len = loopback.ToSockAddrStorage(&storage);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&storage), static_cast<socklen_t>(len)), 0);
  sockaddr_storage bound_storage;
  socklen_t bound_len = sizeof(bound_storage);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&bound_storage), &bound_len), 0);
  close(fd);
  SocketAddress bound;
  ASSERT_TRUE(SocketAddressFromSockAddrStorage(bound_storage, &bound));
  EXPECT_TRUE(bound.IsLoopbackIP());
  // The kernel picked a real port, so a nonzero value shows the port came back through
  // SocketAddressFromSockAddrStorage.
  EXPECT_NE(bound.port(), 0);
  EXPECT_EQ(bound.ToString(), "[::1]:" + std::to_string(bound.port()));
}

TEST(SocketAddressTest, EmptyAddressWithFamily) {
  EXPECT_EQ(EmptySocketAddressWithFamily(AF_INET).ToString(), "0.0.0.0:0");
  EXPECT_EQ(EmptySocketAddressWithFamily(AF_INET6).ToString(), "[::]:0");
  EXPECT_TRUE(EmptySocketAddressWithFamily(AF_INET6).IsAnyIP());
  // AF_UNIX matches neither branch, so the default nil address comes back.
  EXPECT_TRUE(EmptySocketAddressWithFamily(AF_UNIX).IsNil());
}

}  // namespace
}  // namespace rtc
