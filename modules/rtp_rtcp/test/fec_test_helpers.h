// Media packets, a recording stand-in for the call's recovered-packet entry
// and the outside-tool rule, shared by the FEC tests, fuzzers and
// benchmarks.
//
//   std::string media = vrtc::fec_test::MediaPacket(kSsrc, seq, /*marker=*/true, 200, seed);
//   vrtc::fec_test::RecordingRecoveredPacketReceiver call;
//   call.set_redeliver([&](const vrtc::RtpPacketReceived& p) { receiver.OnRtpPacket(p); });
#ifndef MODULES_RTP_RTCP_TEST_FEC_TEST_HELPERS_H_
#define MODULES_RTP_RTCP_TEST_FEC_TEST_HELPERS_H_

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "test/tool_check.h"

namespace vrtc {
namespace fec_test {

// A 12-byte RTP header (version 2, payload type `payload_type`) and
// `payload_size` pseudo-random bytes drawn from `seed`.
inline std::string MediaPacket(uint32_t ssrc, uint16_t seq, bool marker, size_t payload_size,
                               uint32_t seed, uint8_t payload_type = 96,
                               uint32_t timestamp = 0x01020304) {
  std::string packet(12 + payload_size, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&packet[0]);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F));
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  uint32_t state = seed * 2654435761u + seq + 1;
  for (size_t i = 0; i < payload_size; ++i) {
    state = state * 1664525u + 1013904223u;
    p[12 + i] = static_cast<uint8_t>(state >> 24);
  }
  return packet;
}

inline const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// Records what a FEC receiver rebuilt and, like the call, can hand each
// packet straight back parsed and marked as recovered by FEC.
class RecordingRecoveredPacketReceiver : public RecoveredPacketReceiver {
 public:
  void OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    packets_.emplace_back(reinterpret_cast<const char*>(packet), length);
    if (!redeliver_) return;
    RtpPacketReceived parsed;
    if (!parsed.Parse(packet, length)) return;
    parsed.set_recovered(true);
    parsed.set_fec_recovery_marker(RtpPacketReceived::kRecoveredByFec);
    redeliver_(parsed);
  }
  void set_redeliver(std::function<void(const RtpPacketReceived&)> redeliver) {
    redeliver_ = std::move(redeliver);
  }
  const std::vector<std::string>& packets() const { return packets_; }
  void clear() { packets_.clear(); }

 private:
  std::vector<std::string> packets_;
  std::function<void(const RtpPacketReceived&)> redeliver_;
};

// Lower-case hex of `size` bytes, for comparing with the Python models.
inline std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}
inline std::string Hex(const std::string& bytes) { return Hex(Bytes(bytes), bytes.size()); }

// The Python reference models (modules/rtp_rtcp/test/fec_reference.py) from
// the folder `data_dir`; empty when unreadable.
inline std::string ReadFecReferenceScript(const std::string& data_dir) {
  FILE* file = fopen((data_dir + "/fec_reference.py").c_str(), "rb");
  if (file == nullptr) return "";
  std::string script;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) script.append(chunk, n);
  fclose(file);
  return script;
}

}  // namespace fec_test
}  // namespace vrtc

#define FEC_TEST_REQUIRE_TOOL(found, name)                                   \
  do {                                                                       \
    if (!(found)) {                                                          \
      NORVANE_SKIP_WITHOUT_TOOL(name << " is not installed (scripts/install-deps.sh)"); \
    }                                                                        \
  } while (0)

#endif  // MODULES_RTP_RTCP_TEST_FEC_TEST_HELPERS_H_
