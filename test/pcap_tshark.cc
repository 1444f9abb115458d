/*
 * Builds packet capture files and decodes them with tshark. MakeUdpPcap writes a little-endian
 * pcap global header and one record per payload. Each record holds a 20-byte IP header, an 8-byte
 * UDP header and the payload. DecodeWithTshark runs tshark on a file with the given dissector
 * mapping and field list and turns each output line into a TsharkFrame. TsharkFrame looks fields
 * up by the name requested.
 */
#include "test/pcap_tshark.h"

#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "gtest/gtest.h"
#include "test/run_command.h"

namespace test {
namespace {

uint16_t InternetChecksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  // Adds big-endian 16-bit words; an odd trailing byte counts as the high byte of a zero-padded
  // word. Carries are then folded back into the low 16 bits, and the result is the one's
  // complement of the sum.
  for (size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (size % 2) sum += data[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

void PutLittle32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void PutLittle16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v));
  out->push_back(static_cast<char>(v >> 8));
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::stringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  // getline drops a final empty field, so it is added back: "a;b;" gives {"a", "b", ""}, while ""
  // gives no parts.
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

}  // namespace

std::string MakeUdpPcap(const std::vector<std::string>& payloads, uint16_t source_port,
                        uint16_t destination_port) {
  std::string file;
  PutLittle32(&file, 0xa1b2c3d4);
  PutLittle16(&file, 2);
  PutLittle16(&file, 4);
  PutLittle32(&file, 0);
  PutLittle32(&file, 0);
  PutLittle32(&file, 65535);
  PutLittle32(&file, 101);
  // Records are stamped one second apart, with zero microseconds.
  uint32_t seconds = 1700000000;
  for (const std::string& payload : payloads) {
    std::string packet;
    // Both lengths are cut to 16 bits, which limits payloads to 65507 bytes.
    const uint16_t total = static_cast<uint16_t>(20 + 8 + payload.size());
    packet += std::string("\x45\x00", 2);
    Put16(&packet, total);
    packet += std::string("\x00\x01\x40\x00\x40\x11\x00\x00", 8);
    packet += std::string("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
    // The checksum is computed over the 20 header bytes and then written into bytes 10 and 11.
    const uint16_t ip_sum = InternetChecksum(reinterpret_cast<const uint8_t*>(packet.data()), 20);
    packet[10] = static_cast<char>(ip_sum >> 8);
    packet[11] = static_cast<char>(ip_sum);
    Put16(&packet, source_port);
    Put16(&packet, destination_port);
    Put16(&packet, static_cast<uint16_t>(8 + payload.size()));
    Put16(&packet, 0);  // no UDP checksum
    packet += payload;

    PutLittle32(&file, seconds++);
    PutLittle32(&file, 0);
    // Captured and original lengths are equal because whole packets are stored.
    PutLittle32(&file, static_cast<uint32_t>(packet.size()));
    PutLittle32(&file, static_cast<uint32_t>(packet.size()));
    file += packet;
  }
  return file;
}

std::vector<std::string> TsharkFrame::Values(const std::string& name) const {
  for (size_t i = 0; i < names.size(); ++i) {
    if (name == names[i]) {
      // A requested field that tshark left blank, or a line with fewer columns than names, gives
      // no values. A name that was never requested is reported as a test failure.
      if (i >= fields.size() || fields[i].empty()) return {};
      return Split(fields[i], ';');
    }
  }
  ADD_FAILURE() << "no field " << name;
  return {};
}

std::string TsharkFrame::Value(const std::string& name) const {
  std::vector<std::string> values = Values(name);
  return values.empty() ? "" : values.front();
}

std::vector<TsharkFrame> DecodeWithTshark(const std::string& tshark, const std::string& pcap_path,
                                          const std::string& decode_as,
                                          const std::vector<std::string>& fields) {
  // Fields are separated by | and repeated values within a field are joined by ;, which Values
  // splits again. stderr is discarded, so a failing tshark shows up as no frames.
  std::string command = tshark + " -n -r '" + pcap_path + "' -d " + decode_as +
                        " -T fields -E separator='|' -E aggregator=';'";
  for (const std::string& field : fields) command += " -e " + field;
  command += " 2>/dev/null";
  std::vector<TsharkFrame> frames;
  for (const std::string& line : Split(RunCommand(command).output, '\n')) {
    if (line.empty()) continue;
    // Each frame keeps the requested field names alongside its columns, so Values can find a
    // column by position.
    frames.push_back({fields, Split(line, '|')});
  }
  return frames;
}

}  // namespace test
