/*
 * Tests rtc::IPAddress and its helpers in two ways: hand-picked cases with expected values, and a
 * table test. In the table test the C++ side prints every result for a list of addresses and for
 * every contiguous mask. An embedded Python script then recomputes each result with the ipaddress
 * module and reports any mismatch. Table lines are space-separated key=value pairs that the script
 * splits. Only IPv6 lines carry the prefix-test keys, since those tests apply to IPv6 addresses
 * only.
 */
#include "rtc_base/ip_address.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"

namespace rtc {
namespace {

IPAddress Ip(const std::string& text) {
  IPAddress ip;
  // A fixture text that fails to parse fails the test here but still returns an unset address, so
  // the calling check reports as well.
  EXPECT_TRUE(IPFromString(text, &ip)) << text;
  return ip;
}

TEST(IPAddressTest, ParsesAndPrints) {
  IPAddress ip;
  ASSERT_TRUE(IPFromString("192.168.1.7", &ip));
  EXPECT_EQ(ip.family(), AF_INET);
  // 192, 168, 1 and 7 are the bytes C0, A8, 01 and 07 of the host-order integer.
  EXPECT_EQ(ip.v4AddressAsHostOrderInteger(), 0xC0A80107u);
  EXPECT_EQ(ip.ToString(), "192.168.1.7");
  EXPECT_EQ(ip.Size(), 4u);
  EXPECT_EQ(ip, IPAddress(0xC0A80107u));

  ASSERT_TRUE(IPFromString("2001:0db8:0000:0000:0000:0000:0000:0001", &ip));
  EXPECT_EQ(ip.family(), AF_INET6);
  // The fully written form comes back compressed, as inet_ntop prints it.
  EXPECT_EQ(ip.ToString(), "2001:db8::1");
  EXPECT_EQ(ip.Size(), 16u);
  EXPECT_EQ(ip.v4AddressAsHostOrderInteger(), 0u);

  // A failed parse leaves the output unset, even when it held an address.
  const char* const kBad[] = {"", "1.2.3", "1.2.3.256", "localhost", "fe80::1%eth0",
                              "::g", " 1.2.3.4", "[::1]"};
  for (const char* text : kBad) {
    // Resetting to a set address before each parse lets IsNil prove the failure overwrote it;
    // inet_pton accepts none of the scope suffix, brackets, leading space or host name in the
    // list.
    ip = IPAddress(0x01020304u);
    EXPECT_FALSE(IPFromString(text, &ip)) << text;
    EXPECT_TRUE(ip.IsNil()) << text;
  }
  EXPECT_EQ(IPAddress().ToString(), "");
  EXPECT_EQ(IPAddress().Size(), 0u);
}

TEST(IPAddressTest, EqualityAndOrder) {
  EXPECT_EQ(IPAddress(), IPAddress());
  EXPECT_NE(IPAddress(), Ip("0.0.0.0"));
  EXPECT_NE(Ip("0.0.0.0"), Ip("::"));
  // Same value in different families: an IPv4 address and its IPv4-mapped IPv6 form compare
  // unequal.
  EXPECT_NE(Ip("1.2.3.4"), Ip("::ffff:1.2.3.4"));

  std::vector<IPAddress> ips = {Ip("::1"), Ip("10.0.0.1"), IPAddress(), Ip("9.255.0.1"),
                                Ip("::")};
  std::sort(ips.begin(), ips.end());
  ASSERT_EQ(ips.size(), 5u);
  EXPECT_TRUE(ips[0].IsNil());
  // Text order would put "10..." before "9..."; value order puts them the other way round.
  EXPECT_EQ(ips[1], Ip("9.255.0.1"));  // by value, not by text
  EXPECT_EQ(ips[2], Ip("10.0.0.1"));
  EXPECT_EQ(ips[3], Ip("::"));
  EXPECT_EQ(ips[4], Ip("::1"));
  EXPECT_FALSE(IPAddress() < IPAddress());
  EXPECT_TRUE(Ip("fe80::1") < Ip("fe80::2"));
  EXPECT_TRUE(Ip("fe80::ff") < Ip("ff00::"));  // unsigned bytes
}

TEST(IPAddressTest, SensitiveStrings) {
  EXPECT_EQ(Ip("10.1.2.3").ToSensitiveString(), "10.1.2.x");
  EXPECT_EQ(Ip("192.168.1.7").ToSensitiveString(), "192.168.1.x");
  // The zero third group is printed as 0, not dropped as in the compressed form.
  EXPECT_EQ(Ip("2001:db8::1").ToSensitiveString(), "2001:db8:0:x:x:x:x:x");
  EXPECT_EQ(Ip("2001:db8:85a3:8d3:1319:8a2e:370:7348").ToSensitiveString(),
            "2001:db8:85a3:x:x:x:x:x");
  EXPECT_EQ(IPAddress().ToSensitiveString(), "");
}

TEST(IPAddressTest, PartEdgeCases) {
  EXPECT_TRUE(IPIsAny(Ip("::ffff:0.0.0.0")));
  EXPECT_FALSE(IPIsAny(Ip("::ffff:1.2.3.4")));
  EXPECT_TRUE(IPIsLoopback(Ip("127.5.5.5")));
  EXPECT_FALSE(IPIsLoopback(Ip("::ffff:127.0.0.1")));
  // fc00::1 lies in the unique local block fc00::/7 but outside fd00::/8, the only IPv6 range
  // IPIsPrivateNetwork accepts.
  EXPECT_FALSE(IPIsPrivateNetwork(Ip("fc00::1")));
  EXPECT_TRUE(IPIsPrivateNetwork(Ip("fd12::1")));
  EXPECT_TRUE(IPIsPrivate(Ip("100.64.0.1")));
  EXPECT_TRUE(IPIsPrivate(Ip("100.127.255.255")));
  EXPECT_FALSE(IPIsPrivate(Ip("100.128.0.1")));
  // :: ranks 1 through the ::/96 prefix test, while ::1 ranks 60 because loopback is checked
  // first.
  EXPECT_EQ(IPAddressPrecedence(Ip("::")), 1);
  EXPECT_EQ(IPAddressPrecedence(Ip("::1")), 60);
  EXPECT_EQ(IPAddressPrecedence(IPAddress()), 0);

  EXPECT_EQ(TruncateIP(Ip("192.168.37.9"), 20), Ip("192.168.32.0"));
  // 40 bits keep 2001:db8 and the top byte, 0x12, of the third group.
  EXPECT_EQ(TruncateIP(Ip("2001:db8:1234:5678::1"), 40), Ip("2001:db8:1200::"));
  EXPECT_EQ(TruncateIP(Ip("192.168.37.9"), 0), Ip("0.0.0.0"));
  EXPECT_EQ(TruncateIP(Ip("2001:db8::1"), 0), Ip("::"));
  EXPECT_TRUE(TruncateIP(Ip("192.168.37.9"), -1).IsNil());
  EXPECT_TRUE(TruncateIP(IPAddress(), 8).IsNil());
  // 64 bits keep the first two 32-bit words and clear the cut word entirely.
  EXPECT_EQ(TruncateIP(Ip("2001:db8::1"), 64), Ip("2001:db8::"));

  EXPECT_EQ(CountIPMaskBits(Ip("255.255.240.0")), 20);
  EXPECT_EQ(CountIPMaskBits(Ip("ffff:ffff:ffff:ffff::")), 64);
  EXPECT_EQ(CountIPMaskBits(Ip("0.0.0.0")), 0);
  EXPECT_EQ(CountIPMaskBits(Ip("255.0.255.0")), 24);  // taken as contiguous
  EXPECT_EQ(CountIPMaskBits(IPAddress()), 0);

  // Every predicate is false for an unset address.
  const IPAddress nil;
  EXPECT_FALSE(IPIsAny(nil) || IPIsLoopback(nil) || IPIsLinkLocal(nil) ||
               IPIsPrivateNetwork(nil) || IPIsSharedNetwork(nil) || IPIsPrivate(nil));
}

TEST(IPAddressTest, AnyAddressesAndAddrInfo) {
  EXPECT_EQ(GetAnyIP(AF_INET), Ip("0.0.0.0"));
  EXPECT_EQ(GetAnyIP(AF_INET6), Ip("::"));
  EXPECT_TRUE(GetAnyIP(AF_UNIX).IsNil());

  sockaddr_in6 sin6 = {};
  sin6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "fe80::5", &sin6.sin6_addr), 1);
  addrinfo info = {};
  // ai_family stays AF_INET6 below even when ai_addr points at an IPv4 address, showing that the
  // conversion reads sa_family.
  info.ai_family = AF_INET6;
  info.ai_addr = reinterpret_cast<sockaddr*>(&sin6);
  IPAddress out;
  ASSERT_TRUE(IPFromAddrInfo(&info, &out));
  EXPECT_EQ(out, Ip("fe80::5"));

  sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(0x7F000001);
  info.ai_addr = reinterpret_cast<sockaddr*>(&sin);
  ASSERT_TRUE(IPFromAddrInfo(&info, &out));
  EXPECT_EQ(out, Ip("127.0.0.1"));

  sockaddr unix_addr = {};
  unix_addr.sa_family = AF_UNIX;
  info.ai_addr = &unix_addr;
  EXPECT_FALSE(IPFromAddrInfo(&info, &out));
  // A failed conversion leaves the earlier result in place, unlike a failed IPFromString.
  EXPECT_EQ(out, Ip("127.0.0.1"));  // untouched
  info.ai_addr = nullptr;
  EXPECT_FALSE(IPFromAddrInfo(&info, &out));
  EXPECT_FALSE(IPFromAddrInfo(nullptr, &out));
}

TEST(IPAddressTest, InterfaceAddressComparesFlags) {
  const IPAddress ip = Ip("2001:db8::5");
  InterfaceAddress plain(ip);
  InterfaceAddress temporary(ip, IPV6_ADDRESS_FLAG_TEMPORARY);
  EXPECT_EQ(plain.ipv6_flags(), IPV6_ADDRESS_FLAG_NONE);
  // The same address with different flags compares unequal, so the flags take part in equality.
  EXPECT_NE(plain, temporary);
  InterfaceAddress copy(temporary);
  EXPECT_EQ(copy, temporary);
  EXPECT_EQ(copy.ipaddress(), ip);
  // Assignment copies the flags along with the address.
  plain = temporary;
  EXPECT_EQ(plain.ipv6_flags(), IPV6_ADDRESS_FLAG_TEMPORARY);
  EXPECT_NE(InterfaceAddress(ip), InterfaceAddress(Ip("2001:db8::6")));
}

// The predicates, text forms, precedence and truncation of a table of
// addresses, checked by Python's ipaddress module.
constexpr char kCheckScript[] = R"py(
import ipaddress, sys

def net(text):
    return ipaddress.ip_network(text)

def within(ip, *nets):
    return any(ip.version == net(n).version and ip in net(n) for n in nets)

def precedence(ip):
    if ip.version == 4: return 30
    if ip == ipaddress.ip_address('::1'): return 60
    if within(ip, 'fc00::/7'): return 50
    if within(ip, '::ffff:0:0/96'): return 30
    if within(ip, '2002::/16'): return 20
    if within(ip, '2001::/32'): return 10
    if within(ip, '::/96', 'fec0::/10', '3ffe::/16'): return 1
    return 40

def sensitive(ip):
    if ip.version == 4:
        return '.'.join(str(ip).split('.')[:3]) + '.x'
    groups = [int(g, 16) for g in ip.exploded.split(':')[:3]]
    return '%x:%x:%x:x:x:x:x:x' % tuple(groups)

bad = []
def check(line, name, got, want):
    if str(got) != str(want):
        bad.append('%s: %s is %s, expected %s' % (line.strip(), name, got, want))

for line in open(sys.argv[1]):
    kv = dict(p.split('=', 1) for p in line.split())
    if kv['kind'] == 'addr':
        ip = ipaddress.ip_address(kv['addr'])
        v4 = ip.version == 4
        check(line, 'str', ipaddress.ip_address(kv['str']) == ip, True)
        check(line, 'sens', kv['sens'], sensitive(ip))
        b = lambda x: '1' if x else '0'
        any_v6 = [ipaddress.ip_address('::'), ipaddress.ip_address('::ffff:0.0.0.0')]
        check(line, 'any', kv['any'], b(ip == ipaddress.ip_address('0.0.0.0') if v4 else ip in any_v6))
        loop = within(ip, '127.0.0.0/8') if v4 else ip == ipaddress.ip_address('::1')
        ll = within(ip, '169.254.0.0/16', 'fe80::/10')
        check(line, 'loop', kv['loop'], b(loop))
        check(line, 'll', kv['ll'], b(ll))
        pn = within(ip, '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', 'fd00::/8')
        sh = within(ip, '100.64.0.0/10')
        check(line, 'pn', kv['pn'], b(pn))
        check(line, 'sh', kv['sh'], b(sh))
        check(line, 'pr', kv['pr'], b(pn or sh or ll or loop))
        if not v4:
            check(line, 'ula', kv['ula'], b(within(ip, 'fc00::/7')))
            check(line, 'sl', kv['sl'], b(within(ip, 'fec0::/10')))
            check(line, 'map', kv['map'], b(within(ip, '::ffff:0:0/96')))
            check(line, '6to4', kv['6to4'], b(within(ip, '2002::/16')))
            check(line, 'teredo', kv['teredo'], b(within(ip, '2001::/32')))
            check(line, '6bone', kv['6bone'], b(within(ip, '3ffe::/16')))
            check(line, 'compat', kv['compat'], b(within(ip, '::/96')))
        check(line, 'prec', kv['prec'], precedence(ip))
        for item in kv['trunc'].split(','):
            length, text = item.split(':', 1)
            length = int(length)
            bits = 32 if v4 else 128
            want = ipaddress.ip_network('%s/%d' % (ip, min(length, bits)), strict=False).network_address
            check(line, 'trunc/%d' % length, ipaddress.ip_address(text), want)
    elif kv['kind'] == 'mask':
        mask = ipaddress.ip_address(kv['mask'])
        bits = 32 if mask.version == 4 else 128
        value = int(mask)
        ones = bin(value)[2:].zfill(bits).rstrip('0')
        if '0' in ones:
            bad.append('%s: not a contiguous mask' % line.strip())
        check(line, 'count', kv['count'], len(ones))
print('\n'.join(bad) if bad else 'OK')
)py";

// The Python rules for precedence, sensitive strings and prefixes are written separately from the
// C++ code, so agreement checks both. Lengths over 32 or 128 are clamped on the Python side, while
// the C++ side returns the address unchanged for them.
TEST(IPAddressTest, MatchesPythonIpaddressOnATable) {
  const char* const kAddresses[] = {
      "0.0.0.0", "0.0.0.1", "1.2.3.4", "8.8.8.8", "9.255.255.255", "10.0.0.1",
      "10.255.255.255", "11.0.0.0", "100.63.255.255", "100.64.0.0", "100.64.0.1",
      "100.127.255.255", "100.128.0.1", "126.255.255.255", "127.0.0.1", "127.5.5.5",
      "128.0.0.1", "169.253.255.255", "169.254.0.1", "169.254.255.255", "169.255.0.0",
      "172.15.255.255", "172.16.0.0", "172.31.255.255", "172.32.0.0", "192.167.255.255",
      "192.168.0.1", "192.168.255.255", "192.169.0.1", "224.0.0.1", "255.255.255.255",
      "::", "::1", "::2", "::1.2.3.4", "::ffff:0.0.0.0", "::ffff:1.2.3.4",
      "::ffff:127.0.0.1", "::fffe:1.2.3.4", "fbff::1", "fc00::1", "fcff::1", "fd00::",
      "fd12::1", "fdff:ffff::1", "fe00::1", "fe7f::1", "fe80::1", "febf:ffff::1",
      "fec0::1", "feff::1", "ff02::1", "2001::1", "2001:0:ffff::1", "2001:1::1",
      "2001:db8::1", "2001:db8:85a3::8a2e:370:7334", "2002::1", "2002:c000:201::1",
      "2003::1", "3ffe::1", "3ffe:ffff::1", "3fff::1", "2a00:1450:4001:80b::200e",
      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
  };
  // 129 and 300 exceed the width of both families; the other lengths straddle byte and word
  // boundaries such as 7/8, 31/32/33 and 63/64/65.
  const int kLengths[] = {0, 1, 7, 8, 10, 13, 16, 20, 24, 31, 32, 33,
                          40, 63, 64, 65, 96, 100, 127, 128, 129, 300};
  std::string input;
  for (const char* text : kAddresses) {
    const IPAddress ip = Ip(text);
    const bool v6 = ip.family() == AF_INET6;
    // The script compares these results as the strings "1" and "0".
    auto b = [](bool x) { return x ? "1" : "0"; };
    input += std::string("kind=addr addr=") + text + " str=" + ip.ToString() +
             " sens=" + ip.ToSensitiveString() + " any=" + b(IPIsAny(ip)) +
             " loop=" + b(IPIsLoopback(ip)) + " ll=" + b(IPIsLinkLocal(ip)) +
             " pn=" + b(IPIsPrivateNetwork(ip)) + " sh=" + b(IPIsSharedNetwork(ip)) +
             " pr=" + b(IPIsPrivate(ip));
    // The script reads these keys only for IPv6 addresses, so IPv4 lines leave them out.
    if (v6) {
      input += std::string(" ula=") + b(IPIsULA(ip)) + " sl=" + b(IPIsSiteLocal(ip)) +
               " map=" + b(IPIsV4Mapped(ip)) + " 6to4=" + b(IPIs6To4(ip)) +
               " teredo=" + b(IPIsTeredo(ip)) + " 6bone=" + b(IPIs6Bone(ip)) +
               " compat=" + b(IPIsV4Compatibility(ip));
    }
    input += " prec=" + std::to_string(IPAddressPrecedence(ip)) + " trunc=";
    bool first = true;
    for (int length : kLengths) {
      if (!first) input += ",";
      first = false;
      // Each item is length:text; the script splits on the first colon only, so IPv6 text with its
      // colons stays whole.
      input += std::to_string(length) + ":" + TruncateIP(ip, length).ToString();
    }
    input += "\n";
  }
  // Every contiguous mask of both families.
  for (int n = 0; n <= 32; ++n) {
    // n == 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = n == 0 ? 0 : 0xFFFFFFFFu << (32 - n);
    const IPAddress ip(mask);
    input += "kind=mask mask=" + ip.ToString() +
             " count=" + std::to_string(CountIPMaskBits(ip)) + "\n";
  }
  for (int n = 0; n <= 128; ++n) {
    in6_addr addr = {};
    // Sets the first n bits, most significant first: bit 9 lands in byte 1 as 0x80 >> 1, that is
    // 0x40.
    for (int bit = 0; bit < n; ++bit) addr.s6_addr[bit / 8] |= 0x80 >> (bit % 8);
    const IPAddress ip(addr);
    input += "kind=mask mask=" + ip.ToString() +
             " count=" + std::to_string(CountIPMaskBits(ip)) + "\n";
  }
  // The script prints "OK" only when no check failed; otherwise each mismatch line, quoting its
  // input line, appears in the failure message.
  EXPECT_EQ(test::RunPythonScript(kCheckScript, input).output, "OK\n");
}

}  // namespace
}  // namespace rtc
