// Turns fuzzer bytes into a sequence of RTP packets for the FEC receivers'
// fuzz targets and adversarial benchmarks: each packet takes a flag byte,
// a sequence number and a length from the input, then that many bytes as
// its payload.
//
//   vrtc::fec_test::FuzzInput input(data, size);
//   while (input.More()) {
//     vrtc::fec_test::FuzzPacket p = input.NextPacket();
//     ...
//   }
#ifndef MODULES_RTP_RTCP_TEST_FEC_FUZZ_INPUT_H_
#define MODULES_RTP_RTCP_TEST_FEC_FUZZ_INPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vrtc {
namespace fec_test {

struct FuzzPacket {
  uint8_t flags = 0;
  uint16_t seq = 0;
  std::string payload;
};

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return pos_ + 4 <= size_; }
  FuzzPacket NextPacket() {
    FuzzPacket packet;
    packet.flags = data_[pos_];
    packet.seq = static_cast<uint16_t>(data_[pos_ + 1] << 8 | data_[pos_ + 2]);
    // Lengths up to 1530: just past what any receiver accepts.
    size_t length = static_cast<size_t>(data_[pos_ + 3]) * 6;
    pos_ += 4;
    if (length > size_ - pos_) length = size_ - pos_;
    packet.payload.assign(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return packet;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// An RTP packet of `ssrc` around `payload`.
inline std::string RtpAround(uint32_t ssrc, uint16_t seq, uint8_t payload_type, bool marker,
                             const std::string& payload) {
  std::string packet(12, '\0');
  packet[0] = static_cast<char>(0x80);
  packet[1] = static_cast<char>((marker ? 0x80 : 0) | (payload_type & 0x7F));
  packet[2] = static_cast<char>(seq >> 8);
  packet[3] = static_cast<char>(seq);
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
  return packet + payload;
}

}  // namespace fec_test
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_TEST_FEC_FUZZ_INPUT_H_
