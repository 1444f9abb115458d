/*
 * Tests for rtcmedia::Candidate built around MakeHostCandidate, a candidate with non-default
 * values in most fields that each test copies and alters. They pin the random id, the exact text
 * layout and the password mask, and the priority arithmetic on table cases. They also record which
 * field changes break operator==, IsEquivalent and MatchesForRemoval, and check that sanitized
 * copies lose every IP, whether the address was an IP value or IP text.
 */
#include "api/candidate.h"

#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/socket_address.h"

namespace rtcmedia {
namespace {

// Relay protocol, network name, TCP type and URL stay empty here. The change table below can then
// set any of them to a non-empty value and still differ from the base.
Candidate MakeHostCandidate() {
  Candidate c(1, "udp", rtc::SocketAddress("192.168.1.5", 1234), 2130706431,
              "ufrag", "secretpassword", "local", 2, "foundation1",
              /*network_id=*/3, /*network_cost=*/10);
  c.set_transport_name("audio");
  c.set_related_address(rtc::SocketAddress("10.0.0.1", 999));
  return c;
}

TEST(CandidateTest, DefaultCandidateHasARandomIdAndEmptyFields) {
  Candidate a;
  Candidate b;
  EXPECT_EQ(a.id().size(), 8u);
  EXPECT_NE(a.id(), b.id());
  EXPECT_EQ(a.component(), 0);
  EXPECT_EQ(a.priority(), 0u);
  EXPECT_EQ(a.network_type(), 0);
  EXPECT_EQ(a.generation(), 0u);
  EXPECT_TRUE(a.protocol().empty());
  EXPECT_TRUE(a.username().empty());
  EXPECT_TRUE(a.url().empty());
  EXPECT_TRUE(a.address().IsNil());
  EXPECT_TRUE(a.related_address().IsNil());
  // Each empty string leaves an empty slot between colons and the numbers print as 0. Both nil
  // addresses print as a default SocketAddress does, so the expectation is built from that text.
  const std::string nil = rtc::SocketAddress().ToString();
  EXPECT_EQ(a.ToString(), "Cand[::0::0:" + nil + "::" + nil + ":::0:0:0]");
}

TEST(CandidateTest, FullConstructorSetsTheGivenFieldsAndAFreshId) {
  Candidate c = MakeHostCandidate();
  EXPECT_EQ(c.id().size(), 8u);
  // A second call to the helper yields a different id, so equal field values do not mean equal
  // ids.
  EXPECT_NE(c.id(), MakeHostCandidate().id());
  EXPECT_EQ(c.component(), 1);
  EXPECT_EQ(c.protocol(), "udp");
  EXPECT_EQ(c.address(), rtc::SocketAddress("192.168.1.5", 1234));
  EXPECT_EQ(c.priority(), 2130706431u);
  EXPECT_EQ(c.username(), "ufrag");
  EXPECT_EQ(c.password(), "secretpassword");
  EXPECT_EQ(c.type(), "local");
  EXPECT_EQ(c.generation(), 2u);
  EXPECT_EQ(c.foundation(), "foundation1");
  EXPECT_EQ(c.network_id(), 3);
  EXPECT_EQ(c.network_cost(), 10);
  EXPECT_TRUE(c.relay_protocol().empty());
  EXPECT_TRUE(c.network_name().empty());
  EXPECT_TRUE(c.tcptype().empty());
}

TEST(CandidateTest, TextFormListsTheFieldsAndMasksThePassword) {
  Candidate c = MakeHostCandidate();
  EXPECT_EQ(c.ToString(),
            "Cand[audio:foundation1:1:udp:2130706431:192.168.1.5:1234:local:"
            "10.0.0.1:999:ufrag:****:3:10:2]");
  EXPECT_EQ(c.ToSensitiveString(),
            "Cand[audio:foundation1:1:udp:2130706431:" +
                c.address().ToSensitiveString() +
                ":local:10.0.0.1:999:ufrag:****:3:10:2]");
  // Guards the expectation above: if the sensitive form equalled the plain one, it would not show
  // that ToSensitiveString was used.
  EXPECT_NE(c.address().ToSensitiveString(), c.address().ToString());
  for (const std::string& text : {c.ToString(), c.ToSensitiveString()}) {
    EXPECT_EQ(text.find("secretpassword"), std::string::npos) << text;
  }
  // The mask does not tell the password's length.
  c.set_password("x");
  EXPECT_NE(c.ToString().find(":ufrag:****:"), std::string::npos);
  c.set_password("");
  // An empty password prints nothing, which leaves two adjacent colons before the network id 3.
  EXPECT_NE(c.ToString().find(":ufrag::3:"), std::string::npos);
}

TEST(CandidateTest, PriorityFormula) {
  // (type preference << 24) | (local preference << 8) | (256 - component),
  // local preference = ((adapter preference << 8) | precedence) + relay.
  struct Case {
    const char* ip;
    int component;
    uint32_t type_pref;
    int adapter_pref;
    int relay_pref;
    uint32_t expected;
  };
  // IPv6 loopback: (127 << 8) | 60 = 32572, << 8 = 8338432; adding 110 << 24 = 1845493760 and 255
  // gives 1853832447. Global IPv6 adds the relay preference after the OR: ((10 << 8) | 40) + 2 =
  // 2602, giving 34220799.
  const Case kCases[] = {
      {"192.168.1.5", 1, 126, 255, 0, 2130648831u},  // IPv4: precedence 30.
      {"192.168.1.5", 2, 126, 255, 0, 2130648830u},  // RTCP: one less.
      {"::1", 1, 110, 127, 0, 1853832447u},          // IPv6 loopback: 60.
      {"2001:db8::1", 1, 2, 10, 2, 34220799u},       // Global IPv6: 40.
  };
  for (const Case& c : kCases) {
    Candidate candidate;
    candidate.set_address(rtc::SocketAddress(c.ip, 5000));
    candidate.set_component(c.component);
    EXPECT_EQ(candidate.GetPriority(c.type_pref, c.adapter_pref, c.relay_pref),
              c.expected)
        << c.ip;
  }
  // Pins the precedence the loopback case relies on, so a change in precedence fails here directly
  // rather than only as a wrong priority.
  rtc::IPAddress v6_loopback;
  ASSERT_TRUE(rtc::IPFromString("::1", &v6_loopback));
  EXPECT_EQ(rtc::IPAddressPrecedence(v6_loopback), 60);
}

TEST(CandidateTest, EqualityIgnoresOnlyNetworkCostAndUrl) {
  const Candidate base = MakeHostCandidate();
  Candidate same_but_cost_and_url = base;
  same_but_cost_and_url.set_network_cost(999);
  same_but_cost_and_url.set_url("turn:relay.example.org");
  EXPECT_TRUE(same_but_cost_and_url == base);
  EXPECT_FALSE(same_but_cost_and_url != base);

  // Each change: whether equality and equivalence still hold, and whether the
  // candidates still match for removal.
  struct Change {
    const char* name;
    std::function<void(Candidate*)> apply;
    bool equivalent;
    bool matches_for_removal;
  };
  // Id, relay protocol, priority, network name and type, TCP type and transport name break only
  // operator==. Component, protocol and address break all three checks. The remaining fields break
  // operator== and IsEquivalent but still match for removal.
  const Change kChanges[] = {
      {"id", [](Candidate* c) { c->set_id("other"); }, true, true},
      {"component", [](Candidate* c) { c->set_component(2); }, false, false},
      {"protocol", [](Candidate* c) { c->set_protocol("tcp"); }, false, false},
      {"relay protocol", [](Candidate* c) { c->set_relay_protocol("tls"); },
       true, true},
      {"address",
       [](Candidate* c) { c->set_address(rtc::SocketAddress("192.168.1.5", 1)); },
       false, false},
      {"priority", [](Candidate* c) { c->set_priority(1); }, true, true},
      {"username", [](Candidate* c) { c->set_username("u2"); }, false, true},
      {"password", [](Candidate* c) { c->set_password("p2"); }, false, true},
      {"type", [](Candidate* c) { c->set_type("relay"); }, false, true},
      {"network name", [](Candidate* c) { c->set_network_name("wlan0"); }, true,
       true},
      {"network type", [](Candidate* c) { c->set_network_type(2); }, true, true},
      {"generation", [](Candidate* c) { c->set_generation(9); }, false, true},
      {"foundation", [](Candidate* c) { c->set_foundation("f2"); }, false, true},
      {"related address",
       [](Candidate* c) { c->set_related_address(rtc::SocketAddress("10.0.0.2", 9)); },
       false, true},
      {"tcp type", [](Candidate* c) { c->set_tcptype("passive"); }, true, true},
      {"transport name", [](Candidate* c) { c->set_transport_name("video"); },
       true, true},
      {"network id", [](Candidate* c) { c->set_network_id(4); }, false, true},
  };
  for (const Change& change : kChanges) {
    // Each change starts from a fresh copy of the base, so the changes never accumulate.
    Candidate changed = base;
    change.apply(&changed);
    EXPECT_FALSE(changed == base) << change.name;
    EXPECT_TRUE(changed != base) << change.name;
    EXPECT_EQ(changed.IsEquivalent(base), change.equivalent) << change.name;
    EXPECT_EQ(base.IsEquivalent(changed), change.equivalent) << change.name;
    EXPECT_EQ(changed.MatchesForRemoval(base), change.matches_for_removal)
        << change.name;
  }
}

TEST(CandidateTest, SanitizedCopyKeepsOnlyTheHostNameOfAHiddenAddress) {
  Candidate c = MakeHostCandidate();
  // A host-name address that also carries a resolved IP: the name must be kept while the IP is
  // dropped.
  rtc::SocketAddress mdns("3cae7f3b-8d31-4a5c.local", 1234);
  rtc::IPAddress ip;
  ASSERT_TRUE(rtc::IPFromString("192.168.1.5", &ip));
  mdns.SetResolvedIP(ip);
  c.set_address(mdns);

  Candidate hidden = c.ToSanitizedCopy(true, false);
  EXPECT_EQ(hidden.address().hostname(), "3cae7f3b-8d31-4a5c.local");
  EXPECT_EQ(hidden.address().port(), 1234);
  EXPECT_TRUE(hidden.address().ipaddr().IsNil());
  EXPECT_EQ(hidden.related_address(), c.related_address());
  EXPECT_EQ(hidden.id(), c.id());
  EXPECT_EQ(hidden.password(), c.password());

  // The related address becomes the "any" address of the new address's
  // family: here the host name has no family, so the IP is unset.
  Candidate both = c.ToSanitizedCopy(true, true);
  EXPECT_TRUE(both.related_address().ipaddr().IsNil());
  EXPECT_EQ(both.related_address().port(), 0);

  Candidate related_only = MakeHostCandidate().ToSanitizedCopy(false, true);
  EXPECT_EQ(related_only.address(), rtc::SocketAddress("192.168.1.5", 1234));
  EXPECT_EQ(related_only.related_address().ToString(), "0.0.0.0:0");

  Candidate nothing = c.ToSanitizedCopy(false, false);
  // With no flags the result is a plain copy, id included, so even operator== holds.
  EXPECT_TRUE(nothing == c);
}

TEST(CandidateTest, SanitizedCopyNeverCarriesTheIpOver) {
  rtc::IPAddress ip;
  ASSERT_TRUE(rtc::IPFromString("192.168.1.5", &ip));
  // Built from an IP value, or from the IP's text: either way no IP (and no
  // IP text as a host name) survives.
  for (const rtc::SocketAddress& address :
       {rtc::SocketAddress(ip, 1234), rtc::SocketAddress("192.168.1.5", 1234)}) {
    // The first address has no host name. The second has the IP text as its host name, which the
    // literal check refuses to carry over.
    Candidate c = MakeHostCandidate();
    c.set_address(address);
    Candidate hidden = c.ToSanitizedCopy(true, true);
    EXPECT_TRUE(hidden.address().ipaddr().IsNil()) << address.ToString();
    EXPECT_EQ(hidden.address().hostname(), "") << address.ToString();
    EXPECT_EQ(hidden.address().port(), 1234);
    // The whole text form is searched, so an IP surviving in either the address or the related
    // address would show up.
    EXPECT_EQ(hidden.ToString().find("192.168.1.5"), std::string::npos);
    EXPECT_EQ(hidden.ToString().find("10.0.0.1"), std::string::npos);
  }
}

}  // namespace
}  // namespace rtcmedia
