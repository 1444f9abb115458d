/*
 * Checks rtc::getifaddrs two ways. Inside a scratch network namespace, its listing is compared
 * with `ip -o addr show`. IfAddrsBuilder is also fed hand-built dump bytes from DumpWriter to pin
 * down which attribute is taken, prefix capping, sequence filtering, and cut or malformed
 * messages. ListAddresses and Describe turn each entry into text through IfAddrsConverter and free
 * the list afterwards. Builder tests use the loopback index because Append resolves every index to
 * a name and reads its flags.
 */
#include "rtc_base/netlink_ifaddrs.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string.h>

#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/ifaddrs_converter.h"
#include "rtc_base/internal/netlink_ifaddrs_builder.h"
#include "rtc_base/ip_address.h"
#include "test/network_namespace.h"

namespace rtc {
namespace {

using netlink_internal::IfAddrsBuilder;

// One address as `ip -o addr` shows it: interface, family, address, prefix.
using AddressRow = std::tuple<std::string, int, std::string, int>;

std::multiset<AddressRow> ParseIpOutput(const std::string& text) {
  std::multiset<AddressRow> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string index, name, family, address_and_prefix;
    if (!(words >> index >> name >> family >> address_and_prefix)) continue;
    const size_t slash = address_and_prefix.find('/');
    IPAddress address;
    // The address is reparsed and printed through IPAddress, so its text matches what
    // ListAddresses produces from the sockaddr.
    EXPECT_TRUE(IPFromString(address_and_prefix.substr(0, slash), &address)) << line;
    rows.emplace(name, family == "inet6" ? AF_INET6 : AF_INET, address.ToString(),
                 std::stoi(address_and_prefix.substr(slash + 1)));
  }
  return rows;
}

// rows is compared with ip's output regardless of order, duplicates counted; masks and running
// feed the namespace test's text checks.
struct Listing {
  std::multiset<AddressRow> rows;
  std::vector<std::string> masks;  // "name address mask"
  std::vector<std::string> running;
};

// Besides collecting rows, checks for each entry that conversion succeeds with no IPv6 flags, that
// the mask has the address's family, and that an IPv6 scope id equals the interface's index.
Listing ListAddresses() {
  Listing listing;
  ifaddrs* list = nullptr;
  EXPECT_EQ(getifaddrs(&list), 0) << strerror(errno);
  std::unique_ptr<IfAddrsConverter> converter = CreateIfAddrsConverter();
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    InterfaceAddress address;
    IPAddress mask;
    EXPECT_TRUE(converter->ToInterfaceAddress(entry, &address, &mask));
    EXPECT_EQ(address.ipv6_flags(), 0);
    EXPECT_EQ(entry->ifa_netmask->sa_family, entry->ifa_addr->sa_family);
    if (entry->ifa_addr->sa_family == AF_INET6) {
      EXPECT_EQ(reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_scope_id,
                if_nametoindex(entry->ifa_name));
    }
    // The prefix is recounted from the mask, so a wrong mask shows up as a row mismatch.
    listing.rows.emplace(entry->ifa_name, address.family(), address.ToString(),
                         CountIPMaskBits(mask));
    listing.masks.push_back(std::string(entry->ifa_name) + " " + address.ToString() + " " +
                            mask.ToString());
    if (entry->ifa_flags & IFF_RUNNING) {
      listing.running.push_back(entry->ifa_name);
    }
  }
  freeifaddrs(list);
  return listing;
}

TEST(NetlinkIfAddrsTest, ListingEqualsIpAddrInANamespace) {
  std::string why_not;
  auto netns = test::ScopedNetworkNamespace::Create(&why_not);
  // Skips, reporting why_not, when no namespace could be made.
  if (netns == nullptr) GTEST_SKIP() << why_not;
  ASSERT_TRUE(netns->AddLink("wlan0"));
  ASSERT_TRUE(netns->AddLink("eth1"));
  // rmnet0 stays down, so its entry must lack IFF_RUNNING.
  ASSERT_TRUE(netns->AddLink("rmnet0", /*up=*/false));
  ASSERT_TRUE(netns->Exec(
      "ip addr add 192.168.43.17/20 dev wlan0"
      " && ip addr add 10.9.8.7/8 dev wlan0"
      " && ip addr add 2001:db8:1::5/64 dev wlan0 nodad"
      " && ip addr add 172.16.5.1/32 dev eth1"
      " && ip addr add 2001:db8:2::7/127 dev eth1 nodad"
      " && ip addr add 2001:db8:3::9/128 dev eth1 nodad"
      " && ip addr add 100.64.1.2/10 dev rmnet0"));
  std::string ip_output;
  ASSERT_TRUE(netns->Exec("ip -o addr show", &ip_output)) << ip_output;

  Listing listing;
  // getifaddrs must run inside the namespace to see its links rather than the host's.
  netns->RunInside([&] { listing = ListAddresses(); });

  // Same interfaces, families, addresses and prefixes on both sides, loopback's included.
  EXPECT_EQ(listing.rows, ParseIpOutput(ip_output)) << ip_output;
  // Prefix lengths become masks of that many leading one bits.
  EXPECT_THAT(listing.masks, ::testing::IsSupersetOf({
                                 "wlan0 192.168.43.17 255.255.240.0",
                                 "wlan0 10.9.8.7 255.0.0.0",
                                 "wlan0 2001:db8:1::5 ffff:ffff:ffff:ffff::",
                                 "eth1 172.16.5.1 255.255.255.255",
                                 "eth1 2001:db8:2::7 ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe",
                                 "eth1 2001:db8:3::9 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                 "rmnet0 100.64.1.2 255.192.0.0",
                                 "lo 127.0.0.1 255.0.0.0",
                                 "lo ::1 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                             }));
  // The interface flags come with every entry: rmnet0 is down.
  EXPECT_THAT(listing.running, ::testing::Contains("wlan0"));
  // A down link still lists its address; only the flag differs.
  EXPECT_THAT(listing.running, ::testing::Not(::testing::Contains("rmnet0")));
}

TEST(NetlinkIfAddrsTest, ManyAddressesSpanSeveralDatagrams) {
  std::string why_not;
  auto netns = test::ScopedNetworkNamespace::Create(&why_not);
  if (netns == nullptr) GTEST_SKIP() << why_not;
  // ~100 bytes per address message: 300 addresses need many receives.
  ASSERT_TRUE(netns->AddLink("tun0"));
  std::string batch;
  for (int i = 0; i < 300; ++i) {
    batch += "addr add 10.20." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
             "/24 dev tun0\n";
  }
  // One ip process adds all 300 addresses, read as a batch from stdin.
  ASSERT_TRUE(netns->Exec("printf '" + batch + "' | ip -batch -"));
  std::string ip_output;
  ASSERT_TRUE(netns->Exec("ip -o addr show", &ip_output));

  Listing listing;
  netns->RunInside([&] { listing = ListAddresses(); });
  // More than 300, because loopback's addresses are listed too.
  EXPECT_GT(listing.rows.size(), 300u);
  EXPECT_EQ(listing.rows, ParseIpOutput(ip_output));
}

// Hand-made dump messages for the parser.
class DumpWriter {
 public:
  // The sequence number used by every message that does not name its own.
  explicit DumpWriter(uint32_t sequence) : sequence_(sequence) {}

  // Writes an ifaddrmsg followed by each attribute padded to 4 bytes: one IPv4 attribute is 8
  // bytes, making a 16-byte body and a 32-byte message.
  DumpWriter& Address(int family, int prefix_length, int interface_index,
                      std::vector<std::pair<int, std::vector<uint8_t>>> attributes,
                      uint32_t sequence = 0) {
    std::vector<uint8_t> body(sizeof(ifaddrmsg));
    ifaddrmsg message = {};
    message.ifa_family = static_cast<uint8_t>(family);
    message.ifa_prefixlen = static_cast<uint8_t>(prefix_length);
    message.ifa_index = static_cast<uint32_t>(interface_index);
    memcpy(body.data(), &message, sizeof(message));
    for (const auto& attribute : attributes) {
      rtattr header = {};
      header.rta_len = static_cast<unsigned short>(sizeof(rtattr) + attribute.second.size());
      header.rta_type = static_cast<unsigned short>(attribute.first);
      const size_t at = body.size();
      body.resize(at + RTA_ALIGN(header.rta_len));
      memcpy(body.data() + at, &header, sizeof(header));
      memcpy(body.data() + at + sizeof(header), attribute.second.data(), attribute.second.size());
    }
    return Message(RTM_NEWADDR, body, sequence);
  }

  // Appends one message padded to 4 bytes; sequence 0 means the writer's own number, so 0 itself
  // cannot be written.
  DumpWriter& Message(int type, const std::vector<uint8_t>& body, uint32_t sequence = 0) {
    nlmsghdr header = {};
    header.nlmsg_len = static_cast<uint32_t>(sizeof(header) + body.size());
    header.nlmsg_type = static_cast<uint16_t>(type);
    // NLM_F_MULTI marks a part of a multipart dump; AddDatagram never reads the flags.
    header.nlmsg_flags = NLM_F_MULTI;
    header.nlmsg_seq = sequence != 0 ? sequence : sequence_;
    const size_t at = bytes_.size();
    bytes_.resize(at + NLMSG_ALIGN(header.nlmsg_len));
    memcpy(bytes_.data() + at, &header, sizeof(header));
    memcpy(bytes_.data() + at + sizeof(header), body.data(), body.size());
    return *this;
  }

  // NLMSG_DONE with a 4-byte body, 20 bytes in all.
  DumpWriter& Done() { return Message(NLMSG_DONE, std::vector<uint8_t>(4)); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  uint32_t sequence_;
  std::vector<uint8_t> bytes_;
};

// Returns the address in network byte order, as netlink attributes carry it.
std::vector<uint8_t> V4(const char* text) {
  in_addr address;
  inet_pton(AF_INET, text, &address);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address);
  return std::vector<uint8_t>(bytes, bytes + sizeof(address));
}

std::vector<uint8_t> V6(const char* text) {
  in6_addr address;
  inet_pton(AF_INET6, text, &address);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address);
  return std::vector<uint8_t>(bytes, bytes + sizeof(address));
}

// Consumes the list: it is freed before returning.
std::vector<std::string> Describe(ifaddrs* list) {
  std::vector<std::string> lines;
  std::unique_ptr<IfAddrsConverter> converter = CreateIfAddrsConverter();
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    InterfaceAddress address;
    IPAddress mask;
    EXPECT_TRUE(converter->ToInterfaceAddress(entry, &address, &mask));
    lines.push_back(std::string(entry->ifa_name) + " " + address.ToString() + " " +
                    mask.ToString());
  }
  freeifaddrs(list);
  return lines;
}

constexpr int kLoopbackIndex = 1;  // "lo" in every network namespace

TEST(IfAddrsBuilderTest, TakesIfaLocalForIpv4AndIfaAddressForIpv6) {
  DumpWriter dump(7);
  // The IPv4 message's IFA_ADDRESS is a point-to-point peer: not ours.
  dump.Address(AF_INET, 20, kLoopbackIndex,
               {{IFA_ADDRESS, V4("10.0.0.99")}, {IFA_LOCAL, V4("192.168.43.17")}})
      .Address(AF_INET6, 64, kLoopbackIndex, {{IFA_ADDRESS, V6("2001:db8::1")}})
      .Done();
  IfAddrsBuilder builder(7);
  ASSERT_EQ(builder.AddDatagram(dump.bytes().data(), dump.bytes().size()),
            IfAddrsBuilder::Result::kDone);
  // The IPv4 entry carries IFA_LOCAL rather than the peer, and prefix 20 becomes 255.255.240.0.
  EXPECT_THAT(Describe(builder.Release()),
              ::testing::ElementsAre("lo 192.168.43.17 255.255.240.0",
                                     "lo 2001:db8::1 ffff:ffff:ffff:ffff::"));
}

TEST(IfAddrsBuilderTest, WrongAttributeForTheFamilyAddsNothing) {
  DumpWriter dump(7);
  // IFA_LOCAL on IPv6, IFA_ADDRESS on IPv4 and an AF_PACKET message all match nothing, yet the
  // dump still completes.
  dump.Address(AF_INET6, 64, kLoopbackIndex, {{IFA_LOCAL, V6("2001:db8::1")}})
      .Address(AF_INET, 24, kLoopbackIndex, {{IFA_ADDRESS, V4("10.1.1.1")}})
      .Address(AF_PACKET, 24, kLoopbackIndex, {{IFA_LOCAL, V4("10.1.1.2")}})
      .Done();
  IfAddrsBuilder builder(7);
  ASSERT_EQ(builder.AddDatagram(dump.bytes().data(), dump.bytes().size()),
            IfAddrsBuilder::Result::kDone);
  // Nothing was appended, so the list head is null.
  EXPECT_EQ(builder.Release(), nullptr);
}

TEST(IfAddrsBuilderTest, PrefixLengthsAreCappedPerFamily) {
  DumpWriter dump(7);
  // Prefixes 40 and 200 exceed their families' widths and are capped at 32 and 128; 0 gives an
  // all-zero mask.
  dump.Address(AF_INET, 40, kLoopbackIndex, {{IFA_LOCAL, V4("10.1.1.1")}})
      .Address(AF_INET6, 200, kLoopbackIndex, {{IFA_ADDRESS, V6("fd00::1")}})
      .Address(AF_INET, 0, kLoopbackIndex, {{IFA_LOCAL, V4("10.1.1.2")}})
      .Done();
  IfAddrsBuilder builder(7);
  ASSERT_EQ(builder.AddDatagram(dump.bytes().data(), dump.bytes().size()),
            IfAddrsBuilder::Result::kDone);
  EXPECT_THAT(Describe(builder.Release()),
              ::testing::ElementsAre("lo 10.1.1.1 255.255.255.255",
                                     "lo fd00::1 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                     "lo 10.1.1.2 0.0.0.0"));
}

TEST(IfAddrsBuilderTest, RepliesToOtherRequestsAreSkipped) {
  DumpWriter dump(7);
  // Sequence 6 stands for an earlier request: its address, and even its NLMSG_DONE, must be passed
  // over.
  dump.Address(AF_INET, 24, kLoopbackIndex, {{IFA_LOCAL, V4("10.6.6.6")}}, /*sequence=*/6)
      .Message(NLMSG_DONE, std::vector<uint8_t>(4), /*sequence=*/6)
      .Address(AF_INET, 24, kLoopbackIndex, {{IFA_LOCAL, V4("10.7.7.7")}})
      .Done();
  IfAddrsBuilder builder(7);
  ASSERT_EQ(builder.AddDatagram(dump.bytes().data(), dump.bytes().size()),
            IfAddrsBuilder::Result::kDone);
  EXPECT_THAT(Describe(builder.Release()), ::testing::ElementsAre("lo 10.7.7.7 255.255.255.0"));
}

TEST(IfAddrsBuilderTest, MessageCutAtTheEndOfADatagramIsSkipped) {
  DumpWriter first(7);
  first.Address(AF_INET, 24, kLoopbackIndex, {{IFA_LOCAL, V4("10.1.1.1")}})
      .Address(AF_INET, 24, kLoopbackIndex, {{IFA_LOCAL, V4("10.2.2.2")}});
  std::vector<uint8_t> cut = first.bytes();
  // Each message is 32 bytes; after the cut, the second one starts with only 26 bytes left, below
  // its nlmsg_len, so the walk stops there and asks for more.
  cut.resize(cut.size() - 6);  // the second message loses its tail
  DumpWriter second(7);
  second.Address(AF_INET, 16, kLoopbackIndex, {{IFA_LOCAL, V4("10.3.3.3")}}).Done();

  IfAddrsBuilder builder(7);
  EXPECT_EQ(builder.AddDatagram(cut.data(), cut.size()), IfAddrsBuilder::Result::kNeedMore);
  // The same builder keeps the first datagram's entry and appends to it.
  ASSERT_EQ(builder.AddDatagram(second.bytes().data(), second.bytes().size()),
            IfAddrsBuilder::Result::kDone);
  EXPECT_THAT(Describe(builder.Release()),
              ::testing::ElementsAre("lo 10.1.1.1 255.255.255.0", "lo 10.3.3.3 255.255.0.0"));
}

TEST(IfAddrsBuilderTest, MalformedAttributeEndsTheMessage) {
  DumpWriter dump(7);
  dump.Address(AF_INET, 24, kLoopbackIndex,
               {{IFA_LOCAL, V4("10.1.1.1")}, {IFA_LOCAL, std::vector<uint8_t>(200, 1)}});
  std::vector<uint8_t> bytes = dump.bytes();
  // Make the second attribute claim more than the message holds.
  const size_t second_attribute = sizeof(nlmsghdr) + sizeof(ifaddrmsg) + 8;
  const unsigned short too_long = 0x7fff;
  memcpy(bytes.data() + second_attribute, &too_long, sizeof(too_long));
  DumpWriter done(7);
  done.Done();
  // NLMSG_DONE follows in the same datagram, showing that the bad attribute ends only its own
  // message.
  bytes.insert(bytes.end(), done.bytes().begin(), done.bytes().end());

  IfAddrsBuilder builder(7);
  ASSERT_EQ(builder.AddDatagram(bytes.data(), bytes.size()), IfAddrsBuilder::Result::kDone);
  EXPECT_THAT(Describe(builder.Release()), ::testing::ElementsAre("lo 10.1.1.1 255.255.255.0"));
}

TEST(IfAddrsBuilderTest, ErrorMessageFailsWithItsErrno) {
  DumpWriter dump(7);
  // nlmsgerr starts with the error code, written negative, which AddDatagram turns back into a
  // positive errno.
  std::vector<uint8_t> body(sizeof(nlmsgerr));
  const int error = -EPERM;
  memcpy(body.data(), &error, sizeof(error));
  dump.Message(NLMSG_ERROR, body);
  IfAddrsBuilder builder(7);
  // Cleared so the check proves AddDatagram set it.
  errno = 0;
  EXPECT_EQ(builder.AddDatagram(dump.bytes().data(), dump.bytes().size()),
            IfAddrsBuilder::Result::kError);
  EXPECT_EQ(errno, EPERM);
}

TEST(IfAddrsBuilderTest, UnknownInterfaceIndexFails) {
  DumpWriter dump(7);
  // No interface has this index, so if_indextoname fails before anything is appended.
  dump.Address(AF_INET, 24, 0x7ffffff0, {{IFA_LOCAL, V4("10.1.1.1")}}).Done();
  IfAddrsBuilder builder(7);
  EXPECT_EQ(builder.AddDatagram(dump.bytes().data(), dump.bytes().size()),
            IfAddrsBuilder::Result::kError);
  EXPECT_EQ(builder.Release(), nullptr);
}

// A converter must refuse an entry whose family is neither IPv4 nor IPv6.
TEST(IfAddrsConverterTest, RefusesFamiliesOtherThanIpv4AndIpv6) {
  sockaddr_storage address = {};
  address.ss_family = AF_PACKET;
  sockaddr_storage mask = address;
  char name[] = "eth0";
  ifaddrs entry = {nullptr, name, 0, reinterpret_cast<sockaddr*>(&address),
                   reinterpret_cast<sockaddr*>(&mask)};
  InterfaceAddress interface_address;
  IPAddress netmask;
  EXPECT_FALSE(CreateIfAddrsConverter()->ToInterfaceAddress(&entry, &interface_address, &netmask));
}

TEST(IfAddrsConverterTest, Ipv6AttributesComeFromTheOverride) {
  class DeprecatedEverywhere : public IfAddrsConverter {
   public:
    bool GetIPv6Attributes(const ifaddrs*, int* attributes) override {
      *attributes = IPV6_ADDRESS_FLAG_DEPRECATED;
      return true;
    }
  };
  class NoAttributes : public IfAddrsConverter {
   public:
    bool GetIPv6Attributes(const ifaddrs*, int*) override { return false; }
  };
  sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::1", &address.sin6_addr);
  sockaddr_in6 mask = {};
  mask.sin6_family = AF_INET6;
  // Eight 0xff bytes make a /64 mask, read back as 64 bits.
  memset(&mask.sin6_addr, 0xff, 8);
  char name[] = "wlan0";
  ifaddrs entry = {nullptr, name, 0, reinterpret_cast<sockaddr*>(&address),
                   reinterpret_cast<sockaddr*>(&mask)};
  InterfaceAddress interface_address;
  IPAddress netmask;
  // The override's flags reach the converted address.
  ASSERT_TRUE(DeprecatedEverywhere().ToInterfaceAddress(&entry, &interface_address, &netmask));
  EXPECT_EQ(interface_address.ipv6_flags(), IPV6_ADDRESS_FLAG_DEPRECATED);
  EXPECT_EQ(CountIPMaskBits(netmask), 64);
  // When the override reports failure, the conversion fails too.
  EXPECT_FALSE(NoAttributes().ToInterfaceAddress(&entry, &interface_address, &netmask));
}

}  // namespace
}  // namespace rtc
