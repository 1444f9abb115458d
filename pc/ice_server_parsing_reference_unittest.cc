// ICE server URLs read by the parser and by a reference reader written from
// RFC 7064 and RFC 7065 (tools/ice_uri_reference.py), over the RFCs'
// examples and a generated corpus of valid URIs and URIs broken in one
// place. Where the SDK knowingly differs from the RFCs the reference names
// the rule, and the parser must follow that rule instead.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_split.h"
#include "p2p/base/port_interface.h"
#include "pc/ice_server_parsing.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

struct Reading {
  bool ok = false;
  std::string kind;  // "stun" or "turn"
  std::string host;
  std::string port;
  std::string transport;  // "udp", "tcp", "tls"; "-" for STUN
};

Reading ParseWithTheSdk(const std::string& url) {
  PeerConnectionInterface::IceServer server;
  server.urls = {url};
  server.username = "user";
  server.password = "secret";
  rtcmedia::ServerAddresses stun;
  std::vector<rtcmedia::RelayServerConfig> turn;
  Reading reading;
  reading.ok = ParseIceServerList({server}, &stun, &turn) == RTCErrorType::NONE;
  if (!reading.ok) return reading;
  if (!stun.empty()) {
    reading.kind = "stun";
    reading.host = stun.begin()->hostname();
    reading.port = std::to_string(stun.begin()->port());
    reading.transport = "-";
  } else {
    const rtcmedia::ProtocolAddress& address = turn.at(0).ports.at(0);
    reading.kind = "turn";
    reading.host = address.address.hostname();
    reading.port = std::to_string(address.address.port());
    reading.transport = address.proto == rtcmedia::PROTO_UDP   ? "udp"
                        : address.proto == rtcmedia::PROTO_TCP ? "tcp"
                        : address.proto == rtcmedia::PROTO_TLS ? "tls"
                                                               : "other";
  }
  return reading;
}

bool Has(const std::vector<std::string>& tags, const char* tag) {
  for (const std::string& t : tags) {
    if (t == tag) return true;
  }
  return false;
}

TEST(IceServerParsingReferenceTest, AgreesWithTheRfcReaderWhereTheSdkFollowsTheRfcs) {
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  }
  const test::CommandResult reference =
      test::RunCommand("/usr/bin/python3 " + test::ShellQuoted(NORVANE_ICE_URI_REFERENCE));
  ASSERT_EQ(reference.exit_status, 0) << reference.output;

  int compared = 0, accepted = 0, tolerated = 0;
  std::ostringstream tolerated_list;
  for (absl::string_view line : absl::StrSplit(reference.output, '\n', absl::SkipEmpty())) {
    const std::vector<std::string> f = absl::StrSplit(line, '\t');
    ASSERT_EQ(f.size(), 7u) << line;
    const std::string& url = f[0];
    std::vector<std::string> tags;
    if (f[6] != "-") tags = absl::StrSplit(f[6], ',');
    const Reading sdk = ParseWithTheSdk(url);
    SCOPED_TRACE(url + " (reference: " + f[1] + " " + f[6] + ")");
    ++compared;
    if (Has(tags, "lax-host") || Has(tags, "extra-query")) {
      // The SDK is laxer here than the RFCs; what it makes of it is listed.
      ++tolerated;
      tolerated_list << "  " << url << " -> " << (sdk.ok ? "accepted" : "refused") << "\n";
      continue;
    }
    if (Has(tags, "scheme-case") || Has(tags, "port-range") || Has(tags, "transport-value")) {
      EXPECT_FALSE(sdk.ok);
      continue;
    }
    // No deviation, or a stun URI with a transport parameter the SDK reads
    // and then ignores: the readings must be the same.
    ASSERT_EQ(sdk.ok, f[1] == "ok");
    if (!sdk.ok) continue;
    ++accepted;
    EXPECT_EQ(sdk.kind, f[2]);
    EXPECT_EQ(sdk.host, f[3]);
    EXPECT_EQ(sdk.port, f[4]);
    EXPECT_EQ(sdk.transport, f[5]);
  }
  EXPECT_GT(compared, 600);
  EXPECT_GT(accepted, 250);
  std::cout << compared << " URIs compared, " << accepted << " read alike, " << tolerated
            << " where the SDK is laxer than the RFCs:\n"
            << tolerated_list.str().substr(0, 2000);
}

}  // namespace
}  // namespace vrtc
