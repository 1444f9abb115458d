/*
 * Builds an in-memory pcap capture that wraps each STUN message in its own IPv4/UDP datagram, then
 * runs tshark on that capture and turns its field output into one TsharkStunFrame per decoded
 * frame. MakeStunPcap writes the pcap global header and, for each payload, a record header and a
 * hand-built IP and UDP header. DecodeStunWithTshark writes those bytes to a file in `directory`,
 * runs tshark with STUN decoding forced on the destination port, and splits the output on newlines
 * and then on '|'. When tshark cannot be found, nothing is written, `why_not` is set and the
 * result is empty.
 */
#include "p2p/base/stun_pcap_for_testing.h"

#include <stdint.h>

#include <fstream>
#include <sstream>

#include "test/child_process.h"
#include "test/run_command.h"

namespace rtcmedia {

namespace {

// Ones'-complement sum of big-endian 16-bit words. An odd last byte counts as the high byte of a
// word. Carries are folded back in until the sum fits in 16 bits, and the complement is returned.
// Example: a sum of 0x1FFFE folds to 0xFFFE + 1 = 0xFFFF, which gives 0x0000.
uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (size % 2) sum += data[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Appends `v` in network (big-endian) byte order, as the IP and UDP headers need.
void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

// Appends the low `bytes` bytes of `v`, least significant first, as the little-endian pcap headers
// need.
void PutLittle(std::string* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::stringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  // getline yields no piece after a final separator, so one is added here. "a|b|" gives
  // {"a","b",""}, "||" gives three empty pieces, and empty text gives none.
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

}  // namespace

std::string MakeStunPcap(const std::vector<std::string>& payloads) {
  std::string file;
  PutLittle(&file, 0xa1b2c3d4, 4);
  PutLittle(&file, 2, 2);
  PutLittle(&file, 4, 2);
  PutLittle(&file, 0, 4);
  PutLittle(&file, 0, 4);
  PutLittle(&file, 65535, 4);
  PutLittle(&file, 101, 4);  // raw IPv4
  uint32_t seconds = 1700000000;
  for (const std::string& payload : payloads) {
    std::string packet("\x45\x00", 2);
    // IP total length is the 20-byte IP header plus the 8-byte UDP header plus the payload. A
    // 20-byte STUN message gives 48.
    Put16(&packet, static_cast<uint16_t>(20 + 8 + payload.size()));
    packet += std::string("\x00\x01\x40\x00\x40\x11\x00\x00", 8);
    packet += std::string("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
    // The checksum is computed over the 20-byte header as built so far and then stored big-endian
    // in bytes 10 and 11.
    const uint16_t ip_sum = Checksum(reinterpret_cast<const uint8_t*>(packet.data()), 20);
    packet[10] = static_cast<char>(ip_sum >> 8);
    packet[11] = static_cast<char>(ip_sum);
    Put16(&packet, 40000);
    Put16(&packet, 3478);
    // UDP length covers the 8-byte UDP header plus the payload.
    Put16(&packet, static_cast<uint16_t>(8 + payload.size()));
    // A zero UDP checksum is left in place; over IPv4 that marks the checksum as not computed.
    Put16(&packet, 0);
    packet += payload;
    // Record header: seconds rising by one per packet from a fixed start, zero microseconds, then
    // captured length and original length, both equal to the full packet size.
    PutLittle(&file, seconds++, 4);
    PutLittle(&file, 0, 4);
    PutLittle(&file, static_cast<uint32_t>(packet.size()), 4);
    PutLittle(&file, static_cast<uint32_t>(packet.size()), 4);
    file += packet;
  }
  return file;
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
  // tshark output has one line per frame with the seven fields in this order, joined by '|'.
  // Repeated occurrences of a field are joined by ';'. stderr is discarded.
  const std::string command =
      tshark + " -n -r '" + pcap +
      "' -d udp.port==3478,stun -T fields -E separator='|' -E aggregator=';'"
      " -e stun.type -e stun.att.crc32.status -e stun.att.hmac -e stun.att.error.class"
      " -e stun.att.error -e stun.att.ipv4 -e stun.att.port 2>/dev/null";
  std::vector<TsharkStunFrame> frames;
  for (const std::string& line : Split(test::RunCommand(command).output, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> f = Split(line, '|');
    // Pads lines with fewer fields, so that missing trailing fields read as empty strings.
    f.resize(7);
    TsharkStunFrame frame;
    frame.type = f[0];
    frame.crc32_status = f[1];
    frame.hmac = f[2];
    // An error code is stored only when a class field is present. It is the class times 100 plus
    // the number, so class 4 with number 1 gives "401".
    if (!f[3].empty()) frame.error_code = std::to_string(std::stoi(f[3]) * 100 + std::stoi(f[4]));
    frame.ipv4 = f[5];
    frame.port = f[6];
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace rtcmedia
