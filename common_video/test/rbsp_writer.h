// test::RbspWriter: builds parameter sets and slice headers field by field
// for the reader tests, ending with the rbsp trailing bits.
//
//   std::vector<uint8_t> pps = test::RbspWriter().Ue(0).Ue(0).Bits(0, 2).Finish();
#ifndef COMMON_VIDEO_TEST_RBSP_WRITER_H_
#define COMMON_VIDEO_TEST_RBSP_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace test {

class RbspWriter {
 public:
  RbspWriter& Bits(uint64_t value, int count) {
    // Counts above 64 write leading zero bits.
    for (int i = count - 1; i >= 0; --i) PushBit(i < 64 ? (value >> i) & 1 : 0);
    return *this;
  }
  RbspWriter& Ue(uint32_t value) {
    const uint64_t code = uint64_t{value} + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    Bits(0, length);
    return Bits(code, length + 1);
  }
  RbspWriter& Se(int32_t value) {
    return Ue(value > 0 ? static_cast<uint32_t>(2 * int64_t{value} - 1)
                        : static_cast<uint32_t>(-2 * int64_t{value}));
  }
  RbspWriter& Bytes(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) Bits(b, 8);
    return *this;
  }
  // Stop bit and alignment.
  std::vector<uint8_t> Finish() {
    PushBit(1);
    while (bit_count_ % 8 != 0) PushBit(0);
    return bytes_;
  }
  // The bits so far, zero-padded, without trailing bits.
  std::vector<uint8_t> Raw() const { return bytes_; }

 private:
  void PushBit(uint64_t bit) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bit_count_ % 8));
    ++bit_count_;
  }
  std::vector<uint8_t> bytes_;
  size_t bit_count_ = 0;
};

// `header` then `rbsp` behind a 4-byte start code.
inline std::vector<uint8_t> AnnexBUnit(std::vector<uint8_t> header,
                                       const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> unit = {0, 0, 0, 1};
  unit.insert(unit.end(), header.begin(), header.end());
  unit.insert(unit.end(), rbsp.begin(), rbsp.end());
  return unit;
}

}  // namespace test

#endif  // COMMON_VIDEO_TEST_RBSP_WRITER_H_
