// Test helper: decodes STUN messages with tshark by writing them as UDP
// datagrams (127.0.0.1:40000 -> 127.0.0.1:3478) into a pcap file.
//
//   std::string why_not;
//   auto frames = rtcmedia::DecodeStunWithTshark(messages, dir.path(), &why_not);
//   if (frames.empty() && !why_not.empty()) NORVANE_SKIP_WITHOUT_TOOL(why_not);
#ifndef P2P_BASE_STUN_PCAP_FOR_TESTING_H_
#define P2P_BASE_STUN_PCAP_FOR_TESTING_H_

#include <string>
#include <vector>

namespace rtcmedia {

struct TsharkStunFrame {
  std::string type;          // "0x0101"
  std::string crc32_status;  // "1" good
  std::string hmac;          // empty without MESSAGE-INTEGRITY
  std::string error_code;    // class * 100 + number, or empty
  std::string ipv4;
  std::string port;
};

// The pcap bytes of `payloads` as raw IPv4 UDP packets.
std::string MakeStunPcap(const std::vector<std::string>& payloads);

// One frame per message; empty with `why_not` set when tshark is missing.
std::vector<TsharkStunFrame> DecodeStunWithTshark(const std::vector<std::string>& messages,
                                                  const std::string& directory,
                                                  std::string* why_not);

}  // namespace rtcmedia

#endif  // P2P_BASE_STUN_PCAP_FOR_TESTING_H_
