#include "p2p/base/stun_pcap_for_testing.h"

#include <fstream>

#include "test/pcap_tshark.h"
#include "test/run_command.h"

namespace rtcmedia {

namespace {

constexpr uint16_t kSourcePort = 40000;
constexpr uint16_t kStunPort = 3478;

}  // namespace

std::string MakeStunPcap(const std::vector<std::string>& payloads) {
  return test::MakeUdpPcap(payloads, kSourcePort, kStunPort);
}

std::vector<TsharkStunFrame> DecodeStunWithTshark(const std::vector<std::string>& messages,
                                                  const std::string& directory,
                                                  std::string* why_not) {
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) {
    *why_not = "tshark is not installed (scripts/install-deps.sh)";
    return {};
  }
  const std::string pcap = directory + "/stun_messages.pcap";
  {
    std::ofstream out(pcap, std::ios::binary);
    const std::string bytes = MakeStunPcap(messages);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<TsharkStunFrame> frames;
  for (const test::TsharkFrame& decoded : test::DecodeWithTshark(
           tshark, pcap, "udp.port==3478,stun",
           {"stun.type", "stun.att.crc32.status", "stun.att.hmac", "stun.att.error.class",
            "stun.att.error", "stun.att.ipv4", "stun.att.port"})) {
    TsharkStunFrame frame;
    frame.type = decoded.Value("stun.type");
    frame.crc32_status = decoded.Value("stun.att.crc32.status");
    frame.hmac = decoded.Value("stun.att.hmac");
    const std::string error_class = decoded.Value("stun.att.error.class");
    if (!error_class.empty()) {
      frame.error_code = std::to_string(std::stoi(error_class) * 100 +
                                        std::stoi(decoded.Value("stun.att.error")));
    }
    frame.ipv4 = decoded.Value("stun.att.ipv4");
    frame.port = decoded.Value("stun.att.port");
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace rtcmedia
