// Checking wire formats with tshark: write datagrams the code under test
// built into a pcap file, let tshark decode it, and compare its fields with
// what was written.
//
//   const std::string tshark = test::FindTool("tshark");
//   if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
//   test::TempDir dir;
//   const std::string pcap = dir.WriteFile("rtp.pcap", test::MakeUdpPcap(datagrams, 40000, 5004));
//   std::vector<test::TsharkFrame> frames =
//       test::DecodeWithTshark(tshark, pcap, "udp.port==5004,rtp", {"rtp.seq", "rtp.ssrc"});
//   EXPECT_EQ(frames[0].Value("rtp.seq"), "4660");
#ifndef TEST_PCAP_TSHARK_H_
#define TEST_PCAP_TSHARK_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "test/run_command.h"  // test::FindTool

namespace test {

// A pcap file of raw IPv4 packets (link type 101), each payload one UDP
// datagram from 127.0.0.1:`source_port` to 127.0.0.1:`destination_port`, one
// second apart.
std::string MakeUdpPcap(const std::vector<std::string>& payloads, uint16_t source_port,
                        uint16_t destination_port);

// One decoded frame: the values of each requested field, in request order.
struct TsharkFrame {
  std::vector<std::string> names;
  std::vector<std::string> fields;
  // Every value of a field that occurs several times in the frame.
  std::vector<std::string> Values(const std::string& name) const;
  // The first value, or "".
  std::string Value(const std::string& name) const;
};

// Runs `tshark -r pcap -d decode_as -T fields -e ...` and returns one frame
// per line of output; empty when tshark printed nothing.
std::vector<TsharkFrame> DecodeWithTshark(const std::string& tshark, const std::string& pcap_path,
                                          const std::string& decode_as,
                                          const std::vector<std::string>& fields);

}  // namespace test

#endif  // TEST_PCAP_TSHARK_H_
